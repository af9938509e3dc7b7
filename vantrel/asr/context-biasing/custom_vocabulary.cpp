/*
 * Reads custom vocabulary files, in JSON or in a plain line format, into a CustomVocabularyContext
 * of cleaned terms with optional aliases. load picks the format from the first non-blank byte and
 * hands over to loadJSON or loadText. The JSON path decodes strictly into a
 * CustomVocabularyConfig, then builds fresh terms from sanitized text and fills unset thresholds
 * with defaults. The text path splits lines into a name and aliases and sets nothing but terms.
 * Both run names and aliases through sanitize and skip a term whose name comes out empty.
 */
#include "vantrel/asr/context-biasing/custom_vocabulary.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/text/character_properties.h"
#include "platform/text/normalization.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"
#include "vantrel/asr/context-biasing/context_biasing_constants.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;
using platform::json::OrderedJson;
using platform::text::CharacterProperties;
using platform::text::Utf8;

std::optional<float> clampedSimilarity(std::optional<float> value) {
  if (!value) return std::nullopt;
  // std::clamp would let NaN through, as every comparison with it is false, so it becomes 0 here.
  // Otherwise 1.4 becomes 1 and -0.2 becomes 0, while an unset value stays unset.
  if (std::isnan(*value)) return 0.0f;
  return std::clamp(*value, 0.0f, 1.0f);
}

// The result has two layers: the outer one tells whether decoding failed, the inner one whether
// there was a value. Numbers are narrowed to float.
platform::Result<std::optional<float>, DecodingError> optionalFloat(const ObjectReader& reader, const char* key) {
  auto value = reader.optionalNumber(key);
  if (!value) return platform::fail(value.error());
  if (!*value) return std::optional<float>{};
  return std::optional<float>(static_cast<float>(**value));
}

platform::Result<std::optional<std::vector<std::string>>, DecodingError> optionalStrings(const Json& object,
                                                                                      const char* key) {
  const auto found = object.find(key);
  // A missing key and an explicit null both mean unset. An empty array is different: it gives a
  // list that is set but has no items.
  if (found == object.end() || found->is_null()) return std::optional<std::vector<std::string>>{};
  if (!found->is_array()) return platform::fail(DecodingError{std::string("\"") + key + "\" is not an array"});
  std::vector<std::string> values;
  for (const auto& item : *found) {
    // One wrong item fails the whole list, so ["a", 3] is an error and not a list of one.
    if (!item.is_string()) return platform::fail(DecodingError{std::string("\"") + key + "\" holds a non-string"});
    values.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(values));
}

platform::Result<std::optional<std::vector<int64_t>>, DecodingError> optionalIntegers(const Json& object,
                                                                                   const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::vector<int64_t>>{};
  if (!found->is_array()) return platform::fail(DecodingError{std::string("\"") + key + "\" is not an array"});
  std::vector<int64_t> values;
  for (const auto& item : *found) {
    // The test is on how the number is written: 5 is accepted, but 5.0 is parsed as floating point
    // and refused.
    if (!item.is_number_integer()) {
      return platform::fail(DecodingError{std::string("\"") + key + "\" holds a non-integer"});
    }
    values.push_back(item.get<int64_t>());
  }
  return std::optional<std::vector<int64_t>>(std::move(values));
}

const AppLogger& vocabularyLogger() {
  static const AppLogger logger("CustomVocabulary");
  return logger;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return text;
}

// Sanitised aliases that are not empty; none left means no aliases.
std::optional<std::vector<std::string>> sanitizedAliases(const std::optional<std::vector<std::string>>& aliases) {
  if (!aliases) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& alias : *aliases) {
    auto clean = CustomVocabularyContext::sanitize(alias).first;
    if (!clean.empty()) kept.push_back(std::move(clean));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

// The pieces between line breaks (CR LF counts once), empty ones dropped.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::string current;
  for (char32_t c : Utf8::decode(text)) {
    if (isLineBreak(c)) {
      // A moved-from string has an unspecified value, so it is cleared before reuse. In
      // "a\r\n\r\nb" each break after the first finds nothing collected and adds nothing, which
      // gives "a" and "b".
      if (!current.empty()) result.push_back(std::move(current));
      current.clear();
      continue;
    }
    Utf8::append(current, c);
  }
  // Keeps a last line that has no break after it.
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

}  // namespace

