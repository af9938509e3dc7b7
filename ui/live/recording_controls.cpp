/*
 * Supplies the texts and choices of the shared recording controls and carries the user's picks
 * back to the recorder. The free functions in RecordingControls depend only on their arguments;
 * RecordingControlsModel feeds them the recorder's current values and converts the results for
 * QML. Chips and continuation actions are identified by their position in the list, so the model
 * rebuilds the same list to resolve an index. The manual stop stands apart as a spawned task.
 */
#include "ui/live/recording_controls.h"

#include <QVariantMap>

#include "library/model/time_texts.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

void stopRecordingFromUI(LiveRecorder& recorder) {
  // The pointer becomes null when the recorder is destroyed, so a task whose body starts after
  // that ends without touching it.
  QPointer<LiveRecorder> target(&recorder);
  platform::spawn(&recorder, [target](platform::CancellationToken) -> QCoro::Task<void> {
    if (!target) co_return;
    // The named local keeps the task object alive in the coroutine frame while it is awaited.
    auto stopping = target->stopManually();
    co_await stopping;
  });
}

namespace RecordingControls {

std::string meetLeaveCountdownText(int seconds) {
  return "会議を退出しました。" + std::to_string(seconds) + "秒後に録音を停止します";
}

std::optional<std::string> termsBadge(int termCount) {
  // Zero and negative counts both give no badge; 3 gives "3".
  if (termCount <= 0) return std::nullopt;
  return std::to_string(termCount);
}

std::vector<SummaryStyleChip> summaryStyleChips(SummaryStyle current) {
  // The order of this table is also the meaning of the index that chooseStyle() receives: index 1
  // selects minutes. Reordering it moves the chips and their indices together.
  const std::pair<SummaryStyle, const char*> table[] = {{SummaryStyle::general, "汎用"},
                                                        {SummaryStyle::minutes, "議事録"},
                                                        {SummaryStyle::success, "サクセス"},
                                                        {SummaryStyle::followup, "顧客連絡"}};
  std::vector<SummaryStyleChip> chips;
  for (const auto& [style, text] : table) chips.push_back({style, text, style == current});
  return chips;
}

const char* actionTitle(ContinuationRowContent::Action action) {
  return action == ContinuationRowContent::Action::join ? "続きにする" : "単独にする";
}

std::optional<ContinuationRow> continuationRow(const std::optional<platform::Date>& candidateEndedAt,
                                               ContinuationMode mode, const QTimeZone& zone) {
  if (!candidateEndedAt) return std::nullopt;
  std::string endedAt = formatHourMinute(*candidateEndedAt, zone.id().toStdString());
  ContinuationRow row{ContinuationRowContent(mode, endedAt), {}};
  // One title per action in the same order, so a position in actionTitles is valid in
  // content.actions too. chooseContinuationAction() relies on that.
  for (auto action : row.content.actions) row.actionTitles.push_back(actionTitle(action));
  return row;
}

}  // namespace RecordingControls

RecordingControlsModel::RecordingControlsModel(LiveRecorder& recorder, QTimeZone zone, QObject* parent)
    : QObject(parent), recorder_(recorder), zone_(std::move(zone)) {
  connect(&recorder_, &LiveRecorder::changed, this, &RecordingControlsModel::changed);
}

bool RecordingControlsModel::hasCountdown() const { return recorder_.meetLeaveCountdown().has_value(); }

QString RecordingControlsModel::countdownText() const {
  // Read once, so the value tested is the value shown. A countdown of 0 seconds still has a text;
  // only an absent one gives an empty string.
  auto seconds = recorder_.meetLeaveCountdown();
  if (!seconds) return {};
  return QString::fromStdString(RecordingControls::meetLeaveCountdownText(*seconds));
}

QVariantList RecordingControlsModel::chips() const {
  QVariantList list;
  for (const auto& chip : RecordingControls::summaryStyleChips(recorder_.currentSummaryStyle())) {
    list << QVariantMap{{"text", QString::fromStdString(chip.text)}, {"selected", chip.isSelected}};
  }
  return list;
}

// Built afresh on each call, so title, subtitle, actions and a later pick all follow the
// recorder's state at that moment.
std::optional<RecordingControls::ContinuationRow> RecordingControlsModel::row() const {
  return RecordingControls::continuationRow(recorder_.continuationCandidateEndedAt(), recorder_.continuationMode(),
                                            zone_);
}

bool RecordingControlsModel::hasContinuation() const { return row().has_value(); }

QString RecordingControlsModel::continuationTitle() const {
  auto r = row();
  return r ? QString::fromStdString(r->content.title) : QString();
}

QString RecordingControlsModel::continuationSubtitle() const {
  auto r = row();
  return r && r->content.subtitle ? QString::fromStdString(*r->content.subtitle) : QString();
}

QStringList RecordingControlsModel::continuationActions() const {
  QStringList titles;
  if (auto r = row())
    for (const auto& t : r->actionTitles) titles << QString::fromStdString(t);
  return titles;
}

QString RecordingControlsModel::termsBadge() const {
  // An absent badge reaches QML as an empty string.
  auto badge = RecordingControls::termsBadge(recorder_.contextTermCount());
  return badge ? QString::fromStdString(*badge) : QString();
}

void RecordingControlsModel::keepRecording() { recorder_.keepRecordingAfterLeave(); }

void RecordingControlsModel::chooseStyle(int index) {
  // The current style affects only which chip is marked, not the order, so an index from an
  // earlier drawing still means the same style. Indices outside the list are ignored.
  auto chips = RecordingControls::summaryStyleChips(recorder_.currentSummaryStyle());
  if (index < 0 || index >= static_cast<int>(chips.size())) return;
  recorder_.setSummaryStyle(chips[static_cast<std::size_t>(index)].style);
}

void RecordingControlsModel::chooseContinuationAction(int index) {
  auto r = row();
  // The candidate may be gone by the time of the press; then there is no row and nothing is
  // chosen.
  if (!r || index < 0 || index >= static_cast<int>(r->content.actions.size())) return;
  // The recorder gets true for join and false for the other action.
  recorder_.chooseContinuation(r->content.actions[static_cast<std::size_t>(index)] ==
                               ContinuationRowContent::Action::join);
}

void RecordingControlsModel::openTerms() {
  // Does nothing until setOpenTerms() has supplied an opener.
  if (openTerms_) openTerms_();
}

}  // namespace ostrel
