/*
 * Converts a recording's summary to and from JSON and loads it from disk. Loading reads the file
 * into an object, decodes it and reduces every failure to nothing, so the reason given by the
 * decoder is lost there.
 */
#include "library/model/recording_summary.h"

#include <nlohmann/json.hpp>

#include "library/model/json_file.h"
#include "library/model/storage_locations.h"
#include "platform/text/whitespace.h"

namespace ostrel {

using platform::json::DecodingError;
using platform::json::Json;

// Trimming comes before the empty test, so " Acme " gives a decision named "Acme" while "   "
// counts as a decision that there was no counterparty.
std::optional<CounterpartyDecision> decodeCounterpartyDecision(const Json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_null()) return CounterpartyDecision::absent();
  if (!it->is_string()) return std::nullopt;
  std::string trimmed = platform::text::trimWhitespace(it->get<std::string>());
  if (trimmed.empty()) return CounterpartyDecision::absent();
  return CounterpartyDecision::named(std::move(trimmed));
}

Json RecordingSummary::toJson() const {
  Json object = Json::object();
  object["markdown"] = markdown;
  if (title) object["title"] = *title;
  if (style) object["style"] = *style;
  if (model) object["model"] = *model;
  // Null is written for a decided absence and the key is left out when nothing was decided;
  // decoding relies on that difference to tell the two apart.
  if (counterparty) object["counterparty"] = counterparty->name ? Json(*counterparty->name) : Json(nullptr);
  return object;
}

// Markdown is required. A mistyped title, style or model fails the whole summary, whereas a
// mistyped counterparty merely reads as no decision.
platform::Result<RecordingSummary, DecodingError> RecordingSummary::fromJson(const Json& value) {
  if (!value.is_object()) return platform::fail(DecodingError{"summary: not an object"});
  auto markdown = value.find("markdown");
  if (markdown == value.end() || !markdown->is_string()) return platform::fail(DecodingError{"summary: markdown"});
  const platform::json::ObjectReader reader(value, "summary");
  auto title = reader.optionalString("title");
  auto style = reader.optionalString("style");
  auto model = reader.optionalString("model");
  if (!title || !style || !model) return platform::fail(DecodingError{"summary: a member has the wrong type"});
  RecordingSummary summary;
  summary.markdown = markdown->get<std::string>();
  summary.title = std::move(title).value();
  summary.style = std::move(style).value();
  summary.model = std::move(model).value();
  summary.counterparty = decodeCounterpartyDecision(value, "counterparty");
  return summary;
}

std::optional<RecordingSummary> RecordingSummary::load(const std::string& id) {
  const auto object = readJSONObjectFile(recordingFileURL(id, recording_files::kSummary), recordFileAccess());
  if (!object) return std::nullopt;
  auto summary = fromJson(*object);
  if (!summary) return std::nullopt;
  return std::move(summary).value();
}

}  // namespace ostrel
