#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "library/model/continuation_candidate.h"
#include "platform/core/date.h"
#include "session/shared/continuation_detector.h"
#include "ui/live/live_recorder.h"

namespace ostrel {

// Where a recording control stands. `menuBar` and `wide` look the same.
enum class RecordingControlsDisplayStyle { menuBar, notch, wide };

// Starts the manual stop as a main-thread task that the caller does not await.
void stopRecordingFromUI(LiveRecorder& recorder);

namespace RecordingControls {

// "会議を退出しました。" + seconds + "秒後に録音を停止します".
std::string meetLeaveCountdownText(int seconds);
inline constexpr const char* kKeepRecordingTitle = "録音を続ける";

// The terms button's badge: the number of attached terms, none when there are none.
std::optional<std::string> termsBadge(int termCount);

struct SummaryStyleChip {
  SummaryStyle style = SummaryStyle::general;
  std::string text;
  bool isSelected = false;
  bool operator==(const SummaryStyleChip&) const = default;
};
// Every style in the order "汎用", "議事録", "サクセス", "顧客連絡".
std::vector<SummaryStyleChip> summaryStyleChips(SummaryStyle current);

struct ContinuationRow {
  ContinuationRowContent content;
  // "続きにする" or "単独にする" per action, in the content's order.
  std::vector<std::string> actionTitles;
  bool operator==(const ContinuationRow&) const = default;
};
// Shown only with a candidate; its end time as "HH:mm" in the zone.
std::optional<ContinuationRow> continuationRow(const std::optional<platform::Date>& candidateEndedAt,
                                               ContinuationMode mode, const QTimeZone& zone);
const char* actionTitle(ContinuationRowContent::Action action);

}  // namespace RecordingControls

// What the shared recording controls (countdown row, continuation row, summary chips, terms
// button) bind to.
class RecordingControlsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasCountdown READ hasCountdown NOTIFY changed)
  Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(bool hasContinuation READ hasContinuation NOTIFY changed)
  Q_PROPERTY(QString continuationTitle READ continuationTitle NOTIFY changed)
  Q_PROPERTY(QString continuationSubtitle READ continuationSubtitle NOTIFY changed)
  Q_PROPERTY(QStringList continuationActions READ continuationActions NOTIFY changed)
  Q_PROPERTY(QString termsBadge READ termsBadge NOTIFY changed)

 public:
  RecordingControlsModel(LiveRecorder& recorder, QTimeZone zone, QObject* parent = nullptr);

  // Opening the "terms" window and activating the application.
  void setOpenTerms(std::function<void()> open) { openTerms_ = std::move(open); }

  bool hasCountdown() const;
  QString countdownText() const;
  QVariantList chips() const;
  bool hasContinuation() const;
  QString continuationTitle() const;
  QString continuationSubtitle() const;
  QStringList continuationActions() const;
  QString termsBadge() const;

  Q_INVOKABLE void keepRecording();
  Q_INVOKABLE void chooseStyle(int index);
  Q_INVOKABLE void chooseContinuationAction(int index);
  // Opens the terms window (the opener closes the panel that shows the card).
  Q_INVOKABLE void openTerms();

 Q_SIGNALS:
  void changed();

 private:
  std::optional<RecordingControls::ContinuationRow> row() const;

  LiveRecorder& recorder_;
  QTimeZone zone_;
  std::function<void()> openTerms_;
};

}  // namespace ostrel
