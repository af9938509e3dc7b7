/*
 * Holds the state of a row that shows the calendar event linked to a stored recording, and looks
 * up the link to a recording's predecessor. setRecording feeds the row, change opens the popover
 * and starts a load, and the loaded candidates become the rows to pick from. Picking one or
 * unlinking ends in relink, which asks the injected callback. setRecording and reloadCandidates
 * share a load counter that decides whether a finished load still counts. The namespace functions
 * at the end keep no state and work from what they are passed.
 */
#include "ui/live/recording_event_row.h"

#include <QPointer>
#include <QVariantMap>

#include "backend/summary_model.h"
#include "library/model/time_texts.h"
#include "library/recording_index.h"
#include "people/customer_store.h"
#include "platform/qt/task_handle.h"
#include "ui/app_state.h"
#include "ui/live/live_relink_row.h"

namespace ostrel {

RecordingEventRowModel::RecordingEventRowModel(Fetch fetch, Relink relink, QTimeZone zone, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)), relink_(std::move(relink)), zone_(std::move(zone)) {}

// Updates under the same id replace the data and the linked event but keep the popover, the
// candidates and a running load. After a successful relink the label changes only once this is
// called with the new snapshot.
void RecordingEventRowModel::setRecording(Recording recording, std::optional<LinkedEventSnapshot> linked) {
  const bool newID = recording.id != recording_.id;
  recording_ = std::move(recording);
  linked_ = std::move(linked);
  if (newID) {
    // Makes a load still running for the former recording stale, so its result cannot fill the
    // list of the new one.
    ++loadGeneration_;
    showPopover_ = false;
    isLoading_ = false;
    candidates_.clear();
    loadError_.reset();
    rejected_ = false;
  }
  Q_EMIT changed();
}

void RecordingEventRowModel::setSignedIn(bool value) {
  if (value == signedIn_) return;
  signedIn_ = value;
  Q_EMIT changed();
}

// With a duration of 3600 the window runs from -7200 to +10800 around the start, 18000 s in all,
// and stays whole. With 300000 it would span 314400 s, which is 55260 too many, so each end moves
// in by 27630 and exactly 259140 s remain. A negative duration counts as zero.
std::pair<platform::Date, platform::Date> RecordingEventRowModel::fetchWindow(platform::Date start, double duration) {
  const platform::Date endBase = duration >= 0 ? start.addingSeconds(duration) : start;
  platform::Date from = start.addingSeconds(-kMarginSeconds);
  platform::Date to = endBase.addingSeconds(kMarginSeconds);
  const double length = to.secondsSince(from);
  if (length > kMaxWindowSeconds) {
    const double half = (length - kMaxWindowSeconds) / 2;
    from = from.addingSeconds(half);
    to = to.addingSeconds(-half);
  }
  return {from, to};
}

std::string RecordingEventRowModel::label(const std::optional<LinkedEventSnapshot>& linked, const QTimeZone& zone) {
  if (!linked) return "予定：なし";
  const std::string z = zone.id().toStdString();
  return "予定：" + linked->title + " " + formatHourMinute(linked->start, z) + "\u2013" + formatHourMinute(linked->end, z);
}

QString RecordingEventRowModel::label() const { return QString::fromStdString(label(linked_, zone_)); }

QString RecordingEventRowModel::changeHelp() const {
  return signedIn_ ? QStringLiteral("紐付ける予定を選び直します") : QStringLiteral("予定を選び直すにはサインインが必要です");
}

QVariantList RecordingEventRowModel::candidateRows() const {
  QVariantList rows;
  for (const auto& e : candidates_) {
    rows << QVariantMap{{"title", QString::fromStdString(RelinkEventMenu::entryTitle(e, zone_))},
                        {"checked", RelinkEventMenu::isCurrent(e, linked_)}};
  }
  return rows;
}

// Does nothing when signed out. A refusal left from an earlier attempt is cleared before the
// popover shows again.
void RecordingEventRowModel::change() {
  if (!signedIn_) return;
  rejected_ = false;
  showPopover_ = true;
  Q_EMIT changed();
  reloadCandidates();
}

void RecordingEventRowModel::closePopover() {
  if (!showPopover_) return;
  showPopover_ = false;
  Q_EMIT changed();
}