// The lowercase copy is made from the member this->text, because the parameter of the same name
// has been moved from by then. This relies on text being declared before textLowercased in the
// class. The constructor also clamps minSimilarity to 0 through 1, so code that builds terms
// needn't.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int64_t>> tokenIds,
                                           std::optional<std::vector<int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(clampedSimilarity(minSimilarity)),
      textLowercased(CharacterProperties::lowercased(this->text)) {}

// Only "text" is required. Decoding stops at the first bad field, and the text is taken as
// written; loadJSON sanitizes it later.
platform::Result<CustomVocabularyTerm, DecodingError> CustomVocabularyTerm::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(DecodingError{"CustomVocabularyTerm is not an object"});
  ObjectReader reader(json, "CustomVocabularyTerm");
  auto text = reader.string("text");
  if (!text) return platform::fail(text.error());
  auto weight = optionalFloat(reader, "weight");
  if (!weight) return platform::fail(weight.error());
  auto aliases = optionalStrings(json, "aliases");
  if (!aliases) return platform::fail(aliases.error());
  auto tokenIds = optionalIntegers(json, "tokenIds");
  if (!tokenIds) return platform::fail(tokenIds.error());
  auto ctcTokenIds = optionalIntegers(json, "ctcTokenIds");
  if (!ctcTokenIds) return platform::fail(ctcTokenIds.error());
  auto minSimilarity = optionalFloat(reader, "minSimilarity");
  if (!minSimilarity) return platform::fail(minSimilarity.error());
  return CustomVocabularyTerm(std::move(*text), *weight, std::move(*aliases), std::move(*tokenIds),
                              std::move(*ctcTokenIds), *minSimilarity);
}

// Unset fields are left out and not written as null. The lowercase text is not written either,
// since the constructor derives it again.
OrderedJson CustomVocabularyTerm::toJson() const {
  OrderedJson object;
  object["text"] = text;
  if (weight) object["weight"] = *weight;
  if (aliases) object["aliases"] = *aliases;
  if (tokenIds) object["tokenIds"] = *tokenIds;
  if (ctcTokenIds) object["ctcTokenIds"] = *ctcTokenIds;
  if (minSimilarity) object["minSimilarity"] = *minSimilarity;
  return object;
}

platform::Result<CustomVocabularyConfig, DecodingError> CustomVocabularyConfig::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(DecodingError{"CustomVocabularyConfig is not an object"});
  ObjectReader reader(json, "CustomVocabularyConfig");
  CustomVocabularyConfig config;
  const auto terms = json.find("terms");
  if (terms == json.end()) return platform::fail(DecodingError{"missing key \"terms\""});
  if (!terms->is_array()) return platform::fail(DecodingError{"\"terms\" is not an array"});
  // One term that can't be decoded fails the whole configuration. An empty array is accepted,
  // though a missing "terms" key is not.
  for (const auto& item : *terms) {
    auto term = CustomVocabularyTerm::fromJson(item);
    if (!term) return platform::fail(term.error());
    config.terms.push_back(std::move(*term));
  }
  // Pairs each key with the member it fills. The first entry spells out std::pair to fix the
  // element type, which lets the others be plain braces. A missing key leaves its member unset,
  // and loadJSON supplies the default.
  for (auto [key, field] : {std::pair{"alpha", &config.alpha}, {"minCtcScore", &config.minCtcScore},
                            {"minSimilarity", &config.minSimilarity},
                            {"minCombinedConfidence", &config.minCombinedConfidence}}) {
    auto value = optionalFloat(reader, key);
    if (!value) return platform::fail(value.error());
    *field = *value;
  }
  auto length = reader.optionalInteger("minTermLength");
  if (!length) return platform::fail(length.error());
  if (*length) config.minTermLength = static_cast<int64_t>(**length);
  return config;
}

