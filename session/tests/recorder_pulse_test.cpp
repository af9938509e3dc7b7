// The whole recording road against the test sound server: vspk is what the other side says,
// vmic hears what is played into vmicfeed.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "capture/echo_cancellation_mode.h"
#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "capture/tests/speech_fixture.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording.h"
#include "platform/json/json_reading.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/qt/qt_clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/speech/testing/install_stamp.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/pulse_playback.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/speaker_channel_test_access.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"
#include "transcription/models/speech_models.h"
#include "transcription/speech/speech_engine_provider.h"
#include "transcription/tests/parakeet_stand_ins.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The one rate of all played sound, and the factor between track seconds and sample indexes.
// Lengths of the saved files are divided by it as well, so those files must hold 48000 samples a
// second for the checks to mean seconds.
constexpr int kPulseRate = 48000;

void play(const char* sink, const std::vector<float>& samples) { testing::play(sink, samples, kPulseRate); }

// Keeps what the microphone's live transcription is fed: the feed after echo cancellation.
class FeedRecorder final : public TranscribingSession {
 public:
  // The capture's own rate, so that the service's conversion keeps every frame where it was.
  QCoro::Task<SessionResult<platform::media::AudioFormat>> start() override {
    // Mono, so feed reads channel 0 alone.
    co_return platform::media::AudioFormat::floatPlanar(kPulseRate, 1);
  }
  // Files each sample under its frame position on the feed's time line. A position fed twice keeps
  // the later sample, and a gap between buffers leaves no entry, which covered can count.
  void feed(platform::media::PcmBuffer buffer, platform::media::MediaTime startTime) override {
    std::lock_guard lock(mutex);
    // Rounded rather than cut off: a start time that falls a hair under a whole frame after the
    // floating-point product would otherwise shift the buffer by one. A start of 1.5 s gives
    // position 72000.
    const auto position = std::llround(startTime.seconds() * kPulseRate);
    const float* samples = buffer.channel(0);
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) frames[position + i] = samples[i];
  }
  QCoro::Task<SessionResult<SessionFinals>> finalize(platform::Nanos, platform::CancellationToken) override {
    // Ends with no finals at all; the fixture's tests look at the samples that were fed, not at a
    // text.
    co_return SessionFinals{};
  }
  QCoro::Task<void> cancel() override { co_return; }
  // Counts the positions actually fed in the half-open range from `from` to `to`. Needs from <=
  // to, since the distance is walked forward through the map.
  std::size_t covered(std::int64_t from, std::int64_t to) {
    std::lock_guard lock(mutex);
    return std::size_t(std::distance(frames.lower_bound(from), frames.lower_bound(to)));
  }
  // Gives exactly to - from samples, whatever was fed.
  std::vector<float> span(std::int64_t from, std::int64_t to) {
    std::lock_guard lock(mutex);
    std::vector<float> out;
    for (auto position = from; position < to; ++position) {
      const auto found = frames.find(position);
      // A position that was never fed reads as silence. That lowers the energy of the span, so a
      // caller comparing energies has to check covered first.
      out.push_back(found == frames.end() ? 0.0f : found->second);
    }
    return out;
  }
  std::mutex mutex;
  std::map<std::int64_t, float> frames;
};

// Sum of squares over the half-open range, cut at the end of the samples. It is a total and not a
// mean, so a longer range gives a larger value for the same sound.
double energy(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  // The tiny start value keeps a silent or empty range above zero, so that a quotient or a
  // logarithm of the result stays finite.
  double sum = 1e-12;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i) sum += double(samples[i]) * samples[i];
  return sum;
}

