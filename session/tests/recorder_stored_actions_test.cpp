/*
 * Exercises the work the recorder does on recordings already on disk: exporting audio, trimming,
 * and renaming a recording along with its Drive document. The fixture writes short tracks and
 * sidecar files; a test then starts an action, waits for its task and compares the folder, the
 * index row, the hold sets and the last error. Export and trim return an empty handle when they
 * refuse, so those tests check the handle instead of waiting. Renames hand back no task and are
 * awaited by polling, then judged by the requests that were recorded.
 */
#include <gtest/gtest.h>

#include <future>

#include "library/model/recording_start_linkage.h"
#include "library/recording_holds.h"
#include "library/recording_merger.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/system/workspace.h"
#include "session/finishing/waveform_peaks_regeneration.h"
#include "session/recorder/stored_recording_work.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using testing::FakeReply;
using testing::PublishingTest;
namespace files = recording_files;

constexpr const char* kRename = "/x/api/drive/rename";
// Compared as exact text. The export refusals use it for a recording that is held by other work,
// still being recorded, or without a row in the index.
constexpr const char* kBusyExport = "別の処理が実行中のため、音声を書き出せませんでした";
// Export and trim share this text when the meta carries an audio deletion time.
constexpr const char* kAudioDeleted = "音声が削除された録音では実行できません";

class StoredActionsTest : public PublishingTest {
 protected:
  // The base SetUp has to run first, because the lines below configure the recorder and the reply
  // table.
  void SetUp() override {
    PublishingTest::SetUp();
    // Answers each rename for which a test has queued nothing else, so a queued reply affects one
    // call and later calls succeed again.
    standing[kRename] = FakeReply::json(200, "{}");
    recorder->storedWork().workspace = workspace;
    // The hook records the request and still does the real rebuild, so a test can check both that
    // the trim asked for it and that the peak files exist.
    recorder->storedWork().peaksRegenerator = [this](const std::string& id) {
      regenerated.push_back(id);
      WaveformPeaksRegeneration::regenerateNow(id);
    };
  }

  // Two seconds of both tracks with every sidecar a trim removes.
  void addFullRecording(const std::string& id, bool speaker = true) {
    writeTrack(id, files::kMic, 2);
    if (speaker) writeTrack(id, files::kSpeaker, 2);
    addRecording(id, [&](RecordingMeta& meta) {
      // Without a speaker track the offset stays unset, while zero means that both tracks start
      // together.
      meta.speakerOffsetSeconds = speaker ? std::optional<double>(0) : std::nullopt;
      // Both outcomes are set to something other than success so that a trim has values to clear.
      meta.transcriptionOutcome = "partial";
      meta.summaryOutcome = "failed";
    });
    writeTranscript(id, {segment(0.5, "こんにちは")});
    writeSummary(id);
    writeText(recordingFileURL(id, files::kSpeakers), "{}");
    // This comes last because the peaks are computed from the tracks written above.
    WaveformPeaksRegeneration::regenerateNow(id);
  }

  // An ASSERT leaves only this helper, so after an empty handle or a timeout the calling test
  // carries on with the failure recorded.
  static void await(const std::optional<platform::TaskHandle>& task) {
    ASSERT_TRUE(task);
    ASSERT_TRUE(until([&] { return task->isDone(); }));
  }

  // Lists names, not contents. They are sorted because directory iteration has no fixed order, and
  // two listings are compared as whole vectors.
  static std::vector<std::string> folderFiles(const std::string& id) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(recordingFolderURL(id))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Puts a Drive document into the meta without any publishing. The state string is the part that
  // the rename cases vary.
  void addDocument(const std::string& id, const std::string& state) {
    ASSERT_TRUE(updateRecordingMeta(id, [&](RecordingMeta& meta) {
      meta.drivePublish = DrivePublishState{state, std::nullopt, false, std::string("https://d"), std::nullopt};
    }));
  }

  // Network answers are no posted events: wait for the renames themselves.
  void renamesDone() {
    ASSERT_TRUE(until([&] { return !recorder->storedWork().renamingOnDrive(); }));
  }

