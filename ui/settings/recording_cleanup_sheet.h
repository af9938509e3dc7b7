#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/concurrency/generation.h"
#include "platform/log/logger.h"
#include "ui/library/cleanup_filter.h"

namespace platform {
class ThreadPool;
}

namespace ostrel {

class RecordingDeletion;
class RecordingIndex;

// The sheet that deletes many recordings, or their audio, at once: it counts what the
// choices would delete, selects the targets again when the user confirms, deletes them
// through the library and reports one result line. Main thread.
class RecordingCleanupSheet : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mode READ modeValue WRITE setModeValue NOTIFY criteriaChanged)
  Q_PROPERTY(int olderThanDays READ olderThanDays WRITE setOlderThanDays NOTIFY criteriaChanged)
  Q_PROPERTY(int statusScope READ statusScopeValue WRITE setStatusScopeValue NOTIFY criteriaChanged)
  Q_PROPERTY(bool isPreviewing READ isPreviewing NOTIFY stateChanged)
  Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY stateChanged)
  Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY stateChanged)
  Q_PROPERTY(QString modeNote READ modeNote NOTIFY criteriaChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY stateChanged)
  Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY stateChanged)
  Q_PROPERTY(QString confirmActionTitle READ confirmActionTitle NOTIFY stateChanged)
  Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY criteriaChanged)

 public:
  static constexpr int kAgeChoices[] = {30, 90, 180};
  static constexpr const char* kNothingLeft = "削除できる録音がなくなりました。";
  static constexpr const char* kPreviewing = "対象を数えています…";

  struct Targets {
    std::vector<std::string> ids;
    std::int64_t bytes = 0;
    bool operator==(const Targets&) const = default;
  };

  // What is busy: the recording in progress and every recording that work holds.
  using RecorderWork = std::function<CleanupFilter::Busy()>;

  RecordingCleanupSheet(const RecordingIndex& index, RecordingDeletion& deletion, RecorderWork recorderWork,
                        platform::Clock& clock, platform::ThreadPool& pool, QObject* parent = nullptr);

  CleanupFilter::Criteria criteria() const { return criteria_; }
  int modeValue() const { return static_cast<int>(criteria_.mode); }
  int olderThanDays() const { return static_cast<int>(criteria_.olderThanDays); }
  int statusScopeValue() const { return static_cast<int>(criteria_.statusScope); }
  void setModeValue(int value);
  void setOlderThanDays(int days);
  void setStatusScopeValue(int value);
  void setCriteria(const CleanupFilter::Criteria& criteria);

  const std::vector<std::string>& targetIDs() const { return targets_.ids; }
  std::int64_t targetBytes() const { return targets_.bytes; }
  bool isPreviewing() const { return isPreviewing_; }
  bool isDeleting() const { return isDeleting_; }
  bool deleteEnabled() const { return !isDeleting_ && !isPreviewing_ && !targets_.ids.empty(); }

  QString modeNote() const;
  QString countText() const;
  QString confirmTitle() const;
  QString confirmActionTitle() const;
  QString confirmMessage() const;

  // The sheet came on screen: the first preview starts.
  Q_INVOKABLE void shown();
  // "閉じる": closes without a result.
  Q_INVOKABLE void close();
  // The confirmation's destructive button.
  Q_INVOKABLE void performDelete();

  // The busy sets of this moment.
  CleanupFilter::Busy currentBusy() const;
  // The selection on the index rows, then its refinement off the main thread.
  QCoro::Task<Targets> computeTargets(CleanupFilter::Criteria criteria);
  // Reads each candidate's meta.json, checks it again and sums what would be deleted.
  static Targets refineTargets(std::vector<CleanupFilter::Snapshot> candidates, const CleanupFilter::Criteria& criteria,
                               platform::Date now);
  // Plain decimals and the file-style size; a negative size counts as 0.
  static std::string sizeText(std::int64_t bytes);

 Q_SIGNALS:
  void criteriaChanged();
  void stateChanged();
  // Once per confirmed deletion, right before the sheet closes.
  void completed(const QString& resultText);
  void dismissed();

 private:
  void refreshPreview();
  void setPreviewing(bool value);
  void setDeleting(bool value);
  QCoro::Task<void> runDelete();

  const RecordingIndex& index_;
  RecordingDeletion& deletion_;
  RecorderWork recorderWork_;
  platform::Clock& clock_;
  platform::ThreadPool& pool_;
  platform::log::Logger log_{"RecordingCleanup"};
  CleanupFilter::Criteria criteria_{CleanupFilter::DeleteMode::audioOnly, 90,
                                    CleanupFilter::StatusScope::summarizedOnly};
  Targets targets_;
  bool isPreviewing_ = true;
  bool isDeleting_ = false;
  platform::Generation previewGeneration_;
};

}  // namespace ostrel