// Runs a recorder on real time against the sound server, with the microphone's live transcription
// replaced by a FeedRecorder. Hand-offs from each stop are kept until TearDown, where their
// services are finished while the recorder and its clock still exist.
class RecorderPulseTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // Set before the recorder is made from the environment: the sound server runs in real time,
    // which the base fixture's manual clock does not follow.
    environment.clock = &realClock;
    makeRecorder();
    defaults.set(kEchoCancellationModeKey, platform::DefaultsStore::Value(std::string("on")));
    // No figure for free space, so a run does not depend on the disk of the machine.
    recorder->run().recordingsAvailableBytes = [] { return std::optional<std::int64_t>(); };
    recorder->speaker().browserMicActive = [] { return false; };
    // The tracks' services are finished here rather than in a task of the recorder's own,
    // which would outlive this fixture's clock on a loaded machine.
    recorder->finalizeHandler = [this](FinalizeHandOff handOff) {
      handOffs.push_back(std::move(handOff));
    };
    recorder->run().makeTranscribingSession = [this](const std::string&, TranscriptChannel channel,
                                               std::function<void(const TranscribingUpdate&)>) {
      // The other channel gets a null session. All microphone sessions of one test share the same
      // feed, so a second recording writes over the positions of the first.
      return channel == TranscriptChannel::mic ? std::shared_ptr<TranscribingSession>(feed)
                                               : std::shared_ptr<TranscribingSession>();
    };
  }

  void TearDown() override {
    // Either service may be missing, hence the checks. A test that sets its own finalizeHandler
    // leaves this list empty and has to finish its services itself.
    for (auto& handOff : handOffs) {
      if (handOff.micTranscription) (void)platform::testing::awaitTask(handOff.micTranscription->finish());
      if (handOff.speakerTranscription) (void)platform::testing::awaitTask(handOff.speakerTranscription->finish());
    }
    // Releases the services before the base fixture takes down what they may still refer to.
    handOffs.clear();
    RecorderTest::TearDown();
  }

  // Processes events for `duration` of real time.
  static void runFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(2ms);
    }
  }

  platform::QtClock realClock;
  std::vector<FinalizeHandOff> handOffs;
  std::shared_ptr<FeedRecorder> feed = std::make_shared<FeedRecorder>();
};