  // Titles come back in the order the calls were made, so a test can check the sequence as well as
  // the count.
  std::vector<std::string> renamedTitles() const {
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < callsTo(kRename); ++i) titles.push_back(bodyOf(kRename, i)["title"]);
    return titles;
  }

  // Shared with the recorder's stored work, which lets the tests read the list of revealed files
  // afterwards.
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::vector<std::string> regenerated;
  const std::string id = folderID(1), other = folderID(2);
  // The fixture does not create this folder. A test that really writes an export has to make it
  // first, and the failed-write test relies on its absence.
  const std::filesystem::path exportFolder = appBaseDirectory() / "exports";
};

// ---- Export.

TEST_F(StoredActionsTest, AnExportWritesTheTrackShowsItAndReleasesTheRecording) {
  addFullRecording(id);
  std::filesystem::create_directories(exportFolder);
  const auto destination = exportFolder / "定例.m4a";

  await(recorder->storedWork().exportAudio(id, AudioExporter::Track::mixed, destination));

  EXPECT_FALSE(recorder->lastError());
  EXPECT_TRUE(std::filesystem::exists(destination));
  // One reveal with one path: the finished file is shown once.
  ASSERT_EQ(workspace->revealed.size(), 1u);
  EXPECT_EQ(workspace->revealed[0], std::vector<std::filesystem::path>{destination});
  // The hold must be gone by the time the task is done, or the recording would stay blocked for
  // trims, which refuse while an export holds it.
  EXPECT_TRUE(holds.ids(HoldKind::exporting).empty());
}

// Each case puts a fresh recording into one blocking state and asks for an export. The refusal
// must leave a message, no file, no reveal and the same export holds as before.
TEST_F(StoredActionsTest, AnExportIsRefusedWithItsMessageAndLeavesNothingHeld) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"audio deleted",
       [&](const std::string& rid) { updateRecordingMeta(rid, [&](RecordingMeta& meta) { meta.audioDeletedAt = now; }); },
       kAudioDeleted},
      {"trimming",
       [&](const std::string& rid) { recorder->busy().edit(HoldKind::trimming, [&](auto& ids) { ids.insert(rid); }); },
       kBusyExport},
      {"merging", [&](const std::string& rid) { ASSERT_TRUE(store->work().beginMerging({rid, other})); }, kBusyExport},
      {"transcoding", [&](const std::string& rid) { ASSERT_TRUE(store->work().beginTranscoding(rid)); }, kBusyExport},
      {"exporting", [&](const std::string& rid) { ASSERT_TRUE(store->work().beginExporting(rid)); }, kBusyExport},
      {"still recording", [&](const std::string& rid) { store->edits().setStatus(rid, RecordingStatus::recording); },
       kBusyExport},
      {"no row", [&](const std::string& rid) { store->deletion().deleteRecording(store->index().recording(rid)); }, kBusyExport},
  };
  // The merging case holds two recordings at once, and this is the second one.
  addFullRecording(other);
  // The counter is raised before use, so the seven cases get folders 11 to 17, clear of the
  // fixture's 1 and 2. Holds that a case leaves on its own recording therefore cannot touch the
  // next case.
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rid = folderID(++n);
    addFullRecording(rid);
    c.arrange(rid);
    // Taken after the arrangement, because the exporting case puts the recording into this set
    // itself. The refused call must neither add to the set nor remove the hold that was there.
    const auto exporting = holds.ids(HoldKind::exporting);
    EXPECT_FALSE(recorder->storedWork().exportAudio(rid, AudioExporter::Track::mic, exportFolder / "x.m4a"));
    EXPECT_EQ(recorder->lastError(), std::optional<std::string>(c.message));
    EXPECT_FALSE(std::filesystem::exists(exportFolder / "x.m4a"));
    EXPECT_TRUE(workspace->revealed.empty());
    EXPECT_EQ(holds.ids(HoldKind::exporting), exporting);
    // Several cases expect the same message, so one left over from the previous case would hide a
    // missing one.
    recorder->setLastError(std::nullopt);
    recorder->busy().set(HoldKind::trimming, {});
    // Runs after each case, merging or not, to free the second recording for the rest of the loop.
    store->work().endMerging({rid, other});
  }
}

