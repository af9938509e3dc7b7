/*
 * Exports a stored recording's audio and trims its tracks, with the long audio work on pool
 * threads and the rest on the main thread. Both entry points return nullopt when they refuse;
 * otherwise they claim the recording before spawning a task, so a conflicting request made while
 * the job runs is turned away. An export claims it through the library's work admission, a trim
 * through the trimming hold, which exports check too. A trim stages new files first and touches
 * the recording only once its journal is written.
 */
#include <QPointer>

#include <filesystem>

#include "library/journal_commits.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "library/work_admission.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "platform/system/workspace.h"
#include "session/recorder/stored_recording_work.h"

// Export of a stored recording's audio and the trim of both its tracks.
namespace ostrel {
namespace {

const platform::log::Logger& transcodeLog() {
  static const platform::log::Logger log("Transcode");
  return log;
}

// Compared with >=, so a trim from 10.0 to 10.5 passes and one from 10.0 to 10.4 is refused; a
// reversed range has a negative length and is refused as well.
constexpr double kMinimumTrimSeconds = 0.5;
constexpr const char* kAudioDeletedMessage = "音声が削除された録音では実行できません";

// False also when meta.json cannot be read, so true means that the deletion is on record.
bool audioDeleted(const std::string& id) {
  const auto meta = readRecordingMeta(id);
  return meta && meta->isAudioDeleted();
}

}  // namespace

std::optional<platform::TaskHandle> StoredRecordingWork::exportAudio(const std::string& recordingID,
                                                                     AudioExporter::Track track,
                                                                     const std::filesystem::path& destination) {
  // An unreadable meta.json is left to the library's own test below.
  if (audioDeleted(recordingID)) {
    transcodeLog().info("export skipped: audio deleted id=" + recordingID);
    recorder_.showError(std::string(kAudioDeletedMessage));
    return std::nullopt;
  }
  // The trimming hold is tested first, so a refusal there never reaches beginExporting and leaves
  // no admission to give back. Once beginExporting succeeds, the task below has to end it.
  if (busy_.holds(recordingID, {HoldKind::trimming}) || !library_.work.beginExporting(recordingID)) {
    recorder_.showError(std::string("別の処理が実行中のため、音声を書き出せませんでした"));
    return std::nullopt;
  }
  // Copied into a local because the job runs on a pool thread and may outlast this object; an
  // unset hook falls back to the real tool.
  auto exporter = exportTrack;
  if (!exporter) {
    exporter = [](const std::string& id, AudioExporter::Track chosen, const std::filesystem::path& to) {
      return AudioExporter::exportTrack(id, chosen, to);
    };
  }
  QPointer<StoredRecordingWork> self(this);
  WorkAdmission* work = &library_.work;
  QPointer<RecordingIndex> libraryAlive(&library_.index);
  return platform::spawn(this, [self, work, libraryAlive, recordingID, track, destination, exporter,
                                budget = budget_](platform::CancellationToken) -> QCoro::Task<void> {
    // Long jobs over the stored tracks, each on one of the budget's threads.
    auto exporting = platform::runOn(platform::ThreadPool::heavy(),
                                     [exporter, budget, recordingID, track, destination] {
                                       const platform::BudgetThreads core(budget.get(), 1);
                                       return exporter(recordingID, track, destination);
                                     });
    auto result = co_await exporting;
    if (self) {
      if (result) {
        if (self->workspace) self->workspace->activateFileViewerSelecting({result->url});
        // A truncated export still counts as a success: the file is shown and the message comes on
        // top.
        if (result->truncated) self->recorder_.showError(std::string("録音の一部が壊れていたため、読み取れた範囲まで書き出しました"));
      } else {
        transcodeLog().error("export failed: id=" + recordingID + " error=" + result.error().technicalDescription());
        self->recorder_.showError("書き出しに失敗しました: " + result.error().localizedDescription());
      }
    }
    // Reached on success, on failure and when this object is gone. work is a raw pointer into the
    // library, hence the test before it is used.
    if (libraryAlive) work->endExporting(recordingID);
  });
}

std::optional<platform::TaskHandle> StoredRecordingWork::trimRecording(const std::string& recordingID, double start,
                                                                       double end) {
  if (audioDeleted(recordingID)) {
    transcodeLog().info("trim skipped: audio deleted id=" + recordingID);
    recorder_.showError(std::string(kAudioDeletedMessage));
    return std::nullopt;
  }
  // A merge reads and rewrites the same files, so a recording being merged is refused as
  // well. A range that is not a number is refused like a short one.
  if (busy_.holds(recordingID) || !library_.index.recording(recordingID) || !(end - start >= kMinimumTrimSeconds)) {
    return std::nullopt;
  }
  const auto meta = readRecordingMeta(recordingID);
  const double speakerOffset = meta && meta->speakerOffsetSeconds ? *meta->speakerOffsetSeconds : 0;
  // With an error code, exists returns false instead of throwing, so a path that cannot be
  // examined counts as having no speaker track.
  std::error_code ignored;
  const bool speakerPresent = std::filesystem::exists(speakerAudioURL(recordingID), ignored);
  // Taken before the task is spawned, so a second trim or an export requested during staging is
  // refused. Each way out below that still has self gives it back through trimEnded.
  busy_.edit(HoldKind::trimming, [&](auto& ids) { ids.insert(recordingID); });

  auto stager = stageTrim;
  if (!stager) {
    stager = [](const std::string& id, bool speaker, double from, double to, double offset) {
      return AudioTrimmer::stageTrim(id, speaker, from, to, offset);
    };
  }
  QPointer<StoredRecordingWork> self(this);
  return platform::spawn(this, [self, recordingID, start, end, speakerOffset, speakerPresent, stager,
                                budget = budget_](platform::CancellationToken) -> QCoro::Task<void> {
    // [=] copies just the names used in the body, so self does not travel to the pool thread.
    auto staging = platform::runOn(platform::ThreadPool::heavy(), [=] {
      const platform::BudgetThreads core(budget.get(), 1);
      return stager(recordingID, speakerPresent, start, end, speakerOffset);
    });
    auto staged = co_await staging;
    // Dereferences self, so it may be called only after the null test that follows.
    const auto trimEnded = [&] { self->busy_.edit(HoldKind::trimming, [&](auto& ids) { ids.erase(recordingID); }); };
    if (!self) {
      if (staged) AudioTrimmer::discardStaged(*staged);
      co_return;
    }
    if (!staged) {
      transcodeLog().error("trim failed: id=" + recordingID + " error=" + staged.error().technicalDescription());
      self->recorder_.showError("トリムに失敗しました: " + staged.error().localizedDescription());
      trimEnded();
      co_return;
    }
    // The row may have gone while staging ran; without this test a journal would be written for a
    // recording the library no longer lists.
    if (!self->library_.index.recording(recordingID)) {
      AudioTrimmer::discardStaged(*staged);
      trimEnded();
      co_return;
    }
    // The journal is the commit point: before it nothing of the recording has changed.
    if (auto written = writeTrimJournal(staged->journal(), recordingID); !written) {
      AudioTrimmer::discardStaged(*staged);
      self->recorder_.showError("トリムの保存に失敗しました: " + written.error().description());
      trimEnded();
      co_return;
    }
    // The peaks are requested after the commit is applied, and the hold is dropped last, so other
    // work stays refused until both calls have returned.
    self->library_.journals.applyTrimCommit(recordingID);
    if (self->peaksRegenerator) self->peaksRegenerator(recordingID);
    trimEnded();
  });
}

}  // namespace ostrel
