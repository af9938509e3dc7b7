#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/core/date.h"

namespace ostrel {

// The recording that a new one may continue.
struct ContinuationCandidate {
  std::string recordingID;
  std::string title;
  platform::Date endedAt;
  std::optional<std::string> meetMeetingCode;
  bool meetCodeMatches = false;

  bool operator==(const ContinuationCandidate&) const = default;
};

enum class ContinuationMode : std::uint8_t {
  off = 0,          // a candidate may exist; the recording is not joined to it
  provisional = 1,  // joined on Meet evidence; merged only if the verdict after the stop says so
  confirmed = 2,    // joined by the user
};

enum class ContinuationVerdict { merge, abandon };

// Which Meet meetings the browser extension reported the user to have left. A code that is
// not in the map counts as not left.
struct MeetPresenceLedger {
  std::map<std::string, bool> left;

  bool operator==(const MeetPresenceLedger&) const = default;
};

}  // namespace ostrel
