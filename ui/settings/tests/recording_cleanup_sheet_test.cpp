/*
 * Runs the cleanup sheet against a library store with recording folders on disk, and checks what
 * it selects, which texts it shows and what its deletion reports. A test usually adds recordings
 * of chosen ages, opens the sheet through the fixture, lets the queued work finish and compares
 * ids and texts. The sheet learns of busy recordings through a callback that reads recorderWork,
 * so a test can change that between preview and deletion. The last test goes through
 * SettingsViewModel to cover how the sheet is opened, dropped and followed by a new measurement.
 */
#include <gtest/gtest.h>

#include <memory>

#include "library/tests/library_store_test_support.h"
#include "library/model/storage_usage.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/settings/defaults_store.h"
#include "ui/settings/recording_cleanup_sheet.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/testing/fake_settings_environment.h"

namespace ostrel {
namespace {

using CleanupFilter::DeleteMode;
using CleanupFilter::StatusScope;
// In seconds: add takes ages in seconds, while the sheet's criteria count days.
constexpr double kDay = 86400;

class CleanupSheetTest : public testing::LibraryStoreTest {
 protected:
  void SetUp() override {
    LibraryStoreTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
  }
  void TearDown() override {
    // The sheet was given the store's index and deletion, so it is destroyed while the store still
    // exists; work it left in the queue is drained afterwards.
    sheet.reset();
    platform::testing::runUntilIdle();
  }

  // A recording `ageSeconds` old with both tracks, its meta.json changed by `change`.
  std::string add(int n, double ageSeconds, RecordingStatus status,
                  const std::function<void(RecordingMeta&)>& change = {}, bool tracks = true) {
    const std::string id = folderID(n);
    std::filesystem::create_directories(recordingFolderURL(id));
    store->edits().insertRecording(id, "定例", platform::Date::fromUnixSeconds(now.unixSeconds() - ageSeconds), 60);
    // The insert is taken to leave a recording as recorded, so only other statuses have to be set.
    if (status != RecordingStatus::recorded) store->edits().restoreStatus(id, status);
    // Runs after the insert and the status change, so the caller's edit to the metadata is applied
    // on top of both.
    if (change) { EXPECT_TRUE(updateRecordingMeta(id, change)); }
    if (tracks) {
      writeTrack(id, recording_files::kMic, 1);
      writeTrack(id, recording_files::kSpeaker, 0.5);
    }
    return id;
  }

  // Replaces any earlier sheet, while results and dismissals keep accumulating, which is why a
  // test that opens twice clears results itself.
  RecordingCleanupSheet& open() {
    // The callback returns recorderWork as it is at the time of the call, not as it was when the
    // sheet was built.
    sheet = std::make_unique<RecordingCleanupSheet>(store->index(), store->deletion(), [this] { return recorderWork; },
                                                    clock, platform::ThreadPool::shared());
    // Both signals are connected before the sheet is shown, so nothing it emits from then on is
    // missed.
    QObject::connect(sheet.get(), &RecordingCleanupSheet::completed,
                     [this](const QString& text) { results.push_back(text.toStdString()); });
    QObject::connect(sheet.get(), &RecordingCleanupSheet::dismissed, [this] { ++dismissals; });
    sheet->shown();
    EXPECT_TRUE(platform::testing::runUntilIdle());
    return *sheet;
  }

  // Needs a sheet from open. Setting the criteria starts a new preview, and the ids are read only
  // once the queue is idle and the preview has ended.
  std::vector<std::string> preview(DeleteMode mode, int days, StatusScope scope) {
    sheet->setCriteria({mode, days, scope});
    EXPECT_TRUE(platform::testing::runUntilIdle());
    EXPECT_FALSE(sheet->isPreviewing());
    return sheet->targetIDs();
  }

  static std::int64_t audio(const std::string& id) { return StorageUsage::audioBytes(id); }