OrderedJson CustomVocabularyConfig::toJson() const {
  OrderedJson object;
  if (alpha) object["alpha"] = *alpha;
  // Starts as an explicit array, because a default JSON value is null and fromJson would refuse
  // "terms": null when there are no terms.
  OrderedJson list = OrderedJson::array();
  for (const auto& term : terms) list.push_back(term.toJson());
  object["terms"] = std::move(list);
  if (minCtcScore) object["minCtcScore"] = *minCtcScore;
  if (minSimilarity) object["minSimilarity"] = *minSimilarity;
  if (minCombinedConfidence) object["minCombinedConfidence"] = *minCombinedConfidence;
  if (minTermLength) object["minTermLength"] = *minTermLength;
  return object;
}

// Each kind of load error has its own overload, so a new kind added to the variant needs one here
// too.
std::string CustomVocabularyLoadError::localizedDescription() const {
  struct Describe {
    std::string operator()(const platform::fs::FsError& e) const { return e.message; }
    std::string operator()(const TextDecodingError& e) const {
      return "The file \"" + e.path.filename().string() + "\" is not UTF-8 text";
    }
    std::string operator()(const DecodingError& e) const { return e.message; }
  };
  return std::visit(Describe{}, error);
}

// Returns the text together with its warnings. Diacritics, digits and unusual characters add a
// warning but stay in the text, so none of them causes a term to be dropped.
std::pair<std::string, std::vector<std::string>> CustomVocabularyContext::sanitize(std::string_view text) {
  std::vector<std::string> warnings;
  std::u32string scalars = Utf8::decode(text);
  std::string result(text);
  if (std::any_of(scalars.begin(), scalars.end(), CharacterProperties::isControlOrFormat)) {
    warnings.emplace_back("contains control characters");
    std::u32string kept;
    for (char32_t c : scalars) {
      if (c == U' ' || !CharacterProperties::isWhitespace(c)) kept.push_back(c);
    }
    // The scalars and the encoded string are replaced together, so the checks below look at the
    // same text that is returned.
    scalars = std::move(kept);
    result = Utf8::encode(scalars);
  }
  // Finds diacritics by removing them and comparing: "café" turns into "cafe", which differs and
  // draws the warning.
  if (platform::text::Normalization::withoutDiacritics(result) != result) {
    warnings.emplace_back("contains diacritics - consider adding ASCII alias");
  }
  if (std::any_of(scalars.begin(), scalars.end(), CharacterProperties::isDecimalDigit)) {
    warnings.emplace_back("contains numbers");
  }
  // Digits are not in this list, so a text such as "AB-4" gets both the number warning and this
  // one.
  const bool unusual = std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
    return !(CharacterProperties::isLetterOrMark(c) || CharacterProperties::isHorizontalWhitespace(c) || c == U'-' ||
             c == U'\'');
  });
  if (unusual) warnings.emplace_back("contains unusual characters");
  return {result, warnings};
}