// Each call takes a new generation, so when loads overlap only the latest may write its result.
// Candidates of the previous load stay in place while this one runs, and also when it fails.
void RecordingEventRowModel::reloadCandidates() {
  const std::int64_t generation = ++loadGeneration_;
  isLoading_ = true;
  loadError_.reset();
  Q_EMIT changed();
  const auto [from, to] = fetchWindow(recording_.createdAt, recording_.duration);
  const platform::Date start = recording_.createdAt;
  const platform::Date end = start.addingSeconds(recording_.duration);
  QPointer<RecordingEventRowModel> self(this);
  platform::spawn(this, [self, fetch = fetch_, from, to, start, end,
                         generation](platform::CancellationToken) -> QCoro::Task<void> {
    auto fetching = fetch(from, to);
    CalendarResult result = co_await fetching;
    // The row may have been destroyed, or a newer load or recording may have taken over, while the
    // fetch was suspended. The pointer has to be tested before the counter is read through it.
    if (!self || self->loadGeneration_ != generation) co_return;
    if (result) {
      self->candidates_ = RelinkEventMenu::candidateEvents(*result, start, end);
    } else {
      // An error of another type than CalendarError gives a null pointer here and gets the general
      // message.
      const auto* own = std::get_if<CalendarError>(&result.error());
      self->loadError_ = own && own->kind == CalendarError::Kind::unauthorized
                             ? "サインインが切れています。サインインし直してください。"
                             : "予定を取得できませんでした。";
    }
    self->isLoading_ = false;
    Q_EMIT self->changed();
  });
}

void RecordingEventRowModel::relinkCandidate(int index) {
  if (index < 0 || index >= static_cast<int>(candidates_.size())) return;
  // The conversion to an optional copies the event, so relink keeps its own even if a callback
  // clears candidates_.
  relink(candidates_[static_cast<std::size_t>(index)]);
}

void RecordingEventRowModel::unlink() { relink(std::nullopt); }

// A missing callback counts as a refusal, which leaves the popover open with rejected_ set. On
// success the popover is closed and announced before onRelinked_ runs, so that callback sees the
// finished state.
void RecordingEventRowModel::relink(const std::optional<CalendarEvent>& event) {
  if (relink_ && relink_(recording_.id, event)) {
    showPopover_ = false;
    Q_EMIT changed();
    if (onRelinked_) onRelinked_();
    return;
  }
  rejected_ = true;
  Q_EMIT changed();
}

namespace PreviousRecordingLink {
// For a series match with "7/3" and "Sync" the label is "前回: 7/3 Sync →" and the help is "同じ定例の前回:
// 7/3 Sync".
Texts texts(Match match, const std::string& dateLabel, const std::string& title) {
  const bool series = match == Match::series;
  const std::string tail = dateLabel + " " + title;
  return {(series ? "前回: " : "前回（同じ相手）: ") + tail + " →", (series ? "同じ定例の前回: " : "同じ相手の前回: ") + tail};
}

// Spellings that match the same customer come back as one name, which lets the index treat them as
// one counterparty.
std::optional<std::string> canonicalCounterpartyName(const std::string& name, const CustomerStore& customers) {
  auto normalized = normalizedCounterpartyName(name);
  if (!normalized) return std::nullopt;
  auto customer = customers.customerMatching(*normalized);
  if (!customer) return std::nullopt;
  return customer->name;
}

std::optional<Link> previousRecording(const RecordingIndex& index, const CustomerStore& customers,
                                      const std::string& recordingID, platform::Date now) {
  auto found = index.previousRecording(
      recordingID, [&customers](const std::string& name) { return canonicalCounterpartyName(name, customers); });
  if (!found) return std::nullopt;
  // The index answers with an id and a match kind, but the texts need the date and title, so the
  // row is searched by id.
  for (const auto& row : index.recordings()) {
    if (row->id() != found->first) continue;
    const Match match = found->second == PreviousRecordingFinder::Match::series ? Match::series : Match::counterparty;
    return Link{row->id(), match, texts(match, PreviousRecordingFinder::dateLabel(row->createdAt(), now), row->title())};
  }
  return std::nullopt;
}

void open(AppState& appState, const RecordingIndex& index, const std::string& predecessorID) {
  appState.showRecording(predecessorID, index.counterparties());
}
}  // namespace PreviousRecordingLink

}  // namespace ostrel
