/*
 * Loads a byte-pair tokenizer from a tokenizer.json and turns text into ids with it. Loading reads
 * and parses the file, then hands the document to fromJson, which checks the model section and
 * fills the vocabulary, the merge list with its rank table, and the added tokens. The finished
 * object is shared as const, and encoding only reads those tables: it normalises the text, splits
 * it into graphemes, merges pairs until no rule applies and looks up an id for each remaining
 * symbol.
 */
#include "vantrel/asr/context-biasing/bpe_tokenizer.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"

namespace vantrel {
namespace {

using platform::json::Json;

constexpr const char* kWordStart = "\xE2\x96\x81";  // U+2581

BpeTokenizerLoadError failure(BpeTokenizerError::Case kind, std::string payload) {
  return BpeTokenizerLoadError{BpeTokenizerError{kind, std::move(payload)}};
}

// "left right" at the first space after the first character; leading spaces dropped.
std::optional<std::pair<std::string, std::string>> mergeRule(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  // Only the first space separates: "a b c" gives "a" and "b c", while "a" and "a " have no right
  // half and give nothing.
  const auto space = text.find(' ');
  if (space == std::string_view::npos || space + 1 >= text.size()) return std::nullopt;
  // Both halves are copied because the view may point into a temporary string of the caller.
  return std::pair{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
}

}  // namespace

std::string BpeTokenizerError::errorDescription() const {
  switch (kind) {
    case Case::fileNotFound: return "tokenizer.json not found at " + payload;
    case Case::invalidJSON: return "Invalid JSON: " + payload;
    case Case::missingField: return "Missing required field: " + payload;
    case Case::unsupportedTokenizerType: return "Unsupported tokenizer type: " + payload + ". Only 'BPE' is supported.";
  }
  return payload;
}

std::string BpeTokenizerLoadError::localizedDescription() const {
  struct Describe {
    std::string operator()(const BpeTokenizerError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::fs::FsError& e) const { return e.message; }
    std::string operator()(const platform::json::DecodingError& e) const { return e.message; }
  };
  return std::visit(Describe{}, error);
}

platform::Result<std::shared_ptr<const BpeTokenizer>, BpeTokenizerLoadError> BpeTokenizer::load(
    const std::filesystem::path& folder) {
  const auto file = folder / kFileName;
  std::error_code ignored;
  // The error_code overload keeps a filesystem error in this query from leaving the method as an
  // exception.
  if (!std::filesystem::exists(file, ignored)) return platform::fail(failure(BpeTokenizerError::Case::fileNotFound, file.string()));
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return platform::fail(BpeTokenizerLoadError{std::move(bytes).error()});
  auto document = platform::json::parseDocument(*bytes);
  if (!document) return platform::fail(BpeTokenizerLoadError{std::move(document).error()});
  return fromJson(*document);
}

platform::Result<std::shared_ptr<const BpeTokenizer>, BpeTokenizerLoadError> BpeTokenizer::fromJson(
    const Json& document) {
  using Case = BpeTokenizerError::Case;
  if (!document.is_object()) return platform::fail(failure(Case::invalidJSON, "Root is not a dictionary"));
  const auto model = document.find("model");
  if (model == document.end() || !model->is_object()) return platform::fail(failure(Case::missingField, "model"));
  const auto type = model->find("type");
  if (type == model->end() || !type->is_string()) return platform::fail(failure(Case::missingField, "model.type"));
  if (type->get<std::string>() != "BPE") {
    return platform::fail(failure(Case::unsupportedTokenizerType, type->get<std::string>()));
  }
  auto tokenizer = std::make_shared<BpeTokenizer>();
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) return platform::fail(failure(Case::missingField, "model.vocab"));
  for (const auto& [token, id] : vocab->items()) {
    if (!id.is_number_integer()) return platform::fail(failure(Case::missingField, "model.vocab"));
    tokenizer->vocab_[token] = id.get<int64_t>();
  }
  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) return platform::fail(failure(Case::missingField, "model.merges"));
  // One entry that is not a string rejects the whole list before a rule is stored, whereas a
  // string that holds no rule is merely skipped in the next loop.
  for (const auto& entry : *merges) {
    if (!entry.is_string()) return platform::fail(failure(Case::missingField, "model.merges"));
  }
  for (const auto& entry : *merges) {
    auto rule = mergeRule(entry.get<std::string>());
    if (!rule) continue;
    // The rank is the rule's index in merges_, so skipped entries use up no rank. For a repeated
    // pair emplace keeps the first, stronger rank, while the list still grows so that later
    // indices stay aligned. The copy into ranks_ has to come before the move.
    tokenizer->ranks_.emplace(*rule, tokenizer->merges_.size());
    tokenizer->merges_.push_back(std::move(*rule));
  }
  const auto added = document.find("added_tokens");
  // Added tokens are optional: a missing list or a malformed entry is passed over without an
  // error, and a repeated content ends with its last id.
  if (added != document.end() && added->is_array()) {
    for (const auto& entry : *added) {
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer()) continue;
      tokenizer->addedTokens_[content->get<std::string>()] = id->get<int64_t>();
    }
  }
  return std::shared_ptr<const BpeTokenizer>(std::move(tokenizer));
}

// Added tokens win over the vocabulary, both for the symbol itself and for the "<unk>" fallback.
// If neither table has "<unk>" the result is 0, so encode still returns one id for each symbol.
int64_t BpeTokenizer::idOf(const std::string& symbol) const {
  for (const auto* table : {&addedTokens_, &vocab_}) {
    if (auto found = table->find(symbol); found != table->end()) return found->second;
  }
  for (const auto* table : {&addedTokens_, &vocab_}) {
    if (auto found = table->find("<unk>"); found != table->end()) return found->second;
  }
  return 0;
}

std::vector<int64_t> BpeTokenizer::encode(std::string_view text, bool addPrefixSpace) const {
  const std::string folded = platform::text::Normalization::nfkc(platform::text::CharacterProperties::lowercased(text));
  std::string marked = addPrefixSpace ? kWordStart : "";
  // Working byte by byte is sound in UTF-8, where the value of a space never occurs inside a
  // multi-byte character.
  for (char c : folded) {
    if (c == ' ') {
      marked += kWordStart;
    } else {
      marked.push_back(c);
    }
  }
  std::vector<std::string> symbols;
  for (auto piece : platform::text::Graphemes::split(marked)) symbols.emplace_back(piece);

  std::vector<std::string> next;
  // Each round picks the lowest rank among the adjacent pairs and applies that one rule
  // throughout. A round that merges shortens the list, so the loop ends. With the rules "a b" and
  // "ab c" at ranks 0 and 1, the symbols a, b, c become ab, c and then abc.
  while (symbols.size() >= 2) {
    size_t best = std::numeric_limits<size_t>::max();
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto rank = ranks_.find({symbols[i], symbols[i + 1]});
      if (rank != ranks_.end() && rank->second < best) best = rank->second;
    }
    if (best == std::numeric_limits<size_t>::max()) break;
    const auto& [left, right] = merges_[best];
    next.clear();
    for (size_t i = 0; i < symbols.size();) {
      // Stepping over both halves keeps matches from overlapping: a, a, a under the rule "a a"
      // becomes aa, a.
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        next.push_back(symbols[i] + symbols[i + 1]);
        i += 2;
      } else {
        next.push_back(std::move(symbols[i]));
        i += 1;
      }
    }
    symbols.swap(next);
  }
  std::vector<int64_t> ids;
  ids.reserve(symbols.size());
  for (const auto& symbol : symbols) ids.push_back(idOf(symbol));
  return ids;
}

}  // namespace vantrel
