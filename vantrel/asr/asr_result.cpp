/*
 * Converts transcription results to and from JSON and groups token timings into words. Writing
 * cannot fail and keeps a fixed key order; reading returns the first decoding error it meets
 * instead of a partial value. A whole result is read by decoding its own fields and handing nested
 * lists to one shared helper, which calls the element decoder for each entry. Word grouping stands
 * apart from the JSON code and works on the token list alone.
 */
#include "vantrel/asr/asr_result.h"
#include "platform/core/trim.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace vantrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;
using platform::json::OrderedJson;

// Three bytes in UTF-8, so stripping it must cut size() bytes, not one character.
constexpr std::string_view kWordMarker = "\xE2\x96\x81";  // U+2581

bool startsWithMarker(const std::string& text) { return text.starts_with(kWordMarker) || text.starts_with(' '); }

DecodingError notAnObject(const char* type) { return DecodingError{std::string(type) + ": expected an object"}; }

// Reads a list that may be missing. An absent key and a null both succeed with an empty optional,
// while [] gives an engaged, empty vector, so callers can tell "no list" from "nothing in it". One
// bad element fails the whole list.
template <typename T>
platform::Result<std::optional<std::vector<T>>, DecodingError> optionalList(
    const Json& object, const char* key,
    platform::Result<T, DecodingError> (*decode)(const Json&)) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::vector<T>>();
  if (!found->is_array()) return platform::fail(DecodingError{std::string("ASRResult: ") + key + " is not an array"});
  std::vector<T> items;
  for (const auto& element : *found) {
    auto item = decode(element);
    if (!item) return platform::fail(item.error());
    items.push_back(std::move(*item));
  }
  return std::optional<std::vector<T>>(std::move(items));
}

// Has the signature optionalList expects of its decode pointer.
platform::Result<std::string, DecodingError> stringElement(const Json& json) {
  if (!json.is_string()) return platform::fail(DecodingError{"ASRResult: expected a string"});
  return json.get<std::string>();
}

platform::Result<ASRPerformanceMetrics, DecodingError> metricsElement(const Json& json) {
  return ASRPerformanceMetrics::fromJson(json);
}

}  // namespace

OrderedJson TokenTiming::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["token"] = token;
  json["tokenId"] = tokenId;
  json["startTime"] = startTime;
  json["endTime"] = endTime;
  json["confidence"] = confidence;
  return json;
}

platform::Result<TokenTiming, DecodingError> TokenTiming::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(notAnObject("TokenTiming"));
  ObjectReader reader(json, "TokenTiming");
  TokenTiming timing;
  auto token = reader.string("token");
  if (!token) return platform::fail(token.error());
  auto id = reader.integer("tokenId");
  if (!id) return platform::fail(id.error());
  auto start = reader.number("startTime");
  if (!start) return platform::fail(start.error());
  auto end = reader.number("endTime");
  if (!end) return platform::fail(end.error());
  auto confidence = reader.number("confidence");
  if (!confidence) return platform::fail(confidence.error());
  timing.token = *token;
  timing.tokenId = *id;
  timing.startTime = *start;
  timing.endTime = *end;
  // The reader yields a double; the field is a float, so precision beyond float is dropped here.
  timing.confidence = static_cast<float>(*confidence);
  return timing;
}

std::vector<WordTiming> WordTiming::fromTokenTimings(const std::vector<TokenTiming>& timings) {
  std::vector<WordTiming> words;
  std::string current;
  double start = 0;
  double end = 0;
  // Emits the open word, if it has any text left after trimming. It does not clear current, so a
  // caller must assign a new word afterwards or be finished.
  auto close = [&] {
    if (current.empty()) return;
    std::string word(platform::trimmed(current, platform::kSpacesAndTabs));
    if (!word.empty()) words.push_back({std::move(word), start, end});
  };
  for (const auto& timing : timings) {
    const std::string& text = timing.token;
    // Skipped before anything is touched: a blank between two pieces neither splits the word nor
    // moves its end time.
    if (text.empty() || text == "<blank>" || text == "<pad>") continue;
    const bool marked = startsWithMarker(text);
    if (!marked && !current.empty()) {
      current += text;
      end = timing.endTime;
      continue;
    }
    close();
    if (marked) {
      // Removes a single leading marker; further spaces are left to the trimming in close.
      current = text.substr(text.starts_with(' ') ? 1 : kWordMarker.size());
    } else {
      current = text;
    }
    start = timing.startTime;
    end = timing.endTime;
  }
  close();
  return words;
}

