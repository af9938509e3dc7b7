// Token results: text, timings, confidence and the de-duplication of a window's head.
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>

#include "platform/text/character_properties.h"
#include "platform/text/utf8.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/sequence_matching.h"
#include "vantrel/shared/asr_constants.h"

namespace vantrel {
namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581
// Length of one encoder frame in seconds: eight 10 ms feature hops, as in encoderFramesOf. Frame
// 25 therefore starts at 2.0 s.
constexpr double kFrameSeconds = 0.08;

std::string withSpacesForMarks(std::string text) {
  // The search resumes one byte on because the three-byte mark has just shrunk to a single space
  // at `at`.
  for (auto at = text.find(kWordMark); at != std::string::npos; at = text.find(kWordMark, at + 1)) {
    text.replace(at, kWordMark.size(), " ");
  }
  return text;
}

// The byte of a byte-fallback piece ("<0xE3>").
std::optional<unsigned char> fallbackByte(const std::string& piece) {
  // The size test comes first, so the fixed positions read afterwards exist. "<0xE3>" gives 14 *
  // 16 + 3 = 227; a piece such as "<0xG1>" is no byte and is treated as ordinary text.
  if (piece.size() != 6 || piece.compare(0, 3, "<0x") != 0 || piece[5] != '>') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const int high = digit(piece[3]);
  const int low = digit(piece[4]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

// Trims space separators and tabs (not line breaks) from both ends.
std::string trimHorizontal(const std::string& text) {
  using platform::text::CharacterProperties;
  using platform::text::Utf8;
  // Walks by character and not by byte, so that separators of several bytes are recognised whole.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const char32_t scalar = Utf8::next(text, begin, length);
    if (!CharacterProperties::isHorizontalWhitespace(scalar)) break;
    begin += length;
  }
  // Starting at `begin` makes text of nothing but spaces come out empty.
  std::size_t end = begin;
  std::size_t scan = begin;
  while (scan < text.size()) {
    std::size_t length = 0;
    const char32_t scalar = Utf8::next(text, scan, length);
    // Advancing at least one byte guarantees that the loop ends.
    scan += std::max<std::size_t>(length, 1);
    // The end moves only past characters that are kept, so inner spaces survive: in "  a b " begin
    // is 2 and end is 5, which leaves "a b".
    if (!CharacterProperties::isHorizontalWhitespace(scalar)) end = scan;
  }
  return text.substr(begin, end - begin);
}

// Accepts an optional sign followed by digits and nothing else, so "12ms" or a leading space
// yields no value.
std::optional<std::int64_t> decimal(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  // Rejects an empty string or a bare sign. At most 18 digits are allowed, which keeps the sum
  // below the 64-bit limit without an overflow test.
  if (i == value.size() || value.size() - i > 18) return std::nullopt;
  std::int64_t number = 0;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    number = number * 10 + (value[i] - '0');
  }
  return negative ? -number : number;
}

}  // namespace

std::int64_t AsrManager::emissionDelayFrames() {
  // The environment is read again on each call, and an unset or malformed variable counts as 0.
  return decimal(std::getenv("TDT_EMISSION_DELAY_FRAMES")).value_or(0);
}

std::vector<std::string> AsrManager::pieceTexts(const std::vector<std::string>& pieces) {
  // One text per piece at the same index. makeTokenTimings relies on this to match texts to
  // tokens, so a piece that adds nothing stays as an empty string.
  std::vector<std::string> texts(pieces.size());
  for (std::size_t i = 0; i < pieces.size();) {
    if (!fallbackByte(pieces[i])) {
      const std::string& piece = pieces[i];
      if (piece == "<unk>") {
        texts[i] = " \u2047 ";
      } else if (piece != "<s>" && piece != "</s>" && piece != "<pad>") {
        texts[i] = withSpacesForMarks(piece);
      }
      ++i;
      continue;
    }
    // Collects the whole run of byte pieces before decoding, since one character may be spread
    // over several pieces.
    std::string bytes;
    std::size_t end = i;
    for (; end < pieces.size(); ++end) {
      const auto byte = fallbackByte(pieces[end]);
      if (!byte) break;
      bytes.push_back(static_cast<char>(*byte));
    }
    // Each character goes to the piece holding its first byte.
    std::size_t at = 0;
    // Each piece gave exactly one byte, so the byte offset is also the offset of the piece within
    // the run. The pieces E3, 81 and 82 form one three-byte character: it goes to the first, the
    // next two stay empty, and `at` moves from 0 to 3.
    while (at < bytes.size()) {
      std::size_t length = 0;
      const char32_t scalar = platform::text::Utf8::next(bytes, at, length);
      platform::text::Utf8::append(texts[i + at], scalar);
      at += std::max<std::size_t>(length, 1);
    }
    // The run holds at least the piece that started it, so the loop moves forward.
    i = end;
  }
  return texts;
}

