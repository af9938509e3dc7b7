#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/model/recording_status.h"
#include "platform/core/date.h"

namespace ostrel {

// The calendar identity of a recording's linked event.
struct RecordingEventKeys {
  std::optional<std::string> seriesID;
  std::optional<std::string> instanceID;

  bool operator==(const RecordingEventKeys&) const = default;
};

// Finds the earlier recording of the same meeting: the same calendar series first, else
// the same counterparty.
struct PreviousRecordingFinder {
  struct Candidate {
    std::string id;
    platform::Date createdAt;
    RecordingStatus status = RecordingStatus::recorded;
    std::optional<RecordingEventKeys> keys;
    std::optional<std::string> counterpartyName;

    bool operator==(const Candidate&) const = default;
  };

  struct Subject {
    std::optional<std::string> id;
    std::optional<RecordingEventKeys> keys;
    std::optional<std::string> counterpartyName;
    std::optional<platform::Date> before;

    bool operator==(const Subject&) const = default;
  };

  enum class Match { series, counterparty };

  using Resolver = std::function<std::optional<std::string>(const std::string&)>;
  using Found = std::optional<std::pair<std::string, Match>>;

  static Found find(const std::vector<Candidate>& candidates, const Subject& subject, bool allowCounterparty);
  static Found findResolvingCounterparty(const std::vector<Candidate>& candidates, const Subject& subject,
                                         bool allowCounterparty, const Resolver& resolver);
  static bool isEligible(const Candidate& candidate, const Subject& subject);
  static std::optional<Candidate> latest(const std::vector<Candidate>& candidates);
  static std::optional<std::string> counterpartyKey(const std::string& name, const Resolver& resolver);
  // "M/d" within the reference's year, "yyyy/M/d" otherwise, in local time.
  static std::string dateLabel(platform::Date date, platform::Date reference);
};

}  // namespace ostrel