OrderedJson WordTiming::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["word"] = word;
  json["startTime"] = startTime;
  json["endTime"] = endTime;
  return json;
}

platform::Result<WordTiming, DecodingError> WordTiming::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(notAnObject("WordTiming"));
  ObjectReader reader(json, "WordTiming");
  auto word = reader.string("word");
  if (!word) return platform::fail(word.error());
  auto start = reader.number("startTime");
  if (!start) return platform::fail(start.error());
  auto end = reader.number("endTime");
  if (!end) return platform::fail(end.error());
  return WordTiming{*word, *start, *end};
}

// Replaces both term lists outright, so passing nullopt clears them rather than keeping the old
// ones. Token timings, confidence and metrics are carried over and still describe the earlier
// text.
ASRResult ASRResult::replacingText(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
  ASRResult copy = *this;
  copy.text = std::move(newText);
  copy.ctcDetectedTerms = std::move(detected);
  copy.ctcAppliedTerms = std::move(applied);
  return copy;
}

OrderedJson ASRResult::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["text"] = text;
  json["confidence"] = confidence;
  json["duration"] = duration;
  json["processingTime"] = processingTime;
  // Tests presence, not size: an engaged but empty list is written as [] and so survives a round
  // trip.
  if (tokenTimings) {
    OrderedJson list = OrderedJson::array();
    for (const auto& timing : *tokenTimings) list.push_back(timing.toJson());
    json["tokenTimings"] = std::move(list);
  }
  if (performanceMetrics) json["performanceMetrics"] = performanceMetrics->toJson();
  if (ctcDetectedTerms) json["ctcDetectedTerms"] = *ctcDetectedTerms;
  if (ctcAppliedTerms) json["ctcAppliedTerms"] = *ctcAppliedTerms;
  return json;
}

// Text, confidence, duration and processing time are required; the rest may be absent or null. The
// result is filled only after every field has decoded.
platform::Result<ASRResult, DecodingError> ASRResult::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(notAnObject("ASRResult"));
  ObjectReader reader(json, "ASRResult");
  ASRResult result;
  auto text = reader.string("text");
  if (!text) return platform::fail(text.error());
  auto confidence = reader.number("confidence");
  if (!confidence) return platform::fail(confidence.error());
  auto duration = reader.number("duration");
  if (!duration) return platform::fail(duration.error());
  auto processing = reader.number("processingTime");
  if (!processing) return platform::fail(processing.error());
  auto timings = optionalList<TokenTiming>(json, "tokenTimings", &TokenTiming::fromJson);
  if (!timings) return platform::fail(timings.error());
  std::optional<ASRPerformanceMetrics> metrics;
  if (const auto found = json.find("performanceMetrics"); found != json.end() && !found->is_null()) {
    auto decoded = metricsElement(*found);
    if (!decoded) return platform::fail(decoded.error());
    metrics = *decoded;
  }
  auto detected = optionalList<std::string>(json, "ctcDetectedTerms", &stringElement);
  if (!detected) return platform::fail(detected.error());
  auto applied = optionalList<std::string>(json, "ctcAppliedTerms", &stringElement);
  if (!applied) return platform::fail(applied.error());
  result.text = *text;
  result.confidence = static_cast<float>(*confidence);
  result.duration = *duration;
  result.processingTime = *processing;
  // Moves the inner optional out of the decoding result, so an absent list stays absent.
  result.tokenTimings = std::move(*timings);
  result.performanceMetrics = std::move(metrics);
  result.ctcDetectedTerms = std::move(*detected);
  result.ctcAppliedTerms = std::move(*applied);
  return result;
}

}  // namespace vantrel