  CleanupFilter::Busy recorderWork;
  std::unique_ptr<RecordingCleanupSheet> sheet;
  std::vector<std::string> results;
  int dismissals = 0;
};

// The untouched choices behave as audio only, older than 90 days, summarized only. Recordings 1
// and 2, at 120 and 91 days, qualify; 3 is exactly at the limit, 4 is not summarized, and the
// audio of 5 is already marked as deleted.
TEST_F(CleanupSheetTest, InitialChoicesCountOldSummarizedAudioStillPresent) {
  const auto older = add(1, 120 * kDay, RecordingStatus::summarized);
  const auto old = add(2, 91 * kDay, RecordingStatus::summarized);
  add(3, 90 * kDay, RecordingStatus::summarized);  // exactly 90 days: not older
  add(4, 200 * kDay, RecordingStatus::transcribed);
  add(5, 200 * kDay, RecordingStatus::summarized, [&](RecordingMeta& m) { m.audioDeletedAt = now; });

  auto& s = open();
  // Without this, the byte comparison below could hold with both sides at zero.
  ASSERT_GT(audio(old), 0);
  // Newest first, as the library lists them.
  EXPECT_EQ(s.targetIDs(), (std::vector<std::string>{old, older}));
  EXPECT_EQ(s.targetBytes(), audio(old) + audio(older));
  EXPECT_EQ(s.countText().toStdString(),
            "対象 2 件・音声 合計 " + RecordingCleanupSheet::sizeText(audio(old) + audio(older)));
  EXPECT_TRUE(s.deleteEnabled());
  EXPECT_EQ(s.confirmActionTitle().toStdString(), "2 件の音声を削除");
}

TEST_F(CleanupSheetTest, BusyHeldPlannedAndUnfinishedRecordingsAreNeverTargets) {
  const double age = 400 * kDay;
  // The extra minute makes this recording older than unknown, which fixes their order in the
  // newest-first lists expected below.
  const auto plain = add(1, age + 60, RecordingStatus::transcribed);
  const auto unknown = add(2, age, RecordingStatus::recorded);
  // Saving and reloading makes the index read the unfamiliar status from its stored form, instead
  // of keeping the object just edited.
  store->index().recording(unknown)->setStatusRaw("archived");
  store->edits().saveIndex();
  store->index().reload();
  std::vector<std::string> excluded = {
      add(3, age, RecordingStatus::recording),
      add(4, age, RecordingStatus::finalizing),
      add(5, age, RecordingStatus::summarizing),
      add(6, age, RecordingStatus::needsRepair),
      add(7, age, RecordingStatus::recorded, [](RecordingMeta& m) { m.continuationTargetID = "20250101-000000-AAAA"; }),
      add(8, age, RecordingStatus::recorded, [](RecordingMeta& m) {
        m.drivePublish = DrivePublishState{};
        m.drivePublish->held = true;
      }),
  };
  // One of each busy set, the recording in progress included.
  const auto inProgress = add(9, age, RecordingStatus::transcribed);
  recorderWork.recording = {inProgress};
  // Pointers to members let one loop put a different recording into each set: n runs from 10 to
  // 15, one number for each of the six sets.
  const std::vector<std::set<std::string> CleanupFilter::Busy::*> recorderSets = {
      &CleanupFilter::Busy::transcribing, &CleanupFilter::Busy::summarizing, &CleanupFilter::Busy::trimming,
      &CleanupFilter::Busy::diarizing, &CleanupFilter::Busy::exporting, &CleanupFilter::Busy::merging};
  int n = 10;
  for (auto set : recorderSets) (recorderWork.*set).insert(add(n++, age, RecordingStatus::transcribed));

  open();
  // An unknown status reads as failed: a target under all and unsummarized, never summarized.
  EXPECT_EQ(preview(DeleteMode::entire, 30, StatusScope::all), (std::vector<std::string>{unknown, plain}));
  EXPECT_EQ(preview(DeleteMode::audioOnly, 30, StatusScope::unsummarizedOnly),
            (std::vector<std::string>{unknown, plain}));
  // Neither remaining candidate is summarized, so nothing is selected, the button is disabled and
  // the text shows zero for both count and size.
  EXPECT_EQ(preview(DeleteMode::audioOnly, 30, StatusScope::summarizedOnly), std::vector<std::string>{});
  EXPECT_FALSE(sheet->deleteEnabled());
  EXPECT_EQ(sheet->countText().toStdString(), "対象 0 件・音声 合計 " + RecordingCleanupSheet::sizeText(0));
}

TEST_F(CleanupSheetTest, EntireModeCountsDeletedAudioFoldersAndTheirRemainingSize) {
  // Marked as having its audio deleted and given no tracks, yet its folder still takes up space,
  // as the size check near the end confirms.
  const auto gone = add(1, 101 * kDay, RecordingStatus::summarized, [&](RecordingMeta& m) { m.audioDeletedAt = now; },
                        false);
  // An unreadable meta.json: no plan, no hold, audio in place.
  const auto broken = add(2, 100 * kDay, RecordingStatus::summarized);
  // Overwritten after the recording is in the index, so the sheet finds the recording there but
  // cannot parse its metadata.
  writeText(recordingFileURL(broken, recording_files::kMeta), "{not json");
  open();
  // Audio-only mode passes over gone, which has no audio left to delete, while entire mode takes
  // both, with the 100-day recording ahead of the 101-day one.
  EXPECT_EQ(preview(DeleteMode::audioOnly, 90, StatusScope::summarizedOnly), std::vector<std::string>{broken});
  EXPECT_EQ(preview(DeleteMode::entire, 90, StatusScope::summarizedOnly), (std::vector<std::string>{broken, gone}));
  // In entire mode the total covers the whole folders, not just the audio tracks.
  EXPECT_EQ(sheet->targetBytes(), allocatedSizeOfDirectory(recordingFolderURL(broken)) +
                                      allocatedSizeOfDirectory(recordingFolderURL(gone)));
  EXPECT_GT(allocatedSizeOfDirectory(recordingFolderURL(gone)), 0);
  EXPECT_EQ(sheet->confirmTitle().toStdString(),
            "2 件の録音（合計 " + RecordingCleanupSheet::sizeText(sheet->targetBytes()) + "）を削除しますか？");
}

TEST_F(CleanupSheetTest, DeletionSelectsAgainAndReportsWhatItDeleted) {
  std::vector<std::string> ids;
  // Ages run from 100 to 104 days, so all five pass the 90-day limit and ids[0] is the newest.
  for (int i = 0; i < 5; ++i) ids.push_back(add(i + 1, (100 + i) * kDay, RecordingStatus::summarized));
  auto& s = open();
  s.setModeValue(static_cast<int>(DeleteMode::entire));
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_EQ(s.targetIDs().size(), 5u);

  // Between the preview and the confirmation one recording starts transcribing: it is left
  // out, and two others are being transcoded, which the library refuses to delete.
  recorderWork.transcribing = {ids[0]};
  ASSERT_TRUE(store->work().beginTranscoding(ids[1]));
  ASSERT_TRUE(store->work().beginTranscoding(ids[2]));
  // Installed before the deletion starts, so the log line naming the failed recordings is
  // captured.
  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(capture);
  s.performDelete();
  // Checked before the queue runs: the sheet must count as deleting, with its button disabled, as
  // soon as performDelete returns.
  EXPECT_TRUE(s.isDeleting());
  EXPECT_FALSE(s.deleteEnabled());
  ASSERT_TRUE(platform::testing::runUntilIdle());

  // Five were previewed. Selecting again drops ids[0], which leaves four, and the library refuses
  // ids[1] and ids[2], so two of four are deleted.
  EXPECT_EQ(results, std::vector<std::string>{"4 件中 2 件を削除しました。"});
  EXPECT_EQ(dismissals, 1);
  EXPECT_FALSE(s.isDeleting());
  EXPECT_TRUE(capture->contains("一括削除に失敗した録音: " + ids[1] + ", " + ids[2]));
  EXPECT_TRUE(store->index().recording(ids[0]));
  EXPECT_TRUE(store->index().recording(ids[1]));
  EXPECT_FALSE(store->index().recording(ids[3]));
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(ids[4])));
  // Ends the work marks the test set itself, so they do not outlast it.
  store->work().endTranscoding(ids[1]);
  store->work().endTranscoding(ids[2]);
}