std::string AsrManager::tokensToText(const std::vector<std::int64_t>& tokenIds) const {
  if (tokenIds.empty()) return {};
  std::vector<std::string> pieces;
  pieces.reserve(tokenIds.size());
  for (auto id : tokenIds) {
    // The vocabulary is looked up by int. Without this test a large id could wrap round to another
    // token's number.
    if (id < INT32_MIN || id > INT32_MAX) continue;
    const auto found = vocabulary_.find(static_cast<int>(id));
    // Ids without a piece are dropped from the text, whereas makeTokenTimings keeps them under a
    // placeholder name.
    if (found == vocabulary_.end() || found->second.empty()) continue;
    pieces.push_back(found->second);
  }
  std::string text;
  for (const auto& piece : pieceTexts(pieces)) text += piece;
  // Removes, among others, the space that the first word's mark turned into.
  return trimHorizontal(text);
}

std::vector<TokenTiming> AsrManager::makeTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                      const std::vector<std::int64_t>& timestamps,
                                                      const std::vector<float>& confidences,
                                                      const std::vector<std::int64_t>& durations) const {
  // Timestamps and confidences must match the tokens one to one; otherwise no timings are given at
  // all. Durations are optional.
  if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) return {};
  const bool known = !durations.empty();
  const std::vector<std::int64_t> zeros(known ? 0 : tokenIds.size(), 0);
  const auto& usedDurations = known ? durations : zeros;
  // A list of durations shorter than the tokens cuts the timings to its length; without any
  // durations the zeros cover each token.
  const std::size_t count = std::min(usedDurations.size(), tokenIds.size());
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices and leaves the parallel lists in place. Stability keeps tokens of the same frame
  // in the order they were decoded.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return timestamps[a] < timestamps[b]; });
  const std::int64_t delay = emissionDelayFrames();
  auto startOf = [&](std::int64_t frame) {
    // The delay moves a start earlier, but not below zero: with a delay of 2, frame 10 starts at
    // 0.64 s and frame 1 at 0 s.
    return static_cast<double>(std::max<std::int64_t>(0, frame - delay)) * kFrameSeconds;
  };
  std::vector<std::string> pieces;
  pieces.reserve(count);
  // Pieces are gathered in time order so that runs of byte pieces join as they are spoken. An
  // unknown id adds an empty piece, which keeps position k valid for `texts`.
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t id = tokenIds[order[k]];
    const auto found = id >= INT32_MIN && id <= INT32_MAX ? vocabulary_.find(static_cast<int>(id)) : vocabulary_.end();
    pieces.push_back(found != vocabulary_.end() ? found->second : std::string());
  }
  const std::vector<std::string> texts = pieceTexts(pieces);
  std::vector<TokenTiming> timings;
  timings.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = order[k];
    const double start = startOf(timestamps[i]);
    const std::int64_t duration = usedDurations[i];
    double end = 0;
    // A known duration sets the end: frame 10 lasting 3 frames runs from 0.80 to 1.04 s with no
    // delay.
    if (known && duration > 0) {
      end = start + std::max(static_cast<double>(duration) * kFrameSeconds, kFrameSeconds);
    } else if (k + 1 < count) {
      // Without a usable duration the token lasts until the next one starts, but at least one
      // frame: from frame 10 with the next at frame 12 it ends at 0.96 s, and with the next also
      // at frame 10 at 0.88 s.
      end = std::max(start + kFrameSeconds, startOf(timestamps[order[k + 1]]));
    } else {
      end = start + kFrameSeconds;
    }
    end = std::max(end, start + 0.001);
    const std::int64_t id = tokenIds[i];
    const auto found = id >= INT32_MIN && id <= INT32_MAX ? vocabulary_.find(static_cast<int>(id)) : vocabulary_.end();
    std::string text = found != vocabulary_.end() ? texts[k] : "token_" + std::to_string(id);
    timings.push_back({std::move(text), id, start, end, confidences[i]});
  }
  return timings;
}

