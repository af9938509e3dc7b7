/*
 * Checks which stored recordings are re-encoded to AAC, in what order, and what is left on disk
 * when that work succeeds, is refused or is cut off. The policy tests call pure functions with
 * fixed dates. The queue tests write real tracks and metadata, age the files through their
 * modification times, and start work by kicking the queue, enqueueing an ID or moving the test
 * clock. Staging goes through a replaceable hook that can answer at once, block on a future or
 * call the real transcoder. Pending work is marked by the transcoding hold, so tests wait for that
 * hold to empty before they read results.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "library/model/speaker_artifacts.h"
#include "library/model/storage_usage.h"
#include "library/recording_holds.h"
#include "library/recording_merger.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/stored_recording_work.h"
#include "session/recorder/transcode_policy.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

namespace files = recording_files;
using Candidate = TranscodePolicy::Candidate;
using StageResult = platform::Result<AudioTranscoder::StagedTranscode, AudioToolError>;

// Fixed so that the age limit can be tested to the second: 1750000000 - 86400 = 1749913600 is the
// newest date old enough.
const platform::Date kNow = platform::Date::fromUnixSeconds(1750000000);

// Starts from one candidate that passes and changes a single field per row, so a wrong answer
// points at the rule for that field. The age limit is inclusive: 86400 seconds is enough, 86399 is
// not, and a candidate without a file date is refused.
TEST(TranscodePolicyTest, OnlySettledQuietUnheldRecordingsThatAreNotAACYet) {
  Candidate eligible;
  eligible.status = RecordingStatus::transcribed;
  eligible.lastModified = kNow.addingSeconds(-86400);
  struct Case {
    const char* name;
    std::function<void(Candidate&)> change;
    bool expected;
  };
  // The codec is compared exactly, so "aac" is refused while "AAC" counts as some other codec and
  // passes. Among the statuses, recorded, transcribed and summarized are settled; the ones in
  // progress, failed or needing repair are not.
  const std::vector<Case> cases = {
      {"a day exactly", [](Candidate&) {}, true},
      {"a second short of a day", [](Candidate& c) { c.lastModified = kNow.addingSeconds(-86399); }, false},
      {"no file date", [](Candidate& c) { c.lastModified.reset(); }, false},
      {"recorded", [](Candidate& c) { c.status = RecordingStatus::recorded; }, true},
      {"summarized", [](Candidate& c) { c.status = RecordingStatus::summarized; }, true},
      {"summarizing", [](Candidate& c) { c.status = RecordingStatus::summarizing; }, false},
      {"recording", [](Candidate& c) { c.status = RecordingStatus::recording; }, false},
      {"finalizing", [](Candidate& c) { c.status = RecordingStatus::finalizing; }, false},
      {"needs repair", [](Candidate& c) { c.status = RecordingStatus::needsRepair; }, false},
      {"failed", [](Candidate& c) { c.status = RecordingStatus::failed; }, false},
      {"aac", [](Candidate& c) { c.audioCodec = "aac"; }, false},
      {"AAC is another codec", [](Candidate& c) { c.audioCodec = "AAC"; }, true},
      {"alac", [](Candidate& c) { c.audioCodec = "alac"; }, true},
      {"audio deleted", [](Candidate& c) { c.audioDeleted = true; }, false},
      {"a continuation", [](Candidate& c) { c.continuationTargetID = "20250601-090000-TEST"; }, false},
      {"held", [](Candidate& c) { c.driveHeld = true; }, false},
      {"busy", [](Candidate& c) { c.isBusy = true; }, false},
  };
  for (const auto& c : cases) {
    // Each row works on its own copy, so one change cannot leak into the next row.
    Candidate candidate = eligible;
    c.change(candidate);
    EXPECT_EQ(TranscodePolicy::isEligible(candidate, kNow), c.expected) << c.name;
  }
}

// Both b and c are three days old, and b wins because it comes first; a at two days and d at one
// day are too young to compete. An empty list gives no value.
TEST(TranscodePolicyTest, TheOldestDateWinsAndTiesGoToTheEarlierInTheList) {
  const auto day = [](double days) { return kNow.addingSeconds(-86400 * days); };
  EXPECT_FALSE(StoredRecordingWork::pickTranscodeCandidate({}));
  EXPECT_EQ(StoredRecordingWork::pickTranscodeCandidate({{"a", day(2)}, {"b", day(3)}, {"c", day(3)}, {"d", day(1)}}),
            std::optional<std::string>("b"));
}

// Fixture for the queue: it builds aged recordings on disk and in the library, and records which
// IDs reach the staging hook.
class TranscodeQueueTest : public testing::RecorderTest {
 protected:
  // A settled two-track recording whose files were last changed `age` seconds ago.
  void addRecording(const std::string& id, double age, bool speaker = true, double seconds = 2) {
    writeTrack(id, files::kMic, seconds);
    if (speaker) writeTrack(id, files::kSpeaker, seconds);
    // The stored duration is the length of the tracks just written, so metadata and audio agree.
    const RecordingMeta meta = writeMeta(id, [&](RecordingMeta& m) { m.duration = seconds; });
    store->edits().insertRecording(id, meta.title, meta.createdAt, meta.duration);
    // Gives the row a settled status; without it the policy would judge whatever status the
    // insertion left.
    store->edits().markTranscribed(id, false);
    // Comes last, because writing tracks and metadata gives the files fresh modification times
    // that would make the recording too young.
    setAge(id, age);
  }

  // Dates the files directly inside the recording's folder `age` seconds before the test clock's
  // date, not the machine's. All of them get the same time, so the age does not depend on which
  // file is looked at. Call it again after any later write to the folder.
  void setAge(const std::string& id, double age) {
    using namespace std::chrono;
    // The clock gives seconds as a floating-point number, which must be cast to the system clock's
    // own tick before it can become a file time.
    const auto when = system_clock::time_point(duration_cast<system_clock::duration>(
        duration<double>(clock.date().addingSeconds(-age).unixSeconds())));
    for (const auto& entry : std::filesystem::directory_iterator(recordingFolderURL(id))) {
      std::filesystem::last_write_time(entry.path(), file_clock::from_sys(when));
    }
  }

  // Records every staging and answers with `answer`, or stages for real when it gives nothing.
  void stubStaging(std::function<std::optional<StageResult>(const std::string&)> answer = {}) {
    // The hook keeps its own copy of `answer`, since it is called long after this method has
    // returned. It also holds `this`, so it must not be called once the fixture is gone.
    recorder->storedWork().stageTranscode = [this, answer](const std::string& id, bool speaker) -> StageResult {
      {
        // The lock covers only the append. An answer may block on a gate, and stagedIDs() must
        // still be able to read the list meanwhile.
        std::lock_guard lock(mutex);
        staged.push_back(id);
      }
      if (answer) {
        if (auto given = answer(id)) return std::move(*given);
      }
      // The free-space query gives no number here, and staging then goes ahead, so these tests do
      // not depend on the machine's disk.
      return AudioTranscoder::stageTranscode(id, speaker, [](const std::filesystem::path&) {
        return std::optional<std::int64_t>();
      });
    };
  }

  // Returns a copy made under the lock, because the hook may be appending from another thread.
  std::vector<std::string> stagedIDs() {
    std::lock_guard lock(mutex);
    return staged;
  }

  // Waits for all transcoding marks to go. It relies on a kick or an enqueue setting the mark
  // before it returns; were the mark set later, an empty hold would be taken for finished work. A
  // timeout fails the test but returns only from this helper.
  void drain() {
    ASSERT_TRUE(platform::testing::waitUntil([&] { return holds.ids(HoldKind::transcoding).empty(); }));
  }

  // Unreadable metadata and metadata without a codec both give no value, so an empty answer alone
  // does not prove that the record exists.
  static std::optional<std::string> codecOf(const std::string& id) {
    auto meta = readRecordingMeta(id);
    return meta ? meta->audioCodec : std::nullopt;
  }

  // Refuses with 300 bytes required and 100 available, the numbers the log check looks for.
  static StageResult noSpace(const std::string&) {
    return platform::fail(AudioToolError(TranscodeError::insufficientDiskSpace(300, 100)));
  }

  // Guards `staged`, which the hook fills off the test's thread.
  std::mutex mutex;
  std::vector<std::string> staged;
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  // Must stay below `logs`: members are initialized in the order of declaration, and this one
  // takes the sink.
  platform::log::ScopedSink logScope{logs};
};

// The held, busy and converted recordings are nine days old, older than the expected winner, so a
// check that failed to exclude one of them would pick it. The young one is a second short of a
// day.
TEST_F(TranscodeQueueTest, AWakeUpTakesTheOldestEligibleRecordingAndLeavesTheRest) {
  const std::string young = folderID(1), older = folderID(2), oldest = folderID(3), held = folderID(4),
                    busy = folderID(5), done = folderID(6);
  addRecording(young, 86399);
  addRecording(older, 2 * 86400);
  addRecording(oldest, 3 * 86400);
  addRecording(held, 9 * 86400);
  addRecording(busy, 9 * 86400);
  addRecording(done, 9 * 86400);
  updateRecordingMeta(held, [](RecordingMeta& m) {
    m.drivePublish = DrivePublishState{"draft", std::nullopt, true, std::nullopt, std::nullopt};
  });
  updateRecordingMeta(done, [](RecordingMeta& m) { m.audioCodec = "aac"; });
  // The metadata edits above write into these folders, so their ages are set once more; otherwise
  // the two could be passed over for being too young rather than for their hold or codec.
  setAge(held, 9 * 86400);
  setAge(done, 9 * 86400);
  recorder->busy().edit(HoldKind::trimming, [&](auto& ids) { ids.insert(busy); });
  stubStaging(noSpace);

  // One kick takes a single recording: after the refusal the queue does not go on to the next one,
  // as the staged list shows.
  recorder->storedWork().kickTranscodeQueue();
  drain();
  EXPECT_EQ(stagedIDs(), std::vector<std::string>{oldest});

  // A disk-space refusal is no failure: the next wake-up takes the same recording.
  EXPECT_TRUE(recorder->storedWork().transcodeFailedIDs().empty());
  EXPECT_TRUE(logs->contains("stage skipped (insufficient disk space, will retry): id=" + oldest +
                             " required=300 available=100"));
  recorder->storedWork().kickTranscodeQueue();
  drain();
  EXPECT_EQ(stagedIDs(), (std::vector<std::string>{oldest, oldest}));

  // The one in progress is never taken, nor anything while a recording runs.
  recorder->setCurrentID(oldest);
  recorder->storedWork().kickTranscodeQueue();
  drain();
  // With the three-day-old recording current, the two-day-old one is the next in age.
  EXPECT_EQ(stagedIDs().back(), older);
  recorder->setCurrentID(std::nullopt);
  recorder->setPhase(RecorderPhase::finalizing);
  recorder->storedWork().kickTranscodeQueue();
  // Checked straight after the kick, without draining: a refused kick must not have marked
  // anything at all.
  EXPECT_TRUE(holds.ids(HoldKind::transcoding).empty());
  // Still three stagings: two of the oldest and one of the older recording.
  EXPECT_EQ(stagedIDs().size(), 3u);
}

// With equal dates the choice falls to the order of the rows in the library's index, so the
// expected ID is read from there rather than assumed to be a or b.
TEST_F(TranscodeQueueTest, EqualDatesGoToTheLibrarysOrder) {
  const std::string a = folderID(1), b = folderID(2);
  addRecording(a, 2 * 86400);
  addRecording(b, 2 * 86400);
  setAge(a, 2 * 86400);
  stubStaging(noSpace);
  recorder->storedWork().kickTranscodeQueue();
  drain();
  ASSERT_EQ(stagedIDs().size(), 1u);
  EXPECT_EQ(stagedIDs()[0], store->index().recordings().front()->id());
}

// Failed IDs are remembered by the recorder in memory. They are passed over while it lives, and a
// new recorder starts without them.
TEST_F(TranscodeQueueTest, AFailedStagingIsSkippedUntilTheNextLaunch) {
  const std::string first = folderID(1), second = folderID(2);
  addRecording(first, 3 * 86400);
  addRecording(second, 2 * 86400);
  stubStaging([&](const std::string& id) -> std::optional<StageResult> {
    // Only the first recording is made to fail; for others the empty answer lets the real staging
    // run.
    if (id == first) return StageResult(platform::fail(AudioToolError(TranscodeError{TranscodeError::Code::sourceUnreadable})));
    return std::nullopt;
  });
  recorder->storedWork().kickTranscodeQueue();
  drain();
  EXPECT_EQ(recorder->storedWork().transcodeFailedIDs(), std::set<std::string>{first});
  EXPECT_TRUE(logs->contains("stage failed: id=" + first + " error=" +
                             localizedDescription(TranscodeError{TranscodeError::Code::sourceUnreadable})));

  // The first recording is still the older and its codec is unchanged, so only the remembered
  // failure lets the second one be taken.
  recorder->storedWork().kickTranscodeQueue();
  drain();
  EXPECT_EQ(stagedIDs(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(codecOf(second), std::optional<std::string>("aac"));

  // A new recorder plays the next launch. The hook belonged to the old one and has to be installed
  // again.
  makeRecorder();
  stubStaging();
  recorder->storedWork().kickTranscodeQueue();
  drain();
  EXPECT_EQ(stagedIDs().back(), first);
  EXPECT_EQ(codecOf(first), std::optional<std::string>("aac"));
}

// Two recordings are enqueued while the first is held inside its staging; the second must not be
// staged until the first is let go.
TEST_F(TranscodeQueueTest, TranscodesRunOneAfterAnother) {
  const std::string first = folderID(1), second = folderID(2);
  addRecording(first, 3 * 86400);
  addRecording(second, 2 * 86400);
  std::promise<void> release;
  // A std::function needs a callable that can be copied. A shared future can be captured by such a
  // callable, a plain future cannot.
  std::shared_future<void> gate = release.get_future().share();
  stubStaging([&, gate](const std::string& id) -> std::optional<StageResult> {
    if (id == first) gate.wait();
    return std::nullopt;
  });
  ASSERT_TRUE(recorder->storedWork().enqueueTranscode(first));
  ASSERT_TRUE(recorder->storedWork().enqueueTranscode(second));
  // Already marked: a second enqueue of the same recording is refused.
  EXPECT_FALSE(recorder->storedWork().enqueueTranscode(second));
  // Once the first staging is seen, it is blocked at the gate, so a second ID in the list would
  // mean that two transcodes overlap.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !stagedIDs().empty(); }));
  EXPECT_EQ(stagedIDs(), std::vector<std::string>{first});
  release.set_value();
  drain();
  EXPECT_EQ(stagedIDs(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(codecOf(first), std::optional<std::string>("aac"));
  EXPECT_EQ(codecOf(second), std::optional<std::string>("aac"));
}

// Changes the recording between staging and commit. The result must then be thrown away without
// temporary files, journal or new codec, and without counting as a failure.
TEST_F(TranscodeQueueTest, AStagingThatOutlivesItsRowOrBecomesAContinuationIsDiscarded) {
  const std::string gone = folderID(1), continued = folderID(2);
  for (const auto& [id, change] : std::vector<std::pair<std::string, std::function<void(const std::string&)>>>{
           // The library keeps a transcoding recording from its own deletion; the row goes by
           // another way here.
           {gone,
            [&](const std::string& id) {
              ASSERT_TRUE(store->deletion().deleteRecordingFiles(store->index().recording(id)));
              store->edits().saveIndex();
              store->index().reload();
              ASSERT_FALSE(store->index().recording(id));
            }},
           {continued,
            [&](const std::string& id) {
              updateRecordingMeta(id, [](RecordingMeta& m) { m.continuationTargetID = "20250601-080000-TEST"; });
            }},
       }) {
    SCOPED_TRACE(id);
    addRecording(id, 2 * 86400);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Set by the staging thread and read by the test's thread, hence atomic.
    std::atomic<bool> stagedNow{false};
    stubStaging([&, gate](const std::string& rid) -> std::optional<StageResult> {
      // Stages for real before blocking, so the temporary files already exist when the recording
      // changes. Blocking first would leave nothing to discard.
      auto result = AudioTranscoder::stageTranscode(rid, true, [](const std::filesystem::path&) {
        return std::optional<std::int64_t>();
      });
      stagedNow = true;
      gate.wait();
      return result;
    });
    ASSERT_TRUE(recorder->storedWork().enqueueTranscode(id));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return stagedNow.load(); }));
    // Runs while the staging still waits at the gate, so the commit that follows is sure to meet
    // the changed state.
    change(id);
    release.set_value();
    drain();
    EXPECT_FALSE(has(id, files::kTranscodeJournal));
    EXPECT_FALSE(has(id, files::kMicTranscodeTemp));
    EXPECT_FALSE(has(id, files::kSpeakerTranscodeTemp));
    // Compared with "aac" rather than with one exact state, because the deleted recording may have
    // no metadata left to read, while the continuation still has its record.
    EXPECT_FALSE(codecOf(id) == std::optional<std::string>("aac"));
    EXPECT_TRUE(recorder->storedWork().transcodeFailedIDs().empty());
  }
}

// The commit's file work runs off the main thread; its outcome is the library's as before:
// a swap whose tracks do not have the journal's lengths is reported and keeps its journal
// for the next launch, and the recording is not marked failed.
TEST_F(TranscodeQueueTest, ACommitThatDoesNotReachItsEndIsReportedAndKeepsItsJournal) {
  const std::string id = folderID(1);
  addRecording(id, 2 * 86400);
  // A peaks file made from the old track, which the commit is expected to remove and have made
  // anew.
  std::ofstream(recordingFileURL(id, files::kMicPeaks)) << "{}";
  stubStaging([](const std::string& rid) -> std::optional<StageResult> {
    auto result = AudioTranscoder::stageTranscode(rid, true, [](const std::filesystem::path&) {
      return std::optional<std::int64_t>();
    });
    // Raises the journal's length by one second: a track of about 2 seconds is then expected to
    // last about 3, and the check after the swap cannot succeed.
    if (result) result->journal.newMicDuration += 1;
    return result;
  });
  std::vector<std::string> peaks;
  recorder->storedWork().peaksRegenerator = [&](const std::string& rid) { peaks.push_back(rid); };
  // Clears any earlier message, so the one read below comes from this commit.
  store->setLastError(std::nullopt);
  ASSERT_TRUE(recorder->storedWork().enqueueTranscode(id));
  drain();
  EXPECT_EQ(store->lastError(), std::optional<std::string>("音声の圧縮の適用が未完了です（次回起動時に再試行します）。"));
  EXPECT_TRUE(has(id, files::kTranscodeJournal));
  // The temporary file is gone and the codec is set although the journal stays: the swap itself
  // took place, and only its confirmation did not.
  EXPECT_FALSE(has(id, files::kMicTranscodeTemp));
  EXPECT_FALSE(has(id, files::kMicPeaks));
  EXPECT_EQ(codecOf(id), std::optional<std::string>("aac"));
  // The peaks are asked for exactly once even though the commit was reported as unfinished.
  EXPECT_EQ(peaks, std::vector<std::string>{id});
  EXPECT_TRUE(recorder->storedWork().transcodeFailedIDs().empty());
}

// When the journal cannot be written, no swap may begin. The staged files are removed, the
// recording keeps its old track and codec, and its ID joins the failed ones.
TEST_F(TranscodeQueueTest, AJournalThatCannotBeWrittenDiscardsTheStagingAndMarksTheRecordingFailed) {
  const std::string id = folderID(1);
  addRecording(id, 2 * 86400);
  const auto micBefore = *RecordingMerger::audioDuration(recordingFileURL(id, files::kMic));
  // A folder where the journal goes: its write fails.
  std::filesystem::create_directory(recordingFileURL(id, files::kTranscodeJournal));
  stubStaging();
  ASSERT_TRUE(recorder->storedWork().enqueueTranscode(id));
  drain();
  const auto messages = logs->messages();
  const std::string logged = "journal write failed: id=" + id + " error=";
  // Compares only the beginning of the message, since the error text after it depends on the
  // system; rfind with position 0 tests for a prefix.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const std::string& m) { return m.rfind(logged, 0) == 0; }));
  EXPECT_EQ(recorder->storedWork().transcodeFailedIDs(), std::set<std::string>{id});
  EXPECT_FALSE(has(id, files::kMicTranscodeTemp));
  EXPECT_FALSE(has(id, files::kSpeakerTranscodeTemp));
  EXPECT_FALSE(codecOf(id));
  // Exact equality is right here: the same untouched file is measured twice.
  EXPECT_EQ(*RecordingMerger::audioDuration(recordingFileURL(id, files::kMic)), micBefore);
}

// The real tools on real files: the first wake-up two minutes after the start converts a
// recording older than a day within the disk reserve, and its speaker labels follow the
// new track.
TEST_F(TranscodeQueueTest, TheFirstWakeUpConvertsAnOldRecordingAndItsLabelsFollow) {
  const std::string id = folderID(1), micOnly = folderID(2);
  addRecording(id, 2 * 86400);
  // Exactly a day old, so it is eligible as well, but the two-day-old recording goes first.
  addRecording(micOnly, 86400, false);
  SpeakersArtifact run;
  run.audioSource = DiarizationAudioSource::mic;
  run.runID = "run-1";
  run.engine = "test";
  // Taken from the track before conversion. After the swap the labels must carry the new track's
  // fingerprint instead.
  run.audioFingerprint = *audioFingerprint(recordingFileURL(id, files::kMic));
  run.spans = {{"S1", 0.1, 1.5, 0.9, 0.8}};
  ASSERT_TRUE(run.write(id));
  std::ofstream(recordingFileURL(id, files::kMicPeaks)) << "{}";
  // The labels and peaks were written just now and would make the recording look fresh.
  setAge(id, 2 * 86400);
  const std::int64_t required = StorageUsage::audioBytes(id) + AudioTranscoder::kDiskReserveBytes;
  // One byte below the need at first; the test raises it later. It is atomic because the staging
  // reads it on another thread.
  std::atomic<std::int64_t> available = required - 1;
  std::atomic<int> stagings = 0;
  recorder->storedWork().stageTranscode = [&](const std::string& rid, bool speaker) {
    ++stagings;
    return AudioTranscoder::stageTranscode(rid, speaker, [&](const std::filesystem::path&) {
      return std::optional<std::int64_t>(available.load());
    });
  };
  // Advances the clock and waits for the staging count to rise before draining. Draining at once
  // could find the hold still empty and return before the timer's work had begun.
  const auto wake = [&](double seconds) {
    const int before = stagings;
    clock.advanceSeconds(seconds);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return stagings > before; }));
    drain();
  };
  std::vector<std::string> peaks;
  recorder->storedWork().peaksRegenerator = [&](const std::string& rid) { peaks.push_back(rid); };

  recorder->storedWork().startTranscodeTimers();
  // Started a second time on purpose: the times checked below must hold all the same.
  recorder->storedWork().startTranscodeTimers();
  clock.advanceSeconds(119);
  // Lets pending events run for a moment, so a timer that fires before 120 seconds would be
  // noticed.
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_TRUE(holds.ids(HoldKind::transcoding).empty());
  wake(1);
  // One byte short of the reserve: skipped, not failed.
  EXPECT_FALSE(codecOf(id));
  EXPECT_TRUE(logs->contains("stage skipped (insufficient disk space, will retry): id=" + id + " required=" +
                             std::to_string(required) + " available=" + std::to_string(required - 1)));

  // Exactly the required amount is enough; the limit is inclusive.
  available = required;
  // 120 seconds have passed, and 3480 more bring the clock to 3600: the hourly wake-up is counted
  // from the start, not from the first wake-up.
  wake(3600 - 120);
  EXPECT_EQ(codecOf(id), std::optional<std::string>("aac"));
  for (const char* temp : {files::kTranscodeJournal, files::kMicTranscodeTemp, files::kSpeakerTranscodeTemp,
                           files::kMicPeaks}) {
    EXPECT_FALSE(has(id, temp)) << temp;
  }
  for (const char* track : {files::kMic, files::kSpeaker}) {
    auto length = RecordingMerger::audioDuration(recordingFileURL(id, track));
    ASSERT_TRUE(length) << track;
    // Encoding to another codec may shift the length slightly, so it is compared with a tolerance
    // of 0.05 seconds.
    EXPECT_NEAR(*length, 2, 0.05) << track;
  }
  const auto rebound = SpeakersArtifact::load(id);
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->audioFingerprint, audioFingerprint(recordingFileURL(id, files::kMic)));
  EXPECT_NE(rebound->audioFingerprint, run.audioFingerprint);
  // Only the fingerprint is renewed; the labelled spans stay as they were.
  EXPECT_EQ(rebound->spans, run.spans);
  EXPECT_EQ(peaks, std::vector<std::string>{id});

  // The next hour takes the microphone-only recording.
  wake(3600);
  EXPECT_EQ(codecOf(micOnly), std::optional<std::string>("aac"));
  EXPECT_FALSE(has(micOnly, files::kSpeaker));
  EXPECT_FALSE(has(micOnly, files::kSpeakerTranscodeTemp));
}

// A process killed while it stages leaves only temporary files: after a relaunch the next
// staging replaces them and the transcode completes. Killed after the journal was written,
// the launch recovery completes the swap.
TEST_F(TranscodeQueueTest, ARelaunchAfterAKillCompletesOrRestartsTheTranscodeWithoutLoss) {
  const std::string killed = folderID(1), committed = folderID(2);
  // Twenty seconds of audio instead of two give the staging more to do, so it can be caught
  // halfway.
  addRecording(killed, 2 * 86400, true, 20);
  addRecording(committed, 2 * 86400);
  const double before = *RecordingMerger::audioDuration(recordingFileURL(killed, files::kMic));

  // The child stages in a process of its own, which can be killed without ending the test program.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)AudioTranscoder::stageTranscode(killed, true, [](const std::filesystem::path&) {
      return std::optional<std::int64_t>();
    });
    // Leaves without running destructors or exit handlers. A child that returned from here would
    // go on running the tests a second time.
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the first sign of staging on disk, for at most 20 seconds, so a child that never
  // gets there fails the test instead of hanging it.
  while (!has(killed, files::kMicTranscodeTemp) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGKILL cannot be caught, so no cleanup code runs and the temporary file remains.
  kill(child, SIGKILL);
  int status = 0;
  // Collects the child and makes sure it has ended before its files are examined.
  waitpid(child, &status, 0);
  EXPECT_TRUE(has(killed, files::kMicTranscodeTemp));
  EXPECT_FALSE(has(killed, files::kTranscodeJournal));

  auto stagedCommit = AudioTranscoder::stageTranscode(committed, true, [](const std::filesystem::path&) {
    return std::optional<std::int64_t>();
  });
  ASSERT_TRUE(stagedCommit);
  // Writes the journal but makes no swap, which leaves the disk as a kill between these two steps
  // would.
  ASSERT_TRUE(writeTranscodeJournal(stagedCommit->journal, committed));

  // The relaunch.
  recorder.reset();
  openStore();
  // Recovery runs on the reopened store before a new recorder exists, and completes the journalled
  // swap without any staging.
  store->repair().recoverOnLaunch();
  makeRecorder();
  EXPECT_EQ(codecOf(committed), std::optional<std::string>("aac"));
  EXPECT_FALSE(has(committed, files::kTranscodeJournal));
  EXPECT_FALSE(has(committed, files::kMicTranscodeTemp));

  // The interrupted recording is untouched and is converted at the next wake-up.
  EXPECT_EQ(*RecordingMerger::audioDuration(recordingFileURL(killed, files::kMic)), before);
  EXPECT_FALSE(codecOf(killed));
  // The killed staging left a file with a fresh date in this folder, which would make the
  // recording too young.
  setAge(killed, 2 * 86400);
  stubStaging();
  recorder->storedWork().kickTranscodeQueue();
  drain();
  EXPECT_EQ(codecOf(killed), std::optional<std::string>("aac"));
  EXPECT_FALSE(has(killed, files::kMicTranscodeTemp));
  EXPECT_FALSE(has(killed, files::kSpeakerTranscodeTemp));
  auto length = RecordingMerger::audioDuration(recordingFileURL(killed, files::kMic));
  ASSERT_TRUE(length);
  // The full length shows that the new staging started over and did not use the cut-off temporary
  // file.
  EXPECT_NEAR(*length, 20, 0.05);
}

}  // namespace
}  // namespace ostrel
