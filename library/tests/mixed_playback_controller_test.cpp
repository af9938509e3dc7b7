/*
 * Checks how the playback controller lines up a microphone and a system-audio track, using an
 * engine that makes no sound. The fake players note which segment was scheduled and at which
 * output sample it should start, and the tests set the engine's render time by hand. Position
 * updates need both a render time and an advance of the manual clock, followed by a run of the
 * event loop. Tracks are real files at 8 kHz while the output runs at 48 kHz, so mixing up the two
 * rates shows in the numbers.
 */
#include <gtest/gtest.h>

#include "library/mixed_playback_controller.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/media/audio_file_reader.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/untouched_folder.h"

namespace ostrel {
namespace {

namespace media = platform::media;

// Keeps the last command instead of playing. After stop() both optionals are empty, so a segment
// that is present means the track was scheduled since then.
struct FakePlayer : platform::audio::PlaybackPlayer {
  struct Segment {
    std::int64_t startFrame = 0;
    std::int64_t frames = 0;
  };
  std::optional<Segment> segment;
  // Start in output samples; it doubles as the playing flag.
  std::optional<std::int64_t> startedAt;
  int schedules = 0;

  void scheduleSegment(std::shared_ptr<media::AudioFileReader>, std::int64_t startFrame, std::int64_t frames) override {
    segment = Segment{startFrame, frames};
    ++schedules;
  }
  void play(std::int64_t sampleTime) override { startedAt = sampleTime; }
  void stop() override {
    segment.reset();
    startedAt.reset();
  }
  bool isPlaying() const override { return startedAt.has_value(); }
};

struct FakeEngine : platform::audio::PlaybackEngine {
  FakePlayer players[2];
  bool running = false;
  // Makes start() fail before it touches the running flag or the count.
  bool failStart = false;
  int starts = 0;
  double rate = 48000;
  // Empty until a test sets it, as with an output that has not rendered anything yet.
  std::optional<std::int64_t> renderTime;

  platform::Result<void, platform::Error> start() override {
    if (failStart) return platform::fail(platform::Error{"Pulse", 1, "connection refused", {}});
    running = true;
    ++starts;
    return {};
  }
  void stop() override { running = false; }
  bool isRunning() const override { return running; }
  // The rate is 0 while the engine is stopped, so a rate read before start() is of no use for
  // computing start times.
  double outputSampleRate() const override { return running ? rate : 0; }
  std::optional<std::int64_t> lastRenderSampleTime() const override { return renderTime; }
  platform::audio::PlaybackPlayer& player(int index) override { return players[index]; }
};

class MixedPlaybackTest : public testing::LibraryFolderTest {
 protected:
  platform::ManualClock clock;
  // Not owned: the controller holds the engine, and this pointer is valid only as long as the
  // controller lives.
  FakeEngine* engine = nullptr;
  std::unique_ptr<MixedPlaybackController> controller;

  void SetUp() override {
    auto owned = std::make_unique<FakeEngine>();
    engine = owned.get();
    controller = std::make_unique<MixedPlaybackController>(std::move(owned), clock);
    platform::testing::pumpPostedEvents(clock);
  }

