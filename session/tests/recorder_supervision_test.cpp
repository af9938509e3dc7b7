/*
 * Feeds a recorder microphone failures, suspensions, stall onsets, browser probes and sleep
 * notices, then checks what it keeps for the stop, shows as notices, counts in its ledger and
 * logs. Reports enter through the microphone supervision or the road, carrying the id of the
 * recording they belong to; the results are read back from the run, the notices and the
 * supervision. The fixture skips the start path and sets id and phase by hand, since a report is
 * ignored unless both match. Time moves only when a test advances the manual clock, and probe
 * results arrive only once the event loop has run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "platform/log/log_sinks.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Compared as whole strings, so rewording either notice in the recorder has to be matched here.
constexpr const char* kCaptureFailedNotice = "録音デバイスの切り替えに失敗したため録音を終了しました。";
constexpr const char* kSuspendedNotice = "マイクの音声が途切れています（復旧を試行中）";

// Swaps the logging sink for a capturing one during its lifetime. Members are initialised before
// the constructor body runs, so `previous` holds the sink that was current before setSink()
// replaced it.
struct CaptureLog {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
  CaptureLog() { platform::log::setSink(sink); }
  ~CaptureLog() { platform::log::setSink(previous); }
  // Counts messages that contain the text, not occurrences: a message holding it twice adds one. A
  // fragment of a line is enough to match.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& message : sink->messages()) n += message.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

MicCaptureFailureContext failure(MicCaptureFailureContext::Reason reason) {
  MicCaptureFailureContext context;
  context.reason = reason;
  return context;
}

// `uptime` is on the scale of clock.uptimeSeconds(), not a date; the supervision takes it over as
// the start of the episode.
MicEngineEvent suspendedAt(double uptime) {
  return {MicEngineEvent::Suspended{failure(MicCaptureFailureContext::Reason::supplyStalled), uptime}};
}

class RecorderSupervision : public testing::RecorderTest {
 protected:
  // The base SetUp builds the recorder, so it has to come first. The scan reads `inputs` through
  // `this` at the time of each call, so a test may change the set between probes.
  void SetUp() override {
    RecorderTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
    recorder->micSupervision().inputBundleIDsScan = [this] { return inputs; };
    recorder->setCurrentID(id);
    recorder->setPhase(RecorderPhase::recording);
  }
  // Moves in whole seconds, so a fraction rounds up: advance(2.5) makes three steps. Posted work
  // is drained once, after the last step.
  void advance(double seconds) {
    for (double done = 0; done < seconds; done += 1) clock.advanceSeconds(1);
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }

  // The second folder id, which leaves folderID(1) free to stand for an earlier recording.
  std::string id = folderID(2);
  std::set<std::string> inputs;
  // Restored when the fixture is destroyed, which is after TearDown, so lines logged while the
  // recorder is torn down still go to the capturing sink.
  CaptureLog log;
};

TEST_F(RecorderSupervision, ATerminalFailureOfTheCurrentRecordingIsKeptWithItsMeetingSignalsForTheStop) {
  inputs = {"com.google.Chrome", "us.zoom.xos"};
  recorder->micSupervision().beginRecording(true);
  recorder->linkage().beginRecording(std::string("abc-defg-hij"), false, std::nullopt);
  const auto context = failure(MicCaptureFailureContext::Reason::restartFailed);
  // The event loop is not run after this call, so the pending failure, the notice and the log line
  // must all be in place when it returns.
  recorder->road().handleCaptureUnavailable(id, context);
  ASSERT_TRUE(recorder->run().pendingCaptureFailure());
  EXPECT_EQ(recorder->run().pendingCaptureFailure()->context, context);
  // Initialised by position: reordering the fields of the struct would change what these five
  // values mean without a compile error.
  const CaptureFailureMeetingSignals expected{true, true, false, false, true};
  EXPECT_EQ(recorder->run().pendingCaptureFailure()->signals, expected);
  EXPECT_EQ(recorder->notices().systemAudioNotice(), kCaptureFailedNotice);
  EXPECT_EQ(log.count("capture unavailable; stopping recording id=" + id), 1);
}

TEST_F(RecorderSupervision, ReportsOfAnotherOrAFinishedRecordingAreIgnored) {
  struct Case {
    const char* name;
    std::string reportedFor;
    RecorderPhase phase;
  };
  // Each case breaks one condition only: the first has the right phase with a wrong id, the second
  // the right id with a wrong phase.
  const std::vector<Case> cases{
      {"an earlier recording", folderID(1), RecorderPhase::recording},
      {"after the stop", id, RecorderPhase::finalizing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.sink->clear();
    recorder->setPhase(c.phase);
    // All three ways in are tried with the same id. Both cases share one recorder, so anything the
    // first leaves behind would also show in the second.
    recorder->road().handleCaptureUnavailable(c.reportedFor, failure(MicCaptureFailureContext::Reason::restartFailed));
    recorder->micSupervision().handleMicEvent(c.reportedFor, suspendedAt(clock.uptimeSeconds()));
    recorder->road().handleMicDegraded(c.reportedFor);
    EXPECT_FALSE(recorder->run().pendingCaptureFailure());
    EXPECT_FALSE(recorder->notices().systemAudioNotice());
    EXPECT_FALSE(recorder->notices().micSuspendedNotice());
    EXPECT_EQ(recorder->micSupervision().stallLedger().suspendCount, 0);
    EXPECT_EQ(log.count("capture unavailable ignored (stale or already stopped) id=" + c.reportedFor), 1);
  }
}

TEST_F(RecorderSupervision, AMicrophoneOnlySuspensionGivesUpAboutSixHundredSecondsAfterItBegan) {
  advance(3);  // the checks need not line up with the clock's whole seconds
  const double began = clock.uptimeSeconds();
  recorder->micSupervision().handleMicEvent(id, suspendedAt(began));
  EXPECT_EQ(recorder->notices().micSuspendedNotice(), kSuspendedNotice);
  EXPECT_EQ(recorder->micSupervision().stallLedger().suspendCount, 1);
  // A second report within the episode keeps its start and re-arms the watch.
  advance(2);
  recorder->micSupervision().handleMicEvent(id, suspendedAt(clock.uptimeSeconds()));
  // Exact equality holds because the start is kept as reported. The second report came two seconds
  // later and changes neither the start nor the count, as suspensions are counted per episode.
  EXPECT_EQ(recorder->micSupervision().suspendedSince(), began);
  EXPECT_EQ(recorder->micSupervision().stallLedger().suspendCount, 1);

  std::optional<double> gaveUpAt;
  // Stepping by one second fixes the moment of giving up to within a second. The search starts
  // about 2 s into the episode and may run to 702 s, well past the limit being tested.
  for (int s = 0; s < 700 && !gaveUpAt; ++s) {
    advance(1);
    if (recorder->run().pendingCaptureFailure()) gaveUpAt = clock.uptimeSeconds();
  }
  ASSERT_TRUE(gaveUpAt);
  EXPECT_GE(*gaveUpAt - began, 600.0);
  // The five seconds of slack allow for the watch looking at intervals instead of firing exactly
  // at 600 s.
  EXPECT_LE(*gaveUpAt - began, 605.0);
  // Giving up goes through the same pending failure as a terminal report and carries the reason
  // the suspension had.
  EXPECT_EQ(recorder->run().pendingCaptureFailure()->context.reason, MicCaptureFailureContext::Reason::supplyStalled);
  EXPECT_EQ(recorder->notices().systemAudioNotice(), kCaptureFailedNotice);
}

TEST_F(RecorderSupervision, SystemAudioKeepsTheRecordingAliveAndAResumeEndsTheEpisode) {
  recorder->speaker().setHasSpeaker(true);
  recorder->micSupervision().handleMicEvent(id, suspendedAt(clock.uptimeSeconds()));
  // Three times the 600 s after which a microphone-only suspension would have given up.
  advance(1800);
  EXPECT_FALSE(recorder->run().pendingCaptureFailure()) << "system audio is still recorded";
  EXPECT_EQ(recorder->micSupervision().micOnlySuspensionClock().suspendedSeconds(clock.uptimeSeconds()), 0.0);

  // The first episode ends at the same clock reading at which system audio goes away, so it leaves
  // no microphone-only interval. That is why only one closed interval is expected further down,
  // although two suspensions are counted.
  recorder->speaker().setHasSpeaker(false);
  recorder->micSupervision().handleMicEvent(id, MicEngineEvent{MicEngineEvent::Resumed{}});
  const double began = clock.uptimeSeconds();
  recorder->micSupervision().handleMicEvent(id, suspendedAt(began));
  advance(3);
  MicResumeInfo info;
  info.filledSeconds = 3;
  info.attempts = 2;
  recorder->micSupervision().handleMicEvent(id, MicEngineEvent{MicEngineEvent::Resumed{info}});
  EXPECT_FALSE(recorder->notices().micSuspendedNotice());
  EXPECT_FALSE(recorder->micSupervision().suspendedSince());
  EXPECT_FALSE(recorder->micSupervision().lastSuspendFailure());
  const auto& closed = recorder->micSupervision().micOnlySuspensionClock().closed;
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_DOUBLE_EQ(closed[0].end - closed[0].start, 3.0);
  EXPECT_EQ(recorder->micSupervision().stallLedger().suspendCount, 2);
  EXPECT_EQ(log.count("mic resumed id=" + id + " attempts=2 filled=3.000000s"), 1);
  // Past the 600 s limit counted from the second suspension, so a watch that was still armed would
  // have fired by now.
  advance(900);
  EXPECT_FALSE(recorder->run().pendingCaptureFailure()) << "the watch ended with the episode";
}

TEST_F(RecorderSupervision, ADegradedEngineClearsTheSuspensionAndTheRecordingGoesOn) {
  recorder->micSupervision().handleMicEvent(id, suspendedAt(clock.uptimeSeconds()));
  // No system audio is present here, so without this report the suspension would end in a pending
  // failure. Degrading drops the watch and swaps the suspension notice for one in the system-audio
  // slot.
  recorder->road().handleMicDegraded(id);
  EXPECT_FALSE(recorder->notices().micSuspendedNotice());
  EXPECT_FALSE(recorder->micSupervision().giveUpWatch());
  EXPECT_EQ(recorder->notices().systemAudioNotice(),
            "マイクが応答しなくなったため、マイクの録音を中断しました。停止すると、ここまでの録音は保存されます。");
  // Longer than the 600 s limit, to show that the watch is really gone and not merely hidden.
  advance(900);
  EXPECT_FALSE(recorder->run().pendingCaptureFailure());
}

TEST_F(RecorderSupervision, ASecondStallOnsetWhileTheProbeRunsIsRecordedAtOnceWithoutBrowserInformation) {
  inputs = {"org.chromium.Chromium"};
  recorder->micSupervision().handleMicEvent(id, MicEngineEvent{MicEngineEvent::StallOnset{{12.5, 1000, 5}}});
  // The loop has not run since the first onset, so that one's probe is still out. This one does
  // not queue behind it but enters the ledger directly.
  recorder->micSupervision().handleMicEvent(id, MicEngineEvent{MicEngineEvent::StallOnset{{13.0, 1500, 6}}});
  EXPECT_EQ(recorder->micSupervision().stallLedger().onsetCount, 1) << "the first waits for its probe";
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_FALSE(recorder->micSupervision().onsetProbeInFlight());
  EXPECT_EQ(recorder->micSupervision().stallLedger().onsetCount, 2);
  ASSERT_TRUE(recorder->micSupervision().stallLedger().firstOnset);
  // The ledger orders onsets by when they are recorded, not by audio time: 13.0 went in at once
  // and stays first, while 12.5 followed after its probe. Its browser flag is therefore not
  // raised, although a browser is in `inputs`.
  EXPECT_EQ(recorder->micSupervision().stallLedger().firstOnset->audioSeconds, 13.0);
  EXPECT_FALSE(recorder->micSupervision().stallLedger().firstOnset->browserMicActive);
  EXPECT_EQ(log.count("mic supply stall onset id=" + id +
                      " audioSeconds=12.500000 browserMic=true inputs=org.chromium.Chromium"),
            1);
}

TEST_F(RecorderSupervision, BrowserProbesLogOnlyChangesOfTheBrowserMicrophone) {
  struct Step {
    std::set<std::string> inputs;
    double at;
    const char* logged;  // none when nothing is logged
  };
  // The first step has an input that is not a browser, so it sets the starting state without a
  // change. Ids are listed in the sorted order of the set, and the time is rounded to one decimal,
  // so 15.04 is logged as 15.0.
  const std::vector<Step> steps{
      {{"us.zoom.xos"}, 0.0, nullptr},
      {{"us.zoom.xos", "com.google.Chrome"}, 5.0, "browser mic active at 5.0s inputs=com.google.Chrome,us.zoom.xos"},
      {{"com.google.Chrome"}, 10.0, nullptr},
      {{}, 15.04, "browser mic inactive at 15.0s inputs="},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    log.sink->clear();
    inputs = step.inputs;
    recorder->micSupervision().probeBrowserMic(step.at);
    recorder->micSupervision().probeBrowserMic(step.at);  // one probe at a time
    ASSERT_TRUE(platform::testing::runUntilIdle());
    // Counting the common prefix also catches a line with the wrong state or time, which the exact
    // match below would miss.
    int browserLines = log.count("browser mic ");
    EXPECT_EQ(browserLines, step.logged ? 1 : 0);
    // The guard is needed because count() builds a std::string from the pointer, which must not be
    // null.
    if (step.logged) { EXPECT_EQ(log.count(step.logged), 1); }
  }
  // Eight calls give four observations, as the second call of each step is dropped while the first
  // is out. The two changes are the switch on at 5.0 and off at 15.04.
  EXPECT_EQ(recorder->micSupervision().browserMicHistory().observations, 4);
  EXPECT_EQ(recorder->micSupervision().browserMicHistory().changes.size(), 2u);
}

TEST_F(RecorderSupervision, SleepTimeIsAddedToTheLedgerAtTheWake) {
  recorder->micSupervision().handleSystemSleepWake(id, true);
  clock.suspend(std::chrono::seconds(40));
  recorder->micSupervision().handleSystemSleepWake(id, false);
  recorder->micSupervision().handleSystemSleepWake(id, false);  // a wake without a sleep adds nothing
  // The first wake closes the sleep and clears its start, so the second finds nothing to add and
  // the totals stay at one sleep of 40 s.
  EXPECT_EQ(recorder->micSupervision().stallLedger().sleepCount, 1);
  EXPECT_DOUBLE_EQ(recorder->micSupervision().stallLedger().sleepSeconds, 40.0);
  EXPECT_FALSE(recorder->micSupervision().stallLedger().sleepBeganAt);
}

}  // namespace
}  // namespace ostrel