TEST_F(RecorderPulseTest, TwoTracksWithAMutedStretchAreSavedAndTheEchoIsCancelledOnTheLiveFeed) {
  platform::testing::TemporaryDirectory voices;
  // The far end talks throughout; the near end only after the mute, from 6 s.
  const std::vector<float> sentence = testing::speech(
      voices.path(), "far", "the quarterly numbers look good and we should ship the release next week", "en-us");
  // Must come before the loop below, which would never end if the sentence were empty.
  ASSERT_FALSE(sentence.empty());
  std::vector<float> far;
  while (far.size() < std::size_t(11 * kPulseRate)) far.insert(far.end(), sentence.begin(), sentence.end());
  // Cut to exactly 11 s, 528000 samples, the length of the microphone feed. The stop comes at 10
  // s, so both feeds still have sound left when it is requested.
  far.resize(11 * kPulseRate);
  const std::vector<float> nearVoice = testing::speech(voices.path(), "near", "はい、承知しました。来週で大丈夫です。", "ja");
  std::vector<float> micFeed(11 * kPulseRate, 0.0f);
  // The echo's delay of 60 ms: 48000 * 60 / 1000 = 2880 samples. Multiplying first keeps the
  // integer arithmetic exact.
  const std::size_t delay = kPulseRate * 60 / 1000;
  // The simulated echo is the far voice at 0.3 of its level, moved back by the delay. Its first
  // 2880 samples stay silent.
  for (std::size_t i = 0; i + delay < micFeed.size(); ++i) micFeed[i + delay] = 0.3f * far[i];
  // Added onto the echo, not put in its place, so both sound together from sample 288000 on.
  // Whatever runs past 11 s is dropped.
  for (std::size_t i = 0; i < nearVoice.size() && 6 * kPulseRate + i < micFeed.size(); ++i) {
    micFeed[6 * kPulseRate + i] += nearVoice[i];
  }

  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  ASSERT_TRUE(recorder->speaker().hasSpeaker()) << recorder->notices().systemAudioNotice().value_or("");
  // Read while the recording is current, because the files and the metadata are looked up by it
  // after the stop.
  const std::string id = *recorder->currentID();

  // The echo path is the two tracks' distance: they must start together.
  std::thread players([&] { testing::playTogether("vspk", far, "vmicfeed", micFeed, kPulseRate); });
  // Steps fall on the microphone track's own time, whatever the load on the machine.
  auto runUntil = [&](double trackSeconds) {
    // Also ends when the session is gone, so a recording that stops by itself does not leave the
    // loop waiting for ever.
    while (recorder->run().session() && recorder->run().session()->currentAudioSeconds() < trackSeconds) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
  };
  // The mute lies between 3 s and 5 s, when only the echo is playing, and is lifted before the
  // near voice starts at 6 s.
  runUntil(3.0);
  recorder->mute().toggleMicMute();
  runUntil(5.0);
  recorder->mute().toggleMicMute();
  runUntil(10.0);
  // Track time at the request and the real duration of the stop together give the bounds for the
  // length of the saved file.
  const double stopRequestedAt = recorder->run().session()->currentAudioSeconds();
  const auto stopBegan = std::chrono::steady_clock::now();
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopBegan).count();
  players.join();
  // Lets the work queued on the spool's strand finish, so that the stop's event is there when the
  // lines are read below.
  recorder->telemetry().spoolStore->strand().sync();

  const auto mic = platform::media::testing::readFile(recordingFileURL(id, recording_files::kMic));
  const auto speaker = platform::media::testing::readFile(recordingFileURL(id, recording_files::kSpeaker));
  ASSERT_FALSE(mic.empty());
  ASSERT_FALSE(speaker.empty());
  // Capture ends between the request and the stop's end: a little after the request on a
  // loaded machine, never later than the stop itself.
  const double micSeconds = double(mic[0].size()) / kPulseRate;
  // For a request at 10.0 s and a stop that took 0.5 s, any length from 9.9 s to 10.8 s passes.
  EXPECT_GE(micSeconds, stopRequestedAt - 0.1);
  EXPECT_LE(micSeconds, stopRequestedAt + stopSeconds + 0.3);

  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->stopReason, "manual");
  ASSERT_TRUE(meta->speakerOffsetSeconds);
  // The system-audio track starts later by its offset and ends with the recording.
  EXPECT_NEAR(*meta->speakerOffsetSeconds + double(speaker[0].size()) / kPulseRate, micSeconds, 0.1);
  ASSERT_TRUE(meta->muteSpans);
  ASSERT_EQ(meta->muteSpans->size(), 1u);
  const MuteSpan& span = meta->muteSpans->front();
  EXPECT_EQ(span.channel, MuteSpan::Channel::mic);
  EXPECT_EQ(span.kind, MuteKind::manual);
  ASSERT_TRUE(span.end);
  // The toggles happen at the first poll after 3 s and 5 s, hence the tolerance; the length of the
  // span is checked apart from its start.
  EXPECT_NEAR(span.start, 3.0, 0.15);
  EXPECT_NEAR(*span.end - span.start, 2.0, 0.15);
  // Zeros over the muted stretch, well inside its edges (the gate holds for half a second).
  const auto from = std::size_t((span.start + 0.6) * kPulseRate);
  for (std::size_t i = from; i < std::size_t((*span.end - 0.1) * kPulseRate); ++i) {
    ASSERT_EQ(mic[0][i], 0.0f) << i;
  }

  const auto row = store->index().recording(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->statusRaw(), "recorded");
  EXPECT_NEAR(row->duration(), micSeconds, 0.05);
  const auto breadcrumb = recorder->run().breadcrumbStore->read();
  ASSERT_TRUE(breadcrumb);
  EXPECT_EQ(breadcrumb->phase, "idle");
  EXPECT_EQ(breadcrumb->lastStopReason, "manual");
  int successes = 0;
  // Lines that do not parse and events of another type are passed over. The comparison adds 1 or
  // 0, so the sum is the number of successful stops.
  for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
    const auto event = platform::json::parseDocument(line);
    if (event && event.value().value("type", std::string()) == "stop-outcome") {
      successes += event.value()["payload"]["outcome"] == "success";
    }
  }
  EXPECT_EQ(successes, 1);

  // An echo-only stretch before the mute loses at least 10 dB on the live feed. (The feed
  // leaves muted buffers out, so its positions after the mute no longer match the track.)
  const auto a = std::int64_t(1.2 * kPulseRate);
  const auto b = std::int64_t(2.9 * kPulseRate);
  // At least 77520 of the 81600 frames must have arrived. Missing frames read as zeros and would
  // otherwise pass for cancelled echo.
  EXPECT_GE(feed->covered(a, b), std::size_t(0.95 * double(b - a)));
  const auto cleaned = feed->span(a, b);
  // A feed of pure zeros has only the 1e-12 start value as its energy and fails here, instead of
  // counting as perfect cancellation.
  EXPECT_GT(energy(cleaned, 0, cleaned.size()), 1e-9);
  // The saved microphone track still holds the echo and serves as the reference. 10 dB means that
  // it carries at least ten times the energy of the live feed over the same stretch.
  EXPECT_GE(10 * std::log10(energy(mic[0], a, b) / energy(cleaned, 0, cleaned.size())), 10.0);
}

