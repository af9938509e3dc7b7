/*
 * Selects recordings by age, status and delete mode, shows their count and size, and deletes them
 * once the user confirms. A change of criteria passes through setCriteria to refreshPreview, which
 * runs computeTargets and stores the result in targets_ for the text getters. computeTargets
 * filters the index rows first, then hands the survivors to refineTargets on the thread pool for
 * the disk reads. performDelete starts runDelete, which selects again by the same path before it
 * deletes. previewGeneration_ decides which preview may publish, and isDeleting_ bars a second
 * deletion and closing.
 */
#include "ui/settings/recording_cleanup_sheet.h"

#include <QPointer>

#include <algorithm>
#include <coroutine>

#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/model/storage_usage.h"
#include "library/recording_deletion.h"
#include "library/recording_index.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/task_handle.h"
#include "platform/text/byte_count_format.h"

namespace ostrel {

namespace {

using CleanupFilter::DeleteMode;
using CleanupFilter::StatusScope;

// Lets the main loop run once before the coroutine goes on.
struct YieldToMainLoop {
  // Returning false forces a real suspension; true would let the coroutine run on without giving
  // the loop a turn.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    platform::MainExecutor::post([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

// The comparison is strict and in seconds: with 90 days the cutoff is now minus 7,776,000, and a
// recording made exactly at the cutoff does not qualify.
bool olderThan(platform::Date createdAt, long long days, platform::Date now) {
  return createdAt.unixSeconds() < now.unixSeconds() - static_cast<double>(days) * 86400.0;
}

bool scopeMatches(StatusScope scope, RecordingStatus status) {
  switch (scope) {
    case StatusScope::all: return true;
    case StatusScope::summarizedOnly: return status == RecordingStatus::summarized;
    // Takes in each status other than summarized, whatever the reason the summary is absent.
    case StatusScope::unsummarizedOnly: return status != RecordingStatus::summarized;
  }
  // Reached only by a value outside the enum; matching nothing keeps such a value from selecting
  // recordings for deletion.
  return false;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

RecordingCleanupSheet::RecordingCleanupSheet(const RecordingIndex& index, RecordingDeletion& deletion,
                                             RecorderWork recorderWork, platform::Clock& clock,
                                             platform::ThreadPool& pool, QObject* parent)
    : QObject(parent),
      index_(index),
      deletion_(deletion),
      recorderWork_(std::move(recorderWork)),
      clock_(clock),
      pool_(pool) {}

void RecordingCleanupSheet::setModeValue(int value) {
  auto c = criteria_;
  // An unknown number falls back to audioOnly, the mode that deletes less.
  c.mode = value == static_cast<int>(DeleteMode::entire) ? DeleteMode::entire : DeleteMode::audioOnly;
  setCriteria(c);
}

void RecordingCleanupSheet::setOlderThanDays(int days) {
  auto c = criteria_;
  c.olderThanDays = days;
  setCriteria(c);
}

void RecordingCleanupSheet::setStatusScopeValue(int value) {
  auto c = criteria_;
  c.statusScope = value == 1 ? StatusScope::summarizedOnly
                  : value == 2 ? StatusScope::unsummarizedOnly
                               : StatusScope::all;
  setCriteria(c);
}

void RecordingCleanupSheet::setCriteria(const CleanupFilter::Criteria& criteria) {
  // Equal criteria stop here, so a control that writes back the value it has just read neither
  // signals nor restarts the count.
  if (criteria == criteria_) return;
  // Stored before the signal, because listeners read the new values through the getters, and
  // refreshPreview copies criteria_ as well.
  criteria_ = criteria;
  Q_EMIT criteriaChanged();
  // The preview is keyed by the choices: a change cancels the one under way.
  refreshPreview();
}

void RecordingCleanupSheet::shown() { refreshPreview(); }

void RecordingCleanupSheet::close() {
  // A running deletion ends by emitting dismissed itself, after its result; closing earlier would
  // put dismissed ahead of completed.
  if (isDeleting_) return;
  // A count still running then finds its generation stale and drops its result.
  previewGeneration_.invalidate();
  Q_EMIT dismissed();
}

CleanupFilter::Busy RecordingCleanupSheet::currentBusy() const {
  // Calling an empty std::function throws, so without a callback the answer is a default Busy.
  return recorderWork_ ? recorderWork_() : CleanupFilter::Busy{};
}

// The criteria come by value because the coroutine outlives the call that started it. Members are
// used only before the first suspension, so a sheet destroyed during the pool work is not touched
// when this resumes.
QCoro::Task<RecordingCleanupSheet::Targets> RecordingCleanupSheet::computeTargets(CleanupFilter::Criteria criteria) {
  // Read once and passed to both filter passes, so that they measure age from the same moment.
  const platform::Date now = clock_.date();
  std::vector<CleanupFilter::Snapshot> snapshots;
  // Copies the needed fields out of the index rows, so that the pool thread works on its own
  // snapshots and not on the index.
  for (const auto& row : index_.recordings()) {
    CleanupFilter::Snapshot s;
    s.id = row->id();
    s.createdAt = row->createdAt();
    s.status = row->status();
    snapshots.push_back(std::move(s));
  }
  auto candidates = CleanupFilter::candidates(snapshots, criteria, currentBusy(), now);
  // The closure owns the candidates and copies the other inputs; it holds no pointer to the sheet.
  auto refine = [candidates = std::move(candidates), criteria, now]() mutable {
    return refineTargets(std::move(candidates), criteria, now);
  };
  auto refined = co_await platform::runOn(pool_, std::move(refine));
  co_return refined;
}

// Static, so it has no access to the sheet's state while it runs on the pool. Creation time and
// status still come from the index row; only the plan, hold and audio flags are filled in from
// meta.json.
RecordingCleanupSheet::Targets RecordingCleanupSheet::refineTargets(std::vector<CleanupFilter::Snapshot> candidates,
                                                                    const CleanupFilter::Criteria& criteria,
                                                                    platform::Date now) {
  Targets out;
  for (auto& snapshot : candidates) {
    // A missing or unreadable meta.json counts as no plan, no hold and the audio in place.
    if (auto meta = readRecordingMeta(snapshot.id)) {
      snapshot.hasContinuationPlan = meta->continuationTargetID.has_value();
      snapshot.driveHeld = meta->drivePublish && meta->drivePublish->held;
      snapshot.audioDeleted = meta->audioDeletedAt.has_value();
    }
    if (!olderThan(snapshot.createdAt, criteria.olderThanDays, now)) continue;
    // The busy sets were already passed to the first filter in computeTargets. This check is about
    // the flags just read from disk, hence the empty Busy.
    if (!CleanupFilter::isEligible(snapshot, CleanupFilter::Busy::empty())) continue;
    if (!scopeMatches(criteria.statusScope, snapshot.status)) continue;
    // With the audio already gone, audio-only mode has nothing left to remove. Entire mode keeps
    // such a recording, since its folder can still be deleted.
    if (criteria.mode == DeleteMode::audioOnly && snapshot.audioDeleted) continue;
    // Entire mode counts the space allocated to the whole folder, audio-only mode just the audio,
    // so the total follows what the chosen mode removes.
    out.bytes += criteria.mode == DeleteMode::entire ? allocatedSizeOfDirectory(recordingFolderURL(snapshot.id))
                                                     : StorageUsage::audioBytes(snapshot.id);
    out.ids.push_back(snapshot.id);
  }
  return out;
}

void RecordingCleanupSheet::refreshPreview() {
  // Taking a new number makes earlier runs stale. If a 90-day count is under way as run 1 and the
  // user picks 180 days, run 2 starts; should run 1 finish last, its result is dropped.
  const auto generation = previewGeneration_.next();
  // targets_ keeps its old contents during the count; this flag makes countText show the
  // placeholder and turns deleteEnabled off meanwhile.
  setPreviewing(true);
  QPointer<RecordingCleanupSheet> self(this);
  const auto criteria = criteria_;
  platform::spawn(this, [self, generation, criteria](platform::CancellationToken) -> QCoro::Task<void> {
    auto computing = self->computeTargets(criteria);
    auto targets = co_await computing;
    // The pointer is tested first because the generation lives in the sheet. A stale run also
    // leaves isPreviewing_ alone, since the flag now belongs to the newer run.
    if (!self || !self->previewGeneration_.isCurrent(generation)) co_return;
    // Stored before the flag drops, because setPreviewing signals at once and its listeners read
    // the new count.
    self->targets_ = std::move(targets);
    self->setPreviewing(false);
    Q_EMIT self->stateChanged();
  });
}

void RecordingCleanupSheet::performDelete() {
  if (targets_.ids.empty() || isDeleting_) return;
  // Set before the coroutine is spawned, so a second call returns at the guard above and close()
  // is refused from this point on.
  setDeleting(true);
  QPointer<RecordingCleanupSheet> self(this);
  platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
    auto deleting = self->runDelete();
    co_await deleting;
  });
}

QCoro::Task<void> RecordingCleanupSheet::runDelete() {
  QPointer<RecordingCleanupSheet> self(this);
  // The deletion below runs on this thread without suspending. Yielding first gives events queued
  // by the change to the deleting state a turn before that work starts.
  co_await YieldToMainLoop{};
  // The sheet may have been destroyed during a suspension, so the pointer is tested after each one
  // before members are used.
  if (!self) co_return;
  const auto criteria = criteria_;
  // The preview's list is not used: what qualifies now is what gets deleted.
  auto selecting = computeTargets(criteria);
  auto fresh = co_await selecting;
  if (!self) co_return;
  // The preview had targets but none qualify any more, for instance because a recording became
  // busy in between. The sheet still reports a result and closes.
  if (fresh.ids.empty()) {
    setDeleting(false);
    Q_EMIT completed(QString::fromUtf8(kNothingLeft));
    Q_EMIT dismissed();
    co_return;
  }
  const bool entire = criteria.mode == DeleteMode::entire;
  auto [deleted, failed] = entire ? deletion_.deleteRecordings(fresh.ids) : deletion_.deleteAudio(fresh.ids);
  if (!failed.empty()) {
    std::string joined;
    // The separator is added only once something is in the string: two ids a and b give "a, b".
    for (const auto& id : failed) joined += (joined.empty() ? "" : ", ") + id;
    log_.error("一括削除に失敗した録音: " + joined);
  }
  // Cleared before the two signals, so that their handlers see a sheet that is no longer deleting.
  setDeleting(false);
  // The total is the fresh selection, not the previewed count. With 12 selected and 10 deleted the
  // line starts "12 件中 10"; the ids that failed go only to the log.
  const std::string text = std::to_string(fresh.ids.size()) + " 件中 " + std::to_string(deleted) +
                           (entire ? " 件を削除しました。" : " 件の音声を削除しました。");
  Q_EMIT completed(q(text));
  Q_EMIT dismissed();
}

std::string RecordingCleanupSheet::sizeText(std::int64_t bytes) {
  return platform::text::ByteCountFormat::file(std::max<std::int64_t>(0, bytes));
}

QString RecordingCleanupSheet::modeNote() const {
  return criteria_.mode == DeleteMode::entire
             ? QStringLiteral("音声・文字起こし・要約をすべて削除します。")
             : QStringLiteral("音声ファイルだけを削除し、文字起こし・要約・話者情報は残します。削除後は再生・トリム・書き出し・再文字起こしはできません。");
}

QString RecordingCleanupSheet::countText() const {
  // While a count runs, targets_ may still belong to the previous choices, so its numbers are
  // withheld.
  if (isPreviewing_) return QString::fromUtf8(kPreviewing);
  const bool entire = criteria_.mode == DeleteMode::entire;
  return q("対象 " + std::to_string(targets_.ids.size()) + (entire ? " 件・合計 " : " 件・音声 合計 ") +
           sizeText(targets_.bytes));
}

QString RecordingCleanupSheet::confirmTitle() const {
  const bool entire = criteria_.mode == DeleteMode::entire;
  return q(std::to_string(targets_.ids.size()) + (entire ? " 件の録音（合計 " : " 件の録音の音声（合計 ") +
           sizeText(targets_.bytes) + "）を削除しますか？");
}

QString RecordingCleanupSheet::confirmActionTitle() const {
  const bool entire = criteria_.mode == DeleteMode::entire;
  return q(std::to_string(targets_.ids.size()) + (entire ? " 件を削除" : " 件の音声を削除"));
}

QString RecordingCleanupSheet::confirmMessage() const {
  return criteria_.mode == DeleteMode::entire
             ? QStringLiteral("音声・文字起こし・要約がこのコンピューターから削除されます。元に戻せません。\nGoogle ドライブに保存済みの議事録は削除されません。")
             : QStringLiteral("音声ファイルだけがこのコンピューターから削除され、文字起こし・要約・話者情報は残ります。\n削除後は再生・トリム・書き出し・再文字起こしはできません。元に戻せません。");
}

void RecordingCleanupSheet::setPreviewing(bool value) {
  // isPreviewing_ starts out true, so the first preview's setPreviewing(true) ends here without a
  // signal.
  if (isPreviewing_ == value) return;
  isPreviewing_ = value;
  Q_EMIT stateChanged();
}

void RecordingCleanupSheet::setDeleting(bool value) {
  if (isDeleting_ == value) return;
  isDeleting_ = value;
  Q_EMIT stateChanged();
}

}  // namespace ostrel