// With a meta that does not parse, the export is still not refused: it gets as far as writing and
// fails there, as the message prefix shows. The index row is enough to let it start.
TEST_F(StoredActionsTest, AnUnreadableMetaIsJudgedByTheLibraryAndAFailedWriteIsReported) {
  addFullRecording(id);
  writeText(recordingFileURL(id, files::kMeta), "{not json");
  const auto before = folderFiles(id);

  // The destination's folder does not exist: the export fails, the recording is untouched.
  await(recorder->storedWork().exportAudio(id, AudioExporter::Track::mic, exportFolder / "missing" / "x.m4a"));

  ASSERT_TRUE(recorder->lastError());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // next line requires some detail after the prefix.
  EXPECT_EQ(recorder->lastError()->rfind("書き出しに失敗しました: ", 0), 0u) << *recorder->lastError();
  EXPECT_GT(recorder->lastError()->size(), std::string("書き出しに失敗しました: ").size());
  EXPECT_TRUE(workspace->revealed.empty());
  EXPECT_TRUE(holds.ids(HoldKind::exporting).empty());
  EXPECT_EQ(folderFiles(id), before);
}

TEST_F(StoredActionsTest, ATruncatedExportShowsTheFileAndThenSaysSo) {
  addFullRecording(id);
  // Writes no file and reports success with the final flag set, so the message under test must
  // come from the returned result and not from looking at the destination.
  recorder->storedWork().exportTrack = [](const std::string&, AudioExporter::Track, const std::filesystem::path& to) {
    return platform::Result<AudioExporter::ExportResult, AudioToolError>(
        AudioExporter::ExportResult{to, 1.2, 8000, 1, true});
  };
  await(recorder->storedWork().exportAudio(id, AudioExporter::Track::speaker, exportFolder / "y.m4a"));
  // A truncated export counts as a success with a remark: the file is revealed and the error text
  // is set as well.
  ASSERT_EQ(workspace->revealed.size(), 1u);
  EXPECT_EQ(recorder->lastError(), std::optional<std::string>("録音の一部が壊れていたため、読み取れた範囲まで書き出しました"));
  EXPECT_TRUE(holds.ids(HoldKind::exporting).empty());
}

// ---- Trim.

TEST_F(StoredActionsTest, ATrimOfHalfASecondLeavesARecordedRecordingWithNewTracksAndPeaks) {
  addFullRecording(id);
  // Moves the status on first, so that its return to recorded below is a visible change.
  store->edits().markSummarized(id);

  // From 0.75 to 1.25 is exactly 0.5 s, the shortest range accepted; the refusal test shows 0.49 s
  // being turned down. Both ends are exact in binary, so rounding cannot push the difference below
  // the limit.
  await(recorder->storedWork().trimRecording(id, 0.75, 1.25));

  EXPECT_FALSE(recorder->lastError());
  EXPECT_TRUE(recorder->busy().ids(HoldKind::trimming).empty());
  EXPECT_EQ(regenerated, std::vector<std::string>{id});
  const auto row = store->index().recording(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status(), RecordingStatus::recorded);
  EXPECT_NEAR(row->duration(), 0.5, 0.01);
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, "recorded");
  EXPECT_FALSE(meta->transcriptionOutcome);
  EXPECT_FALSE(meta->summaryOutcome);
  // The transcript, summary and speaker files belong to the old timeline. The journal and the two
  // temporary tracks are the trim's own working files, and their absence shows that it ran to its
  // end.
  for (const char* gone : {files::kTranscript, files::kSummary, files::kSpeakers, files::kTrimJournal,
                           files::kMicTrimTemp, files::kSpeakerTrimTemp}) {
    EXPECT_FALSE(has(id, gone)) << gone;
  }
  for (const char* track : {files::kMic, files::kSpeaker}) {
    auto length = RecordingMerger::audioDuration(recordingFileURL(id, track));
    ASSERT_TRUE(length) << track;
    EXPECT_NEAR(*length, 0.5, 0.01) << track;
  }
  // The peaks were rebuilt from the new tracks.
  EXPECT_TRUE(has(id, files::kMicPeaks));
  EXPECT_TRUE(has(id, files::kSpeakerPeaks));
}

