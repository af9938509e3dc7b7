/*
 * Drives the recorder's mute control with real mute gates on a test clock and checks which kind of
 * mute holds a gate, which prompt is shown and which spans reach the recording's metadata. Meet
 * microphone reports go in stamped with a time from that clock, and audio goes in through feed.
 * The tests then read the results from the gate, the control and the stored metadata. The fixture
 * makes one recording current and in the recording phase before it attaches the microphone gate.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "capture/mute_gate.h"
#include "library/model/recording_meta.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using platform::media::AudioFormat;
using Channel = MuteSpan::Channel;
using Choice = MeetMuteSyncPolicy::Choice;

constexpr const char* kCode = "abc-defg-hij";

class RecorderMute : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
    writeMeta(id);
    // The lambda reads the member at each call, so a test can switch the setting in the middle of
    // a recording.
    recorder->mute().meetMuteSyncEnabled = [this] { return syncEnabled; };
    recorder->setCurrentID(id);
    recorder->setPhase(RecorderPhase::recording);
    recorder->mute().attachMicGate(micGate);
    micGate->configure(AudioFormat::floatPlanar(kRate, 1), 8192);
  }

  // Feeds the gate as the drain thread does, releasing what it may.
  void feed(std::shared_ptr<MuteGate> gate, double seconds) {
    // Audio goes in as whole blocks of 0.1 s: 1.0 s is 48000 frames, so ten blocks of 4800. A
    // length that is no multiple of 0.1 s would be rounded up, and frame positions worked out from
    // it would no longer match.
    const auto frames = static_cast<std::int64_t>(seconds * kRate);
    for (std::int64_t done = 0; done < frames; done += kBlock) {
      auto buffer = *platform::media::PcmBuffer::make(AudioFormat::floatPlanar(kRate, 1), kBlock);
      buffer.setFrameLength(kBlock);
      for (std::uint32_t i = 0; i < kBlock; ++i) buffer.channel(0)[i] = 0.5f;
      (void)gate->process(buffer, kBlock);
      // One drain takes at most 8192 frames, so this repeats until the gate has nothing more to
      // release. What the gate still holds back stays inside it.
      while (gate->releasableFrameCount() >= 1) {
        auto out = *platform::media::PcmBuffer::make(AudioFormat::floatPlanar(kRate, 1), 8192);
        (void)gate->drain(out);
      }
    }
  }
  double nowMs() const { return clock.date().unixSeconds() * 1000.0; }
  // The age is subtracted from the present time, so a positive value lies in the past and -500
  // stamps the report half a second ahead.
  void report(bool muted, double agoMs = 0) { recorder->mute().recordMeetMicReport(kCode, muted, nowMs() - agoMs); }
  // Missing metadata and metadata without spans both come back as an empty list, so tests check
  // the size before they index it.
  std::vector<MuteSpan> metaSpans() const {
    auto meta = readRecordingMeta(id);
    return meta && meta->muteSpans ? *meta->muteSpans : std::vector<MuteSpan>{};
  }

  static constexpr double kRate = 48000;
  static constexpr std::uint32_t kBlock = 4800;
  std::string id = folderID(3);
  bool syncEnabled = true;
  std::shared_ptr<MuteGate> micGate = std::make_shared<MuteGate>(0.5);
};

TEST_F(RecorderMute, AMeetMuteWithoutARoomSilencesTheMicrophoneAndItsPromptOpensTheHUDForThreeSeconds) {
  recorder->linkage().beginRecording(std::string(kCode), false, std::nullopt);
  report(true);
  EXPECT_EQ(micGate->kind(), MuteKind::meet);
  EXPECT_EQ(recorder->mute().micMute().situation(), MuteSituation::meetStopped);
  ASSERT_TRUE(recorder->mute().meetMutePrompt());
  EXPECT_EQ(recorder->mute().meetMutePrompt()->kind, MeetMutePrompt::Kind::stopped);
  EXPECT_TRUE(recorder->mute().meetMutePrompt()->opensHUD);
  // Kept to show that the prompt after the next mute gets a larger token, although it is for the
  // same code.
  const auto firstToken = recorder->mute().meetMutePrompt()->token;
  // The two steps stop 100 ms short of three seconds and then land on it, so the flag is seen on
  // both sides of the limit. Idle work has to run before the second look. The prompt itself stays;
  // just its opensHUD flag falls.
  clock.advance(2900ms);
  EXPECT_TRUE(recorder->mute().meetMutePrompt()->opensHUD);
  clock.advance(100ms);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_TRUE(recorder->mute().meetMutePrompt());
  EXPECT_FALSE(recorder->mute().meetMutePrompt()->opensHUD);

  report(false);
  EXPECT_EQ(micGate->kind(), std::nullopt);
  EXPECT_FALSE(recorder->mute().meetMutePrompt()) << "an open microphone needs no question";
  report(true);
  ASSERT_TRUE(recorder->mute().meetMutePrompt());
  EXPECT_GT(recorder->mute().meetMutePrompt()->token, firstToken);
  EXPECT_FALSE(recorder->mute().meetMutePrompt()->opensHUD) << "the HUD opens by itself once per code";
}

TEST_F(RecorderMute, AMeetingWithARoomKeepsRecordingUntilTheButtonPinsStop) {
  LinkedEventSnapshot event;
  // The first name is blank and the second is real, so the event still counts as having a room.
  event.rooms = std::vector<std::string>{"  ", "会議室A"};
  recorder->linkage().beginRecording(std::string(kCode), false, event);
  report(true);
  EXPECT_EQ(recorder->mute().micMute().situation(), MuteSituation::meetRecording);
  EXPECT_EQ(micGate->kind(), std::nullopt);
  ASSERT_TRUE(recorder->mute().meetMutePrompt());
  EXPECT_EQ(recorder->mute().meetMutePrompt()->kind, MeetMutePrompt::Kind::recording);

  // The tab is muted but the gate is open, so this press closes the gate with the meet kind, not
  // the manual one. It also stores the choice for this code, and with the question answered the
  // prompt goes.
  recorder->mute().toggleMicMute();
  EXPECT_EQ(micGate->kind(), MuteKind::meet);
  ASSERT_TRUE(recorder->mute().meetMuteChoice());
  EXPECT_EQ(*recorder->mute().meetMuteChoice(), (MeetMuteChoice{kCode, Choice::stop}));
  EXPECT_FALSE(recorder->mute().meetMutePrompt());

  // The button again opens it and pins recording for this meeting.
  recorder->mute().toggleMicMute();
  EXPECT_EQ(micGate->kind(), std::nullopt);
  EXPECT_EQ(*recorder->mute().meetMuteChoice(), (MeetMuteChoice{kCode, Choice::record}));
}

TEST_F(RecorderMute, TheButtonLiftsAManualMuteWithoutPinningAChoiceWhenMeetIsNotFollowed) {
  LinkedEventSnapshot event;
  event.rooms = std::vector<std::string>{"会議室A"};
  recorder->linkage().beginRecording(std::string(kCode), false, event);
  recorder->mute().toggleMicMute();
  EXPECT_EQ(micGate->kind(), MuteKind::manual);
  report(true);
  EXPECT_EQ(micGate->kind(), MuteKind::manual) << "a manual mute holds the gate";
  EXPECT_FALSE(recorder->mute().meetMutePrompt());
  // The tab is still muted here, but with a room its mute alone does not close the gate. Lifting
  // the manual mute therefore opens the microphone, and the press stores no choice because it
  // undid a manual mute.
  recorder->mute().toggleMicMute();
  EXPECT_FALSE(recorder->mute().micMute().manual);
  EXPECT_FALSE(recorder->mute().meetMuteChoice());
  EXPECT_EQ(micGate->kind(), std::nullopt);
}

TEST_F(RecorderMute, AMeetUnmuteReleasesTheHeldAudioFromTheMomentTheTabUnmutedUpToTheHold) {
  struct Case {
    const char* name;
    double unmutedAgoMs;
    std::int64_t backdated;
  };
  // The span's end moves back by the age of the unmute, limited to the gate's hold. An age of 0.3
  // s is 0.3 * 48000 = 14400 frames. An age of 2 s would be 96000 frames, but the hold of 0.5 s
  // limits it to 24000. A time in the future moves nothing.
  const std::vector<Case> cases{
      {"300 ms ago", 300, 14400},
      {"2 s ago: only the hold", 2000, 24000},
      {"in the future", -500, 0},
  };
  recorder->linkage().beginRecording(std::string(kCode), false, std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advanceSeconds(10);  // the earlier case's reports are stale
    feed(micGate, 1.0);
    // The age has to fit between two limits. It must exceed the 2 s of the second case, or the
    // unmute would be the older report and be ignored, and it must stay below the 10 s at which a
    // report no longer counts.
    report(true, 5000);  // the tab's own time of the mute lies before both unmute times
    ASSERT_EQ(micGate->kind(), MuteKind::meet);
    feed(micGate, 1.0);
    // No audio is fed between this reading and the unmute, so the expected end frame can be worked
    // out exactly from it.
    const std::int64_t position = micGate->inputPosition();
    clock.advance(10ms);  // a later report of the same code
    report(false, c.unmutedAgoMs);
    EXPECT_EQ(micGate->kind(), std::nullopt);
    const auto spans = micGate->spans();
    ASSERT_FALSE(spans.empty());
    ASSERT_TRUE(spans.back().endFrame);
    EXPECT_EQ(*spans.back().endFrame, position - c.backdated);
  }
}

TEST_F(RecorderMute, ReportsCountOnlyForTheOneCodeInEffectAndNeverOlderThanTheStoredOne) {
  syncEnabled = true;
  // No recording has been linked to a code yet, so the code in effect follows from the fresh
  // reports alone.
  recorder->mute().recordMeetMicReport("aaa-bbbb-ccc", true, nowMs());
  EXPECT_EQ(micGate->kind(), MuteKind::meet) << "the only fresh report names the code in effect";
  recorder->mute().recordMeetMicReport("ddd-eeee-fff", true, nowMs());
  EXPECT_EQ(micGate->kind(), std::nullopt) << "two codes: none is in effect";
  EXPECT_FALSE(recorder->mute().meetMutePrompt());

  // Linking the recording to a code settles which of the two reports applies, so the next
  // synchronisation can mute again.
  recorder->linkage().beginRecording(std::string("aaa-bbbb-ccc"), false, std::nullopt);
  recorder->mute().recordMeetMicReport("aaa-bbbb-ccc", false, nowMs() - 1000);
  EXPECT_TRUE(recorder->mute().meetMicReports().at("aaa-bbbb-ccc").muted) << "an older state is ignored";
  recorder->mute().syncMicMuteWithMeet(clock.date());
  EXPECT_EQ(micGate->kind(), MuteKind::meet);

  clock.advanceSeconds(10);
  recorder->mute().syncMicMuteWithMeet(clock.date());
  EXPECT_EQ(micGate->kind(), std::nullopt) << "a report 10 s old no longer mutes";

  // With the setting off Meet never mutes, and a shown prompt goes at the next synchronisation.
  recorder->mute().recordMeetMicReport("aaa-bbbb-ccc", true, nowMs());
  ASSERT_TRUE(recorder->mute().meetMutePrompt());
  // Changing the flag sends no signal, so the gate and the prompt are looked at after an explicit
  // synchronisation.
  syncEnabled = false;
  recorder->mute().syncMicMuteWithMeet(clock.date());
  EXPECT_EQ(micGate->kind(), std::nullopt);
  EXPECT_FALSE(recorder->mute().meetMutePrompt());
}

TEST_F(RecorderMute, SpansAreWrittenOpenWhileRecordingAndClosedAtTheStop) {
  // Span times are seconds of audio fed to the gate, not clock time. The first toggle stores a
  // span that starts at 10.0 without an end; after 5 s more the second toggle closes that same
  // entry at 15.0 instead of adding one. The start is not moved back by the hold.
  feed(micGate, 10.0);
  recorder->mute().toggleMicMute();
  ASSERT_EQ(metaSpans().size(), 1u);
  EXPECT_EQ(metaSpans()[0], (MuteSpan{Channel::mic, MuteKind::manual, 10.0, std::nullopt}));
  feed(micGate, 5.0);
  recorder->mute().toggleMicMute();
  ASSERT_EQ(metaSpans().size(), 1u);
  EXPECT_EQ(metaSpans()[0], (MuteSpan{Channel::mic, MuteKind::manual, 10.0, 15.0}));

  // A speaker span still open at the stop ends at the gate's input position.
  auto speakerGate = std::make_shared<MuteGate>(0.5);
  speakerGate->configure(AudioFormat::floatPlanar(kRate, 1), 8192);
  recorder->mute().attachSpeakerGate(speakerGate);
  recorder->speaker().setHasSpeaker(true);
  ASSERT_TRUE(recorder->mute().canToggleSpeakerMute());
  feed(speakerGate, 2.0);
  recorder->mute().toggleManualMute(Channel::speaker);
  feed(speakerGate, 1.0);
  EXPECT_EQ(metaSpans().back(), (MuteSpan{Channel::speaker, MuteKind::manual, 2.0, std::nullopt}));
  // Passing true closes what is still open. The speaker gate has taken 2.0 s before its mute and
  // 1.0 s after it, so the span ends at 3.0, while the microphone span that was already closed
  // keeps its 15.0.
  recorder->mute().persistMuteSpans(id, true);
  EXPECT_EQ(metaSpans(), (std::vector<MuteSpan>{{Channel::mic, MuteKind::manual, 10.0, 15.0},
                                                {Channel::speaker, MuteKind::manual, 2.0, 3.0}}));
}

TEST_F(RecorderMute, AResetOpensBothTracksAndKeepsTheReportsAndTheTokenCounter) {
  recorder->linkage().beginRecording(std::string(kCode), false, std::nullopt);
  report(true);
  recorder->mute().toggleManualMute(Channel::speaker);
  ASSERT_TRUE(recorder->mute().meetMutePrompt());
  // The counter has to survive the reset: if it started again, a later prompt could carry a token
  // that an earlier one had used.
  const auto token = recorder->mute().meetMutePromptToken();
  recorder->mute().resetMuteState();
  EXPECT_EQ(recorder->mute().micMute(), MuteState{});
  EXPECT_EQ(recorder->mute().speakerMute(), MuteState{});
  EXPECT_FALSE(recorder->mute().hasMicGate());
  EXPECT_FALSE(recorder->mute().hasSpeakerGate());
  EXPECT_FALSE(recorder->mute().meetMutePrompt());
  EXPECT_FALSE(recorder->mute().meetMutePromptOpenTask());
  EXPECT_TRUE(recorder->mute().meetMutePromptedCodes().empty());
  EXPECT_TRUE(recorder->mute().persistedMuteSpans().empty());
  EXPECT_EQ(recorder->mute().meetMicReports().size(), 1u);
  EXPECT_EQ(recorder->mute().meetMutePromptToken(), token);

  // Connected after the first reset, so it sees just the second one, which finds the state already
  // at its defaults.
  testing::SignalCounter micChanges(&recorder->mute(), &MuteControl::micMuteChanged);
  recorder->mute().resetMuteState();
  EXPECT_EQ(micChanges.count(), 0) << "nothing was set";
}

}  // namespace
}  // namespace ostrel
