#pragma once

#include <QAbstractListModel>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/recording_meta.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "ui/library/library_row.h"
#include "ui/library/library_sections.h"

namespace ostrel {

class AppState;
class LibraryListEnvironment;
class Recording;
class RecordingHolds;
class RecordingIndex;

// The rows of the library list for QML: one entry per recording, section by section.
// Each row reads its meta.json when it is first shown, when what it shows changes, every
// 60 s and after every cloud-drive change; rows that are never shown read nothing.
class LibraryListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    sectionIdRole = Qt::UserRole + 1,
    sectionTitleRole,
    recordingIDRole,
    titleRole,
    subtitleRole,
    subtitleHelpRole,
    durationRole,
    statusTextRole,
    statusToneRole,
    processingTextRole,
    audioDeletedTextRole,
    recoveredTextRole,
    driveKindRole,
    driveSymbolRole,
    driveHelpRole,
    driveBadgeTextRole,
    driveBadgeToneRole,
    accessibilityRole,
    selectedRole,
    firstBaselineRole,
  };

  LibraryListModel(const RecordingIndex& index, const RecordingHolds& holds, AppState& appState,
                   LibraryListEnvironment& environment, platform::Clock& clock, const LibraryCalendar& calendar,
                   QObject* parent = nullptr);
  ~LibraryListModel() override;

  void setSections(const std::vector<LibrarySection>& sections);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The row's presentation at the current tick; reads meta.json when due.
  LibraryRow::Presentation presentation(int row) const;
  LibraryRow::MetaKey metaKey(const Recording& recording) const;
  // How many times meta.json files were read, for tests.
  int metaReads() const { return metaReads_; }

 private:
  struct Entry {
    std::shared_ptr<Recording> recording;
    int section = 0;
  };
  struct LoadedMeta {
    LibraryRow::MetaKey key;
    long long generation = 0;
    std::optional<RecordingMeta> meta;
  };
  // Every row reads its meta again the next time it is shown.
  void reloadAll();
  void refreshAll();
  const std::optional<RecordingMeta>& meta(const Recording& recording, const LibraryRow::MetaKey& key) const;

  const RecordingIndex& index_;
  const RecordingHolds& holds_;
  AppState& appState_;
  LibraryListEnvironment& environment_;
  platform::Clock& clock_;
  const LibraryCalendar& calendar_;
  std::vector<LibrarySection> sections_;
  std::vector<Entry> entries_;
  platform::Date tick_;
  long long generation_ = 0;
  mutable std::map<std::string, LoadedMeta> metas_;
  mutable int metaReads_ = 0;
  std::optional<platform::TaskHandle> timeline_;
};

}  // namespace ostrel