  // A file of the recording "rec", where the library keeps its tracks.
  static std::filesystem::path inRecording(const std::string& name) {
    std::filesystem::create_directories(recordingFolderURL("rec"));
    return recordingFileURL("rec", name);
  }
  // One channel of a constant level; two seconds at the default rate are 16000 frames.
  std::filesystem::path track(const std::string& name, double seconds, double rate = 8000) {
    auto path = inRecording(name);
    auto frames = static_cast<std::int64_t>(seconds * rate);
    media::testing::Channels samples(1, std::vector<float>(frames, 0.25f));
    media::testing::writeFile(path, media::AudioFileSettings::alac(rate, 1, 16), samples);
    return path;
  }
  FakePlayer& mic() { return engine->players[0]; }
  FakePlayer& speaker() { return engine->players[1]; }
};

TEST_F(MixedPlaybackTest, APositiveOffsetDelaysTheSystemAudioAndASeekStartsBothOnOneAnchor) {
  // The microphone starts at 0 and the system audio at 2.5, so the whole lasts 2.5 + 60 = 62.5
  // seconds. Loading alone does not start the engine.
  controller->load(track("mic.m4a", 60), track("speaker.m4a", 60), "rec", 2.5);
  EXPECT_EQ(controller->timeline(), (MixedTimeline{0, 2.5, 60, 60, true}));
  EXPECT_DOUBLE_EQ(controller->duration(), 62.5);
  EXPECT_EQ(controller->loadedID(), "rec");
  EXPECT_EQ(engine->starts, 0);

  engine->renderTime = 1000;
  controller->seek(1.0);
  controller->play();
  EXPECT_TRUE(controller->isPlaying());
  const std::int64_t anchor = 1000 + 5760;  // 0.12 s of lead at 48 kHz
  ASSERT_TRUE(mic().segment);
  // Segments count in frames of the file: one second in is frame 8000, which leaves 472000 of
  // 480000.
  EXPECT_EQ(mic().segment->startFrame, 8000);
  EXPECT_EQ(mic().segment->frames, 60 * 8000 - 8000);
  EXPECT_EQ(mic().startedAt, anchor);
  ASSERT_TRUE(speaker().segment);
  EXPECT_EQ(speaker().segment->startFrame, 0);
  EXPECT_EQ(speaker().segment->frames, 60 * 8000);
  // Start times count in output samples. From position 1.0 the system audio is still 2.5 - 1.0 =
  // 1.5 seconds away, and 1.5 * 48000 = 72000.
  EXPECT_EQ(speaker().startedAt, anchor + 72000);  // 1.5 s later
}

TEST_F(MixedPlaybackTest, OffsetsAndMissingSystemAudio) {
  auto micTrack = track("mic.m4a", 2);
  auto speakerTrack = track("speaker.m4a", 1);
  // A negative offset delays the microphone instead, so no start lies below 0. The end is the
  // later of 3 + 2 and 0 + 1, which is 5. Each load in this test takes a new identifier, because
  // loading the current one again does nothing.
  controller->load(micTrack, speakerTrack, "negative", -3);
  EXPECT_EQ(controller->timeline(), (MixedTimeline{3, 0, 2, 1, true}));
  EXPECT_DOUBLE_EQ(controller->duration(), 5);

  // Without system audio the offset has nothing to shift: both starts are 0 and the duration is
  // the microphone's own.
  controller->load(micTrack, inRecording("absent.m4a"), "absent", 5);
  EXPECT_EQ(controller->timeline(), (MixedTimeline{0, 0, 2, 0, false}));
  EXPECT_DOUBLE_EQ(controller->duration(), 2);

  auto emptyTrack = inRecording("empty.m4a");
  // A well-formed file without a single frame counts as no system audio, and so does one that
  // cannot be decoded. Neither sets an error, and the microphone still plays.
  media::testing::writeFile(emptyTrack, media::AudioFileSettings::alac(8000, 1, 16), media::testing::Channels(1));
  controller->load(micTrack, emptyTrack, "empty", 5);
  EXPECT_FALSE(controller->timeline().hasSpeaker);
  LibraryFolderTest::writeText(inRecording("garbage.m4a"), "not audio");
  controller->load(micTrack, inRecording("garbage.m4a"), "garbage", 1);
  EXPECT_FALSE(controller->timeline().hasSpeaker);
  EXPECT_EQ(controller->lastError(), std::nullopt);
  controller->play();
  EXPECT_FALSE(speaker().segment);
  EXPECT_TRUE(mic().segment);
}

// A track that is a link leads out of the data folder: what it names is never opened. A linked
// system-audio track leaves a microphone-only recording; a linked microphone track plays nothing.
TEST_F(MixedPlaybackTest, ATrackThatIsALinkIsNotOpened) {
  platform::testing::UntouchedFolder outside(home.path() / "outside");
  const auto elsewhere = outside.root() / "speaker.m4a";
  // Written before seal(), since the folder must report no touches at the end.
  media::testing::writeFile(elsewhere, media::AudioFileSettings::alac(8000, 1, 16),
                            media::testing::Channels(1, std::vector<float>(8000, 0.25f)));
  std::filesystem::create_symlink(elsewhere, inRecording("linked.m4a"));
  outside.seal();

  controller->load(track("mic.m4a", 2), inRecording("linked.m4a"), "rec", 0);
  EXPECT_EQ(controller->loadedID(), "rec");
  EXPECT_FALSE(controller->timeline().hasSpeaker);
  // The next load uses the same identifier and would be ignored if "rec" were still loaded.
  controller->unload();
  controller->load(inRecording("linked.m4a"), std::nullopt, "rec", 0);
  EXPECT_EQ(controller->loadedID(), std::nullopt);
  EXPECT_TRUE(controller->lastError());
  EXPECT_EQ(outside.touches(), std::vector<std::string>{});
}

TEST_F(MixedPlaybackTest, LoadingTheLoadedRecordingAgainChangesNothing) {
  auto micTrack = track("mic.m4a", 2);
  controller->load(micTrack, track("speaker.m4a", 2), "rec", 0.5);
  controller->seek(1);
  // Only the identifier matches; the missing system audio and the new offset are both ignored, and
  // the position survives.
  controller->load(micTrack, std::nullopt, "rec", -4);
  EXPECT_EQ(controller->timeline(), (MixedTimeline{0, 0.5, 2, 2, true}));
  EXPECT_DOUBLE_EQ(controller->currentTime(), 1);
}

TEST_F(MixedPlaybackTest, SeekClampsAndPlayNearTheEndStartsOver) {
  // With nothing loaded the upper limit is 0.0001 rather than 0, so the seek to 1 ends there.
  controller->seek(1);
  EXPECT_DOUBLE_EQ(controller->currentTime(), 0.0001);
  controller->load(track("mic.m4a", 10), std::nullopt, "rec", 0);
  controller->seek(-1);
  EXPECT_DOUBLE_EQ(controller->currentTime(), 0);
  controller->seek(99);
  EXPECT_DOUBLE_EQ(controller->currentTime(), 10);
  EXPECT_FALSE(controller->isPlaying());
  // Only 0.005 seconds remain before the end at 10, so play goes back to the beginning instead of
  // scheduling a sliver of sound.
  controller->seek(9.995);
  controller->play();
  EXPECT_DOUBLE_EQ(controller->currentTime(), 0);
  EXPECT_EQ(mic().segment->startFrame, 0);
}

TEST_F(MixedPlaybackTest, APositionPastTheShorterTrackSchedulesOnlyTheLongerOne) {
  controller->load(track("mic.m4a", 4), track("speaker.m4a", 1), "rec", 0);
  // Two seconds is past the end of the one-second system audio but inside the microphone's four.
  controller->seek(2);
  controller->play();
  EXPECT_TRUE(mic().segment);
  EXPECT_FALSE(speaker().segment);
  // Seeking while playing restarts both tracks from the new position.
  controller->seek(0.5);
  EXPECT_TRUE(controller->isPlaying());
  EXPECT_EQ(mic().segment->startFrame, 4000);
  EXPECT_EQ(speaker().segment->startFrame, 4000);
}

TEST_F(MixedPlaybackTest, TicksFollowTheRenderClockAndTheEndRewinds) {
  controller->load(track("mic.m4a", 1), std::nullopt, "rec", 0);
  controller->play();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // No render time yet: the position waits for one.
  EXPECT_DOUBLE_EQ(controller->currentTime(), 0);
  // The run began without a render time, so its anchor is the 5760 samples of lead alone. Another
  // 24000 samples at 48 kHz put the position at 0.5 seconds.
  engine->renderTime = 5760 + 24000;
  clock.advanceSeconds(0.1);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_DOUBLE_EQ(controller->currentTime(), 0.5);

  controller->pause();
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_DOUBLE_EQ(controller->currentTime(), 0.5);
  EXPECT_FALSE(mic().segment);
  // Pausing clears the players but leaves the engine running.
  EXPECT_TRUE(engine->running);

  std::vector<double> positions;
  QObject::connect(controller.get(), &MixedPlaybackController::currentTimeChanged,
                   [&] { positions.push_back(controller->currentTime()); });
  controller->play();
  EXPECT_EQ(mic().segment->startFrame, 4000);
  // The resumed run starts at 0.5 with its anchor 5760 after the old render time. Now 48000
  // samples past that anchor, it would stand at 1.5, beyond the one-second track.
  engine->renderTime = *engine->renderTime + 5760 + 48000;
  clock.advanceSeconds(0.1);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // The first tick of a run lies up to the start lead before its position.
  ASSERT_EQ(positions.size(), 3u);
  // Reported by play() itself, while the render time was still the old one: 0.5 - 0.12 = 0.38. The
  // next tick stops at the end, 1, and the rewind reports 0.
  EXPECT_NEAR(positions[0], 0.38, 1e-9);
  EXPECT_EQ(positions[1], 1);
  EXPECT_EQ(positions[2], 0);
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_FALSE(mic().segment);
  // The ticking has to end with the run: more time brings no further position.
  clock.advanceSeconds(1);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(positions.size(), 3u);
}

TEST_F(MixedPlaybackTest, FailuresSetTheirMessages) {
  controller->load(inRecording("missing.m4a"), std::nullopt, "rec", 0);
  EXPECT_EQ(controller->loadedID(), std::nullopt);
  ASSERT_TRUE(controller->lastError());
  // Tests for the prefix only, because the rest of the message comes from the failure underneath.
  EXPECT_EQ(controller->lastError()->rfind("再生の準備に失敗しました: ", 0), 0u);
  controller->play();
  EXPECT_FALSE(controller->isPlaying());

  controller->load(track("mic.m4a", 1), std::nullopt, "rec", 0);
  // A load that succeeds clears the earlier error.
  EXPECT_EQ(controller->lastError(), std::nullopt);
  engine->failStart = true;
  controller->play();
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_EQ(controller->lastError(), "再生エンジンの開始に失敗しました: connection refused");
  controller->unload();
  // Unloading resets the identifier and the duration but keeps the message, so it can still be
  // shown.
  EXPECT_EQ(controller->lastError(), "再生エンジンの開始に失敗しました: connection refused");
  EXPECT_EQ(controller->loadedID(), std::nullopt);
  EXPECT_DOUBLE_EQ(controller->duration(), 0);
}

}  // namespace
}  // namespace ostrel