// Unlike a refused export, these refusals set no error. Each must return an empty handle and leave
// the trimming set and the folder as they were.
TEST_F(StoredActionsTest, ATrimIsRefusedSilentlyByEveryBusySetAMissingRowAndAShortRange) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    // Trims here start at 1.0, so the default end gives 0.5 s, a valid length. A busy case can
    // then be refused only for the state it arranged.
    double end = 1.5;
  };
  // Builds an arrangement for one kind of hold. The kind is captured by value because the returned
  // function outlives this call.
  auto insert = [this](HoldKind kind) {
    return [this, kind](const std::string& rid) { recorder->busy().edit(kind, [&](auto& ids) { ids.insert(rid); }); };
  };
  // The last two cases arrange nothing and fail on the range alone: 1.49 - 1.0 is 0.49 s, and NaN
  // makes every ordered comparison false. A check that merely asked whether the length is below
  // 0.5 would let NaN through.
  const std::vector<Case> cases = {
      {"trimming", insert(HoldKind::trimming)},
      {"exporting", [&](const std::string& rid) { ASSERT_TRUE(store->work().beginExporting(rid)); }},
      {"transcribing", insert(HoldKind::transcribing)},
      {"summarizing", insert(HoldKind::summarizing)},
      {"diarizing", insert(HoldKind::diarizing)},
      {"transcoding", [&](const std::string& rid) { ASSERT_TRUE(store->work().beginTranscoding(rid)); }},
      {"merging", [&](const std::string& rid) { ASSERT_TRUE(store->work().beginMerging({rid, other})); }},
      {"no row", [&](const std::string& rid) { store->deletion().deleteRecording(store->index().recording(rid)); }},
      {"0.49 s", [](const std::string&) {}, 1.49},
      {"not a number", [](const std::string&) {}, std::nan("")},
  };
  addFullRecording(other);
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rid = folderID(++n);
    addFullRecording(rid);
    const auto before = folderFiles(rid);
    c.arrange(rid);
    // Read after the arrangement, since the trimming case adds the recording to this very set.
    const auto trimming = recorder->busy().ids(HoldKind::trimming);
    EXPECT_FALSE(recorder->storedWork().trimRecording(rid, 1.0, c.end));
    EXPECT_FALSE(recorder->lastError());
    EXPECT_EQ(recorder->busy().ids(HoldKind::trimming), trimming);
    // The case without a row deletes the recording, so its folder may no longer be there to
    // compare.
    if (std::filesystem::exists(recordingFolderURL(rid))) { EXPECT_EQ(folderFiles(rid), before); }
    store->work().endMerging({rid, other});
  }
}

TEST_F(StoredActionsTest, ATrimWithoutTheSpeakerTrackOrWithDeletedAudio) {
  addFullRecording(id, false);
  // Starts empty so that a stager that was never called can be told apart from one called with
  // false.
  std::optional<bool> speakerPresent;
  // Notes the speaker flag and passes everything on to the real stager, so the trim below still
  // changes the files.
  recorder->storedWork().stageTrim = [&](const std::string& rid, bool speaker, double start, double end, double offset) {
    speakerPresent = speaker;
    return AudioTrimmer::stageTrim(rid, speaker, start, end, offset);
  };
  await(recorder->storedWork().trimRecording(id, 0, 1));
  EXPECT_EQ(speakerPresent, std::optional<bool>(false));
  EXPECT_FALSE(has(id, files::kSpeaker));
  EXPECT_NEAR(store->index().recording(id)->duration(), 1, 0.01);

  updateRecordingMeta(id, [&](RecordingMeta& meta) { meta.audioDeletedAt = now; });
  // Deleted audio is the refusal that does speak up: it sets the error text and writes a log line.
  EXPECT_FALSE(recorder->storedWork().trimRecording(id, 0, 1));
  EXPECT_EQ(recorder->lastError(), std::optional<std::string>(kAudioDeleted));
  EXPECT_TRUE(logs->contains("trim skipped: audio deleted id=" + id));
}

