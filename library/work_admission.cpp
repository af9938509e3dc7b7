/*
 * Guards stored recordings with marks in the shared RecordingHolds, one set of ids per kind of
 * work. A begin method tests first and adds its mark only if the tests pass; the matching end
 * method takes it out. Test and mark are separate steps, so nothing else may change the holds
 * between them.
 */
#include "library/work_admission.h"

#include "library/model/recording_meta.h"

namespace ostrel {

WorkAdmission::WorkAdmission(RecordingIndex& index, RecordingHolds& holds) : index_(index), holds_(holds) {}

bool WorkAdmission::isBusy(const std::string& id) const {
  return holds_.holds(id, {HoldKind::exporting, HoldKind::merging, HoldKind::transcoding});
}

bool WorkAdmission::beginExporting(const std::string& id) {
  if (!index_.recording(id) || isBusy(id)) return false;
  // A meta file that cannot be read does not stop the export.
  if (auto meta = readRecordingMeta(id); meta && meta->isAudioDeleted()) return false;
  const auto status = index_.statusOfRecording(id);
  if (!status || *status == RecordingStatus::recording || *status == RecordingStatus::finalizing ||
      *status == RecordingStatus::needsRepair) {
    return false;
  }
  holds_.edit(HoldKind::exporting, [&](auto& ids) { ids.insert(id); });
  return true;
}

// Call it only after beginExporting returned true: after a refusal it could drop the hold of an
// export already running.
void WorkAdmission::endExporting(const std::string& id) {
  holds_.edit(HoldKind::exporting, [&](auto& ids) { ids.erase(id); });
}

bool WorkAdmission::beginTranscoding(const std::string& id) {
  if (!index_.recording(id) || isBusy(id)) return false;
  const auto status = index_.statusOfRecording(id);
  // Lists the statuses that pass, whereas beginExporting lists those that fail, so a new status
  // can be exported at once but not transcoded until it is added here.
  if (!status || (*status != RecordingStatus::recorded && *status != RecordingStatus::transcribed &&
                  *status != RecordingStatus::summarized)) {
    return false;
  }
  holds_.edit(HoldKind::transcoding, [&](auto& ids) { ids.insert(id); });
  return true;
}

void WorkAdmission::endTranscoding(const std::string& id) {
  holds_.edit(HoldKind::transcoding, [&](auto& ids) { ids.erase(id); });
}

bool WorkAdmission::beginMerging(const std::vector<std::string>& ids) {
  // Checks the whole list before holding any id, so a refusal leaves nothing to undo.
  for (const std::string& id : ids) {
    if (isBusy(id)) return false;
  }
  holds_.edit(HoldKind::merging, [&](auto& set) { set.insert(ids.begin(), ids.end()); });
  return true;
}

void WorkAdmission::endMerging(const std::vector<std::string>& ids) {
  holds_.edit(HoldKind::merging, [&](auto& set) {
    for (const std::string& id : ids) set.erase(id);
  });
}

}  // namespace ostrel