float AsrManager::computeConfidence(std::int64_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences) const {
  // Tested before the counts, so a silent clip without tokens gets the lowest score and no
  // warning.
  if (textIsEmpty) return 0.1f;
  if (confidences.empty() || static_cast<std::int64_t>(confidences.size()) != tokenCount) {
    logger_.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  float sum = 0;
  for (float value : confidences) sum += value;
  const float mean = sum / static_cast<float>(confidences.size());
  // The mean is held between 0.1 and 1, so no decoded text scores below an empty one. Confidences
  // of 0.9 and 0.7 give 0.8.
  return std::max(std::min(mean, 1.0f), 0.1f);
}

// Tries three steps in order: one repeated boundary token, then an exact match of the tail with
// the head, then a looser search near the start. If none matches, `current` comes back whole.
std::pair<std::vector<std::int64_t>, std::int64_t> AsrManager::removeDuplicateTokenSequence(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap) const {
  std::vector<std::int64_t> remaining = current;
  std::int64_t removed = 0;
  const auto& boundary = ASRConstants::boundaryTokenIds;
  if (!previous.empty() && !remaining.empty() && previous.back() == remaining.front() &&
      std::find(boundary.begin(), boundary.end(), remaining.front()) != boundary.end()) {
    remaining.erase(remaining.begin());
    removed = 1;
  }
  if (auto overlap = findSuffixPrefixOverlap(previous, remaining, maxOverlap)) {
    logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
    remaining.erase(remaining.begin(), remaining.begin() + overlap->length);
    // The overlap was measured after the boundary token had gone, so that one is added back: an
    // overlap of 3 after one removal reports 4.
    return {std::move(remaining), overlap->length + removed};
  }
  const std::int64_t searchLimit = config_.tdtConfig.boundarySearchFrames;
  // No more than 15 tokens are considered for a match, or fewer if `previous` is shorter.
  const auto maxLength = std::min<std::int64_t>(static_cast<std::int64_t>(previous.size()), 15);
  if (auto duplicate = findDuplicateSequence(previous, remaining, maxLength, searchLimit)) {
    // Tokens ahead of the repeated stretch are dropped with it: a match starting at index 2 with
    // length 4 cuts 6 tokens.
    const std::int64_t cut = duplicate->rightStartIndex + duplicate->length;
    logger_.debug("Found duplicate sequence length=" + std::to_string(duplicate->length) +
                  " at currStart=" + std::to_string(duplicate->rightStartIndex) + " (boundarySearch=" +
                  std::to_string(searchLimit) + ")");
    remaining.erase(remaining.begin(), remaining.begin() + cut);
    return {std::move(remaining), cut + removed};
  }
  return {std::move(remaining), removed};
}

ASRResult AsrManager::makeResult(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& timestamps,
                                 const std::vector<float>& confidences, const std::vector<std::int64_t>& durations,
                                 double duration, double processingTime) const {
  ASRResult result;
  result.text = tokensToText(ids);
  result.tokenTimings = makeTokenTimings(ids, timestamps, confidences, durations);
  std::string trimmed = result.text;
  const auto first = trimmed.find_first_not_of(" \t\r\n");
  // Text made up solely of spaces, tabs and line breaks counts as empty, which gives it the lowest
  // confidence. The text itself is returned unchanged.
  const bool empty = first == std::string::npos || trimHorizontal(trimmed).find_first_not_of("\r\n") == std::string::npos;
  result.confidence = computeConfidence(static_cast<std::int64_t>(ids.size()), empty, confidences);
  result.duration = duration;
  result.processingTime = processingTime;
  return result;
}

}  // namespace vantrel