TEST_F(RecorderPulseTest, AnInstalledRecogniserCommitsLiveFinalsThatTheStopReturnsAsTheTracksTranscript) {
  namespace speech = platform::speech;
  platform::testing::TemporaryDirectory models;
  const auto folder = models.path() / "parakeet-ja";
  ostrel::testing::writeBurstFollowingParakeet(folder, vantrel::AsrModelVersion::tdtJa, 7, "音");
  speech::ModelSetManifest manifest{"http://127.0.0.1:1", "r", std::string(40, 'a'), {}};
  // Builds the file list from what was just written, so names and sizes agree with the disk. Names
  // are relative to the model folder and use forward slashes.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    manifest.files.push_back(
        {std::filesystem::relative(entry.path(), folder).generic_string(), std::int64_t(entry.file_size()), ""});
  }
  // Folder and manifest must carry the same revision to describe the same installed set.
  speech::testing::writeInstallStamp(folder, manifest.revision);
  auto inventory = std::make_shared<speech::AssetInventory>(speech::AssetInventory::Configuration{
      models.path(), speech::testing::tdtCandidates([manifest](speech::SpeechJob job) {
        // No voice activity model is offered; every other job gets the one manifest. The manifest
        // is captured by value, so the inventory does not depend on this local.
        return job == speech::SpeechJob::voiceActivity ? std::nullopt : std::optional(manifest);
      })});
  // The run's own sessions, as the root gives them, over the installed set.
  recorder->run().makeTranscribingSession =
      systemRecordingRunFacilities(clock, appBaseDirectory(), environment.sleepWake, testing::installedSpeechModels(inventory))
          .makeTranscribingSession;
  std::optional<FinalizeHandOff> handOff;
  // Takes the place of the fixture's handler, so TearDown sees no hand-off and the services are
  // finished below.
  recorder->finalizeHandler = [&](FinalizeHandOff given) { handOff = std::move(given); };

  // Three bursts two seconds apart on the microphone; the far end stays silent.
  const std::vector<std::pair<double, double>> bursts{{1.0, 1.8}, {3.0, 3.8}, {5.0, 5.8}};
  const std::vector<float> micFeed = testing::toneBursts(8, bursts, kPulseRate);
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  std::thread nearPlayer([&] { play("vmicfeed", micFeed); });
  // Finals reach the live transcript while the recording runs.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (recorder->live().committedSegments().size() < 2 && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  // Blocks this thread until the feed has been played, with no events processed meanwhile.
  nearPlayer.join();
  const auto committedWhileRecording = recorder->live().committedSegments().size();
  EXPECT_GE(committedWhileRecording, 2u);
  EXPECT_EQ(recorder->phase(), RecorderPhase::recording);
  // Lets the events held up by the join run, and the end of the feed be captured, before the stop
  // is requested.
  runFor(1500ms);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  ASSERT_TRUE(handOff);
  ASSERT_TRUE(handOff->micTranscription);
  auto finished = platform::testing::awaitTask(handOff->micTranscription->finish());
  if (handOff->speakerTranscription) (void)platform::testing::awaitTask(handOff->speakerTranscription->finish());
  ASSERT_TRUE(finished.hasValue());
  // Points into `finished`, which has to stay alive for the checks below.
  const Transcript* transcript = &finished->transcript;
  EXPECT_EQ(transcript->version, 4);
  EXPECT_EQ(transcript->locale, "ja-JP");
  // An ASSERT because the checks below index the segments by burst.
  ASSERT_EQ(transcript->segments.size(), bursts.size());
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    const auto& segment = transcript->segments[i];
    EXPECT_EQ(segment.channel, TranscriptChannel::mic);
    EXPECT_NE(segment.text.find("音"), std::string::npos);
    // On the track's own time line, which starts a little before the feed is played.
    EXPECT_GT(segment.endSeconds, segment.startSeconds);
  }
  // Each burst's final is on the time line in burst order, two seconds apart.
  EXPECT_NEAR(transcript->segments[1].startSeconds - transcript->segments[0].startSeconds, 2.0, 0.2);
  EXPECT_NEAR(transcript->segments[2].startSeconds - transcript->segments[1].startSeconds, 2.0, 0.2);
  EXPECT_GE(recorder->live().committedSegments().size(), committedWhileRecording);
}