TEST_F(StoredActionsTest, AFailedStagingOrJournalWriteLeavesTheRecordingAsItWas) {
  addFullRecording(id);
  const auto before = folderFiles(id);
  const double micBefore = *RecordingMerger::audioDuration(recordingFileURL(id, files::kMic));

  // Fails before any file is written, so the folder must match the first listing with no cleanup
  // needed.
  recorder->storedWork().stageTrim = [](const std::string&, bool, double, double, double) {
    return platform::Result<AudioTrimmer::StagedTrim, AudioToolError>(platform::fail(AudioToolError(TrimError::emptyResult)));
  };
  await(recorder->storedWork().trimRecording(id, 0, 1));
  EXPECT_EQ(recorder->lastError(),
            std::optional<std::string>(std::string("トリムに失敗しました: ") + localizedDescription(TrimError::emptyResult)));
  EXPECT_TRUE(recorder->busy().ids(HoldKind::trimming).empty());
  EXPECT_EQ(folderFiles(id), before);

  // A directory where the journal goes makes its write fail after a real staging.
  recorder->storedWork().stageTrim = nullptr;
  // Cleared so that the next check sees the journal failure and not the staging failure from
  // above.
  recorder->setLastError(std::nullopt);
  std::filesystem::create_directories(recordingFileURL(id, files::kTrimJournal));
  await(recorder->storedWork().trimRecording(id, 0, 1));
  ASSERT_TRUE(recorder->lastError());
  EXPECT_EQ(recorder->lastError()->rfind("トリムの保存に失敗しました: ", 0), 0u) << *recorder->lastError();
  EXPECT_TRUE(recorder->busy().ids(HoldKind::trimming).empty());
  // The blocking directory would show up as an extra name, so it goes before the listings are
  // compared. What remains must equal the first listing, which means the staged temporary files
  // were removed.
  std::filesystem::remove(recordingFileURL(id, files::kTrimJournal));
  EXPECT_EQ(folderFiles(id), before);
  // Names alone would not reveal a swapped track; the unchanged length does.
  EXPECT_EQ(*RecordingMerger::audioDuration(recordingFileURL(id, files::kMic)), micBefore);
  EXPECT_EQ(store->index().recording(id)->status(), RecordingStatus::transcribed);
}

TEST_F(StoredActionsTest, ARecordingDeletedWhileItIsStagedKeepsNoTrimFiles) {
  addFullRecording(id);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Atomic because the stager may set it on another thread while the test polls it.
  std::atomic<bool> staging{false};
  // Stages for real first and then blocks at the gate. Once the flag is set, the temporary files
  // exist and the trim has not yet committed anything.
  recorder->storedWork().stageTrim = [&, gate](const std::string& rid, bool speaker, double start, double end, double offset) {
    auto staged = AudioTrimmer::stageTrim(rid, speaker, start, end, offset);
    staging = true;
    gate.wait();
    return staged;
  };
  auto task = recorder->storedWork().trimRecording(id, 0, 1);
  ASSERT_TRUE(until([&] { return staging.load(); }));
  EXPECT_TRUE(has(id, files::kMicTrimTemp));
  // Its folder goes from under the trim: a deletion of the library waits for the work.
  ASSERT_TRUE(store->deletion().deleteRecordingFiles(store->index().recording(id)));
  store->edits().saveIndex();
  // Reading the index again drops the row whose files are gone. The gate must stay shut until
  // then, or the trim could commit before the deletion is visible.
  store->index().reload();
  ASSERT_FALSE(store->index().recording(id));
  release.set_value();
  await(task);
  EXPECT_TRUE(recorder->busy().ids(HoldKind::trimming).empty());
  EXPECT_FALSE(recorder->lastError());
  // Finishing the trim must not bring the folder back by writing a journal or a track into it.
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(id)));
}

