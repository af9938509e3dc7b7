#pragma once

#include <optional>
#include <string>

#include "library/model/recording_status.h"
#include "platform/core/date.h"

namespace ostrel {

// Which stored recordings the background transcode to AAC may take.
namespace TranscodePolicy {

// The facts about one recording that the rule looks at.
struct Candidate {
  RecordingStatus status = RecordingStatus::failed;
  std::optional<std::string> audioCodec;
  std::optional<std::string> continuationTargetID;
  bool driveHeld = false;
  std::optional<platform::Date> lastModified;
  bool isBusy = false;
  bool audioDeleted = false;
  bool operator==(const Candidate&) const = default;
};

// The codec of a recording that has been transcoded, compared exactly.
inline constexpr const char* kFinishedCodec = "aac";
// How long a recording's files must have been left alone.
inline constexpr double kQuietSeconds = 86400;

// Settled (recorded, transcribed or summarized), not yet AAC, with its audio, continuing no
// other recording, not held for a continuation, unchanged for a day and not in use.
bool isEligible(const Candidate& candidate, platform::Date now);

}  // namespace TranscodePolicy
}  // namespace ostrel