// Changes the default for the whole sound server, so a test that moves it has to put it back. The
// ASSERT leaves only this helper: the calling test is marked as failed but goes on.
void setDefaultSink(const char* sink) {
  const std::string command = std::string("pactl set-default-sink ") + sink;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(RecorderPulseTest, SwitchingTheDefaultSinkBouncesTheScreenCaptureOnceOntoTheNewMonitor) {
  recorder->speaker().makeSystemAudioSession = [this] {
    auto session = std::make_shared<SystemAudioCaptureSession>(realClock, platform::audio::MonitorSource::system(), nullptr);
    session->screenRecordingGranted = [] { return true; };
    // No browser takes the microphone here: restart at once.
    session->supplyStallWait = []() -> QCoro::Task<void> { co_return; };
    return session;
  };
  // Set before the start, so that the system monitor resolves to this sink first.
  setDefaultSink("vspk");
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  ASSERT_TRUE(recorder->speaker().session());
  // The test is about this backend's way of following the default sink, so any other backend ends
  // it here.
  ASSERT_EQ(recorder->speaker().session()->activeBackend(), SystemAudioBackend::fixedFormat);
  const std::string id = *recorder->currentID();
  auto runUntil = [&](double trackSeconds) {
    while (recorder->run().session() && recorder->run().session()->currentAudioSeconds() < trackSeconds) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
  };
  std::vector<float> tone(std::size_t(1.5 * kPulseRate));
  // 1.5 s of a 440 Hz sine at 0.3 of full scale, 72000 samples.
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / kPulseRate));
  }

  runUntil(0.5);
  // The first tone starts at about 0.5 s, the switch comes at 2.5 s and the second tone starts at
  // about 4.0 s. The energy windows further down are laid out on these times.
  play("vspk", tone);
  runUntil(2.5);
  setDefaultSink("vspk2");
  runUntil(4.0);
  play("vspk2", tone);
  runUntil(6.5);
  // Exactly one bounce, with no loss recorded: the channel followed the switch and did not fall
  // back to the microphone alone.
  EXPECT_EQ(testing::speakerState(recorder->speaker()).monitorRecoveryCount, 1);
  EXPECT_TRUE(recorder->speaker().hasSpeaker());
  EXPECT_EQ(recorder->speaker().captureStatus().loss, std::nullopt);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  setDefaultSink("vspk");

  const auto mic = platform::media::testing::readFile(recordingFileURL(id, recording_files::kMic));
  const auto speaker = platform::media::testing::readFile(recordingFileURL(id, recording_files::kSpeaker));
  ASSERT_FALSE(mic.empty());
  ASSERT_FALSE(speaker.empty());
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta && meta->speakerOffsetSeconds);
  // One timeline: the gap of the bounce is filled, so the track still ends with the recording.
  const double micSeconds = double(mic[0].size()) / kPulseRate;
  EXPECT_NEAR(*meta->speakerOffsetSeconds + double(speaker[0].size()) / kPulseRate, micSeconds, 0.15);
  // The tone played before the switch and the one played into the new sink are both there.
  const auto at = [&](double trackSeconds) {
    // Turns recording time into an index of the speaker file, which starts later by the offset.
    // With an offset of 0.2 s, 0.6 s becomes sample 19200; times before the file's start are held
    // at 0.
    return std::size_t(std::max(0.0, (trackSeconds - *meta->speakerOffsetSeconds) * kPulseRate));
  };
  const double before = energy(speaker[0], at(0.6), at(2.4));
  const double after = energy(speaker[0], at(4.1), at(6.4));
  // The window between the tones, which takes in the time after the switch. It is about half as
  // long as the others, a difference that the factor of 100 far outweighs.
  const double quiet = energy(speaker[0], at(2.6), at(3.6));
  EXPECT_GT(before, 100 * quiet);
  EXPECT_GT(after, 100 * quiet);
}