TEST_F(CleanupSheetTest, AudioDeletionKeepsTheRecordingsAndNothingLeftIsReported) {
  const auto a = add(1, 100 * kDay, RecordingStatus::summarized);
  auto& s = open();
  ASSERT_EQ(s.targetIDs(), std::vector<std::string>{a});
  s.performDelete();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(results, std::vector<std::string>{"1 件中 1 件の音声を削除しました。"});
  // Audio-only deletion removes the track but keeps the library entry.
  EXPECT_TRUE(store->index().recording(a));
  EXPECT_FALSE(has(a, recording_files::kMic));

  // The targets disappear between the preview and the confirmation.
  results.clear();
  // The first recording is still in the library, but its audio is gone, so the new sheet targets
  // only this one.
  const auto b = add(2, 100 * kDay, RecordingStatus::summarized);
  auto& again = open();
  ASSERT_EQ(again.targetIDs(), std::vector<std::string>{b});
  // Marking it as being recorded makes the second selection come up empty, so the sheet reports
  // that nothing is left and the track stays on disk.
  recorderWork.recording = {b};
  again.performDelete();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(results, std::vector<std::string>{RecordingCleanupSheet::kNothingLeft});
  EXPECT_TRUE(has(b, recording_files::kMic));

  // Closing reports nothing.
  results.clear();
  // Closed without deleting, so completed must not have been emitted.
  open().close();
  EXPECT_TRUE(results.empty());
}

