/*
 * Drives the merge of a recording into the one before it, both as a single call and as its
 * separate steps: eligibility check, staging, journal and commit. The tests check the outcome in
 * three places that must agree: the index rows, the files on disk and the merging holds. Splitting
 * the steps lets a test change the index, or stop, at a chosen point between them. The last test
 * leaves half-done merges behind and hands them to launch recovery.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "library/index_store.h"
#include "library/library_store.h"
#include "library/merge_with_previous.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/media/testing/media_test_support.h"

namespace ostrel {
namespace {

namespace files = recording_files;
using Error = MergeEligibilityError;

const std::string kFirst = "20250601-090000-AAAA";
const std::string kSecond = "20250601-100000-BBBB";
const std::string kThird = "20250601-110000-CCCC";

class MergeWithPreviousTest : public testing::LibraryFolderTest {
 protected:
  std::unique_ptr<IndexModelContainer> container;
  // Declared before the store, which is given a reference to it, so that it is destroyed after the
  // store. The tests also read it directly to see which recordings are marked.
  RecordingHolds holds;
  std::unique_ptr<LibraryStore> store;
  platform::ThreadPool pool{"merge-test", 1};
  platform::ManualClock clock;

  void SetUp() override {
    ensureStorageDirectories();
    auto made = makeIndexModelContainer(appBaseDirectory() / files::kIndexStore);
    ASSERT_TRUE(made);
    container = std::move(made).value();
    store = std::make_unique<LibraryStore>(container->mainContext(), holds, clock);
    int hour = 0;
    // Creation times lie an hour apart (base, base + 3600, base + 7200), which makes kSecond the
    // previous recording of kThird and leaves kFirst without one. Each track has 8000 frames at
    // 8000 Hz, one second, so a merged pair should last two.
    for (const auto& id : {kFirst, kSecond, kThird}) {
      ASSERT_TRUE(createRecordingFolder(id));
      auto frames = static_cast<std::size_t>(8000);
      platform::media::testing::writeFile(recordingFileURL(id, files::kMic),
                                          platform::media::AudioFileSettings::alac(8000, 1, 16),
                                          {std::vector<float>(frames, 0.25f)});
      store->edits().insertRecording(id, "定例", platform::Date::fromUnixSeconds(1748768400 + 3600 * hour++), 1);
    }
  }

  platform::Result<std::string, MergeWithPreviousError> merge(const std::string& id) {
    std::optional<platform::Result<std::string, MergeWithPreviousError>> result;
    // waitFor runs the event loop until the coroutine ends, so the result is set by the time it is
    // dereferenced. The lambda is a temporary of this same full expression and so outlives the
    // coroutine that uses its captures.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
      auto task = mergeWithPrevious(store->index(), store->work(), store->journals(), id, pool);
      result.emplace(co_await std::move(task));
    }());
    return std::move(*result);
  }
  // Only stamps the metadata; the track itself stays on disk. A refusal therefore comes from the
  // stamp and not from a missing file.
  static void deleteAudioInMeta(const std::string& id) {
    ASSERT_TRUE(updateRecordingMeta(id, [](RecordingMeta& m) { m.audioDeletedAt = platform::Date::fromUnixSeconds(1); }));
  }
  // Gives no value for a success and also for a failure that is not about eligibility, so a test
  // that expects success has to check the result itself.
  static std::optional<Error> eligibility(const platform::Result<std::string, MergeWithPreviousError>& result) {
    return result ? std::nullopt : result.error().eligibility;
  }
};

TEST_F(MergeWithPreviousTest, EligibilityErrorsInOrderLeaveNothingMarked) {
  ASSERT_TRUE(store->work().beginExporting(kThird));
  auto exporting = merge(kThird);
  EXPECT_EQ(eligibility(exporting), Error::busy);
  EXPECT_EQ(exporting.error().message, "この録音は処理中です。しばらくしてからお試しください。");
  store->work().endExporting(kThird);

  // kSecond is not the recording passed to merge, but it would be the target, so work on it blocks
  // the merge as well.
  ASSERT_TRUE(store->work().beginTranscoding(kSecond));
  EXPECT_EQ(eligibility(merge(kThird)), Error::busy);
  EXPECT_TRUE(holds.ids(HoldKind::merging).empty());
  store->work().endTranscoding(kSecond);

  // An identifier that has no row in the index.
  EXPECT_EQ(eligibility(merge("20250601-120000-DDDD")), Error::recordingNotFound);
  for (auto status : {RecordingStatus::summarizing, RecordingStatus::failed, RecordingStatus::needsRepair}) {
    store->edits().setStatus(kThird, status);
    EXPECT_EQ(eligibility(merge(kThird)), Error::notEligible) << rawValue(status);
  }
  store->edits().setStatus(kThird, RecordingStatus::transcribed);

  // The source's deleted audio is found before the missing previous recording.
  deleteAudioInMeta(kFirst);
  EXPECT_EQ(eligibility(merge(kFirst)), Error::audioDeleted);
  // Here the source is intact and the stamp is on its target, kFirst: both sides need their audio.
  EXPECT_EQ(eligibility(merge(kSecond)), Error::audioDeleted);
  // With the stamp gone, the only reason left to refuse kFirst is that nothing was recorded before
  // it.
  ASSERT_TRUE(updateRecordingMeta(kFirst, [](RecordingMeta& m) { m.audioDeletedAt.reset(); }));
  auto oldest = merge(kFirst);
  EXPECT_EQ(eligibility(oldest), Error::noPreviousCandidate);
  EXPECT_EQ(oldest.error().message, "結合できる直前の録音が見つかりません。");
  EXPECT_TRUE(holds.ids(HoldKind::merging).empty());
  EXPECT_TRUE(store->index().recording(kThird));
}

TEST_F(MergeWithPreviousTest, ACompleteMergeReturnsTheTargetAndFreesBoth) {
  // An undecodable meta.json of the source does not stop the merge.
  writeText(recordingFileURL(kThird, files::kMeta), "{");
  std::vector<std::size_t> marked;
  // Records the number of merging holds at each change. The first entry must already be 2: source
  // and target are marked together, so an observer does not see one of them marked alone.
  QObject::connect(&holds, &RecordingHolds::changed, [&] { marked.push_back(holds.ids(HoldKind::merging).size()); });
  auto merged = merge(kThird);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(*merged, kSecond);
  EXPECT_EQ(marked.front(), 2u);
  EXPECT_TRUE(holds.ids(HoldKind::merging).empty());
  // The source is gone from the index and from disk, while the target keeps neither the journal
  // nor the temporary track.
  EXPECT_FALSE(store->index().recording(kThird));
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(kThird)));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kSecond, files::kMergeJournal)));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kSecond, files::kMicMergeTemp)));
  auto meta = readRecordingMeta(kSecond);
  ASSERT_TRUE(meta);
  // One second of kSecond plus one second of kThird.
  EXPECT_NEAR(meta->duration, 2, 1e-6);
}

TEST_F(MergeWithPreviousTest, AStagingFailureReportsItsMessageAndFreesBoth) {
  // Replaces the source's track after the row was set up. The eligibility check still passes and
  // the failure comes later, so the error carries no eligibility value.
  writeText(recordingFileURL(kThird, files::kMic), "");
  auto failed = merge(kThird);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().eligibility);
  EXPECT_TRUE(holds.ids(HoldKind::merging).empty());
  EXPECT_TRUE(store->index().recording(kThird));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kSecond, files::kMicMergeTemp)));
}

TEST_F(MergeWithPreviousTest, ARowGoneBeforeTheCommitDiscardsTheStagedFiles) {
  // Runs the steps by hand to get in between them. A successful check leaves both recordings
  // marked, and it is then up to the commit to free them.
  auto pair = checkMergeEligibility(store->index(), store->work(), kThird);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->targetID, kSecond);
  EXPECT_EQ(holds.ids(HoldKind::merging), (std::set<std::string>{kSecond, kThird}));
  auto staged = RecordingMerger::stage(pair->targetID, pair->sourceID);
  ASSERT_TRUE(staged);
  // Drops the hold of the target alone before deleting its row. kThird is still held when the
  // commit starts, so the empty set at the end shows that a refused commit frees it.
  store->work().endMerging({kSecond});
  store->deletion().deleteRecording(store->index().recording(kSecond));
  // The pair was eligible when it was checked, but the commit finds the row missing now. It must
  // give up before a journal exists and remove the staged track.
  auto committed = commitMerge(store->index(), store->work(), store->journals(), *pair, *staged);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().eligibility, Error::recordingNotFound);
  EXPECT_FALSE(std::filesystem::exists(staged->micTempURL));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kSecond, files::kMergeJournal)));
  EXPECT_TRUE(holds.ids(HoldKind::merging).empty());
}

TEST_F(MergeWithPreviousTest, TheNextLaunchDiscardsAMergeKilledBeforeItsJournalAndCompletesOneAfter) {
  // Killed while staging: temporary files but no journal.
  auto before = RecordingMerger::stage(kSecond, kThird);
  ASSERT_TRUE(before);
  store->repair().recoverOnLaunch();
  EXPECT_FALSE(std::filesystem::exists(before->micTempURL));
  EXPECT_TRUE(store->index().recording(kThird));
  EXPECT_NEAR(readRecordingMeta(kSecond)->duration, 1, 1e-6);

  // Killed right after the journal was written: the launch applies it.
  auto after = RecordingMerger::stage(kSecond, kThird);
  ASSERT_TRUE(after);
  // From here on the merge has to be finished, not undone: recovery must end with the source gone
  // and the target at 1 + 1 = 2 seconds.
  ASSERT_TRUE(writeMergeJournal(after->journal, kSecond));
  store->repair().recoverOnLaunch();
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kSecond, files::kMergeJournal)));
  EXPECT_FALSE(std::filesystem::exists(after->micTempURL));
  EXPECT_FALSE(store->index().recording(kThird));
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(kThird)));
  EXPECT_NEAR(readRecordingMeta(kSecond)->duration, 2, 1e-6);
}

}  // namespace
}  // namespace ostrel