// The stop's report on the sound server, and a second recording of the meeting that the
// first one left by an automatic stop.
TEST_F(RecorderPulseTest, AStopWritesOneOutcomeAndRejoiningTheMeetingRaisesTheFalseStopNoticeOnce) {
  const std::string code = "abc-defg-hij";
  CalendarEvent meeting;
  meeting.title = "週次定例";
  // Began a minute ago and lasts another hour, so the meeting is under way for both recordings.
  meeting.start = realClock.date().addingSeconds(-60);
  meeting.end = realClock.date().addingSeconds(3600);
  meeting.hangoutLink = "https://meet.google.com/" + code;
  events = {meeting};
  // Returns the spooled events of one type, after the strand has caught up with its queued writes.
  // It rereads the spool on each call, so counts cover both recordings.
  auto lines = [&](const std::string& type) {
    recorder->telemetry().spoolStore->strand().sync();
    std::vector<platform::json::Json> found;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      auto event = platform::json::parseDocument(line);
      if (event && event.value().value("type", std::string()) == type) found.push_back(event.value());
    }
    return found;
  };

  QCoro::waitFor(recorder->start(meeting, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  const std::string first = *recorder->currentID();
  while (recorder->run().session() && recorder->run().session()->currentAudioSeconds() < 2.0) runFor(10ms);
  QCoro::waitFor(recorder->stop(StopReason::awayAutoStop, std::nullopt));
  const auto outcomes = lines("stop-outcome");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0]["recordingId"], first);
  EXPECT_EQ(outcomes[0]["meetingCode"], code);
  std::set<std::string> keys;
  for (const auto& [key, value] : outcomes[0]["payload"].items()) keys.insert(key);
  // The whole set of keys is compared, so a new key fails the test just as a missing one does.
  std::set<std::string> expected{"stopReason", "leaveSource", "speakerEverAudible", "activeRatio", "micThreshold",
                                 "asrInputLive", "durationSeconds", "outcome", "diskAvailableBytes", "speaker"};
  // Present by what the recording saw; the conditions themselves are the road test's.
  if (keys.count("asrCommitLatency")) expected.insert("asrCommitLatency");
  if (keys.count("micStall")) expected.insert("micStall");
  if (keys.count("browserMicHistory")) {
    expected.insert("browserMicHistory");
    EXPECT_GE(outcomes[0]["payload"]["browserMicHistory"]["observations"].get<double>(), 1.0);
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(outcomes[0]["payload"]["stopReason"], "awayAutoStop");
  EXPECT_EQ(outcomes[0]["payload"]["outcome"], "success");
  EXPECT_EQ(readRecordingMeta(first)->stopReason, "awayAutoStop");
  EXPECT_EQ(readRecordingMeta(first)->meetMeetingCode, code);
  // The stop by itself raises no suspicion; only the second start of the same meeting does.
  EXPECT_TRUE(lines("stop-false-positive-suspected").empty());

  QCoro::waitFor(recorder->start(meeting, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  EXPECT_EQ(recorder->notices().autoStopNotice(), "直前の自動停止のため、退出検知による停止を一時的に無効にしています。");
  while (recorder->run().session() && recorder->run().session()->currentAudioSeconds() < 1.0) runFor(10ms);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  const auto suspected = lines("stop-false-positive-suspected");
  ASSERT_EQ(suspected.size(), 1u);
  // The event names the recording that was stopped too early, not the one running when it was
  // raised.
  EXPECT_EQ(suspected[0]["recordingId"], first);
  EXPECT_EQ(suspected[0]["payload"]["previousStopReason"], "awayAutoStop");
  EXPECT_LT(suspected[0]["payload"]["gapSeconds"].get<double>(), 600.0);
  // One outcome for each of the two stops.
  EXPECT_EQ(lines("stop-outcome").size(), 2u);
}

}  // namespace
}  // namespace ostrel
