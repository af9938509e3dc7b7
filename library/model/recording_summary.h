#pragma once

#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// The summariser's decision about the meeting's counterparty; no decision is an absent
// optional wherever one is held.
struct CounterpartyDecision {
  std::optional<std::string> name;  // nothing: the meeting had no counterparty
  static CounterpartyDecision named(std::string name) { return {std::move(name)}; }
  static CounterpartyDecision absent() { return {std::nullopt}; }
  bool isAbsent() const { return !name; }
  bool operator==(const CounterpartyDecision&) const = default;
};

// Missing key: no decision; null: absent; a string: trimmed, absent when empty; any other
// type: no decision.
std::optional<CounterpartyDecision> decodeCounterpartyDecision(const platform::json::Json& object,
                                                               const std::string& key);

// summary.json
struct RecordingSummary {
  std::string markdown;
  std::optional<std::string> title;
  std::optional<std::string> style;
  std::optional<std::string> model;
  std::optional<CounterpartyDecision> counterparty;

  bool operator==(const RecordingSummary&) const = default;
  platform::json::Json toJson() const;
  static platform::Result<RecordingSummary, platform::json::DecodingError> fromJson(const platform::json::Json& value);
  // The recording's summary.json, the one reader of it: through the library's file-access
  // guard (recordFileAccess), so nothing when it is missing, a link, larger than any record,
  // or does not decode.
  static std::optional<RecordingSummary> load(const std::string& id);
};

}  // namespace ostrel
