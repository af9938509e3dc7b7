#pragma once

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/recording_status.h"
#include "platform/core/date.h"

namespace ostrel {

// One index row. A context hands out one object per stored row, so two references to
// the same row are the same object; every property change is signalled.
class Recording : public QObject {
  Q_OBJECT

 public:
  Recording(std::string id, std::string title, platform::Date createdAt, double duration, RecordingStatus status,
            std::string folderName);
  explicit Recording(RecordingValues values);

  const std::string& id() const { return values_.id; }
  const std::string& title() const { return values_.title; }
  platform::Date createdAt() const { return values_.createdAt; }
  double duration() const { return values_.duration; }
  const std::string& statusRaw() const { return values_.statusRaw; }
  const std::string& folderName() const { return values_.folderName; }
  const RecordingValues& values() const { return values_; }

  // Any stored text that is not a known status reads as failed.
  RecordingStatus status() const;

  void setTitle(std::string title);
  void setCreatedAt(platform::Date createdAt);
  void setDuration(double duration);
  void setStatusRaw(std::string statusRaw);
  void setStatus(RecordingStatus status);
  void setFolderName(std::string folderName);

  std::filesystem::path folderURL() const;
  std::filesystem::path fileURL(const std::string& name) const;
  std::filesystem::path micAudioURL() const { return fileURL("mic.m4a"); }
  std::filesystem::path speakerAudioURL() const { return fileURL("speaker.m4a"); }

 Q_SIGNALS:
  void titleChanged();
  void createdAtChanged();
  void durationChanged();
  void statusRawChanged();
  void folderNameChanged();

 private:
  RecordingValues values_;
};

}  // namespace ostrel
