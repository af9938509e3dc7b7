/*
 * Keeps a recording's stored values in one RecordingValues and gives each of them a change signal.
 * The setters go through platform::assignIfChanged, which is handed the field, the new value and
 * the signal to raise. Paths are worked out from the folder name at each call, so they follow a
 * changed folderName.
 */
#include "library/recording.h"

#include "library/model/storage_locations.h"
#include "platform/qt/observable.h"

namespace ostrel {

// The status is kept as its raw text, so status() has to parse it again at each read.
Recording::Recording(std::string id, std::string title, platform::Date createdAt, double duration,
                     RecordingStatus status, std::string folderName)
    : values_{std::move(id), std::move(title), createdAt, duration, std::string(rawValue(status)),
              std::move(folderName)} {}

Recording::Recording(RecordingValues values) : values_(std::move(values)) {}

RecordingStatus Recording::status() const {
  return recordingStatusFromRaw(values_.statusRaw).value_or(RecordingStatus::failed);
}

void Recording::setTitle(std::string title) {
  platform::assignIfChanged(this, values_.title, std::move(title), &Recording::titleChanged);
}
void Recording::setCreatedAt(platform::Date createdAt) {
  platform::assignIfChanged(this, values_.createdAt, createdAt, &Recording::createdAtChanged);
}
void Recording::setDuration(double duration) {
  platform::assignIfChanged(this, values_.duration, duration, &Recording::durationChanged);
}
void Recording::setStatusRaw(std::string statusRaw) {
  platform::assignIfChanged(this, values_.statusRaw, std::move(statusRaw), &Recording::statusRawChanged);
}
// Goes through the raw text, so a status change is told by statusRawChanged.
void Recording::setStatus(RecordingStatus status) { setStatusRaw(std::string(rawValue(status))); }
void Recording::setFolderName(std::string folderName) {
  platform::assignIfChanged(this, values_.folderName, std::move(folderName), &Recording::folderNameChanged);
}

std::filesystem::path Recording::folderURL() const { return recordingsDirectory() / values_.folderName; }

std::filesystem::path Recording::fileURL(const std::string& name) const { return folderURL() / name; }

}  // namespace ostrel