// A trim while the recording takes part in a merge would swap the files the merge reads and
// writes; it is refused and the merge completes as if nothing had been asked.
TEST_F(StoredActionsTest, ATrimDuringAMergeIsRefusedAndTheMergeCompletes) {
  // The pool has a single thread, so the gate task posted below keeps all merge work waiting
  // behind it until the test releases it.
  platform::ThreadPool mergePool("merge-gate", 1);
  publishing = std::make_unique<RecorderPublishing>(
      testing::publishingOver(*store, *recorder, surroundings, steps, &mergePool));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  mergePool.post([gate] { gate.wait(); });

  const std::string source = other;
  // The second recording is dated 600 s after the first, which makes it the later half of the same
  // meeting.
  for (const auto& [rid, offset, text] : {std::tuple{id, 0.0, "前半"}, std::tuple{source, 600.0, "後半"}}) {
    writeTrack(rid, files::kMic, 2);
    writeTrack(rid, files::kSpeaker, 2);
    addRecording(rid, [&](RecordingMeta& meta) {
      meta.createdAt = platform::Date::fromUnixSeconds(1748768400).addingSeconds(offset);
      meta.title = std::string("定例 ") + text;
    });
    writeTranscript(rid, {segment(0.5, text)});
  }
  // The first argument is merged into the second: at the end the source has no row and the target
  // holds both parts.
  publishing->setContinuationPlan(source, id, "auto");
  publishing->suppressBackend(source);
  publishing->suppressBackend(id);

  auto merge = platform::spawn(recorder.get(), [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto merging = publishing->enqueueContinuationMerge(source);
    co_await merging;
  });
  // The hold appears while the pool is still blocked, so the trims below meet a merge that has
  // begun but has not touched the files.
  ASSERT_TRUE(until([&] { return holds.ids(HoldKind::merging).count(id) != 0; }));

  EXPECT_FALSE(recorder->storedWork().trimRecording(id, 0, 1));
  EXPECT_FALSE(recorder->storedWork().trimRecording(source, 0, 1));
  EXPECT_TRUE(recorder->busy().ids(HoldKind::trimming).empty());
  EXPECT_FALSE(has(id, files::kMicTrimTemp));

  release.set_value();
  ASSERT_TRUE(until([&] { return merge.isDone(); }));
  // The streamed text is evaluated only if the expectation fails, which is the case where an error
  // exists to read.
  EXPECT_FALSE(recorder->lastError()) << *recorder->lastError();
  EXPECT_FALSE(store->index().recording(source));
  for (const char* track : {files::kMic, files::kSpeaker}) {
    auto length = RecordingMerger::audioDuration(recordingFileURL(id, track));
    ASSERT_TRUE(length) << track;
    // Two tracks of 2 s give about 4 s, and 3.9 leaves room for a small loss in encoding.
    EXPECT_GT(*length, 3.9) << track;
  }
  auto transcript = readTranscriptFile(id);
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->segments.size(), 2u);
  EXPECT_FALSE(has(id, files::kTrimJournal));
  EXPECT_TRUE(holds.ids(HoldKind::merging).empty());
}

// ---- Rename and the document rename.

TEST_F(StoredActionsTest, ARenameReachesTheDocumentOnlyWithALiveDocumentAndASession) {
  struct Case {
    const char* name;
    std::optional<std::string> documentState;
    bool signedIn;
    // Number of rename requests this case should add, not the running total.
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"draft, signed in", "draft", true, 1},
      {"published, signed in", "published", true, 1},
      {"failed document", "failed", true, 0},
      {"no document", std::nullopt, true, 0},
      {"signed out", "draft", false, 0},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rid = folderID(++n);
    addRecording(rid);
    if (c.documentState) addDocument(rid, *c.documentState);
    // The session carries over from case to case, so sign-in happens once. The signed-out case
    // stands last because it ends that session.
    if (c.signedIn && !session.state().isSignedIn()) signIn();
    if (!c.signedIn) session.markExpired();
    // Calls accumulate over the loop, so the count before the rename is also the index of the
    // request it makes. With one earlier call, the new body is at index 1.
    const std::size_t before = callsTo(kRename);
    recorder->storedWork().renameRecording(rid, "  新しい題名  ");
    renamesDone();
    // The local title is trimmed and saved in all cases, whether or not a document is told about
    // it.
    EXPECT_EQ(readRecordingMeta(rid)->title, "新しい題名");
    ASSERT_EQ(callsTo(kRename) - before, c.calls);
    if (c.calls) {
      EXPECT_EQ(bodyOf(kRename, before)["recordingId"], rid);
      EXPECT_EQ(bodyOf(kRename, before)["title"], "新しい題名");
    }
    EXPECT_FALSE(recorder->storedWork().renamingOnDrive());
  }
}

