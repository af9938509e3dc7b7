/*
 * Cuts text into words with a four-state hidden Markov model, and reads and writes the model's
 * tables. load fetches three files and hands their bytes to parse, which checks sizes and decodes
 * little-endian floats into doubles; serialized writes the same layout back. cut gives each
 * character a state so that the summed log probability is highest, then joins characters into
 * words at the end and single states. The numeric values of the states index the tables, the file
 * layout and the score rows alike, so their order is fixed.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_jieba_hmm.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>

#include "platform/fs/atomic_file.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"

namespace vantrel {
namespace {

using Tables = MandarinJiebaHmmTables;
using LoadError = Tables::LoadError;
using State = JiebaHmmState;

// One emit record: a 4-byte code point followed by four 4-byte floats, one per state.
constexpr std::size_t kRecordSize = 20;
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Assembles the bytes low to high, so the result does not depend on the host's byte order. Each
// byte is widened before its shift, which keeps a high top byte out of signed arithmetic. Callers
// ensure that four bytes exist at the offset.
uint32_t readU32(std::span<const uint8_t> bytes, std::size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

double readFloat(std::span<const uint8_t> bytes, std::size_t at) { return std::bit_cast<float>(readU32(bytes, at)); }

void writeU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void writeFloat(std::vector<uint8_t>& out, double value) {
  writeU32(out, std::bit_cast<uint32_t>(static_cast<float>(value)));
}

// The span borrows the string's storage; in load the images outlive the parse call that reads
// them.
std::span<const uint8_t> asBytes(const std::string& data) {
  return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

}  // namespace

// Read as a grammar, the rows allow a word to be either a single, or a begin, any number of
// middles and an end. The order inside a row matters, since cut replaces its choice only for a
// strictly better score.
const std::array<JiebaHmmState, 2>& jiebaHmmPredecessors(JiebaHmmState state) {
  static const std::array<std::array<State, 2>, 4> table = {{
      {State::end, State::single},     // begin
      {State::middle, State::begin},   // middle
      {State::begin, State::middle},   // end
      {State::single, State::end},     // single
  }};
  return table[static_cast<std::size_t>(state)];
}

std::string LoadError::errorDescription() const {
  if (kind == Case::truncated) return "Jieba HMM table " + text + " is truncated";
  return "Jieba HMM table " + text + " has size " + std::to_string(actual) + " bytes, expected " +
         std::to_string(expected);
}

platform::Result<Tables, LoadError> Tables::parse(std::span<const uint8_t> start, std::span<const uint8_t> trans,
                                                  std::span<const uint8_t> emit) {
  // Sizes are checked before each table is read, because readU32 does not check bounds itself.
  if (start.size() != 16) return platform::fail(LoadError{LoadError::Case::wrongSize, "start", 16, start.size()});
  Tables tables;
  for (std::size_t s = 0; s < 4; ++s) tables.start[s] = readFloat(start, 4 * s);
  if (trans.size() != 64) return platform::fail(LoadError{LoadError::Case::wrongSize, "trans", 64, trans.size()});
  for (std::size_t p = 0; p < 4; ++p) {
    // Row p starts at byte 16 * p: the transition from middle (1) to end (2) is read at 16 + 8 =
    // 24.
    for (std::size_t s = 0; s < 4; ++s) tables.trans[p][s] = readFloat(trans, 16 * p + 4 * s);
  }
  // An empty emit table passes this test and gives an empty map, so cut then treats each character
  // as unknown.
  if (emit.size() % kRecordSize != 0) {
    return platform::fail(LoadError{LoadError::Case::truncated, "emit (size not a multiple of 20)", 0, 0});
  }
  tables.emit.reserve(emit.size() / kRecordSize);
  for (std::size_t at = 0; at < emit.size(); at += kRecordSize) {
    const uint32_t scalar = readU32(emit, at);
    // Surrogates and values past the Unicode range are refused, so each key is a valid scalar
    // value.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", scalar);
      return platform::fail(LoadError{LoadError::Case::truncated, std::string("emit codepoint U+") + hex, 0, 0});
    }
    Vector values;
    for (std::size_t s = 0; s < 4; ++s) values[s] = readFloat(emit, at + 4 + 4 * s);
    // If a code point occurs twice, the later record wins.
    tables.emit[static_cast<char32_t>(scalar)] = values;
  }
  return tables;
}

platform::Result<Tables, Tables::Failure> Tables::load(const std::filesystem::path& directory) {
  std::string images[3];
  // The order of the names must match the parameters of parse, as the images are passed by index.
  const char* names[3] = {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"};
  for (int i = 0; i < 3; ++i) {
    auto bytes = platform::fs::AtomicFile::read(directory / names[i]);
    if (!bytes) return platform::fail(bytes.error());
    images[i] = std::move(*bytes);
  }
  auto tables = parse(asBytes(images[0]), asBytes(images[1]), asBytes(images[2]));
  if (!tables) return platform::fail(tables.error());
  return std::move(*tables);
}

Tables::Images Tables::serialized() const {
  Images images;
  for (double value : start) writeFloat(images.start, value);
  for (const Vector& row : trans) {
    for (double value : row) writeFloat(images.trans, value);
  }
  // The map's iteration order is unspecified; sorting the keys makes equal tables serialize to
  // equal bytes.
  std::vector<char32_t> scalars;
  scalars.reserve(emit.size());
  for (const auto& [scalar, values] : emit) scalars.push_back(scalar);
  std::sort(scalars.begin(), scalars.end());
  for (char32_t scalar : scalars) {
    writeU32(images.emit, static_cast<uint32_t>(scalar));
    for (double value : emit.at(scalar)) writeFloat(images.emit, value);
  }
  return images;
}

std::vector<std::string> MandarinJiebaHmm::cut(std::string_view text) const {
  const auto characters = platform::text::Graphemes::split(text);
  const std::size_t n = characters.size();
  if (n == 0) return {};
  if (n == 1) return {std::string(characters[0])};

  // The floor is finite, so paths through unknown characters can still be compared, which minus
  // infinity would prevent. It is also so large that adding log probabilities of ordinary size
  // does not change it in a double, so ties are common there and the predecessor order decides.
  const Tables::Vector unknown = {minLogProbability, minLogProbability, minLogProbability, minLogProbability};
  const auto emission = [&](std::string_view character) -> const Tables::Vector& {
    std::size_t length = 0;
    const char32_t scalar = platform::text::Utf8::next(character, 0, length);
    // A character of several scalars is no table entry.
    if (length != character.size()) return unknown;
    const auto it = tables_.emit.find(scalar);
    return it == tables_.emit.end() ? unknown : it->second;
  };

  std::vector<std::array<double, 4>> score(n);
  std::vector<std::array<State, 4>> back(n);
  {
    const Tables::Vector& e = emission(characters[0]);
    // Only begin and single can open the text; minus infinity rules out paths that start inside a
    // word.
    score[0] = {tables_.start[0] + e[0], kMinusInfinity, kMinusInfinity, tables_.start[3] + e[3]};
    back[0] = {State::begin, State::middle, State::end, State::single};
  }
  for (std::size_t t = 1; t < n; ++t) {
    const Tables::Vector& e = emission(characters[t]);
    for (std::size_t s = 0; s < 4; ++s) {
      const auto& previous = jiebaHmmPredecessors(static_cast<State>(s));
      double best = kMinusInfinity;
      State bestState = previous[0];
      for (State p : previous) {
        const auto pi = static_cast<std::size_t>(p);
        // Logarithms turn the product of probabilities into a sum. If both predecessors are
        // unreachable, the score stays at minus infinity and the first predecessor is kept.
        const double candidate = e[s] + (score[t - 1][pi] + tables_.trans[pi][s]);
        if (candidate > best) {
          best = candidate;
          bestState = p;
        }
      }
      score[t][s] = best;
      back[t][s] = bestState;
    }
  }

  std::vector<State> states(n);
  // The last character must close a word, so only end and single compete, and end wins a tie. With
  // start and transition values of ordinary size, two unknown characters score about -6.28e38
  // either way, so they become begin and end: one word of two characters.
  states[n - 1] = score[n - 1][2] >= score[n - 1][3] ? State::end : State::single;
  // back[t] holds the state chosen for t - 1, so the path can only be recovered from right to
  // left.
  for (std::size_t t = n - 1; t > 0; --t) states[t - 1] = back[t][static_cast<std::size_t>(states[t])];

  std::vector<std::string> words;
  std::size_t wordStart = 0;
  std::string current;
  for (std::size_t t = 0; t < n; ++t) {
    current += characters[t];
    // An end or a single closes everything since the previous word.
    if (states[t] == State::end || states[t] == State::single) {
      words.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // built up.
      current.clear();
      wordStart = t + 1;
    }
  }
  if (wordStart < n) words.push_back(std::move(current));
  return words;
}

}  // namespace vantrel
