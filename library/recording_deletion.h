#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/library_error_report.h"
#include "library/record_edits.h"
#include "library/recording.h"
#include "library/recording_index.h"
#include "platform/clock/clock.h"

namespace ostrel {

// The deletion of recordings, whole or their audio alone. A recording that any work holds is
// kept. Lives on the main thread.
class RecordingDeletion {
 public:
  // Whether some work holds the recording.
  using HoldCheck = std::function<bool(const std::string&)>;
  // An audio deletion is marked in the record with the clock's date.
  RecordingDeletion(RecordingIndex& index, RecordEdits& edits, platform::Clock& clock, HoldCheck isHeld,
                    LibraryErrorReport report);

  void deleteRecording(const std::shared_ptr<Recording>& row);
  bool deleteRecordingFiles(const std::shared_ptr<Recording>& row);
  std::pair<int, std::vector<std::string>> deleteRecordings(const std::vector<std::string>& ids);
  std::pair<int, std::vector<std::string>> deleteAudio(const std::vector<std::string>& ids);
  bool deleteAudioFiles(const std::string& id);

  // Removes the recording's audio files; the text of the last failure, if any.
  static std::optional<std::string> removeAudioFiles(const std::string& id);

 private:
  RecordingIndex& index_;
  RecordEdits& edits_;
  platform::Clock& clock_;
  HoldCheck isHeld_;
  LibraryErrorReport report_;
};

}  // namespace ostrel