TEST_F(StoredActionsTest, ABurstOfRenamesSendsTheLastTitleOnceAndALaterOneWaitsItsTurn) {
  signIn();
  addRecording(id);
  addDocument(id, "draft");

  // Neither rename is awaited. One request goes out with the second title, and the attempt left
  // over finds nothing new to send and logs that.
  recorder->storedWork().renameRecording(id, "一");
  recorder->storedWork().renameRecording(id, "二");
  renamesDone();
  EXPECT_EQ(renamedTitles(), std::vector<std::string>{"二"});
  EXPECT_TRUE(logs->contains("rename skipped (unchanged): id=" + id));

  // Unchanged locally: no call at all.
  recorder->storedWork().renameRecording(id, "二");
  renamesDone();
  EXPECT_EQ(callsTo(kRename), 1u);

  // A rename committed while the first call is in flight goes out after it, with its title.
  FakeReply slow = FakeReply::json(200, "{}");
  // Long enough to keep the first request open while the next rename is committed.
  slow.delayMs = 300;
  queue(kRename, {slow});
  recorder->storedWork().renameRecording(id, "三");
  // The second call overall means that this request has left with its own title, so the rename
  // after it cannot replace that title.
  ASSERT_TRUE(until([&] { return callsTo(kRename) == 2; }));
  recorder->storedWork().renameRecording(id, "四");
  ASSERT_TRUE(until([&] { return !recorder->storedWork().renamingOnDrive(); }));
  EXPECT_EQ(renamedTitles(), (std::vector<std::string>{"二", "三", "四"}));
}

TEST_F(StoredActionsTest, AFailedDocumentRenameIsLoggedAndTheSameTitleIsSentAgainNextTime) {
  signIn();
  addRecording(id);
  addDocument(id, "draft");
  // Used up by the first call; the resend below gets the standing success reply.
  queue(kRename, {FakeReply::json(500, "{}")});

  recorder->storedWork().renameRecording(id, "再送");
  renamesDone();
  EXPECT_TRUE(logs->contains("rename failed: id=" + id + " error=server"));
  // No document title is remembered after a failure. That is why the same title does not count as
  // unchanged when it is sent again.
  EXPECT_FALSE(recorder->storedWork().documentTitle(id));
  EXPECT_TRUE(session.state().isSignedIn());

  // Asks for the Drive rename directly, since repeating the local rename with the same title would
  // send nothing.
  recorder->storedWork().renameOnDrive(id);
  renamesDone();
  EXPECT_EQ(renamedTitles(), (std::vector<std::string>{"再送", "再送"}));
  EXPECT_TRUE(logs->contains("rename ok: id=" + id));
  EXPECT_EQ(recorder->storedWork().documentTitle(id), "再送");
}

TEST_F(StoredActionsTest, ABlankTitleGivesTheDefaultTitleWhichIsSent) {
  signIn();
  const RecordingMeta meta = addRecording(id);
  addDocument(id, "published");
  recorder->storedWork().renameRecording(id, " \n ");
  renamesDone();
  const auto after = readRecordingMeta(id);
  ASSERT_TRUE(after);
  // The default is built from the creation time in the meta, not from the moment of the rename.
  EXPECT_EQ(after->title, RecordingStartLinkage::defaultTitle(meta.createdAt));
  EXPECT_EQ(after->title.rfind("録音 ", 0), 0u);
  EXPECT_EQ(after->titleSource, RecordingTitleSource::default_);
  // The document receives the default title, never the blank input.
  EXPECT_EQ(renamedTitles(), std::vector<std::string>{after->title});
}

}  // namespace
}  // namespace ostrel
