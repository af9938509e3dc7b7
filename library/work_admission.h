#pragma once

#include <string>
#include <vector>

#include "library/recording_holds.h"
#include "library/recording_index.h"

namespace ostrel {

// The library's own work on stored recordings: exports, transcodes and merges. Each begins
// only on a recording that may take it and no other of these holds, and holds it in the
// recordings' holds until it ends. Lives on the main thread.
class WorkAdmission {
 public:
  WorkAdmission(RecordingIndex& index, RecordingHolds& holds);

  // Held by a merge, an export or a transcode, which exclude each other.
  bool isBusy(const std::string& id) const;

  // A recording that is still being recorded, finished or repaired, or whose audio is gone,
  // is not exported.
  bool beginExporting(const std::string& id);
  void endExporting(const std::string& id);
  // Only a stored recording that is no longer being worked on is transcoded.
  bool beginTranscoding(const std::string& id);
  void endTranscoding(const std::string& id);
  // All of the recordings or none.
  bool beginMerging(const std::vector<std::string>& ids);
  void endMerging(const std::vector<std::string>& ids);

 private:
  RecordingIndex& index_;
  RecordingHolds& holds_;
};

}  // namespace ostrel