TEST_F(CleanupSheetTest, AChangedChoiceDropsThePreviewUnderWay) {
  add(1, 100 * kDay, RecordingStatus::summarized);
  add(2, 40 * kDay, RecordingStatus::summarized);
  auto& s = open();
  // With ages of 100 and 40 days, a limit of 90 gives one target, 30 would give two and 180 gives
  // none. The empty list at the end can therefore come only from the second change.
  ASSERT_EQ(s.targetIDs().size(), 1u);
  // Two changes before either preview finishes: only the last one's result lands.
  s.setOlderThanDays(30);
  // Checked before the queue runs: while a preview is under way the count gives way to the
  // progress text and deletion is disabled.
  EXPECT_TRUE(s.isPreviewing());
  EXPECT_EQ(s.countText().toStdString(), RecordingCleanupSheet::kPreviewing);
  EXPECT_FALSE(s.deleteEnabled());
  s.setOlderThanDays(180);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_TRUE(s.targetIDs().empty());
  EXPECT_FALSE(s.isPreviewing());
}

TEST_F(CleanupSheetTest, TheUsageCardShowsTheResultAndMeasuresAgain) {
  const auto a = add(1, 100 * kDay, RecordingStatus::summarized);
  // Runs each job inside post, so the fake's microphone script needs no thread or event loop.
  struct ImmediateQueue final : platform::SerialExecutor {
    void post(std::function<void()> job) override { job(); }
  } queue;
  testing::FakeSettingsEnvironment environment(clock, queue);
  environment.cleanupFactory = [this] {
    return std::make_unique<RecordingCleanupSheet>(store->index(), store->deletion(), [this] { return recorderWork; },
                                                   clock, platform::ThreadPool::shared());
  };
  // A measurement that takes time on the clock lets the test see the calculating text before
  // advancing to the result.
  environment.measureTakes = std::chrono::milliseconds(10);
  platform::DefaultsStore defaults;
  SettingsViewModel settings(environment, defaults, clock);
  settings.usageCardShown();
  EXPECT_EQ(settings.appCards().value("usageText").toString(), "計算中…");
  clock.advance(std::chrono::milliseconds(10));
  // These are the fake's default figures, 1000 bytes in 2 recordings.
  EXPECT_EQ(settings.appCards().value("usageText").toString(), "録音 2 件・合計 1 KB");

  // No sheet may open while a recording is running, but one may while the recording is being
  // finalized.
  environment.phaseValue = RecorderPhase::recording;
  settings.openCleanup();
  EXPECT_EQ(settings.cleanupSheet(), nullptr);
  environment.phaseValue = RecorderPhase::finalizing;
  settings.openCleanup();
  ASSERT_NE(settings.cleanupSheet(), nullptr);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_EQ(settings.cleanupSheet()->targetIDs(), std::vector<std::string>{a});
  // Changed before the deletion, so the second measurement gives figures that cannot be mistaken
  // for the first ones.
  environment.storage = {10, 1};
  settings.cleanupSheet()->performDelete();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // The sheet is gone, its line shows, and the usage is measured again from scratch.
  EXPECT_EQ(settings.cleanupSheet(), nullptr);
  EXPECT_EQ(settings.appCards().value("cleanupResultText").toString(), "1 件中 1 件の音声を削除しました。");
  EXPECT_FALSE(settings.appCards().value("usageReady").toBool());
  EXPECT_EQ(settings.appCards().value("usageText").toString(), "計算中…");
  // Letting the queue run idle did not move the clock, so the second measurement is still waiting
  // until this advance.
  clock.advance(std::chrono::milliseconds(10));
  EXPECT_EQ(settings.appCards().value("usageText").toString(), "録音 1 件・合計 10 バイト");
  // One measurement when the card was shown and one after the deletion.
  EXPECT_EQ(environment.measurements, 2);
}

}  // namespace
}  // namespace ostrel
