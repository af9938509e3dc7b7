/*
 * Picks one recording at a time for re-encoding and takes it through staging, journal, swap and
 * clean-up. A kick filters the library's rows through the policy, takes the one left untouched
 * longest and enqueues it; enqueueing marks it as transcoding at once and chains its task behind
 * the previous one. That mark has to be ended on each way out while the library lives. Tasks keep
 * one guarded pointer to this object and one to the library's index, since either may go during an
 * await, and test them before using what they guard.
 */
#include <QPointer>

#include <filesystem>

#include "library/journal_commits.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "library/transcode_commit.h"
#include "library/work_admission.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/stored_recording_work.h"
#include "session/recorder/transcode_policy.h"

// The background transcode of settled recordings to AAC: two timers wake the queue, each
// wake-up picks at most one recording, and the transcodes run one after another.
namespace ostrel {
namespace {

const platform::log::Logger& recorderTranscodeLog() {
  static const platform::log::Logger log("Transcode");
  return log;
}

constexpr double kFirstWakeSeconds = 120;
constexpr double kWakeIntervalSeconds = 3600;

}  // namespace

// Cheap state tests come first and each can only reject. The caller relies on one result in
// particular: true implies that lastModified has a value.
bool TranscodePolicy::isEligible(const Candidate& candidate, platform::Date now) {
  const bool settled = candidate.status == RecordingStatus::recorded ||
                       candidate.status == RecordingStatus::transcribed ||
                       candidate.status == RecordingStatus::summarized;
  if (!settled) return false;
  if (candidate.audioCodec && *candidate.audioCodec == kFinishedCodec) return false;
  if (candidate.audioDeleted || candidate.continuationTargetID || candidate.driveHeld) return false;
  // A file exactly kQuietSeconds old qualifies. The negated >= also rejects an age that is not a
  // number, and a modification date in the future gives a negative age.
  if (!candidate.lastModified || !(now.secondsSince(*candidate.lastModified) >= kQuietSeconds)) return false;
  return !candidate.isBusy;
}

void StoredRecordingWork::startTranscodeTimers() {
  // transcodeTimer_ is set by the hourly loop below and never reset here, so a second call starts
  // neither timer again.
  if (transcodeTimer_) return;
  QPointer<StoredRecordingWork> self(this);
  platform::Clock* clockRef = &clock_;
  // Neither timer is ever stopped; both end with the recorder.
  platform::spawn(this, [self, clockRef](platform::CancellationToken token) -> QCoro::Task<void> {
    auto waiting = platform::sleep(*clockRef, platform::ClockKind::continuous, platform::seconds(kFirstWakeSeconds), token);
    const bool slept = co_await waiting;
    if (slept && self) self->kickTranscodeQueue();
  });
  // Both sleeps are counted from the same start, so kicks come at about 120 s, 3600 s and 7200 s;
  // the hourly loop does not wait for the first wake-up.
  transcodeTimer_ = platform::spawn(this, [self, clockRef](platform::CancellationToken token) -> QCoro::Task<void> {
    while (self) {
      auto waiting =
          platform::sleep(*clockRef, platform::ClockKind::continuous, platform::seconds(kWakeIntervalSeconds), token);
      const bool slept = co_await waiting;
      // A sleep that did not run to its end finishes the loop instead of kicking early.
      if (!slept || !self) co_return;
      self->kickTranscodeQueue();
    }
  });
}

bool StoredRecordingWork::isRecordingBusy(const std::string& recordingID) const {
  return busy_.holds(recordingID) || recorder_.currentID() == recordingID;
}

std::pair<std::string, TranscodePolicy::Candidate> StoredRecordingWork::transcodeCandidate(const Recording& row) const {
  TranscodePolicy::Candidate candidate;
  candidate.status = row.status();
  // If meta.json cannot be read, the fields set here keep the Candidate's defaults, and the row is
  // judged by its status, file date and holds.
  if (const auto meta = readRecordingMeta(row.id())) {
    candidate.audioCodec = meta->audioCodec;
    candidate.continuationTargetID = meta->continuationTargetID;
    candidate.driveHeld = meta->drivePublish && meta->drivePublish->held;
    candidate.audioDeleted = meta->isAudioDeleted();
  }
  candidate.lastModified = latestArtifactModificationDate(row.id());
  candidate.isBusy = isRecordingBusy(row.id());
  return {row.id(), candidate};
}

std::optional<std::string> StoredRecordingWork::pickTranscodeCandidate(
    const std::vector<std::pair<std::string, platform::Date>>& candidates) {
  const std::pair<std::string, platform::Date>* best = nullptr;
  for (const auto& candidate : candidates) {
    // The strict comparison keeps the earlier entry on a tie: for dates at 100, 50 and 50 seconds
    // the second entry wins. best points into candidates, which outlives the loop.
    if (!best || candidate.second.secondsSince(best->second) < 0) best = &candidate;
  }
  if (!best) return std::nullopt;
  return best->first;
}

void StoredRecordingWork::kickTranscodeQueue() {
  if (!recorder_.idle()) return;
  std::vector<std::pair<std::string, platform::Date>> eligible;
  for (const auto& row : library_.index.recordings()) {
    auto [id, candidate] = transcodeCandidate(*row);
    // Without this test a recording that fails each time could be chosen at every wake-up and keep
    // the others from their turn.
    if (transcodeFailedIDs_.count(id) != 0) continue;
    if (!TranscodePolicy::isEligible(candidate, clock_.date())) continue;
    eligible.emplace_back(id, *candidate.lastModified);
  }
  if (const auto chosen = pickTranscodeCandidate(eligible)) enqueueTranscode(*chosen);
}

std::optional<platform::TaskHandle> StoredRecordingWork::enqueueTranscode(const std::string& recordingID) {
  // The mark is set when the recording joins the queue, not when its turn comes, so the same
  // recording is not queued twice while it waits.
  if (!library_.work.beginTranscoding(recordingID)) return std::nullopt;
  const std::optional<platform::TaskHandle> previous = transcodeQueue_;
  QPointer<StoredRecordingWork> self(this);
  WorkAdmission* work = &library_.work;
  QPointer<RecordingIndex> libraryAlive(&library_.index);
  platform::TaskHandle task = platform::spawn(
      this, [self, previous, recordingID, work, libraryAlive](platform::CancellationToken) -> QCoro::Task<void> {
        if (previous) {
          auto waiting = previous->done();
          co_await waiting;
        }
        // The earlier transcode may have taken long enough for this object to go; the mark set by
        // enqueueTranscode still has to be ended if the library is there.
        if (!self) {
          if (libraryAlive) work->endTranscoding(recordingID);
          co_return;
        }
        auto transcoding = self->transcodeRecording(recordingID);
        co_await transcoding;
      });
  transcodeQueue_ = task;
  return task;
}

QCoro::Task<void> StoredRecordingWork::transcodeRecording(std::string recordingID) {
  std::error_code ignored;
  const bool speakerPresent = std::filesystem::exists(speakerAudioURL(recordingID), ignored);
  // Copied, as the pool thread must not read the member of an object that may be gone by then.
  auto stager = stageTranscode;
  if (!stager) {
    stager = [](const std::string& id, bool speaker) { return AudioTranscoder::stageTranscode(id, speaker); };
  }
  QPointer<StoredRecordingWork> self(this);
  WorkAdmission* work = &library_.work;
  JournalCommits* journals = &library_.journals;
  QPointer<RecordingIndex> libraryAlive(&library_.index);
  // Re-encoding both tracks: a long job, on one of the budget's threads.
  auto staging = platform::runOn(platform::ThreadPool::heavy(), [stager, budget = budget_, recordingID, speakerPresent] {
    const platform::BudgetThreads core(budget.get(), 1);
    return stager(recordingID, speakerPresent);
  });
  auto staged = co_await staging;
  if (!self) {
    // Nothing is committed without the recorder; the next staging starts afresh.
    if (staged) AudioTranscoder::discardStaged(*staged);
    if (libraryAlive) work->endTranscoding(recordingID);
    co_return;
  }
  // Goes through self, so it is called only where self has just been tested; the paths that may
  // have lost self use work instead.
  const auto finish = [&] { self->library_.work.endTranscoding(recordingID); };
  if (!staged) {
    const auto* error = staged.error().as<TranscodeError>();
    // Lack of disk space may pass, so the recording stays out of the failed set and a later kick
    // can choose it again. Any other staging error excludes it for the rest of the run.
    if (error && error->code == TranscodeError::Code::insufficientDiskSpace) {
      recorderTranscodeLog().notice("stage skipped (insufficient disk space, will retry): id=" + recordingID +
                            " required=" + std::to_string(error->requiredBytes) +
                            " available=" + std::to_string(error->availableBytes));
    } else {
      recorderTranscodeLog().error("stage failed: id=" + recordingID + " error=" + staged.error().technicalDescription());
      self->transcodeFailedIDs_.insert(recordingID);
    }
    finish();
    co_return;
  }
  // Staging takes long enough for the library to change, so the row and the continuation target
  // are tested again before anything is committed. A recording that gained a target since it was
  // picked keeps its present files.
  if (!self->library_.index.recording(recordingID)) {
    AudioTranscoder::discardStaged(*staged);
    finish();
    co_return;
  }
  if (const auto meta = readRecordingMeta(recordingID); meta && meta->continuationTargetID) {
    AudioTranscoder::discardStaged(*staged);
    finish();
    co_return;
  }
  // The journal is the commit point: from here the swap completes, at the latest at the
  // next launch. Its write and the commit's other file work (the swap, the check and the
  // clean-up) run on the pool; the main thread writes only meta.json and the speaker files,
  // and reports. A library that went meanwhile leaves the rest to the next launch.
  struct Swapped {
    std::optional<std::string> journalError;
    std::optional<TranscodeSwap> swap;
  };
  // The journal is written before the swap, and a failed write returns without swapping, so the
  // tracks are not replaced without a journal on disk.
  auto swapping = platform::runOn(platform::ThreadPool::shared(), [recordingID, journal = staged->journal] {
    if (auto written = writeTranscodeJournal(journal, recordingID); !written) {
      return Swapped{written.error().description(), std::nullopt};
    }
    return Swapped{std::nullopt, swapTranscodedTracks(recordingID)};
  });
  const Swapped swapped = co_await swapping;
  // From here the library's life decides, not this object's: with self gone the commit still goes
  // on through work and journals. If the library is gone, there is no mark left to end.
  if (!libraryAlive) co_return;
  if (swapped.journalError) {
    AudioTranscoder::discardStaged(*staged);
    recorderTranscodeLog().error("journal write failed: id=" + recordingID + " error=" + *swapped.journalError);
    if (self) self->transcodeFailedIDs_.insert(recordingID);
    work->endTranscoding(recordingID);
    co_return;
  }
  if (const auto& swap = swapped.swap) {
    // Runs on the main thread between the two pool jobs, so the swap is recorded before
    // completeTranscodeCommit checks and cleans up.
    recordTranscodeSwap(recordingID, *swap);
    auto completing = platform::runOn(platform::ThreadPool::shared(), [recordingID, journal = swap->journal] {
      return completeTranscodeCommit(recordingID, journal);
    });
    const bool complete = co_await completing;
    if (!libraryAlive) co_return;
    journals->reportTranscodeCommit(complete);
  }
  if (!self) {
    work->endTranscoding(recordingID);
    co_return;
  }
  // Comes before finish, so the recording still counts as transcoding while the rebuild is
  // requested.
  if (self->peaksRegenerator) self->peaksRegenerator(recordingID);
  finish();
}

}  // namespace ostrel
