/*
 * Checks, on real files, how journaled edits are applied, how recordings and their audio are
 * deleted, and how the launch's recovery brings folders and index rows into agreement. JournalTest
 * stages an edit as new tracks plus a journal and applies it directly. RecoveryTest builds on it:
 * a test leaves a library in some broken state, runs the recovery, then reads back the files, the
 * records and the rows. The background recovery alternates between the shared thread pool and the
 * main thread's events, so tests either wait for recovered() or step it with waitIdle and
 * sendPostedEvents. Calling openStore again within a test stands for the next launch over the same
 * folders.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "library/library_store.h"
#include "library/model/audio_duration_probe.h"
#include "library/model/commit_journals.h"
#include "library/model/storage_usage.h"
#include "library/recording_holds.h"
#include "library/tests/library_store_test_support.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/memory.h"
#include "platform/media/media_probe.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/immutable_file.h"
#include "platform/testing/support/untouched_folder.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using testing::LibraryStoreTest;

// The tests compare these texts whole, so rewording a message means changing it here too. The
// first four promise a retry at the next launch, which can hold only while the journal stays on
// disk.
constexpr const char* kTrimIncomplete = "トリムの適用が未完了です（次回起動時に再試行します）。";
constexpr const char* kMergeIncomplete = "結合の適用が未完了です（次回起動時に再試行します）。";
constexpr const char* kMergeSourceKept = "統合元の録音を削除できませんでした（次回起動時に再試行します）。";
constexpr const char* kTranscodeIncomplete = "音声の圧縮の適用が未完了です（次回起動時に再試行します）。";
constexpr const char* kMarkNotConfirmed = "録音情報の更新に失敗したため、音声を削除しませんでした。";

using platform::testing::ImmutableFile;

// False for an empty optional, so a missing error cannot pass for the expected one. It is used
// where the message ends with a reason that the test does not fix.
bool startsWith(const std::optional<std::string>& text, const std::string& prefix) {
  return text && text->rfind(prefix, 0) == 0;
}

// Gives the tests a complete recording and a staged trim. Staging changes none of the live files:
// that is left to applyTrimCommit or to the recovery, which the test calls itself.
class JournalTest : public LibraryStoreTest {
 protected:
  // Both tracks of `seconds`, a transcript, a summary, peaks and speaker labels.
  void makeRecording(const std::string& id, double seconds) {
    writeMeta(id, [&](RecordingMeta& m) {
      m.duration = seconds;
      m.status = "summarized";
    });
    writeTrack(id, "mic.m4a", seconds);
    writeTrack(id, "speaker.m4a", seconds);
    // Empty objects are enough for tests that ask whether a sidecar is still there after an edit.
    for (const char* name : {"transcript.json", "summary.json", "mic.peaks.json", "speaker.peaks.json", "speakers.json",
                             "speaker-edits.json"}) {
      writeText(recordingFileURL(id, name), "{}");
    }
    store->edits().insertRecording(id, "title", now, seconds);
  }

  // The journal says 1 second whatever micSeconds is, so another value stages a track that does
  // not match its journal. With dropSpeaker there is neither a staged speaker track nor a speaker
  // length in the journal.
  void stageTrim(const std::string& id, double micSeconds, bool dropSpeaker) {
    writeTrack(id, "mic.trimtmp.m4a", micSeconds);
    TrimJournal journal;
    journal.newDuration = 1;
    journal.newMicDuration = 1;
    journal.dropSpeaker = dropSpeaker;
    if (!dropSpeaker) {
      writeTrack(id, "speaker.trimtmp.m4a", 1);
      journal.newSpeakerDuration = 1;
    }
    // The journal goes last, once the tracks it speaks of are in place. From here on the recording
    // counts as having an unfinished edit.
    ASSERT_TRUE(writeTrimJournal(journal, id).hasValue());
  }
};

TEST_F(JournalTest, ProbeTellsMissingEmptyUnreadableAndDuration) {
  const std::string id = folderID(1);
  // Zero bytes and 4096 bytes that are no audio are told apart, because the recovery treats them
  // differently: an empty microphone file costs the recording its row, an unreadable one gets it
  // marked for repair.
  writeText(recordingFileURL(id, "empty.m4a"), "");
  writeText(recordingFileURL(id, "text.m4a"), std::string(4096, 'x'));
  writeTrack(id, "mic.m4a", 1.5);
  EXPECT_EQ(probeAudioDuration(recordingFileURL(id, "none.m4a")).kind, AudioDurationProbe::Kind::missing);
  EXPECT_EQ(probeAudioDuration(recordingFileURL(id, "empty.m4a")).kind, AudioDurationProbe::Kind::empty);
  EXPECT_EQ(probeAudioDuration(recordingFileURL(id, "text.m4a")).kind, AudioDurationProbe::Kind::unreadable);
  const AudioDurationProbe probe = probeAudioDuration(recordingFileURL(id, "mic.m4a"));
  ASSERT_EQ(probe.kind, AudioDurationProbe::Kind::duration);
  EXPECT_NEAR(probe.seconds, 1.5, 0.001);
}

TEST_F(JournalTest, TrimDroppingTheSpeakerEndsTheSameWhenAppliedTwice) {
  const std::string id = folderID(1);
  makeRecording(id, 2);
  stageTrim(id, 1, true);
  // Read before the commit, which removes the file, so that the same journal can be put back for
  // the second run.
  const TrimJournal journal = *readTrimJournal(id);
  store->journals().applyTrimCommit(id);
  EXPECT_FALSE(has(id, "trim.commit.json"));
  EXPECT_FALSE(has(id, "speaker.m4a"));
  // These were made from the audio before the cut and no longer fit it. With the transcript and
  // summary gone the status falls back from "summarized" to "recorded", while speaker-edits.json
  // stays.
  for (const char* name : {"transcript.json", "summary.json", "mic.peaks.json", "speaker.peaks.json", "speakers.json"}) {
    EXPECT_FALSE(has(id, name)) << name;
  }
  EXPECT_TRUE(has(id, "speaker-edits.json"));
  EXPECT_EQ(readRecordingMeta(id)->status, "recorded");
  EXPECT_EQ(store->index().recording(id)->duration(), 1);
  const std::string metaAfterFirst = readText(recordingFileURL(id, "meta.json"));

  // A crash after the swap but before the journal was removed: the next run finishes.
  ASSERT_TRUE(writeTrimJournal(journal, id).hasValue());
  // The staged track is gone by now, but mic.m4a already has the journal's length of 1 second. The
  // run must take that as done, remove the journal and leave meta.json the same byte for byte.
  store->journals().applyTrimCommit(id);
  EXPECT_FALSE(has(id, "trim.commit.json"));
  EXPECT_EQ(readText(recordingFileURL(id, "meta.json")), metaAfterFirst);
  EXPECT_FALSE(store->lastError());
}

TEST_F(JournalTest, TrimChecksTheMicrophoneWithinItsTolerance) {
  struct Case {
    double micSeconds;
    bool complete;
  };
  int n = 1;
  // The journal says 1 second. A track of 1.049 is 49 ms off and accepted; one of 1.051 is 51 ms
  // off and is not, so its journal stays and the user is told.
  for (const Case c : {Case{1.049, true}, Case{1.051, false}}) {
    const std::string id = folderID(n++);
    makeRecording(id, 2);
    stageTrim(id, c.micSeconds, false);
    store->setLastError(std::nullopt);
    store->journals().applyTrimCommit(id);
    EXPECT_EQ(has(id, "trim.commit.json"), !c.complete) << c.micSeconds;
    EXPECT_EQ(store->lastError(), c.complete ? std::nullopt : std::optional<std::string>(kTrimIncomplete));
  }
}

TEST_F(JournalTest, TrimWithoutMetaRebuildsItFromTheRowOrTheFolder) {
  // Neither a meta.json nor a row is made for this folder. The title falls back to "録音 " and the
  // id, and the duration is the 1 second of the trim, not the 2 seconds of the track before it.
  const std::string id = folderID(1);
  writeTrack(id, "mic.m4a", 2);
  stageTrim(id, 1, true);
  store->journals().applyTrimCommit(id);
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "録音 " + id);
  EXPECT_EQ(meta->duration, 1);
}

// A meta.json whose own id names another recording belongs to its folder all the same.
TEST_F(JournalTest, JournalsCompleteOnARecordNamingAnotherRecording) {
  const std::string id = folderID(1);
  const std::string other = folderID(2);
  makeRecording(id, 2);
  // writeMeta writes into the folder of the id in the record, which the change below turns into
  // `other`, so that folder has to exist.
  stdfs::create_directories(recordingFolderURL(other));
  writeMeta(id, [&](RecordingMeta& m) {
    m.id = other;
    m.duration = 2;
    m.status = "summarized";
    m.linkedEvent = LinkedEventSnapshot{};
    m.linkedEvent->title = "週次定例";
    m.counterparty = CounterpartyMeta{"ＡＢＣ商事", "user", std::nullopt, now};
    m.continuationTargetID = folderID(3);
    m.meetingNotes = "議題";
  });
  // The helper wrote into the folder the record names; move the file into this one.
  stdfs::rename(recordingFileURL(other, "meta.json"), recordingFileURL(id, "meta.json"));

  stageTrim(id, 1, true);
  store->journals().applyTrimCommit(id);
  EXPECT_FALSE(has(id, "trim.commit.json"));
  auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  // The id is put right from the folder, while the event, counterparty, continuation target and
  // notes written under the wrong id are kept. Nothing may be written to the folder the record
  // named.
  EXPECT_EQ(meta->id, id);
  EXPECT_EQ(meta->duration, 1);
  ASSERT_TRUE(meta->linkedEvent);
  EXPECT_EQ(meta->linkedEvent->title, "週次定例");
  ASSERT_TRUE(meta->counterparty);
  EXPECT_EQ(meta->counterparty->name, "ＡＢＣ商事");
  EXPECT_EQ(meta->continuationTargetID, folderID(3));
  EXPECT_EQ(meta->meetingNotes, "議題");
  EXPECT_FALSE(has(other, "meta.json"));

  // The transcode journal completes, so audio deletion no longer skips the recording.
  const std::string second = folderID(4);
  makeRecording(second, 2);
  writeMeta(second, [&](RecordingMeta& m) { m.id = other; });
  stdfs::rename(recordingFileURL(other, "meta.json"), recordingFileURL(second, "meta.json"));
  writeTrack(second, "mic.transcodetmp.m4a", 2);
  ASSERT_TRUE(writeTranscodeJournal(TranscodeJournal{2, std::nullopt, "aac"}, second).hasValue());
  store->setLastError(std::nullopt);
  store->journals().applyTranscodeCommit(second);
  EXPECT_FALSE(has(second, "transcode.commit.json"));
  EXPECT_EQ(readRecordingMeta(second)->audioCodec, "aac");
  EXPECT_FALSE(store->lastError());
  // The first value counts the recordings whose audio was deleted. A transcode journal still lying
  // there would have had this one skipped, giving 0.
  EXPECT_EQ(store->deletion().deleteAudio({second}).first, 1);
  EXPECT_FALSE(has(other, "meta.json"));
}

TEST_F(JournalTest, MergeRemovesTheSourceOnlyWhenItIsAnotherRecording) {
  const std::string target = folderID(1), source = folderID(2);
  makeRecording(target, 2);
  makeRecording(source, 2);
  // 4 seconds is the length of both recordings together, 2 and 2, and agrees with the journal
  // below.
  writeTrack(target, "mic.mergetmp.m4a", 4);
  writeTrack(target, "speaker.mergetmp.m4a", 4);
  writeText(recordingFileURL(target, "transcript.mergetmp.json"), "{}");
  MergeJournal journal;
  journal.newMicDuration = 4;
  journal.newSpeakerDuration = 4;
  journal.mergedTranscript = true;
  journal.mergedTranscriptPartial = true;

  // A journal whose source names the target itself, or a path, does nothing.
  for (const std::string& bad : {target, std::string(".."), std::string("../../x")}) {
    // With the target as its own source, the merge would end by deleting the recording it had just
    // written; ".." names the data folder, and "../../x" a path outside it. The staged track still
    // being there shows that such a journal is turned down before the swap.
    journal.sourceID = bad;
    ASSERT_TRUE(writeMergeJournal(journal, target).hasValue());
    store->journals().applyMergeCommit(target);
    EXPECT_TRUE(stdfs::exists(recordingFolderURL(target))) << bad;
    EXPECT_TRUE(has(target, "mic.mergetmp.m4a")) << bad;
    EXPECT_TRUE(stdfs::exists(appBaseDirectory())) << bad;
  }

  journal.sourceID = source;
  ASSERT_TRUE(writeMergeJournal(journal, target).hasValue());
  // With a valid source the same journal goes through. The source's folder and row go, and the two
  // transcript flags together make the target "transcribed" with the outcome "partial".
  store->journals().applyMergeCommit(target);
  EXPECT_FALSE(has(target, "merge.commit.json"));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(source)));
  EXPECT_FALSE(store->index().recording(source));
  EXPECT_EQ(store->index().statusOfRecording(target), RecordingStatus::transcribed);
  EXPECT_EQ(readRecordingMeta(target)->transcriptionOutcome, "partial");
  // Unlike a trim, a merge also removes the speaker edits.
  EXPECT_FALSE(has(target, "speaker-edits.json"));
}

TEST_F(JournalTest, TranscodeChecksTheMicrophoneWithinTenMilliseconds) {
  struct Case {
    double micSeconds;
    bool complete;
  };
  int n = 1;
  // The journal says 2 seconds. A track of 2.004 is 4 ms off and passes; one of 2.02 is 20 ms off
  // and does not. That is tighter than the trim's check, where 49 ms still pass.
  for (const Case c : {Case{2.004, true}, Case{2.02, false}}) {
    const std::string id = folderID(n++);
    makeRecording(id, 2);
    writeTrack(id, "mic.transcodetmp.m4a", c.micSeconds);
    ASSERT_TRUE(writeTranscodeJournal(TranscodeJournal{2, std::nullopt, "aac"}, id).hasValue());
    store->setLastError(std::nullopt);
    store->journals().applyTranscodeCommit(id);
    EXPECT_EQ(has(id, "transcode.commit.json"), !c.complete) << c.micSeconds;
    EXPECT_EQ(store->lastError(), c.complete ? std::nullopt : std::optional<std::string>(kTranscodeIncomplete));
    // Holds in both cases: the codec is in the record and the old peaks are gone even when the
    // length check fails and the journal is kept.
    EXPECT_EQ(readRecordingMeta(id)->audioCodec, "aac");
    EXPECT_FALSE(has(id, "mic.peaks.json"));
  }
}

TEST_F(JournalTest, DeletionRefusesBusyOrPendingRecordingsAndMarksBeforeRemoving) {
  const std::string plain = folderID(1), summarizing = folderID(2), pending = folderID(3), unreadable = folderID(4),
                    failed = folderID(5);
  for (const std::string& id : {plain, summarizing, pending, unreadable, failed}) makeRecording(id, 1);
  store->edits().markSummarizing(summarizing);
  // An empty object is not a valid trim journal, yet the file's presence is enough to make the
  // recording pending.
  writeText(recordingFileURL(pending, "trim.commit.json"), "{}");
  writeText(recordingFileURL(unreadable, "meta.json"), "{broken");
  store->edits().setStatus(failed, RecordingStatus::failed);
  store->setLastError(std::nullopt);

  const auto [count, skipped] =
      store->deletion().deleteAudio({plain, summarizing, pending, unreadable, failed, "unknown"});
  // The two are `plain` and `failed`: a failed status is no obstacle. The rest come back in the
  // order they were given, the unknown id among them.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(skipped, (std::vector<std::string>{summarizing, pending, unreadable, "unknown"}));
  for (const std::string& id : {plain, failed}) {
    EXPECT_TRUE(readRecordingMeta(id)->audioDeletedAt);
    EXPECT_FALSE(has(id, "mic.m4a"));
    // Deleting the audio leaves the text made from it.
    EXPECT_TRUE(has(id, "transcript.json"));
  }
  EXPECT_TRUE(has(summarizing, "mic.m4a"));
  // Skipped recordings are reported through the returned list and not as an error.
  EXPECT_FALSE(store->lastError());

  const platform::Date firstMark = *readRecordingMeta(plain)->audioDeletedAt;
  writeText(recordingFileURL(plain, "speaker.peaks.json"), "{}");
  // Time moves on before the second deletion. It must clear the leftover peaks file but keep the
  // date of the first mark, so the record still tells when the audio really went.
  now = platform::Date::fromUnixSeconds(1760000000);
  clock.setWall(now);
  EXPECT_EQ(store->deletion().deleteAudio({plain}).first, 1);
  EXPECT_FALSE(has(plain, "speaker.peaks.json"));
  EXPECT_EQ(*readRecordingMeta(plain)->audioDeletedAt, firstMark);

  EXPECT_EQ(store->deletion().deleteRecordings({}).first, 0);
  // An id without a recording counts as removed here, giving 2 with `plain`, whereas deleteAudio
  // above returned an unknown id among the skipped ones.
  const auto [removed, kept] = store->deletion().deleteRecordings({"unknown", plain});
  EXPECT_EQ(removed, 2);
  EXPECT_TRUE(kept.empty());
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(plain)));
}

// A trim, transcription, speaker labelling or summary still writing into a folder keeps
// the recording from being deleted, one at a time or in bulk, and keeps its audio.
TEST_F(JournalTest, ARecordingThatTheRecorderIsWorkingOnIsNotDeleted) {
  const std::string working = folderID(1), idle = folderID(2), bulkIdle = folderID(3);
  for (const std::string& id : {working, idle, bulkIdle}) makeRecording(id, 1);
  // A hold is set from outside the store, which consults it at each deletion. The recording's own
  // status and files look idle.
  holds.set(HoldKind::trimming, {working});

  const auto [audioDeleted, audioKept] = store->deletion().deleteAudio({working});
  EXPECT_EQ(audioDeleted, 0);
  EXPECT_EQ(audioKept, std::vector<std::string>{working});
  EXPECT_TRUE(has(working, "mic.m4a"));
  EXPECT_FALSE(readRecordingMeta(working)->isAudioDeleted());

  // The single deletion returns nothing, so the folder and the row have to show that it was
  // refused.
  store->deletion().deleteRecording(store->index().recording(working));
  EXPECT_TRUE(stdfs::exists(recordingFolderURL(working)));
  EXPECT_TRUE(store->index().recording(working));

  // One held recording does not stop the others in the same call: bulkIdle goes and `working`
  // comes back as kept.
  const auto [removed, kept] = store->deletion().deleteRecordings({working, bulkIdle});
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(kept, std::vector<std::string>{working});
  EXPECT_TRUE(store->index().recording(working));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(bulkIdle)));

  store->deletion().deleteRecording(store->index().recording(idle));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(idle)));
  EXPECT_FALSE(store->index().recording(idle));
}

TEST_F(JournalTest, DeletingARowWithAFolderNameOfAnotherShapeRemovesNothing) {
  const stdfs::path outside = appBaseDirectory() / "keep";
  stdfs::create_directories(outside);
  // Taken as a path below the recordings folder, "../keep" leads to the `keep` folder made above.
  // The row goes in through the context because insertRecording takes no folder name.
  auto row = std::make_shared<Recording>(folderID(1), "t", now, 1, RecordingStatus::recorded, "../keep");
  container->mainContext().insert(row);
  // The row has to be saved and the index reloaded before the store knows about it.
  store->edits().saveIndex();
  store->index().reload();
  store->deletion().deleteRecording(row);
  EXPECT_TRUE(stdfs::exists(outside));
  ASSERT_TRUE(store->lastError());
  EXPECT_EQ(store->lastError()->rfind("録音ファイルの削除に失敗しました: ", 0), 0u);
}

// Until meta.json tells the outcome of an edit its journal stays and the user is told
// that the next launch retries; once the record can be written the retry finishes.
TEST_F(JournalTest, AnEditWhoseRecordCannotBeWrittenKeepsItsJournal) {
  enum class Edit { trim, merge, transcode };
  struct Case {
    Edit edit;
    const char* journal;
    const char* message;
  };
  int n = 1;
  for (const Case c : {Case{Edit::trim, "trim.commit.json", kTrimIncomplete},
                       Case{Edit::merge, "merge.commit.json", kMergeIncomplete},
                       Case{Edit::transcode, "transcode.commit.json", kTranscodeIncomplete}}) {
    // Each case takes two ids, though just the merge makes a recording for the second one.
    const std::string id = folderID(n++), source = folderID(n++);
    makeRecording(id, 2);
    // The same call serves for the blocked attempt and for the retry, so nothing but the lock
    // differs between them.
    const auto apply = [&] {
      if (c.edit == Edit::trim) store->journals().applyTrimCommit(id);
      if (c.edit == Edit::merge) store->journals().applyMergeCommit(id);
      if (c.edit == Edit::transcode) store->journals().applyTranscodeCommit(id);
    };
    if (c.edit == Edit::trim) stageTrim(id, 1, true);
    if (c.edit == Edit::merge) {
      makeRecording(source, 2);
      writeTrack(id, "mic.mergetmp.m4a", 4);
      // The merged track is staged without a speaker track, which dropSpeaker states in the
      // journal.
      MergeJournal journal;
      journal.sourceID = source;
      journal.newMicDuration = 4;
      journal.dropSpeaker = true;
      ASSERT_TRUE(writeMergeJournal(journal, id).hasValue());
    }
    if (c.edit == Edit::transcode) {
      writeTrack(id, "mic.transcodetmp.m4a", 2);
      ASSERT_TRUE(writeTranscodeJournal(TranscodeJournal{2, std::nullopt, "aac"}, id).hasValue());
    }
    const std::string metaBefore = readText(recordingFileURL(id, "meta.json"));
    // Keeps meta.json from being replaced. Where the system does not allow such a lock, the test
    // is skipped, since the write would then succeed.
    ImmutableFile locked(recordingFileURL(id, "meta.json"));
    if (!locked.active()) {
      GTEST_SKIP() << locked.reason();
    }
    store->setLastError(std::nullopt);
    apply();
    EXPECT_TRUE(has(id, c.journal)) << c.journal;
    EXPECT_EQ(store->lastError(), std::optional<std::string>(c.message)) << c.journal;
    EXPECT_EQ(readText(recordingFileURL(id, "meta.json")), metaBefore) << c.journal;
    // The source may go only after the target's record tells of the merge; until then its folder
    // and row must both stay.
    if (c.edit == Edit::merge) {
      EXPECT_TRUE(stdfs::exists(recordingFolderURL(source)));
      EXPECT_TRUE(store->index().recording(source));
    }

    // With the record writable again the retry has to finish from whatever the first attempt left,
    // and the journal goes this time.
    locked.release();
    store->setLastError(std::nullopt);
    apply();
    EXPECT_FALSE(has(id, c.journal)) << c.journal;
    EXPECT_FALSE(store->lastError()) << c.journal;
    EXPECT_NE(readText(recordingFileURL(id, "meta.json")), metaBefore) << c.journal;
    if (c.edit == Edit::merge) {
      EXPECT_FALSE(stdfs::exists(recordingFolderURL(source)));
    }
  }
}

TEST_F(JournalTest, AFolderThatCannotBeRemovedKeepsItsRowAndTheMergeJournal) {
  const std::string target = folderID(1), source = folderID(2), deleted = folderID(3);
  makeRecording(target, 1);
  makeRecording(source, 1);
  makeRecording(deleted, 1);
  writeTrack(target, "mic.mergetmp.m4a", 2);
  MergeJournal journal;
  journal.sourceID = source;
  journal.newMicDuration = 2;
  journal.dropSpeaker = true;
  ASSERT_TRUE(writeMergeJournal(journal, target).hasValue());
  // One file that cannot be removed is enough to keep the source's folder in place, while the
  // target can be written as usual.
  ImmutableFile sourceFile(recordingFileURL(source, "speakers.json"));
  if (!sourceFile.active()) GTEST_SKIP() << sourceFile.reason();
  ImmutableFile deletedFile(recordingFileURL(deleted, "speakers.json"));
  // An assertion and not a skip: the lock above has just shown that the system allows them.
  ASSERT_TRUE(deletedFile.active()) << deletedFile.reason();

  store->journals().applyMergeCommit(target);
  // A message of its own, since here the removal of the source is what failed. The journal stays,
  // because it is what brings the next launch back to that removal.
  EXPECT_EQ(store->lastError(), std::optional<std::string>(kMergeSourceKept));
  EXPECT_TRUE(has(target, "merge.commit.json"));
  EXPECT_TRUE(stdfs::exists(recordingFolderURL(source)));
  EXPECT_TRUE(store->index().recording(source));

  store->setLastError(std::nullopt);
  // A plain deletion that fails keeps the row as well, so the recording stays visible and can be
  // deleted again.
  const auto [count, kept] = store->deletion().deleteRecordings({deleted});
  EXPECT_EQ(count, 0);
  EXPECT_EQ(kept, std::vector<std::string>{deleted});
  EXPECT_TRUE(startsWith(store->lastError(), "録音ファイルの削除に失敗しました: ")) << store->lastError().value_or("");
  EXPECT_TRUE(store->index().recording(deleted));

  sourceFile.release();
  store->setLastError(std::nullopt);
  // The staged track is already in place from the first run, so what is left to do is to remove
  // the source and the journal.
  store->journals().applyMergeCommit(target);
  EXPECT_FALSE(store->lastError());
  EXPECT_FALSE(has(target, "merge.commit.json"));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(source)));
  EXPECT_FALSE(store->index().recording(source));
}

// Audio goes only after the mark is on disk; a file that cannot be removed leaves the mark
// and the others go all the same.
TEST_F(JournalTest, AudioDeletionStopsWithoutItsMarkAndGoesOnPastAFileItCannotRemove) {
  const std::string unmarked = folderID(1), stuck = folderID(2);
  makeRecording(unmarked, 1);
  makeRecording(stuck, 1);
  // Two different failures: `unmarked` cannot record that its audio is deleted, while `stuck` can
  // but has a track that will not go.
  ImmutableFile meta(recordingFileURL(unmarked, "meta.json"));
  if (!meta.active()) GTEST_SKIP() << meta.reason();
  ImmutableFile mic(recordingFileURL(stuck, "mic.m4a"));
  ASSERT_TRUE(mic.active()) << mic.reason();

  store->setLastError(std::nullopt);
  // Without the mark nothing may be removed, or the record would still promise audio that is gone.
  EXPECT_EQ(store->deletion().deleteAudio({unmarked}), (std::pair<int, std::vector<std::string>>{0, {unmarked}}));
  EXPECT_EQ(store->lastError(), std::optional<std::string>(kMarkNotConfirmed));
  for (const char* name : {"mic.m4a", "speaker.m4a", "mic.peaks.json"}) EXPECT_TRUE(has(unmarked, name)) << name;
  EXPECT_FALSE(readRecordingMeta(unmarked)->audioDeletedAt);

  store->setLastError(std::nullopt);
  // Counted as skipped although the speaker track and the peaks have gone. The mark stays, so a
  // later deletion can take the remaining track.
  EXPECT_EQ(store->deletion().deleteAudio({stuck}), (std::pair<int, std::vector<std::string>>{0, {stuck}}));
  EXPECT_TRUE(startsWith(store->lastError(), "音声の削除に失敗しました: ")) << store->lastError().value_or("");
  EXPECT_TRUE(has(stuck, "mic.m4a"));
  for (const char* name : {"speaker.m4a", "mic.peaks.json", "speaker.peaks.json"}) EXPECT_FALSE(has(stuck, name)) << name;
  EXPECT_TRUE(readRecordingMeta(stuck)->audioDeletedAt);
}

// Adds the means to run the recovery in either form and to compare the whole library before and
// after a second launch.
class RecoveryTest : public JournalTest {
 protected:
  struct Snapshot {
    std::vector<RecordingValues> rows;
    std::map<std::string, std::string> files;
    bool operator==(const Snapshot&) const = default;
  };

  Snapshot snapshot() {
    Snapshot s;
    for (const auto& row : store->index().fetchRecordings()) s.rows.push_back(row->values());
    // Sorted by id, so that two snapshots compare equal whatever order the fetch gave. Files are
    // keyed by their path below the recordings folder and compared by content.
    std::sort(s.rows.begin(), s.rows.end(), [](auto& a, auto& b) { return a.id < b.id; });
    for (const auto& entry : stdfs::recursive_directory_iterator(recordingsDirectory())) {
      if (entry.is_regular_file()) s.files[entry.path().lexically_relative(recordingsDirectory()).string()] = readText(entry.path());
    }
    return s;
  }

  // The launch's recovery, at once or with the folders read in the background.
  void recover(bool inBackground) {
    // The direct form has finished when it returns. The background form must still be recovering
    // at that point and completes while waitUntil lets the main thread's events run.
    if (!inBackground) return store->repair().recoverOnLaunch();
    store->repair().recoverOnLaunchInBackground();
    // The repair runs once the folders have been read.
    EXPECT_TRUE(store->repair().isRecovering());
    EXPECT_FALSE(store->repair().recovered().isComplete());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return store->repair().recovered().isComplete(); }));
    EXPECT_FALSE(store->repair().isRecovering());
  }

  void repairEveryKindOnce(bool inBackground);
};

TEST_F(RecoveryTest, ALibraryOfEveryKindIsRepairedOnceAndThenStaysAsItIs) { repairEveryKindOnce(false); }

TEST_F(RecoveryTest, TheRecoveryWithItsReadsInTheBackgroundRepairsTheSame) { repairEveryKindOnce(true); }

// Makes one folder for each kind of damage, recovers, checks each result, then opens the store
// anew and recovers again. The second run must change neither a row nor a byte, since a recovery
// comes with every launch and has to leave a repaired library alone.
void RecoveryTest::repairEveryKindOnce(bool inBackground) {
  const std::string plain1 = folderID(1), plain2 = folderID(2), plain3 = folderID(3), trimmed = folderID(4),
                    target = folderID(5), source = folderID(6), orphans = folderID(7), corrupt = folderID(8),
                    rowOnly = folderID(9);
  // Three folders without rows, one with each of the sidecars that decide the status.
  for (const std::string& id : {plain1, plain2, plain3}) {
    writeMeta(id, [](RecordingMeta& m) { m.status = "recording"; });
    writeTrack(id, "mic.m4a", 1.5);
  }
  // A readable transcript makes the status "transcribed", and its partial flag becomes the
  // record's outcome "partial". The summary of plain3 outranks that and gives "summarized".
  writeText(recordingFileURL(plain2, "transcript.json"),
            R"({"version":1,"locale":"ja-JP","segments":[],"partial":true,"startedAtSeconds":0})");
  writeText(recordingFileURL(plain3, "summary.json"), R"({"markdown":"要約"})");
  // plain1 gets a record that was finished properly but has a mute span without an end. It shows
  // that the span is closed even where no other recovery is called for.
  writeMeta(plain1, [](RecordingMeta& m) {
    m.status = "recorded";
    m.muteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::mic, MuteKind::manual, 0.5, std::nullopt}};
  });

  makeRecording(trimmed, 2);
  stageTrim(trimmed, 1, true);

  makeRecording(target, 1);
  makeRecording(source, 1);
  writeTrack(target, "mic.mergetmp.m4a", 2);
  writeTrack(target, "speaker.mergetmp.m4a", 2);
  MergeJournal merge;
  merge.sourceID = source;
  merge.newMicDuration = 2;
  merge.newSpeakerDuration = 2;
  ASSERT_TRUE(writeMergeJournal(merge, target).hasValue());

  // Staged files without a journal belong to an edit that was never committed, so they are to be
  // removed and the live tracks kept.
  makeRecording(orphans, 1);
  for (const char* name : {"mic.trimtmp.m4a", "speaker.mergetmp.m4a", "mic.transcodetmp.m4a"}) {
    writeText(recordingFileURL(orphans, name), "x");
  }

  // A record that cannot be parsed, beside a speaker track and no microphone track.
  writeText(recordingFileURL(corrupt, "meta.json"), "{not json");
  writeTrack(corrupt, "speaker.m4a", 1);

  // A row without a folder, put in through the context so that no file is made for it.
  container->mainContext().insert(std::make_shared<Recording>(rowOnly, "gone", now, 1, RecordingStatus::recorded, rowOnly));
  store->edits().saveIndex();

  recover(inBackground);

  const auto status = [&](const std::string& id) { return store->index().statusOfRecording(id); };
  EXPECT_EQ(status(plain1), RecordingStatus::recorded);
  EXPECT_EQ(status(plain2), RecordingStatus::transcribed);
  EXPECT_EQ(status(plain3), RecordingStatus::summarized);
  EXPECT_NEAR(store->index().recording(plain1)->duration(), 1.5, 0.01);
  EXPECT_EQ(store->index().recording(plain1)->title(), "定例 " + plain1);
  // plain2 still said "recording", so it is marked as recovered; plain1 already said "recorded"
  // and gets no such mark.
  EXPECT_EQ(readRecordingMeta(plain2)->recoveryState, "recovered");
  EXPECT_EQ(readRecordingMeta(plain2)->transcriptionOutcome, "partial");
  EXPECT_FALSE(readRecordingMeta(plain1)->recoveryState);
  ASSERT_TRUE(readRecordingMeta(plain1)->muteSpans);
  // The open span began at 0.5 and is closed at the track's length, 1.5.
  EXPECT_NEAR(*readRecordingMeta(plain1)->muteSpans->front().end, 1.5, 0.01);

  EXPECT_FALSE(has(trimmed, "trim.commit.json"));
  EXPECT_FALSE(has(trimmed, "speaker.m4a"));
  EXPECT_NEAR(store->index().recording(trimmed)->duration(), 1, 0.01);

  EXPECT_FALSE(has(target, "merge.commit.json"));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(source)));
  EXPECT_FALSE(status(source));

  for (const char* name : {"mic.trimtmp.m4a", "speaker.mergetmp.m4a", "mic.transcodetmp.m4a"}) {
    EXPECT_FALSE(has(orphans, name)) << name;
  }
  EXPECT_EQ(status(orphans), RecordingStatus::recorded);

  // The corrupt record is rebuilt for repair; the good system-audio track stays.
  EXPECT_TRUE(has(corrupt, "speaker.m4a"));
  EXPECT_EQ(status(corrupt), RecordingStatus::needsRepair);
  EXPECT_EQ(readRecordingMeta(corrupt)->recoveryState, "unreadable");
  EXPECT_EQ(readText(recordingFileURL(corrupt, "meta.json.unreadable")), "{not json") << "the record it could not read is kept";

  EXPECT_FALSE(status(rowOnly));
  EXPECT_FALSE(store->lastError());

  const Snapshot first = snapshot();
  // A new store over the same folders, as at the next launch.
  openStore();
  recover(inBackground);
  EXPECT_EQ(snapshot(), first);
}

// A track's probe allocates and frees tens of kilobytes. With the allocator keeping what is
// freed, as the application has it, the reads of a large library leave its heaps about as
// high as what they keep of each folder, not a probe's worth higher for every folder.
TEST_F(RecoveryTest, ReadingALargeLibraryRaisesTheHeapsByWhatItKeepsOfEachFolder) {
  constexpr int kFolders = 1500;
  // One track is encoded and then hard-linked into 1500 folders, which is far quicker than
  // encoding it for each. Removing the first folder afterwards leaves the data reachable through
  // the links.
  writeTrack("track", recording_files::kMic, 1.0);
  const auto track = recordingFileURL("track", recording_files::kMic);
  for (int n = 0; n < kFolders; ++n) {
    const std::string id = folderID(n);
    writeMeta(id, [](RecordingMeta& meta) { meta.status = "summarized"; });
    stdfs::create_hard_link(track, recordingFileURL(id, recording_files::kMic));
    container->mainContext().insert(std::make_shared<Recording>(id, "定例 " + id, platform::Date::fromUnixSeconds(1748768400),
                                                                1.0, RecordingStatus::summarized, id));
  }
  stdfs::remove_all(recordingFolderURL("track"));
  store->edits().saveIndex();
  // Read before the child narrows its own set, so that the child picks two processors it is really
  // allowed to use.
  cpu_set_t usable;
  ASSERT_EQ(::sched_getaffinity(0, sizeof usable, &usable), 0);
  // In a process of its own, whose pool's threads read the folders as the application's do.
  // On two cores the allocator makes at most sixteen heaps, fewer than the application has
  // threads, so that its reads share a heap with other threads; here they share the main
  // thread's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This style starts the test program again and runs this test from its beginning up to here, so
  // the child has a fresh heap and builds the library for itself. It exits with 2 if the recovery
  // does not end in time, 1 if rows are missing or the heap grew too much, and 0 otherwise. The
  // limit of 12 kB a folder comes to 18,432,000 bytes for 1500 folders; a probe's tens of
  // kilobytes kept for each would exceed it.
  EXPECT_EXIT(
      {
        cpu_set_t twoCores;
        CPU_ZERO(&twoCores);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
          // Takes the first two processors the process may use, whatever their numbers are.
          if (CPU_ISSET(cpu, &usable)) {
            CPU_SET(cpu, &twoCores);
            ++taken;
          }
        }
        ::sched_setaffinity(0, sizeof twoCores, &twoCores);
        ::mallopt(M_ARENA_MAX, 1);
        platform::keepFreedMemoryForReuse();
        const std::size_t before = ::mallinfo2().arena;
        store->repair().recoverOnLaunchInBackground();
        if (!platform::testing::waitUntil([&] { return store->repair().recovered().isComplete(); })) std::exit(2);
        const double perFolder = double(::mallinfo2().arena - before) / kFolders;
        std::fprintf(stderr, "heaps rose by %.1f kB a folder\n", perFolder / 1024);
        std::exit(store->index().fetchRecordings().size() == std::size_t(kFolders) && perFolder < 12 * 1024 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RecoveryTest, AFolderDeletedWhileTheFoldersAreReadGetsNoRow) {
  const std::string kept = folderID(1), deleted = folderID(2);
  for (const std::string& id : {kept, deleted}) {
    writeMeta(id);
    writeTrack(id, "mic.m4a", 1);
  }
  store->repair().recoverOnLaunchInBackground();
  // The listing is done, then the journals' turn on the main thread, then the reads; the
  // repair has not run yet.
  platform::ThreadPool::shared().waitIdle();
  // Runs the step that the listing posted to the main thread; the reads start from there, which is
  // why the pool has to be waited for a second time.
  QCoreApplication::sendPostedEvents();
  platform::ThreadPool::shared().waitIdle();
  ASSERT_TRUE(store->repair().isRecovering());
  // The folder goes after it was read and before its row is made. What was read must not bring
  // back the row, nor the folder.
  stdfs::remove_all(recordingFolderURL(deleted));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return store->repair().recovered().isComplete(); }));
  ASSERT_EQ(store->index().recordings().size(), 1u);
  EXPECT_EQ(store->index().recordings().front()->id(), kept);
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(deleted)));
}

// The repair's file work is done beside the main thread: once the worker is through, the
// folder is repaired while the library has not changed; the main thread then puts the
// repair's rows and caches in place at once.
TEST_F(RecoveryTest, TheRepairWritesTheFoldersOnTheWorkerAndTheMainThreadOnlyPutsItsResultInPlace) {
  const std::string interrupted = folderID(1);
  writeMeta(interrupted, [](RecordingMeta& m) { m.status = "recording"; });
  writeTrack(interrupted, "mic.m4a", 1);
  store->repair().recoverOnLaunchInBackground();
  // The listing, the journals' turn on the main thread, then the reads and the repair.
  platform::ThreadPool::shared().waitIdle();
  QCoreApplication::sendPostedEvents();
  platform::ThreadPool::shared().waitIdle();
  // The record on disk already tells of the recovery, while the index has neither a row nor search
  // fields: the main thread has not had its turn yet.
  EXPECT_EQ(readRecordingMeta(interrupted)->recoveryState, "recovered");
  EXPECT_TRUE(store->repair().isRecovering());
  EXPECT_FALSE(store->index().recording(interrupted));
  EXPECT_TRUE(store->index().searchFields().empty());
  ASSERT_TRUE(platform::testing::waitUntil([&] { return store->repair().recovered().isComplete(); }));
  ASSERT_EQ(store->index().recordings().size(), 1u);
  EXPECT_EQ(store->index().recordings().front()->id(), interrupted);
  EXPECT_EQ(store->index().searchFields().count(interrupted), 1u);
}

// The repair publishes its result at once: when any of the library's signals goes out, every
// row and every row's search fields and counterparty are there, and each signal goes out once
// however many folders there are.
TEST_F(RecoveryTest, TheRepairTellsItsListenersOnceWithTheWholeLibraryInPlace) {
  const std::vector<std::string> ids{folderID(1), folderID(2), folderID(3)};
  for (const std::string& id : ids) {
    writeMeta(id, [&](RecordingMeta& m) { m.counterparty = CounterpartyMeta{"ＡＢＣ商事", "user", std::nullopt, now}; });
    writeTrack(id, "mic.m4a", 1);
  }
  // How much of the library was in place at the moment a signal went out.
  struct Seen {
    std::size_t rows, searchFields, counterparties;
    bool operator==(const Seen&) const = default;
  };
  std::map<std::string, std::vector<Seen>> seen;
  // The listener reads the index while the signal is being delivered, so a signal sent too early
  // would be caught with smaller counts. The name is copied, since it outlives this call inside
  // the connection.
  const auto watch = [&](const char* name, void (RecordingIndex::*signal)()) {
    QObject::connect(&store->index(), signal, [&, name] {
      const RecordingIndex& index = store->index();
      seen[name].push_back({index.recordings().size(), index.searchFields().size(), index.counterparties().size()});
    });
  };
  for (const bool inBackground : {false, true}) {
    SCOPED_TRACE(inBackground);
    seen.clear();
    // The store is opened before watching, because the connections are made on that store's index.
    openStore();
    watch("recordings", &RecordingIndex::recordingsChanged);
    watch("searchFields", &RecordingIndex::searchFieldsChanged);
    watch("counterparties", &RecordingIndex::counterpartiesChanged);
    recover(inBackground);
    // A single entry, so a second signal fails the test, and so does one sent before all three
    // rows, search fields and counterparties are there.
    const std::vector<Seen> once{{3, 3, 3}};
    EXPECT_EQ(seen["recordings"], once);
    EXPECT_EQ(seen["searchFields"], once);
    EXPECT_EQ(seen["counterparties"], once);
  }
}

// The launch hands the whole folder work to the worker: when it returns, no folder has been
// listed or changed yet; the unfinished trim is committed once the listing is in.
TEST_F(RecoveryTest, TheBackgroundRecoveryChangesNoFolderBeforeTheLaunchReturns) {
  const std::string trimmed = folderID(1);
  makeRecording(trimmed, 2);
  stageTrim(trimmed, 1, true);
  store->repair().recoverOnLaunchInBackground();
  // Staged trim and speaker track are both untouched when the call returns, although the journal
  // is ready to be applied.
  EXPECT_TRUE(has(trimmed, "trim.commit.json"));
  EXPECT_TRUE(has(trimmed, "speaker.m4a"));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return store->repair().recovered().isComplete(); }));
  EXPECT_FALSE(has(trimmed, "trim.commit.json"));
  EXPECT_FALSE(has(trimmed, "speaker.m4a"));
  ASSERT_TRUE(store->index().recording(trimmed));
  EXPECT_NEAR(store->index().recording(trimmed)->duration(), 1, 0.01);
}

// A recording that begins while the repair is under way is not the repair's: its row stays.
TEST_F(RecoveryTest, ARowAddedWhileTheBackgroundRecoveryRunsIsKept) {
  const std::string kept = folderID(1), added = folderID(2);
  writeMeta(kept);
  writeTrack(kept, "mic.m4a", 1);
  store->repair().recoverOnLaunchInBackground();
  // This recording has a row but was not there when the recovery began. Without that distinction
  // it could be taken for a row whose folder is gone, like rowOnly above.
  store->edits().insertRecording(added, "新しい録音", now, 0);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return store->repair().recovered().isComplete(); }));
  EXPECT_TRUE(store->index().recording(kept));
  EXPECT_TRUE(store->index().recording(added));
}

TEST_F(RecoveryTest, FoldersThatAreNotRecordingsGetNoRow) {
  const std::string kept = folderID(1);
  writeMeta(kept);
  writeTrack(kept, "mic.m4a", 1);
  // The second name has a time of four digits where a recording's has six. Both folders hold a
  // valid record and a track, so nothing but the name can keep them out.
  for (const std::string& name : {std::string("notes"), std::string("20250601-0900-AB12")}) {
    stdfs::create_directories(recordingFolderURL(name));
    RecordingMeta meta;
    meta.id = name;
    meta.title = "t";
    meta.status = "recorded";
    writeText(recordingFileURL(name, "meta.json"), *encodeRecordingMeta(meta));
    writeTrack(name, "mic.m4a", 1);
  }
  store->repair().recoverOnLaunch();
  ASSERT_EQ(store->index().recordings().size(), 1u);
  EXPECT_EQ(store->index().recordings().front()->id(), kept);
  // They are left as they are.
  EXPECT_TRUE(has("notes", "mic.m4a"));
  EXPECT_TRUE(has("20250601-0900-AB12", "meta.json"));
}

TEST_F(RecoveryTest, EmptyMicrophoneFilesDropTheRowAndOnlyAnEmptyFolderGoes) {
  const std::string kept = folderID(1), removed = folderID(2), unreadable = folderID(3);
  writeMeta(kept);
  // `kept` has a valid record beside its empty track, so it loses its row but not its folder.
  // `removed` has an empty track and a broken record, nothing worth keeping, and goes altogether.
  // `unreadable` has bytes that may still be someone's audio, so it stays and is marked for
  // repair.
  writeText(recordingFileURL(kept, "mic.m4a"), "");
  writeText(recordingFileURL(removed, "mic.m4a"), "");
  writeText(recordingFileURL(removed, "meta.json"), "{");
  writeText(recordingFileURL(unreadable, "mic.m4a"), std::string(2048, 'x'));
  store->edits().insertRecording(kept, "k", now, 1);
  store->repair().recoverOnLaunch();
  EXPECT_TRUE(stdfs::exists(recordingFolderURL(kept)));
  EXPECT_FALSE(store->index().recording(kept));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(removed)));
  ASSERT_TRUE(store->index().recording(unreadable));
  EXPECT_EQ(store->index().recording(unreadable)->title(), "録音 " + unreadable);
  EXPECT_EQ(store->index().recording(unreadable)->statusRaw(), "needsRepair");
  EXPECT_EQ(readRecordingMeta(unreadable)->recoveryState, "unreadable");
}

// A microphone file whose header tells no length (the media header's duration is zero):
// its frames decode, but the container reports no duration until it is rewritten.
void zeroMediaHeaderDuration(const stdfs::path& file) {
  // Patches the duration in place and keeps the file's length, so no other offset in the container
  // moves. The file is read whole and closed before it is written again.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const std::size_t box = bytes.find("mdhd");
  ASSERT_NE(box, std::string::npos);
  // `box` points at the four letters of the type, so the version byte follows at box + 4. Version
  // 1 has 64-bit times and durations.
  const bool wide = bytes[box + 4] == 1;
  // The fields start at box + 8. Before the duration lie two times and the time scale: 4 + 4 + 4 =
  // 12 bytes in the narrow form, 8 + 8 + 4 = 20 in the wide one.
  const std::size_t duration = box + 8 + (wide ? 20 : 12);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(duration), wide ? 8 : 4, '\0');
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(RecoveryTest, AMicrophoneFileWithoutALengthIsRewrittenWholeByTheRepairExport) {
  const std::string noRow = folderID(1), withRow = folderID(2);
  for (const std::string& id : {noRow, withRow}) {
    writeMeta(id, [](RecordingMeta& m) {
      m.status = "recording";
      m.muteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::mic, MuteKind::manual, 1, std::nullopt}};
    });
    writeTrack(id, "mic.m4a", 3);
    zeroMediaHeaderDuration(recordingFileURL(id, "mic.m4a"));
    // Makes sure the set-up does what the test needs: the container tells no length, while the
    // probe still finds 3 seconds.
    ASSERT_FALSE(platform::media::MediaProbe::containerDuration(recordingFileURL(id, "mic.m4a")));
    ASSERT_TRUE(probeAudioDuration(recordingFileURL(id, "mic.m4a")).matches(3, 0.001));
  }
  store->edits().insertRecording(withRow, "進行中", now, 3);
  store->edits().setStatus(withRow, RecordingStatus::recording);

  store->repair().recoverOnLaunch();
  for (const std::string& id : {noRow, withRow}) {
    const auto length = platform::media::MediaProbe::containerDuration(recordingFileURL(id, "mic.m4a"));
    ASSERT_TRUE(length) << id;
    EXPECT_NEAR(*length, 3, 0.001) << id;
    // 3 seconds at 8000 samples a second: the rewritten file must hold 24,000 samples, so nothing
    // was cut at either end.
    EXPECT_EQ(platform::media::MediaProbe::decodedLength(recordingFileURL(id, "mic.m4a")), 3 * 8000) << id;
    EXPECT_FALSE(has(id, "mic.remuxtmp.m4a")) << id;
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta && meta->muteSpans) << id;
    // The span left open at 1 second is closed at the length of the track, 3.
    EXPECT_NEAR(meta->muteSpans->front().end.value_or(0), 3, 0.001) << id;
    // A record still "recording" is one whose stop never wrote it: rebuilt, row or not.
    EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::recorded) << id;
    EXPECT_EQ(meta->recoveryState, "recovered") << id;
    EXPECT_NEAR(store->index().recording(id)->duration(), 3, 0.001) << id;
  }
  // The title the row had before the recovery is kept through the rebuild.
  EXPECT_EQ(store->index().recording(withRow)->title(), "進行中");
}

// The re-export can take as long as its limit: the launch's main thread never waits for it.
TEST_F(RecoveryTest, TheBackgroundRecoveryRewritesAMicrophoneFileWithoutALengthOnAWorker) {
  const std::string id = folderID(1);
  writeMeta(id, [](RecordingMeta& m) { m.status = "recording"; });
  writeTrack(id, "mic.m4a", 3);
  zeroMediaHeaderDuration(recordingFileURL(id, "mic.m4a"));
  ASSERT_FALSE(platform::media::MediaProbe::containerDuration(recordingFileURL(id, "mic.m4a")));

  store->repair().recoverOnLaunchInBackground();
  // Right after the call the file still has no length, so the rewriting was not done on this
  // thread.
  EXPECT_FALSE(platform::media::MediaProbe::containerDuration(recordingFileURL(id, "mic.m4a")));
  // The listing, the journals' turn on the main thread, then the reads: the file is rewritten
  // there, before the main thread's repair has run.
  platform::ThreadPool::shared().waitIdle();
  QCoreApplication::sendPostedEvents();
  platform::ThreadPool::shared().waitIdle();
  // The main thread has not put the result in place yet, so the length found below was written by
  // the pool.
  ASSERT_TRUE(store->repair().isRecovering());
  const auto length = platform::media::MediaProbe::containerDuration(recordingFileURL(id, "mic.m4a"));
  ASSERT_TRUE(length);
  EXPECT_NEAR(*length, 3, 0.001);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return store->repair().recovered().isComplete(); }));
  EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::recorded);
  EXPECT_FALSE(has(id, "mic.remuxtmp.m4a"));
}

TEST_F(RecoveryTest, AKilledApplicationIsCompletedByTheNextRecovery) {
  // The child is killed at growing moments of its recovery; whatever it left, the next
  // recovery reaches the finished trim and merge.
  for (int delayMicros : {0, 2000, 8000, 20000}) {
    stdfs::remove_all(recordingsDirectory());
    ensureStorageDirectories();
    openStore();
    const std::string trimmed = folderID(1), target = folderID(2), source = folderID(3);
    makeRecording(trimmed, 2);
    stageTrim(trimmed, 1, false);
    makeRecording(target, 1);
    makeRecording(source, 1);
    writeTrack(target, "mic.mergetmp.m4a", 2);
    MergeJournal merge;
    merge.sourceID = source;
    merge.newMicDuration = 2;
    merge.dropSpeaker = true;
    ASSERT_TRUE(writeMergeJournal(merge, target).hasValue());
    // Closed before the fork, because an open SQLite connection must not be carried into a child
    // process. The child makes its own container.
    store.reset();
    container.reset();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto made = makeIndexModelContainer(appBaseDirectory() / recording_files::kIndexStore);
      // _exit leaves at once, without the parent's exit handlers or the rest of the test run
      // happening a second time in the child.
      if (!made) _exit(2);
      RecordingHolds childHolds;
      LibraryStore childStore((*made)->mainContext(), childHolds, clock);
      childStore.repair().recoverOnLaunch();
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
    ::kill(child, SIGKILL);
    // The exit status is not looked at, since the child may have finished before the signal.
    // Waiting matters all the same: once it is gone, nothing else has the store open or writes
    // into the folders.
    int status = 0;
    ::waitpid(child, &status, 0);

    openStore();
    store->repair().recoverOnLaunch();
    EXPECT_FALSE(has(trimmed, "trim.commit.json")) << delayMicros;
    EXPECT_NEAR(store->index().recording(trimmed)->duration(), 1, 0.01) << delayMicros;
    // The live track must be the trimmed one of 1 second and, for the merge, the joined one of 2
    // seconds. A removed journal beside an old track would mean that the edit was lost.
    EXPECT_TRUE(probeAudioDuration(recordingFileURL(trimmed, "mic.m4a")).matches(1, 0.05)) << delayMicros;
    EXPECT_FALSE(has(target, "merge.commit.json")) << delayMicros;
    EXPECT_TRUE(probeAudioDuration(recordingFileURL(target, "mic.m4a")).matches(2, 0.05)) << delayMicros;
    EXPECT_FALSE(stdfs::exists(recordingFolderURL(source))) << delayMicros;
    EXPECT_FALSE(store->index().recording(source)) << delayMicros;
  }
}


// The stop's final record cannot be written (a full disk): the row says no more than the
// record on disk, and the next launch rebuilds the recording from its tracks, row or not.
TEST_F(RecoveryTest, AStopWhoseRecordTheDiskRefusedIsRepairedAtTheNextLaunchWithItsRowOrWithout) {
  const std::string withRow = folderID(1), noRow = folderID(2);
  for (const std::string& id : {withRow, noRow}) {
    // The state of a recording under way: the record says "recording" and 0 seconds, and the
    // length is known from the track alone.
    writeMeta(id, [](RecordingMeta& m) {
      m.status = "recording";
      m.duration = 0;
    });
    writeTrack(id, "mic.m4a", 2.5);
  }
  {
    // The lock is confined to this block, so that the next launch below can write the record.
    ImmutableFile locked(recordingFileURL(withRow, "meta.json"));
    if (!locked.active()) GTEST_SKIP() << locked.reason();
    RecordingMeta final = *readRecordingMeta(withRow);
    final.title = "週次定例";
    final.duration = 2.5;
    final.stopReason = "diskLow";
    final.recoveryState = "recovered";
    // The write fails and is reported, yet the row is made, as "needsRepair" and not as finished.
    // It holds the title that the disk refused.
    EXPECT_FALSE(store->edits().insertRecording(final).hasValue());
    EXPECT_EQ(store->index().statusOfRecording(withRow), RecordingStatus::needsRepair);
    EXPECT_EQ(readRecordingMeta(withRow)->status, "recording");
  }

  openStore();
  recover(true);
  for (const std::string& id : {withRow, noRow}) {
    SCOPED_TRACE(id);
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::recorded);
    EXPECT_EQ(meta->status, "recorded");
    EXPECT_EQ(meta->recoveryState, "recovered");
    // Measured from the track, since the record on disk still said 0.
    EXPECT_NEAR(meta->duration, 2.5, 0.01);
    EXPECT_NEAR(store->index().recording(id)->duration(), 2.5, 0.01);
  }
  EXPECT_EQ(store->index().recording(withRow)->title(), "週次定例");
  // The title came back from the row; the record on disk had not received it. The recovery writes
  // it there.
  EXPECT_EQ(readRecordingMeta(withRow)->title, "週次定例");

  const Snapshot first = snapshot();
  openStore();
  recover(false);
  EXPECT_EQ(snapshot(), first);
}

// An import's record is written after its whole conversion: a folder with the import's journal
// and no record holds a half-made track, gets no row (not even the one a refused record left)
// and is handed on, once, to be converted again; beside a record the journal is a leftover and goes.
TEST_F(RecoveryTest, AnImportCutBeforeItsRecordGetsNoRowAndIsHandedOnToBeConvertedAgain) {
  // Both forms of the recovery get the same three folders, each with a track and an import
  // journal. They differ in the record and the row.
  for (const bool inBackground : {false, true}) {
    SCOPED_TRACE(inBackground ? "in the background" : "at once");
    stdfs::remove_all(recordingsDirectory());
    ensureStorageDirectories();
    openStore();
    const std::string cut = folderID(1), refused = folderID(2), done = folderID(3);
    const ImportJournal journal{"/home/user/会議.m4a", now};
    for (const std::string& id : {cut, refused, done}) {
      stdfs::create_directories(recordingFolderURL(id));
      writeTrack(id, "mic.m4a", 1.5);
      ASSERT_TRUE(writeImportJournal(journal, id).hasValue());
    }
    // A row whose record the disk refused.
    store->edits().insertRecording(refused, "会議", now, 1.5);
    // Leaves a row, a track and the journal but no record. The row on its own must not make this a
    // finished import.
    stdfs::remove(recordingFileURL(refused, "meta.json"));
    writeMeta(done, [](RecordingMeta& m) {
      m.status = "recorded";
      m.duration = 1.5;
      m.transcriptionOutcome = "importPending";
    });
    store->edits().insertRecording(done, "会議", now, 1.5);
    store->edits().saveIndex();

    openStore();
    recover(inBackground);
    std::vector<std::string> handedOn = store->repair().takeCutImports();
    // Sorted because the order in which the imports are handed on is not what is being tested.
    std::sort(handedOn.begin(), handedOn.end());
    EXPECT_EQ(handedOn, (std::vector<std::string>{cut, refused}));
    // Taking them empties the list, so no import is converted twice in one launch.
    EXPECT_TRUE(store->repair().takeCutImports().empty());
    for (const std::string& id : {cut, refused}) {
      SCOPED_TRACE(id);
      EXPECT_FALSE(store->index().recording(id));
      EXPECT_FALSE(has(id, "meta.json"));
      // The journal names the file to convert from, so it has to stay until the conversion has
      // been done again.
      EXPECT_EQ(readImportJournal(id), journal);
      EXPECT_TRUE(has(id, "mic.m4a"));
    }
    ASSERT_TRUE(store->index().recording(done));
    EXPECT_FALSE(has(done, "import.commit.json"));
    EXPECT_EQ(readRecordingMeta(done)->transcriptionOutcome, std::optional<std::string>("importPending"));
  }
}

// The breadcrumb of a run killed in its stop names the recording and the stop's reason.
TEST_F(RecoveryTest, ARecordingWhoseStopWasCutOffKeepsTheReasonTheBreadcrumbCarried) {
  const std::string stopped = folderID(1), other = folderID(2), decided = folderID(3);
  for (const std::string& id : {stopped, other, decided}) {
    writeMeta(id, [&](RecordingMeta& m) {
      m.status = "recording";
      // This one already has a reason in its record, which the breadcrumb must not replace.
      if (id == decided) m.stopReason = "manual";
    });
    writeTrack(id, "mic.m4a", 1);
  }
  // Two launches, each with a breadcrumb for one recording. The first one also meets the other two
  // folders, and `other` must not inherit a reason meant for `stopped`.
  for (const std::string& id : {stopped, decided}) {
    SCOPED_TRACE(id);
    openStore();
    store->repair().recoverOnLaunch(InterruptedStop{id, "diskLow"});
  }
  EXPECT_EQ(readRecordingMeta(stopped)->stopReason, "diskLow");
  EXPECT_EQ(readRecordingMeta(other)->stopReason, std::nullopt);
  EXPECT_EQ(readRecordingMeta(decided)->stopReason, "manual") << "a reason on disk is the stop's own";
}

// What the atomic writes of a process that died left: `.NAME.tmp-XXXXXX` beside the file.
TEST_F(RecoveryTest, TheLaunchRemovesTheTemporariesOfDeadWritesAndKeepsOnesAWriteHolds) {
  const std::string id = folderID(1);
  makeRecording(id, 1);
  const stdfs::path base = appBaseDirectory();
  // A leading dot, the name of the file, ".tmp-" and six characters. They lie both in a
  // recording's folder and in the data folder itself.
  const std::vector<stdfs::path> stale{recordingFileURL(id, ".meta.json.tmp-Ab3dE9"),
                                       base / ".recording-breadcrumb.json.tmp-x0Y1z2",
                                       base / ".live-recording-reports.json.tmp-QQQQQQ"};
  // The first two fit the pattern but are locked below. The third has no leading dot and the
  // fourth nothing after ".tmp-", so neither counts as a temporary of an atomic write.
  const std::vector<stdfs::path> others{recordingFileURL(id, ".summary.json.tmp-Held01"), base / ".settings.tmp-Held02",
                                        recordingFileURL(id, "notes.tmp-abcdef"), base / ".meta.json.tmp-"};
  for (const auto& file : stale) writeText(file, "{");
  for (const auto& file : others) writeText(file, "{");
  // A write under way holds its temporary file locked until the rename.
  std::vector<int> held;
  for (const auto& file : {others[0], others[1]}) {
    // The lock belongs to this opening of the file, so it also keeps out another opening in the
    // same process, and the recovery finds the file in use. Closing the descriptor at the end
    // gives it up.
    held.push_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
  }

  recover(true);
  for (const auto& file : stale) EXPECT_FALSE(stdfs::exists(file)) << file;
  for (const auto& file : others) EXPECT_TRUE(stdfs::exists(file)) << file;
  EXPECT_TRUE(store->index().recording(id));
  for (int fd : held) ::close(fd);
}

// Links in the library lead out of the data folder: the recovery, the reads, the peaks and
// the audio deletion neither follow nor change what they name.
TEST_F(RecoveryTest, NothingIsReadWrittenOrDeletedThroughALink) {
  platform::testing::TemporaryDirectory elsewhere;
  platform::testing::UntouchedFolder watched(elsewhere.path() / "outside");
  const stdfs::path outside = watched.root() / "recording";
  {
    const std::string made = folderID(9);
    // Built as a normal recording first and then moved out, so what the links name is a complete
    // recording that would be worth reading.
    writeMeta(made, [](RecordingMeta& m) { m.status = "recording"; });
    writeTrack(made, "mic.m4a", 2);
    writeTrack(made, "speaker.m4a", 2);
    writeText(recordingFileURL(made, "summary.json"), R"({"markdown":"外の要約"})");
    stdfs::rename(recordingFolderURL(made), outside);
  }

  const std::string linkedFolder = folderID(1), linkedRecord = folderID(2), linkedSummary = folderID(3),
                    linkedTracks = folderID(4);
  // The link bears the name of a proper recording and has a row, so it can be turned away for
  // nothing but being a link.
  stdfs::create_directory_symlink(outside, recordingFolderURL(linkedFolder));
  container->mainContext().insert(
      std::make_shared<Recording>(linkedFolder, "外", now, 2, RecordingStatus::recorded, linkedFolder));
  store->edits().saveIndex();

  writeTrack(linkedRecord, "mic.m4a", 1);
  // The track is a real file here and the record alone is a link; the next two cases do the same
  // with the summary and with the tracks.
  stdfs::create_symlink(outside / "meta.json", recordingFileURL(linkedRecord, "meta.json"));

  writeMeta(linkedSummary, [](RecordingMeta& m) { m.status = "recording"; });
  writeTrack(linkedSummary, "mic.m4a", 1);
  stdfs::create_symlink(outside / "summary.json", recordingFileURL(linkedSummary, "summary.json"));

  writeMeta(linkedTracks);
  store->edits().insertRecording(linkedTracks, "リンク", now, 2);
  for (const char* track : {"mic.m4a", "speaker.m4a"}) {
    stdfs::create_symlink(outside / track, recordingFileURL(linkedTracks, track));
  }
  // Sealed after the set-up, so that the watch covers what the recovery and the calls below do.
  watched.seal();

  recover(true);
  // A linked folder is no recording.
  EXPECT_FALSE(store->index().recording(linkedFolder));
  EXPECT_TRUE(stdfs::is_symlink(recordingFolderURL(linkedFolder)));
  // A linked record is one that cannot be read: kept aside as it is, and rebuilt.
  ASSERT_TRUE(store->index().recording(linkedRecord));
  // The title made from the id shows that the record outside was not read.
  EXPECT_EQ(store->index().recording(linkedRecord)->title(), "録音 " + linkedRecord);
  // The link itself was renamed, not the file it names, and a regular file has taken its place.
  EXPECT_TRUE(stdfs::is_symlink(recordingFileURL(linkedRecord, "meta.json.unreadable")));
  EXPECT_FALSE(stdfs::is_symlink(recordingFileURL(linkedRecord, "meta.json")));
  // A linked summary is none.
  EXPECT_EQ(store->index().statusOfRecording(linkedSummary), RecordingStatus::recorded);
  store->search().refreshSummaryCache(linkedSummary);
  // Empty, and not the summary text that lies outside.
  EXPECT_EQ(store->search().summaryCache().at(linkedSummary), "");
  // Linked tracks cannot be read; deleting the audio removes the links themselves.
  EXPECT_EQ(store->index().statusOfRecording(linkedTracks), RecordingStatus::needsRepair);
  EXPECT_EQ(readRecordingMeta(linkedTracks)->recoveryState, "unreadable");
  EXPECT_TRUE(store->deletion().deleteAudioFiles(linkedTracks));
  for (const char* track : {"mic.m4a", "speaker.m4a"}) {
    // symlink_status looks at the link itself. A plain exists would follow it to the track
    // outside, which is still there.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(recordingFileURL(linkedTracks, track)))) << track;
  }
  // Here the folder is the link, so deleting the tracks in it would delete real files outside; the
  // call has to refuse.
  EXPECT_FALSE(store->deletion().deleteAudioFiles(linkedFolder));

  // Two separate checks: nothing outside was touched, and its contents are what they were when
  // sealed.
  EXPECT_EQ(watched.touches(), std::vector<std::string>{});
  EXPECT_EQ(watched.contents(), watched.sealedContents());
}

// A recordings folder that is a link leads out of the data folder as a whole: the launch
// lists nothing through it, and no read, write, deletion, new folder or size measure reaches
// what it names.
TEST_F(RecoveryTest, ALinkedRecordingsFolderIsNeitherListedReadNorChanged) {
  platform::testing::TemporaryDirectory elsewhere;
  platform::testing::UntouchedFolder watched(elsewhere.path() / "recordings");
  const std::string id = folderID(1);
  const RecordingMeta meta = writeMeta(id);
  writeTrack(id, "mic.m4a", 2);
  writeText(recordingFileURL(id, "summary.json"), R"({"markdown":"外の要約"})");
  store->edits().insertRecording(id, meta.title, now, 2);
  // The folder is moved out first, because remove below takes an empty directory only. The link
  // then stands under the name of the recordings folder itself.
  stdfs::rename(recordingFolderURL(id), watched.root() / id);
  stdfs::remove(recordingsDirectory());
  stdfs::create_directory_symlink(watched.root(), recordingsDirectory());
  watched.seal();

  recover(true);
  // Looking through the link would show the folder, yet the row goes.
  EXPECT_FALSE(store->index().recording(id));
  EXPECT_FALSE(readRecordingMeta(id));
  // Reported as unreadable and not as missing, since something does lie under that path.
  EXPECT_EQ(probeAudioDuration(recordingFileURL(id, "mic.m4a")).kind, AudioDurationProbe::Kind::unreadable);
  EXPECT_FALSE(writeRecordingMeta(meta));
  EXPECT_FALSE(store->deletion().deleteAudioFiles(id));
  // A new folder would be made in the place the link names, so this has to fail too.
  EXPECT_FALSE(createRecordingFolder(folderID(2)));
  EXPECT_EQ(StorageUsage::measure(), StorageUsage{});

  EXPECT_EQ(watched.touches(), std::vector<std::string>{});
  EXPECT_EQ(watched.contents(), watched.sealedContents());
}

// A record far larger than any real one is read as unreadable and kept as it is.
TEST_F(RecoveryTest, ARecordLargerThanAnyRealOneIsTakenForUnreadableAndKept) {
  const std::string bigRecord = folderID(1), bigSummary = folderID(2);
  // 5 MiB of title in valid JSON: the size is the sole reason to turn it away.
  writeMeta(bigRecord, [](RecordingMeta& m) { m.title = std::string(5 * 1024 * 1024, 'a'); });
  writeTrack(bigRecord, "mic.m4a", 1);
  writeMeta(bigSummary, [](RecordingMeta& m) { m.status = "recording"; });
  writeTrack(bigSummary, "mic.m4a", 1);
  writeText(recordingFileURL(bigSummary, "summary.json"),
            R"({"markdown":")" + std::string(5 * 1024 * 1024, 'b') + R"("})");
  const std::string record = readText(recordingFileURL(bigRecord, "meta.json"));
  const std::string summary = readText(recordingFileURL(bigSummary, "summary.json"));

  recover(true);
  ASSERT_TRUE(store->index().recording(bigRecord));
  EXPECT_EQ(store->index().recording(bigRecord)->title(), "録音 " + bigRecord);
  // Moved aside in full, so the user's data is still there next to the rebuilt record.
  EXPECT_EQ(readText(recordingFileURL(bigRecord, "meta.json.unreadable")), record);
  // A summary too large to read counts as none, so the status is "recorded" and the cache holds an
  // empty text, while the file itself stays as it was.
  EXPECT_EQ(store->index().statusOfRecording(bigSummary), RecordingStatus::recorded);
  store->search().refreshSummaryCache(bigSummary);
  EXPECT_EQ(store->search().summaryCache().at(bigSummary), "");
  EXPECT_EQ(readText(recordingFileURL(bigSummary, "summary.json")), summary);
}

// A re-export the repair blocks on, released by the test.
class HeldRemux {
 public:
  // Copies the track, as a remux that succeeds would.
  LaunchRepair::MicRemux remux() {
    // The function keeps a pointer to this object, so the object must outlive every export that
    // has begun; the tests call allLeft before they end.
    return [this](const stdfs::path& source, const stdfs::path& destination) {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      // Waiting gives up the mutex, so entered() and further exports can get in meanwhile. Once
      // released_ is true it stays so, and later exports pass straight through.
      changed_.wait(lock, [&] { return released_; });
      std::error_code ignored;
      stdfs::copy_file(source, destination, stdfs::copy_options::overwrite_existing, ignored);
      // Counted after the copy, so when allLeft returns true the late files have been written.
      ++left_;
      changed_.notify_all();
      return true;
    };
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits for every export that began to end.
  bool allLeft() {
    std::unique_lock lock(mutex_);
    // False after 10 seconds, so an export that hangs fails the test instead of blocking it. It is
    // true at once if none has begun.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return left_ == entered_; });
  }

 private:
  // Guards the counters and the flag, which the exports' threads and the test both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int left_ = 0;
  bool released_ = false;
};

TEST_F(RecoveryTest, AReExportPastItsLimitIsGivenUpAndItsLateFileRemoved) {
  const std::string id = folderID(1);
  writeMeta(id, [](RecordingMeta& m) { m.status = "recording"; });
  writeTrack(id, "mic.m4a", 3);
  zeroMediaHeaderDuration(recordingFileURL(id, "mic.m4a"));
  const std::string track = readText(recordingFileURL(id, "mic.m4a"));
  HeldRemux held;
  store->repair().setMicRemuxForTesting(held.remux());
  // The export is blocked until release(), so a limit of 50 ms is bound to pass and the recovery
  // has to go on without it.
  store->repair().setRemuxTimeout(std::chrono::milliseconds(50));

  store->repair().recoverOnLaunch();
  EXPECT_EQ(held.entered(), 1);
  // The frames still decode, so the recording is usable even though its file was not rewritten.
  EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::recorded);
  held.release();
  ASSERT_TRUE(held.allLeft());
  // The copy is made after the release, when nobody waits for it any more, so its temporary file
  // has to be cleared away by the late export's own ending.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return !has(id, "mic.remuxtmp.m4a"); }));
  EXPECT_EQ(readText(recordingFileURL(id, "mic.m4a")), track) << "the export that was given up replaces nothing";
  EXPECT_FALSE(has(id, "mic.trimtmp.m4a")) << "a trim's temporary is the trim's alone";
}

TEST_F(RecoveryTest, AStoreThatGoesDuringTheRepairWaitsForItsWorkAndNoMoreOfItRuns) {
  // More folders than the repair reads side by side.
  constexpr int kFolders = 40;
  for (int n = 1; n <= kFolders; ++n) {
    writeMeta(folderID(n), [](RecordingMeta& m) { m.status = "recording"; });
    writeTrack(folderID(n), "mic.m4a", 0.2);
    zeroMediaHeaderDuration(recordingFileURL(folderID(n), "mic.m4a"));
  }
  HeldRemux held;
  store->repair().setMicRemuxForTesting(held.remux());
  store->repair().recoverOnLaunchInBackground();
  // Lets the main thread's events run until an export is really blocked, so that the store is
  // destroyed in the middle of the work.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return held.entered() > 0; }));

  const auto goes = std::chrono::steady_clock::now();
  store.reset();
  // The exports are still held at this point. Had the destructor waited for them, it would have
  // hung until the end of their limit.
  EXPECT_LT(std::chrono::steady_clock::now() - goes, std::chrono::seconds(5));
  const int begun = held.entered();
  // Fewer than the 40 folders, which shows that work was still queued when the store went;
  // otherwise the check below would prove nothing.
  EXPECT_LT(begun, kFolders);
  held.release();
  ASSERT_TRUE(held.allLeft());
  // Gives the pool and the main thread time to start another export, if some queued work were
  // still able to.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_EQ(held.entered(), begun) << "no export starts once the store is gone";
  for (int n = 1; n <= kFolders; ++n) {
    // The exports that ended after the store was gone still clean up their temporary files.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return !has(folderID(n), "mic.remuxtmp.m4a"); })) << n;
  }
}

}  // namespace
}  // namespace ostrel
