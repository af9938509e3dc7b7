#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "ui/worklog/worklog_consent_sheet_model.h"
#include "worklog/worklog_store.h"

namespace ostrel {

class AppState;

// The rules of the work-log screen, as plain functions of what it reads.
namespace WorklogModeView {

// "今週の工数", "先週の工数", else "3/2週の工数" from the week's Monday.
std::string weekTitle(const WorklogWeek& week, platform::Date now);
std::string problemText(const WorklogOutcome::Failure& failure);
bool showsScreenRecordingHint(const std::optional<WorklogMaterialGaps>& gaps, bool permissionGranted,
                              bool screenRecordingIneffective);
// The summary's closing note; the current week adds that the hours ahead stay out.
std::string summaryNote(bool isCurrentWeek);

struct EmptyState {
  std::string title;
  std::string image;
  std::optional<std::string> description;
  bool showsHint = false;
  bool showsReload = false;
  bool operator==(const EmptyState&) const = default;
};
EmptyState emptyState(const std::optional<WorklogMaterialGaps>& gaps, bool showsHint);

// The pane of the phase: "loading", "blank", "review", "empty", "outcome", "failed".
std::string pane(const WorklogStore::Phase& phase);

inline constexpr const char* kLoading = "集計しています…";
inline constexpr const char* kRegistering = "登録しています…";
inline constexpr const char* kHintButton = "画面収録の許可を確認…";

}  // namespace WorklogModeView

// The work-log screen of the main window: the week's header and navigation, and the pane
// of the store's phase (progress, review, empty state, outcome or failure), with the delete
// confirmation and the consent sheet. Every value comes from the store; every action goes
// to it or to the app state. Main thread.
class WorklogModeViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString weekTitle READ weekTitleQt NOTIFY changed)
  Q_PROPERTY(QString weekLabel READ weekLabel NOTIFY changed)
  Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY changed)
  Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)
  Q_PROPERTY(QString loadedAtText READ loadedAtText NOTIFY changed)
  Q_PROPERTY(QString pane READ paneQt NOTIFY changed)
  Q_PROPERTY(bool registering READ registering NOTIFY changed)
  Q_PROPERTY(QVariantMap summary READ summary NOTIFY changed)
  Q_PROPERTY(QVariantList days READ dayList NOTIFY changed)
  Q_PROPERTY(QString registerTitle READ registerTitle NOTIFY changed)
  Q_PROPERTY(bool registerEnabled READ registerEnabled NOTIFY changed)
  Q_PROPERTY(QVariantMap emptyState READ emptyStateMap NOTIFY changed)
  Q_PROPERTY(QVariantMap outcome READ outcomeMap NOTIFY changed)
  Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
  Q_PROPERTY(bool showsDeleteConfirmation READ showsDeleteConfirmation NOTIFY changed)
  Q_PROPERTY(QString deleteQuestion READ deleteQuestion NOTIFY changed)
  Q_PROPERTY(QString deleteTitles READ deleteTitles NOTIFY changed)
  Q_PROPERTY(QString deleteButton READ deleteButton NOTIFY changed)
  Q_PROPERTY(WorklogConsentSheetModel* consent READ consent CONSTANT)

 public:
  WorklogModeViewModel(WorklogStore& store, AppState& appState, platform::Clock& clock, QObject* parent = nullptr);

  void setScreenRecordingState(bool granted, bool ineffective);
  void setFixScreenRecordingPermission(std::function<void()> fix) { fixPermission_ = std::move(fix); }
  // The system's handler for the calendar's week view; the desktop's by default.
  void setOpenURL(std::function<void(const QUrl&)> open) { openURL_ = std::move(open); }

  std::optional<WorklogMaterialGaps> gaps() const;
  bool showsScreenRecordingHint() const;
  bool isCurrentWeek() const;
  std::string pane() const { return WorklogModeView::pane(store_.phase()); }
  bool registering() const { return store_.phase().kind == WorklogStore::Phase::Kind::registering; }
  const std::optional<WorklogChanges>& confirmingDelete() const { return confirmingDelete_; }

  // The screen comes on view: the store decides whether to load.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void close();
  // Escape: close, except while registering.
  Q_INVOKABLE void exitCommand();
  Q_INVOKABLE void reload();
  Q_INVOKABLE void stepWeek(int days);
  // Registers at once without deletions; asks first with them.
  Q_INVOKABLE void requestRegister();
  Q_INVOKABLE void confirmDelete();
  // "キャンセル" and any other dismissal of the confirmation.
  Q_INVOKABLE void cancelDelete();
  Q_INVOKABLE void returnToReview();
  Q_INVOKABLE void openInCalendar();
  Q_INVOKABLE void toggle(const QString& key);
  Q_INVOKABLE void fixScreenRecording();

  QString weekTitleQt() const;
  QString weekLabel() const;
  bool previousEnabled() const { return !registering(); }
  bool nextEnabled() const { return store_.canShowNextWeek(); }
  QString loadedAtText() const;
  QString paneQt() const { return QString::fromStdString(pane()); }
  QVariantMap summary() const;
  QVariantList dayList() const;
  QString registerTitle() const;
  bool registerEnabled() const;
  QVariantMap emptyStateMap() const;
  QVariantMap outcomeMap() const;
  QString failureMessage() const;
  bool showsDeleteConfirmation() const { return confirmingDelete_.has_value(); }
  QString deleteQuestion() const;
  QString deleteTitles() const;
  QString deleteButton() const;
  WorklogConsentSheetModel* consent() const { return consent_.get(); }

 Q_SIGNALS:
  void changed();

 private:
  const WorklogPlan* planOfPhase() const;

  WorklogStore& store_;
  AppState& appState_;
  platform::Clock& clock_;
  std::unique_ptr<WorklogConsentSheetModel> consent_;
  std::optional<WorklogChanges> confirmingDelete_;
  bool permissionGranted_ = true;
  bool screenRecordingIneffective_ = false;
  std::function<void()> fixPermission_;
  std::function<void(const QUrl&)> openURL_;
};

}  // namespace ostrel
