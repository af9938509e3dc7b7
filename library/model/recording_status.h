/*
 * Holds the states a recording can be in, their text conversions and the plain values of one
 * stored row.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace ostrel {

enum class RecordingStatus { recording, finalizing, recorded, transcribed, summarizing, summarized, needsRepair, failed };

std::string_view rawValue(RecordingStatus status);
std::optional<RecordingStatus> recordingStatusFromRaw(std::string_view raw);

// The stored columns of one index row.
struct RecordingValues {
  std::string id;
  std::string title;
  platform::Date createdAt;
  double duration = 0;
  // Kept as text, so a value recordingStatusFromRaw does not know can still be held and compared.
  std::string statusRaw;
  std::string folderName;

  bool operator==(const RecordingValues&) const = default;
};

}  // namespace ostrel
