/*
 * Feeds invented free-space readings to a DiskSpaceMonitor and checks the notices, stops and
 * published level that result. The fixture's check stores a reading and runs one check to its end,
 * so a test can move between ok, warning and critical without waiting, while a fake recorder notes
 * what it was told. The monitor's reaction depends on earlier checks and on whether a recording
 * runs, so the order of steps within a test matters. The timed loop is tested separately on a
 * manual clock.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/disk_space_monitor.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

// Thresholds are in binary units, while the notices print decimal ones, so 2 GiB reads as 2.15 GB.
constexpr std::int64_t kGiB = 1024ll * 1024 * 1024;
constexpr std::int64_t kMiB = 1024ll * 1024;
const char* kID = "20251215-090000-AB12";

// The recorder as the monitor sees it: a phase, a notice and a stop that finalises.
class FakeRecorder : public DiskSpaceRecorder {
 public:
  bool recording = false;
  std::optional<std::string> id;
  std::optional<std::string> notice;
  // Counts clearing the notice as a write too, which lets a test tell an unchanged notice from one
  // rewritten with the same text.
  int noticeWrites = 0;
  std::vector<StopReason> stops;
  // What the stop decides, and the status it leaves in meta.json (nothing: no file), which
  // a full disk may have kept from the final write.
  bool keepsAudio = true;
  std::optional<std::string> statusAfterStop = "recorded";
  // Filled by stop and read by stopKeptAudio, keyed by recording, so the answer is still there
  // after the current id has been cleared.
  std::map<std::string, bool> kept;

  bool isRecording() const override { return recording; }
  std::optional<std::string> currentID() const override { return id; }
  std::optional<std::string> diskSpaceNotice() const override { return notice; }
  void setDiskSpaceNotice(std::optional<std::string> text) override {
    notice = std::move(text);
    ++noticeWrites;
  }
  // Notes the decision and writes meta.json while the id is still set, then goes idle. The id is
  // gone when this returns, so a caller that wants to ask stopKeptAudio must have read it
  // beforehand.
  QCoro::Task<void> stop(StopReason reason) override {
    stops.push_back(reason);
    if (id) kept[*id] = keepsAudio;
    if (id && statusAfterStop) {
      RecordingMeta meta;
      meta.id = *id;
      meta.title = "定例";
      meta.status = *statusAfterStop;
      (void)createRecordingFolder(*id);
      (void)writeRecordingMeta(meta);
    }
    recording = false;
    id.reset();
    co_return;
  }
  // A recording that was never stopped counts as not kept.
  bool stopKeptAudio(const std::string& recordingID) const override {
    const auto found = kept.find(recordingID);
    return found != kept.end() && found->second;
  }
  void diskHasRoom() override { ++roomReports; }
  int roomReports = 0;

  // Sets just the phase and the id; an earlier notice, the stops and the counters stay, so tests
  // can see how the monitor treats what was left over.
  void begin(const char* recordingID = kID) {
    recording = true;
    id = recordingID;
  }
};

class DiskSpaceMonitorTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory home;
  // Sends the storage folders into the temporary directory. It reads home's path, so home has to
  // be declared first.
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
  platform::ManualClock clock;
  FakeRecorder recorder;
  std::optional<std::int64_t> free = 10 * kGiB;
  // The reading is fetched through this at each check, so changing free is enough to steer the
  // next one.
  DiskSpaceMonitor monitor{recorder, clock, [this] { return free; }};

  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    ensureStorageDirectories();
  }
  void check(std::optional<std::int64_t> bytes) {
    free = bytes;
    auto task = monitor.checkOnce();
    QCoro::waitFor(task);
  }
};

TEST_F(DiskSpaceMonitorTest, WarnsOncePerEpisodeAndClearsAtOk) {
  recorder.begin();
  // One byte below 2 GiB is the highest reading that warns.
  check(2 * kGiB - 1);
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::warningText(2 * kGiB - 1));
  EXPECT_EQ(recorder.notice, "ディスク残量が少なくなっています（空き 2.15 GB）。");
  check(2 * kGiB - 1);
  check(1 * kGiB);
  // Three checks at warning level led to one write. The notice keeps the figure of the first,
  // while lastAvailableBytes follows the newest.
  EXPECT_EQ(recorder.noticeWrites, 1);
  EXPECT_EQ(monitor.level(), DiskSpacePolicy::Level::warning);
  EXPECT_EQ(monitor.lastAvailableBytes(), 1 * kGiB);

  // Exactly 2 GiB is already ok, which clears the notice and ends the episode.
  check(2 * kGiB);
  EXPECT_EQ(recorder.notice, std::nullopt);
  EXPECT_EQ(monitor.level(), DiskSpacePolicy::Level::ok);
  check(2 * kGiB - 1);
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::warningText(2 * kGiB - 1));
  // Warning, clearing and the second warning make three writes.
  EXPECT_EQ(recorder.noticeWrites, 3);
  EXPECT_TRUE(recorder.stops.empty());
}

TEST_F(DiskSpaceMonitorTest, ExactlyThreeHundredMebibytesWarnsAndOneByteLessStops) {
  recorder.begin();
  check(300 * kMiB);
  EXPECT_TRUE(recorder.stops.empty());
  // 300 MiB is 314,572,800 bytes, shown as 314.6 MB.
  EXPECT_EQ(recorder.notice, "ディスク残量が少なくなっています（空き 314.6 MB）。");
  check(300 * kMiB - 1);
  EXPECT_EQ(recorder.stops, std::vector<StopReason>{StopReason::diskLow});
  // Only the check above the critical level tells the recorder that the disk has room.
  EXPECT_EQ(recorder.roomReports, 1);
}

TEST_F(DiskSpaceMonitorTest, ACriticalFirstCheckStopsWithoutAWarningAndNothingFollows) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  recorder.begin();
  check(100 * kMiB);
  EXPECT_EQ(recorder.stops, std::vector<StopReason>{StopReason::diskLow});
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::kStoppedSavedText);
  // A single write shows that no warning came before the stop notice.
  EXPECT_EQ(recorder.noticeWrites, 1);
  EXPECT_TRUE(sink->contains("disk space stop preserved=true"));

  // Space stays critical, then recovers: the stop's notice stays until the next recording,
  // and the first check with room, after the stop too, lets what the disk kept back be written.
  check(100 * kMiB);
  EXPECT_EQ(recorder.roomReports, 0);
  check(5 * kGiB);
  EXPECT_EQ(recorder.roomReports, 1);
  // The second critical check found nothing recording, so it did not stop again.
  EXPECT_EQ(recorder.stops.size(), 1u);
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::kStoppedSavedText);

  recorder.begin();
  // The new recording's warning takes the place of the old stop notice.
  check(1 * kGiB);
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::warningText(1 * kGiB));
}

TEST_F(DiskSpaceMonitorTest, TheNoticeSaysWhatTheStopDecidedWhateverTheRecordOnDiskSays) {
  struct Case {
    bool keepsAudio;
    std::optional<std::string> statusOnDisk;
    const char* notice;
  };
  for (const Case& c : {Case{true, "recorded", DiskSpaceMonitor::kStoppedSavedText},
                        // The final record could not be written on the full disk.
                        Case{true, "recording", DiskSpaceMonitor::kStoppedSavedText},
                        Case{false, "failed", DiskSpaceMonitor::kStoppedNotSavedText},
                        Case{false, std::nullopt, DiskSpaceMonitor::kStoppedNotSavedText}}) {
    SCOPED_TRACE(c.statusOnDisk.value_or("no file"));
    // Without this the "no file" case would find the meta.json written by the case before it.
    std::filesystem::remove_all(recordingFolderURL(kID));
    recorder.keepsAudio = c.keepsAudio;
    recorder.statusAfterStop = c.statusOnDisk;
    recorder.kept.clear();
    recorder.begin();
    check(10 * kMiB);
    EXPECT_EQ(recorder.notice, c.notice);
    // Returns the level to ok, so the next case starts from there and not from critical.
    check(10 * kGiB);
  }
  // No current recording identifier at all.
  recorder.keepsAudio = true;
  recorder.recording = true;
  // With no id the fake's stop records no decision, so the notice must say not saved even though
  // keepsAudio is true.
  recorder.id.reset();
  recorder.notice.reset();
  check(10 * kMiB);
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::kStoppedNotSavedText);
}

TEST_F(DiskSpaceMonitorTest, ARecordingStartedBeforeTheNextCheckAfterALowDiskStopIsGuarded) {
  recorder.begin("20251215-090000-AB12");
  check(100 * kMiB);
  // The next recording starts within the 5 s before the monitor looks again.
  recorder.begin("20251215-090010-CD34");
  // No check fell between the two recordings, so the monitor never saw the recorder idle. It must
  // still warn and stop again for the second one.
  check(1 * kGiB);
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::warningText(1 * kGiB));
  check(100 * kMiB);
  EXPECT_EQ(recorder.stops, (std::vector<StopReason>{StopReason::diskLow, StopReason::diskLow}));
}

TEST_F(DiskSpaceMonitorTest, WhileIdleOnlyThePublishedValuesChangeAndALeftWarningClears) {
  int levelChanges = 0;
  QObject::connect(&monitor, &DiskSpaceMonitor::levelChanged, [&] { ++levelChanges; });
  check(10 * kMiB);
  check(1 * kGiB);
  EXPECT_TRUE(recorder.stops.empty());
  EXPECT_EQ(recorder.noticeWrites, 0);
  // One change to critical and one from critical to warning, although nothing was being recorded.
  EXPECT_EQ(levelChanges, 2);
  EXPECT_EQ(monitor.lastAvailableBytes(), 1 * kGiB);

  recorder.begin();
  check(1 * kGiB);
  recorder.recording = false;  // finalizing counts as not recording
  check(1 * kGiB);
  EXPECT_EQ(recorder.notice, DiskSpaceMonitor::warningText(1 * kGiB));
  // Reaching ok clears a warning left from the recording, even though the recorder is idle by now.
  check(3 * kGiB);
  EXPECT_EQ(recorder.notice, std::nullopt);
}

TEST_F(DiskSpaceMonitorTest, AnUnavailableReadingChangesNothing) {
  recorder.begin();
  check(1 * kGiB);
  // A failed reading must not pass for zero bytes, which would be critical and stop the recording.
  check(std::nullopt);
  EXPECT_EQ(monitor.lastAvailableBytes(), 1 * kGiB);
  EXPECT_EQ(monitor.level(), DiskSpacePolicy::Level::warning);
  check(std::nullopt);
  EXPECT_TRUE(recorder.stops.empty());
  EXPECT_EQ(recorder.noticeWrites, 1);
}

TEST_F(DiskSpaceMonitorTest, TheLoopChecksAtOnceThenEveryFiveSeconds) {
  int readings = 0;
  // A second monitor with its own counter; the fixture's monitor is never started, so its checks
  // cannot add to the count.
  DiskSpaceMonitor counting(recorder, clock, [&]() -> std::optional<std::int64_t> {
    ++readings;
    return 10 * kGiB;
  });
  counting.start();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(readings, 1);
  // Just short of the interval; the 0.1 s that follows completes the 5 s.
  clock.advanceSeconds(4.9);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(readings, 1);
  clock.advanceSeconds(0.1);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(readings, 2);
  // A second start replaces the loop instead of adding one.
  counting.start();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // Starting again checks at once, without waiting for the interval.
  EXPECT_EQ(readings, 3);
  clock.advanceSeconds(5);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // Had the first loop survived, this interval would have brought two readings and a total of 5.
  EXPECT_EQ(readings, 4);
}

}  // namespace
}  // namespace ostrel