// An unreadable file, malformed JSON or a bad field ends the load with an error, while a term that
// is empty after sanitizing is logged and skipped.
CustomVocabularyContext::Loaded CustomVocabularyContext::loadJSON(const std::filesystem::path& file) {
  const AppLogger& logger = vocabularyLogger();
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return platform::fail(CustomVocabularyLoadError{std::move(bytes).error()});
  auto document = platform::json::parseDocument(*bytes);
  if (!document) return platform::fail(CustomVocabularyLoadError{std::move(document).error()});
  auto config = CustomVocabularyConfig::fromJson(*document);
  if (!config) return platform::fail(CustomVocabularyLoadError{std::move(config).error()});

  CustomVocabularyContext context;
  for (auto& term : config->terms) {
    auto [clean, warnings] = sanitize(term.text);
    if (!warnings.empty()) logger.warning("Term '" + term.text + "': " + joined(warnings, ", "));
    if (clean.empty()) {
      logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
      continue;
    }
    // Builds a new term instead of editing the decoded one, so that the lowercase copy matches the
    // cleaned text. Token ids pass through as the file gives them, and a missing weight stays
    // unset.
    context.terms.emplace_back(std::move(clean), term.weight, sanitizedAliases(term.aliases), std::move(term.tokenIds),
                               std::move(term.ctcTokenIds), term.minSimilarity);
  }
  context.alpha = config->alpha.value_or(ContextBiasingConstants::defaultAlpha);
  context.minCtcScore = config->minCtcScore.value_or(ContextBiasingConstants::defaultMinCtcScore);
  context.minSimilarity = config->minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
  context.minCombinedConfidence =
      config->minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence);
  context.minTermLength = config->minTermLength.value_or(ContextBiasingConstants::defaultMinTermLength);
  return context;
}

// The bytes are checked as UTF-8 before they are split, so a file in another encoding is refused
// as a whole. Line problems are not errors: blank lines, comments and empty names are skipped
// without a log entry.
CustomVocabularyContext::Loaded CustomVocabularyContext::loadText(const std::filesystem::path& file) {
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return platform::fail(CustomVocabularyLoadError{std::move(bytes).error()});
  if (!Utf8::isValid(*bytes)) return platform::fail(CustomVocabularyLoadError{TextDecodingError{file}});

  CustomVocabularyContext context;
  for (const auto& raw : lines(*bytes)) {
    const std::string line = platform::text::trimWhitespace(raw);
    // Tested after trimming, so an indented # also starts a comment. A # later in the line is part
    // of the text.
    if (line.empty() || line.front() == '#') continue;
    std::string name = line;
    std::optional<std::vector<std::string>> aliases;
    // Only the first colon separates. "a: b:c, d" gives the name a with the aliases "b:c" and "d".
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      name = platform::text::trimWhitespace(line.substr(0, colon));
      std::vector<std::string> pieces;
      const std::string rest = line.substr(colon + 1);
      size_t start = 0;
      while (start <= rest.size()) {
        // With no comma left, find returns npos and the minimum turns it into the end of the text.
        // For "ab, ,cd" the commas are at 2 and 4, so the pieces are "ab", an empty one that is
        // dropped, and "cd"; start then becomes 8, past the size of 7, and the loop ends. After a
        // trailing comma, start equals the size and the last piece is empty.
        const size_t comma = std::min(rest.find(',', start), rest.size());
        auto piece = platform::text::trimWhitespace(rest.substr(start, comma - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        start = comma + 1;
      }
      if (!pieces.empty()) aliases = std::move(pieces);
    }
    auto clean = sanitize(name).first;
    // A line such as ":x" has no name, so it is dropped along with its aliases.
    if (clean.empty()) continue;
    // Every term from a text file gets the weight 10, as the format has no place for one.
    context.terms.emplace_back(std::move(clean), 10.0f, sanitizedAliases(aliases));
  }
  return context;
}

// Reads the file once to choose the format, and the chosen loader reads it again.
CustomVocabularyContext::Loaded CustomVocabularyContext::load(const std::filesystem::path& file) {
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return platform::fail(CustomVocabularyLoadError{std::move(bytes).error()});
  const auto first = std::find_if(bytes->begin(), bytes->end(),
                                  [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
  // "\n  {" is taken as JSON, and a parse failure there is reported without trying the text
  // format. Anything else, such as a file that starts with "[" or is empty, goes to loadText.
  if (first != bytes->end() && *first == '{') return loadJSON(file);
  return loadText(file);
}

}  // namespace vantrel
