/*
 * Turns the store's phase, plan and selection into the texts, flags and maps that the QML binds
 * to, and sends the user's actions back to the store. The functions of WorklogModeView choose
 * wording and pane from plain arguments, and the class gathers those arguments anew on each read,
 * so no derived text is cached. Store signals and the model's own state changes both end in
 * `changed`, after which the bindings read again. The model itself holds the pending delete
 * confirmation and the screen-recording flags. A registration with deletions takes two steps,
 * requestRegister() and then confirmDelete().
 */
#include "ui/worklog/worklog_mode_view_model.h"


#include "ui/app_state.h"
#include "ui/worklog/worklog_item_row.h"

namespace ostrel {

namespace {

using P = WorklogStore::Phase::Kind;
using Problem = WorklogRegisterResult::Failure::Problem;

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

namespace WorklogModeView {

// Compares whole weeks, not days: last week is the one whose Monday lies 7 calendar days before
// the current Monday. Other weeks, later ones included, are named by their Monday.
std::string weekTitle(const WorklogWeek& week, platform::Date now) {
  const WorklogWeek current(now);
  if (week == current) return "今週の工数";
  if (week.monday() == WorklogWeek::addingDays(current.monday(), -7)) return "先週の工数";
  // The Monday's key is "YYYY-MM-DD" in the work-log calendar.
  const std::string key = WorklogWeek::dateKey(week.monday());
  // The key has a fixed width, so the month starts at offset 5 and the day at 8, and stoi drops
  // the leading zero: "2026-03-02" gives 3 and 2, hence "3/2週の工数".
  const int month = std::stoi(key.substr(5, 2));
  const int day = std::stoi(key.substr(8, 2));
  return std::to_string(month) + "/" + std::to_string(day) + "週の工数";
}

// The problem picks the group and the effect the wording within it; an effect other than update or
// remove takes the group's last line. A changed plan reads the same for each effect.
std::string problemText(const WorklogOutcome::Failure& failure) {
  switch (failure.problem) {
    case Problem::planChanged:
      return "集計が変わったため登録しませんでした";
    case Problem::notWritten:
      if (failure.effect == WorklogEffect::update) return "書き直せませんでした（前の予定のまま）";
      if (failure.effect == WorklogEffect::remove) return "削除できませんでした";
      return "書き込めませんでした";
    case Problem::partlyWritten:
      if (failure.effect == WorklogEffect::remove) return "一部だけ削除されています";
      if (failure.effect == WorklogEffect::update) return "前の予定と新しい予定が重なっています";
      return "一部の時間だけ登録されています";
  }
  return {};
}

// Needs both a weekday without material and a permission problem. A permission that is granted but
// ineffective counts as a problem too, and without gaps there is no hint.
bool showsScreenRecordingHint(const std::optional<WorklogMaterialGaps>& gaps, bool permissionGranted,
                              bool screenRecordingIneffective) {
  if (!gaps || gaps->missingWeekdays.empty()) return false;
  return !permissionGranted || screenRecordingIneffective;
}

std::string summaryNote(bool isCurrentWeek) {
  std::string note = "カレンダーにある予定（会議など）の時間は、重ねて登録するものだけ含みます。週報では 0.5 時間単位に丸められます。";
  if (isCurrentWeek) note += " これからの時間は登録しません。";
  return note;
}

EmptyState emptyState(const std::optional<WorklogMaterialGaps>& gaps, bool showsHint) {
  using S = WorklogMaterialGaps::Situation;
  // Without gaps there is no plan to explain, so the text stays general and `showsHint` is not
  // used.
  if (!gaps) return {"この週に登録できる予定はありません", "calendar", std::nullopt, false, false};
  switch (gaps->situation) {
    case S::absent:
      return {"この週の活動の記録がありません", "doc.text.magnifyingglass",
              "画面収録が許可されていないか、サインインしていない間は、活動が記録されません。", showsHint, false};
    // The one situation that offers a reload, since the records may still come in.
    case S::notYetArrived:
      return {"今日の記録はまだ届いていません", "doc.text.magnifyingglass",
              "活動の記録が届いてから、もう一度読み込んでください。", showsHint, true};
    case S::unreadable:
      return {"活動の記録を読めませんでした", "doc.text.magnifyingglass",
              gaps->note().value_or(std::string()) + "。壊れているため集計できません。", showsHint, false};
    case S::present:
      return {"この週に登録できる予定はありません", "doc.text.magnifyingglass",
              "活動の記録はありますが、案件に当たる作業や会議が見つかりませんでした。", showsHint, false};
  }
  return {};
}

std::string pane(const WorklogStore::Phase& phase) {
  switch (phase.kind) {
    case P::loading:
      return "loading";
    case P::idle:
    case P::consenting:
    case P::needsConsent:
      return "blank";
    // Registering keeps the review pane, so the list stays in view while entries are written. A
    // plan with 0 items and 1 cleanup entry still gives "review"; "empty" needs both lists empty.
    // Both phases must carry a plan here.
    case P::review:
    case P::registering:
      return phase.plan->items.empty() && phase.plan->cleanup.empty() ? "empty" : "review";
    case P::done:
      return "outcome";
    case P::failed:
      return "failed";
  }
  return "blank";
}

}  // namespace WorklogModeView

// The store, app state and clock are held by reference and must outlive this object.
WorklogModeViewModel::WorklogModeViewModel(WorklogStore& store, AppState& appState, platform::Clock& clock, QObject* parent)
    : QObject(parent),
      store_(store),
      appState_(appState),
      clock_(clock),
      consent_(std::make_unique<WorklogConsentSheetModel>(store, appState)) {
  // The QML properties that can change all notify through `changed`, so the four store signals are
  // joined into it. The list deduces one pointer type, so a signal with other parameters needs its
  // own connect.
  for (auto signal : {&WorklogStore::phaseChanged, &WorklogStore::weekChanged, &WorklogStore::selectionChanged,
                      &WorklogStore::loadedAtChanged}) {
    connect(&store_, signal, this, &WorklogModeViewModel::changed);
  }
}

void WorklogModeViewModel::setScreenRecordingState(bool granted, bool ineffective) {
  // Repeating the same state must not emit, as one `changed` makes the bindings evaluate again.
  if (granted == permissionGranted_ && ineffective == screenRecordingIneffective_) return;
  permissionGranted_ = granted;
  screenRecordingIneffective_ = ineffective;
  Q_EMIT changed();
}

// Null outside review, registering and done, which is how callers learn there is nothing to show.
// The pointer leads into the store's phase, so use it at once and don't keep it across a phase
// change.
const WorklogPlan* WorklogModeViewModel::planOfPhase() const {
  const auto& phase = store_.phase();
  if (phase.kind != P::review && phase.kind != P::registering && phase.kind != P::done) return nullptr;
  return phase.plan ? &*phase.plan : nullptr;
}

std::optional<WorklogMaterialGaps> WorklogModeViewModel::gaps() const {
  const WorklogPlan* plan = planOfPhase();
  if (!plan) return std::nullopt;
  return WorklogMaterialGaps::make(plan->materials, WorklogWeek::dateKey(clock_.date()));
}

bool WorklogModeViewModel::showsScreenRecordingHint() const {
  return WorklogModeView::showsScreenRecordingHint(gaps(), permissionGranted_, screenRecordingIneffective_);
}

bool WorklogModeViewModel::isCurrentWeek() const { return store_.week() == WorklogWeek(clock_.date()); }

void WorklogModeViewModel::appear() { store_.refresh(); }

// The store is left first and in any case; the mode is set only when it differs.
void WorklogModeViewModel::close() {
  store_.leave();
  if (appState_.mode() != AppState::WindowMode::library) appState_.setMode(AppState::WindowMode::library);
}

void WorklogModeViewModel::exitCommand() {
  if (registering()) return;
  close();
}

void WorklogModeViewModel::reload() {
  if (registering()) return;
  store_.load();
}

// Negative days go back: -7 and 7 give the neighbouring weeks.
void WorklogModeViewModel::stepWeek(int days) {
  store_.show(WorklogWeek(WorklogWeek::addingDays(store_.week().monday(), days)));
}

// Without removals this registers directly. With them nothing is written yet: the changes are kept
// and the dialog opens, and confirmDelete() or cancelDelete() ends the wait.
void WorklogModeViewModel::requestRegister() {
  WorklogChanges changes = store_.changes();
  if (changes.keys(WorklogEffect::remove).empty()) {
    store_.registerPlan();
    return;
  }
  // Filling the optional is what shows the dialog. Its question, titles and button read this copy,
  // so they stay the same while it is open.
  confirmingDelete_ = std::move(changes);
  Q_EMIT changed();
}

void WorklogModeViewModel::confirmDelete() {
  if (!confirmingDelete_) return;
  // Cleared before registering, so that bindings read again on the store's signals find the dialog
  // already closed. It also makes a second confirmation do nothing.
  confirmingDelete_.reset();
  Q_EMIT changed();
  // The changes of this moment, not the copy the dialog was opened with.
  store_.registerPlan();
}

void WorklogModeViewModel::cancelDelete() {
  // A dismissal may follow a confirmation that has already cleared the copy; it then has no
  // effect.
  if (!confirmingDelete_) return;
  confirmingDelete_.reset();
  Q_EMIT changed();
}

// Goes back to the plan the done phase still holds, without loading again, so that phase must
// carry one.
void WorklogModeViewModel::returnToReview() {
  const auto& phase = store_.phase();
  if (phase.kind != P::done) return;
  store_.setPhase(WorklogStore::Phase::review(*phase.plan));
}

void WorklogModeViewModel::openInCalendar() {
  if (openURL_) openURL_(store_.week().calendarURL());
}

void WorklogModeViewModel::toggle(const QString& key) {
  // The selection must hold still while it is being registered. The rows are also drawn disabled
  // then, and this check covers a key that arrives anyway.
  if (registering()) return;
  store_.toggle(key.toStdString());
}

void WorklogModeViewModel::fixScreenRecording() {
  if (fixPermission_) fixPermission_();
}

QString WorklogModeViewModel::weekTitleQt() const { return q(WorklogModeView::weekTitle(store_.week(), clock_.date())); }

QString WorklogModeViewModel::weekLabel() const { return q(store_.week().label()); }

QString WorklogModeViewModel::loadedAtText() const {
  // Empty unless a plan is on show and a load time is known, so a time never stands beside a pane
  // without a plan.
  if (!planOfPhase() || !store_.loadedAt()) return {};
  return q(WorklogWeek::timeText(*store_.loadedAt()) + " 時点の集計");
}

// Optional texts become empty strings, so each key is present whatever the store holds.
QVariantMap WorklogModeViewModel::summary() const {
  const WorklogChanges changes = store_.changes();
  const auto gaps = this->gaps();
  QVariantMap map;
  map[QStringLiteral("headline")] = q("この週の工数 " + std::to_string(store_.weekItemCount()) + "件・合計 " +
                                      WorklogWeek::minutesText(store_.weekMinutes()));
  map[QStringLiteral("changes")] = q(changes.summary().value_or(std::string()));
  map[QStringLiteral("cleanup")] = q(changes.cleanupNote().value_or(std::string()));
  map[QStringLiteral("note")] = q(WorklogModeView::summaryNote(isCurrentWeek()));
  map[QStringLiteral("gapNote")] = q(gaps ? gaps->note().value_or(std::string()) : std::string());
  map[QStringLiteral("showsHint")] = showsScreenRecordingHint();
  return map;
}

QVariantList WorklogModeViewModel::dayList() const {
  QVariantList days;
  if (!planOfPhase()) return days;
  // Read once, so the rows of one list agree on whether they can be ticked.
  const bool enabled = !registering();
  for (const WorklogDay& day : store_.days()) {
    // A day key that doesn't parse is shown as it stands instead of a label.
    const auto date = WorklogWeek::date(day.date);
    // A day that sums to 0 minutes shows a dash as its total, not a zero duration.
    const long long minutes = day.minutes();
    QVariantList rows;
    for (const WorklogRow& row : day.rows) rows.push_back(WorklogItemRow::present(row, enabled));
    days.push_back(QVariantMap{{QStringLiteral("id"), q(day.date)},
                               {QStringLiteral("label"), q(date ? WorklogWeek::dayLabel(*date) : day.date)},
                               {QStringLiteral("total"), q(minutes == 0 ? "\u2014" : WorklogWeek::minutesText(minutes))},
                               {QStringLiteral("rows"), rows}});
  }
  return days;
}

QString WorklogModeViewModel::registerTitle() const { return q(store_.changes().actionTitle()); }

bool WorklogModeViewModel::registerEnabled() const { return !registering() && !store_.changes().isEmpty(); }

QVariantMap WorklogModeViewModel::emptyStateMap() const {
  const auto state = WorklogModeView::emptyState(gaps(), showsScreenRecordingHint());
  return {{QStringLiteral("title"), q(state.title)},
          {QStringLiteral("image"), q(state.image)},
          {QStringLiteral("description"), q(state.description.value_or(std::string()))},
          {QStringLiteral("showsHint"), state.showsHint},
          {QStringLiteral("showsReload"), state.showsReload}};
}

// Empty unless the phase is done and has an outcome. A single failure is enough to switch the
// image to the warning triangle, even when other entries were written.
QVariantMap WorklogModeViewModel::outcomeMap() const {
  const auto& phase = store_.phase();
  if (phase.kind != P::done || !phase.outcome) return {};
  const WorklogOutcome& outcome = *phase.outcome;
  const bool failed = !outcome.failures.empty();
  const auto headline = outcome.headline();
  QVariantList failures;
  for (const auto& failure : outcome.failures) {
    failures.push_back(QVariantMap{{QStringLiteral("title"), q(failure.title)},
                                   {QStringLiteral("problem"), q(WorklogModeView::problemText(failure))}});
  }
  // Without a headline the failure note is marked prominent, as it then has to lead the pane. An
  // empty title list skips worklogTitleList.
  return {{QStringLiteral("hasFailures"), failed},
          {QStringLiteral("image"), q(failed ? "exclamationmark.triangle" : "checkmark.circle")},
          {QStringLiteral("headline"), q(headline.value_or(std::string()))},
          {QStringLiteral("written"),
           q(outcome.writtenTitles.empty() ? std::string() : worklogTitleList(outcome.writtenTitles, 10))},
          {QStringLiteral("failureNote"), q(outcome.failureNote().value_or(std::string()))},
          {QStringLiteral("failureNoteProminent"), !headline.has_value()},
          {QStringLiteral("failures"), failures}};
}

QString WorklogModeViewModel::failureMessage() const {
  return store_.phase().kind == P::failed ? q(store_.phase().message) : QString();
}

QString WorklogModeViewModel::deleteQuestion() const {
  return confirmingDelete_ ? q(confirmingDelete_->deleteQuestion()) : QString();
}

QString WorklogModeViewModel::deleteTitles() const {
  return confirmingDelete_ ? q(confirmingDelete_->deleteTitles()) : QString();
}

// The button names what confirming will do: 1 removal with 1 addition gives "削除して登録", removals
// alone give "削除".
QString WorklogModeViewModel::deleteButton() const {
  if (!confirmingDelete_) return {};
  const bool writes = !confirmingDelete_->keys(WorklogEffect::add).empty() ||
                      !confirmingDelete_->keys(WorklogEffect::update).empty();
  return writes ? QStringLiteral("削除して登録") : QStringLiteral("削除");
}

}  // namespace ostrel
