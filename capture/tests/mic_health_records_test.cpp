/*
 * Checks the bookkeeping around a microphone capture: a ledger of stalls and suspensions, a
 * rolling suspension clock, a log of configuration changes, a countdown that can stop or notify, a
 * supply verdict policy, a format converter and the error texts and payloads. The stateful types
 * take time as a plain argument or advance by a given step, so no test here has to wait. What
 * counts is the order of calls on one object: a ledger or policy carries its state from call to
 * call, and many assertions depend on what came before them. JSON summaries are snapshots, taken
 * again after further events are recorded.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "capture/mic_capture_error.h"
#include "capture/mic_engine_event.h"
#include "capture/mic_format_converter.h"
#include "capture/mic_only_suspension_clock.h"
#include "capture/mic_release_stop_ladder.h"
#include "capture/mic_stall_ledger.h"
#include "capture/mic_supply_stall_policy.h"

namespace ostrel {
namespace {

using platform::Date;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// Keys come back in the object's iteration order, so comparing them with a literal list pins the
// order as well as the set of keys.
std::vector<std::string> keysOf(const JSONValue::Object& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object) keys.push_back(key);
  return keys;
}

// Fields other than these two stay at their defaults, so two contexts made with the same arguments
// compare equal until a test changes one field.
MicCaptureFailureContext failure(MicCaptureFailureContext::Reason reason, std::int64_t exceptions = 0) {
  MicCaptureFailureContext context;
  context.reason = reason;
  context.consecutiveExceptions = exceptions;
  return context;
}

TEST(MicStallLedger, AFreshSummaryHasExactlyTheTwelveKeys) {
  const auto summary = MicStallLedger(true).summaryJSON();
  // The expected order is by byte value, where upper case comes before lower case; that is why
  // fillTruncatedCount stands ahead of filledSeconds.
  EXPECT_EQ(keysOf(summary),
            (std::vector<std::string>{"attempts", "fillTruncatedCount", "filledSeconds", "longestSuspendedSeconds",
                                      "onsetCount", "resumeResidualFilledSeconds", "sleepCount", "sleepSeconds",
                                      "startedAutomatically", "suspendCount", "tailFilledSeconds",
                                      "totalSuspendedSeconds"}));
  EXPECT_EQ(summary.at("startedAutomatically"), JSONValue(true));
  // Counts have to compare equal to 0.0 just as the seconds do, so a key with another kind of
  // default value needs its own exception here.
  for (const auto& [key, value] : summary) {
    if (key != "startedAutomatically") {
      EXPECT_EQ(value, JSONValue(0.0)) << key;
    }
  }
}

TEST(MicStallLedger, FirstAndLastFailureAppearOnlyWhenTheyDiffer) {
  MicStallLedger ledger;
  const auto first = failure(MicCaptureFailureContext::Reason::restartFailed);
  ledger.recordFailure(first);
  // A repeat of the same failure leaves last equal to first, and the summary then omits
  // lastFailure instead of giving the same payload twice.
  ledger.recordFailure(first);
  auto summary = ledger.summaryJSON();
  EXPECT_TRUE(summary.contains("firstFailure"));
  EXPECT_FALSE(summary.contains("lastFailure"));

  auto woke = first;
  woke.afterWake = true;  // differs only in afterWake, so it is a different failure
  EXPECT_NE(woke, first);
  ledger.recordFailure(woke);
  summary = ledger.summaryJSON();
  EXPECT_EQ(summary.at("firstFailure"), JSONValue(captureFailurePayload(first)));
  EXPECT_EQ(summary.at("lastFailure"), JSONValue(captureFailurePayload(woke)));
}

TEST(MicStallLedger, OnlyTheFirstOnsetIsKeptWithTenSortedShortenedIdentifiers) {
  MicStallLedger ledger;
  std::vector<std::string> ids;
  // Builds the identifiers in descending order, from l down to a, so that the sorted result can't
  // come from the input order. With slot 0 replaced and one entry added, 13 go in. Sorted, the ten
  // kept are the com.aaa entry and com.app.a to com.app.i; j, k and the long z entry fall away.
  for (int i = 11; i >= 0; --i) ids.push_back("com.app." + std::string(1, char('a' + i)));
  ids[0] = "com.app." + std::string(150, 'z');
  ids.push_back("com.aaa." + std::string(150, 'x'));
  ledger.recordOnset(12.5, 1000, true, ids);
  // Raises the onset count but must leave the stored onset alone: the summary below still gives
  // 12.5 and true, not 99 and false.
  ledger.recordOnset(99, 2000, false, {"org.other"});
  EXPECT_EQ(ledger.onsetCount, 2);
  ASSERT_TRUE(ledger.firstOnset.has_value());
  const auto& stored = ledger.firstOnset->inputBundleIDs;
  ASSERT_EQ(stored.size(), 10u);
  // Cut to 100 characters: the 8 of "com.aaa." and 92 of the 150 x.
  EXPECT_EQ(stored[0], ("com.aaa." + std::string(150, 'x')).substr(0, 100));
  EXPECT_EQ(stored[1], "com.app.a");
  EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
  const auto summary = ledger.summaryJSON();
  EXPECT_EQ(summary.at("stallOnsetSeconds"), JSONValue(12.5));
  EXPECT_EQ(summary.at("browserMicActiveAtOnset"), JSONValue(true));
  EXPECT_EQ(summary.at("inputBundleIDsAtOnset").asArray()->size(), 10u);
}

TEST(MicStallLedger, SuspensionsResumesSleepAndTheClosedCopy) {
  MicStallLedger ledger;
  ledger.recordSuspended(failure(MicCaptureFailureContext::Reason::supplyStalled), 100.0);
  // Arrives while a suspension is already open, so it neither counts as a second one nor moves the
  // start from 100 to 105.
  ledger.recordSuspended(failure(MicCaptureFailureContext::Reason::restartFailed), 105.0);
  EXPECT_EQ(ledger.suspendCount, 1);
  EXPECT_EQ(ledger.openSince, 100.0);
  EXPECT_EQ(ledger.recoveredAtEnd, false);

  // A resume that ends a sleep-only suspension adds its fill and nothing else.
  ledger.recordResume({2.0, 0.5, 0, 1, 200.0, true, true});
  // The resume is stamped 200, yet the suspension open since 100 goes on. Booking it here would
  // add 100 s to the total and mark the capture as recovered.
  EXPECT_EQ(ledger.filledSeconds, 2.0);
  EXPECT_EQ(ledger.fillTruncatedCount, 1);
  EXPECT_EQ(ledger.openSince, 100.0);
  EXPECT_EQ(ledger.recoveredAtEnd, false);
  EXPECT_EQ(ledger.totalSuspendedSeconds, 0);

  // close works on a copy, in which the open suspension ends at the given time: 130 - 100 = 30 s.
  // The ledger keeps its open suspension, so the resume below can still end it.
  const auto closed = ledger.close(130.0, Date::fromUnixSeconds(0));
  EXPECT_EQ(closed.totalSuspendedSeconds, 30.0);
  EXPECT_GE(closed.longestSuspendedSeconds, 30.0);
  EXPECT_FALSE(closed.openSince.has_value());
  EXPECT_EQ(ledger.openSince, 100.0);  // the ledger itself is unchanged

  // A resume stamped before the suspension began adds 0 and still closes it.
  ledger.recordResume({1.0, 0.0, 0, 1, 90.0, false, false});
  // 90 - 100 would be -10 s; the span is held at 0 so that the total can't shrink.
  EXPECT_EQ(ledger.totalSuspendedSeconds, 0);
  EXPECT_FALSE(ledger.openSince.has_value());
  EXPECT_EQ(ledger.recoveredAtEnd, true);

  const Date asleep = Date::fromUnixSeconds(1000);
  ledger.beginSleep(asleep);
  // A second beginSleep during the same sleep changes neither the count nor the start.
  ledger.beginSleep(asleep.addingSeconds(50));
  EXPECT_EQ(ledger.sleepCount, 1);
  // The sleep runs from the first beginSleep: 4600 - 1000 = 3600 s. Had the second call moved the
  // start to 1050, this would be 3550.
  const auto woke = ledger.close(0, asleep.addingSeconds(3600));
  EXPECT_EQ(woke.sleepSeconds, 3600.0);
  EXPECT_FALSE(woke.summaryJSON().contains("sleepBeganAt"));

  auto withTail = woke;
  // The stop fill adds 1.5 to the filled seconds, while the negative tail is held at 0 and does
  // not reduce anything.
  withTail.addStopFill(1.5, -2.0);
  EXPECT_EQ(withTail.filledSeconds, woke.filledSeconds + 1.5);
  EXPECT_EQ(withTail.tailFilledSeconds, 0);
}

TEST(MicOnlySuspensionClock, SpansOpenCloseAndLeaveTheWindow) {
  MicOnlySuspensionClock clock;
  clock.update(true, 10);
  // Still suspended, so the open span keeps its start at 10.
  clock.update(true, 20);
  EXPECT_EQ(clock.openStart, 10.0);
  clock.update(false, 2000);
  EXPECT_EQ(clock.closed, (std::vector<MicOnlySuspensionClock::Span>{{10, 2000}}));
  // The window reaches back 1800 s, to 200. The span from 10 to 2000 is clipped there and counts
  // 2000 - 200 = 1800 s, not 1990.
  EXPECT_DOUBLE_EQ(clock.suspendedSeconds(2000), 1800.0);

  // A closed span is dropped once its end reaches the window's edge. At 1899 the window starts at
  // 99 and the span ending at 100 still overlaps it; at 1900 the window starts at 100 and nothing
  // is left.
  for (const auto& [t, kept] : std::vector<std::pair<double, bool>>{{1899, true}, {1900, false}}) {
    MicOnlySuspensionClock window;
    window.closed = {{0, 100}};
    window.update(false, t);
    EXPECT_EQ(window.closed.size(), kept ? 1u : 0u) << t;
  }

  MicOnlySuspensionClock open;
  open.closed = {{100, 200}};
  open.update(true, 1000);
  // At 1950 the window starts at 150. The closed span gives 200 - 150 = 50 s, and the span open
  // since 1000 gives 950 s up to the moment asked for.
  EXPECT_DOUBLE_EQ(open.suspendedSeconds(1950), 50.0 + 950.0);
}

TEST(MicConfigChangeLog, KeepsTheLastSixtySeconds) {
  MicConfigChangeLog log;
  // Noting 61 drops entries older than 1, so 0 goes and 30 stays.
  for (double t : {0.0, 30.0, 59.0, 61.0}) log.note(t);
  EXPECT_EQ(log.times, (std::vector<double>{30, 59, 61}));
  // At 91 the entry at 30 is 61 s old and no longer counts, which leaves 59 and 61.
  EXPECT_EQ(log.recentCount(91), 2);
}

TEST(MicReleaseStopLadder, CountsDownStopsNotifiesOrCancels) {
  for (const bool muted : {false, true}) {
    MicReleaseStopLadder ladder;
    ladder.arm(100.0);
    MicReleaseSignals signals;
    signals.speakerMuted = muted;
    // The countdown is 60 s: 59 steps of one second give 0, and the sixtieth gives the outcome, 1
    // normally or 2 when the speaker is muted.
    for (int i = 0; i < 59; ++i) ASSERT_EQ(ladder.advance(1.0, signals), 0) << i;
    EXPECT_EQ(ladder.advance(1.0, signals), muted ? 2 : 1);
    EXPECT_EQ(ladder.advance(1.0, signals), 0);  // idle again
  }
  MicReleaseStopLadder ladder;
  ladder.arm(100.0);
  MicReleaseSignals signals;
  signals.lastMicSpeechEnd = 100.0;  // not after the boundary
  EXPECT_EQ(ladder.advance(1.0, signals), 0);
  // Speech cancels only if it ended strictly after the time given to arm: 100.0 above changed
  // nothing, 100.5 gives 3 and disarms the ladder.
  signals.lastSpeakerSpeechEnd = 100.5;
  EXPECT_EQ(ladder.advance(1.0, signals), 3);
  EXPECT_FALSE(ladder.remainingValue.has_value());
}

TEST(MicSupplyStallPolicy, ASilentTapRetapsBouncesThenGivesUp) {
  MicSupplyStallPolicy policy;
  std::vector<MicSupplyVerdict> verdicts;
  // One check at 0 is tolerated; the policy acts on every second one, here the second and the
  // fourth.
  for (int i = 0; i < 4; ++i) verdicts.push_back(policy.evaluate(0, false, false));
  EXPECT_EQ(verdicts, (std::vector<MicSupplyVerdict>{MicSupplyVerdict::healthy, MicSupplyVerdict::retap,
                                                     MicSupplyVerdict::healthy, MicSupplyVerdict::retap}));
  // restored is reported once, on the first check with a higher count after a stall; the next rise
  // is plain healthy.
  EXPECT_EQ(policy.evaluate(4096, false, false), MicSupplyVerdict::restored);
  EXPECT_EQ(policy.evaluate(8192, false, false), MicSupplyVerdict::healthy);

  MicSupplyStallPolicy silent;
  std::vector<MicSupplyVerdict> checks;
  // The response escalates over eight checks at 0: retap at the second and fourth, bounce at the
  // sixth, beyondRecovery at the eighth.
  for (int i = 0; i < 8; ++i) checks.push_back(silent.evaluate(0, false, false));
  EXPECT_EQ(checks[1], MicSupplyVerdict::retap);
  EXPECT_EQ(checks[3], MicSupplyVerdict::retap);
  EXPECT_EQ(checks[5], MicSupplyVerdict::bounce);
  EXPECT_EQ(checks[7], MicSupplyVerdict::beyondRecovery);

  // An armed insurance retap bounces at the first stall; a pending change resets.
  MicSupplyStallPolicy forced;
  // Being armed does not shorten the wait: it still takes the second check, which then answers
  // bounce where an unarmed policy answers retap.
  forced.evaluate(0, true, false);
  EXPECT_EQ(forced.evaluate(0, true, false), MicSupplyVerdict::bounce);
  forced.evaluate(0, false, false);
  EXPECT_EQ(forced.evaluate(0, false, true), MicSupplyVerdict::healthy);
  EXPECT_EQ(forced.consecutiveStalls, 0);
}

TEST(MicFormatConverter, FormatsMatchOnlyWhenEveryPropertyIsEqual) {
  const auto planar = AudioFormat::floatPlanar(48000, 2);
  // Each variant below differs from planar in a single property, so a failing line names the
  // property that is not compared.
  auto interleaved = planar;
  interleaved.interleaved = true;
  auto int16 = planar;
  int16.commonFormat = platform::media::CommonFormat::int16;
  EXPECT_TRUE(formatsMatch(planar, AudioFormat::floatPlanar(48000, 2)));
  EXPECT_FALSE(formatsMatch(planar, interleaved));
  EXPECT_FALSE(formatsMatch(planar, int16));
  EXPECT_FALSE(formatsMatch(AudioFormat::floatPlanar(44100, 2), planar));
  EXPECT_FALSE(formatsMatch(AudioFormat::floatPlanar(48000, 1), planar));
}

TEST(MicFormatConverter, ConvertsIntoOneScratchBufferSizedForTheRateChange) {
  auto converter = MicFormatConverter::make(AudioFormat::floatPlanar(44100, 2), AudioFormat::floatPlanar(48000, 1));
  ASSERT_NE(converter, nullptr);
  // The scratch buffer is sized when the converter is made, not by the blocks of 4096 fed below.
  EXPECT_EQ(converter->scratch().frameCapacity(), 17833u + 1024u);  // ceil(16384 × 48000 / 44100) + 1024

  auto input = PcmBuffer::make(AudioFormat::floatPlanar(44100, 2), 4096);
  input->setFrameLength(4096);
  for (std::uint32_t i = 0; i < 4096; ++i) {
    input->channel(0)[i] = float(std::sin(i * 0.05));
    input->channel(1)[i] = input->channel(0)[i];
  }
  std::uint64_t produced = 0;
  const PcmBuffer* first = nullptr;
  for (int block = 0; block < 10; ++block) {
    const PcmBuffer* out = converter->convert(*input);
    // A block may yield no output; the total at the end still catches a converter that yields too
    // little.
    if (out == nullptr) continue;
    if (first == nullptr) first = out;
    // The same buffer comes back from every call, so a caller has to use or copy the samples
    // before converting the next block.
    EXPECT_EQ(out, first);
    EXPECT_EQ(out->format(), AudioFormat::floatPlanar(48000, 1));
    produced += out->frameLength();
  }
  // Ten blocks at 44.1 kHz come out as about as many seconds at 48 kHz (less the filter delay).
  EXPECT_NEAR(double(produced), 40960.0 * 48000 / 44100, 200);

  // Three channels are not accepted as input for two; make answers null, so its result must be
  // checked before use.
  EXPECT_EQ(MicFormatConverter::make(AudioFormat::floatPlanar(48000, 3), AudioFormat::floatPlanar(48000, 2)), nullptr);
}

TEST(MicCaptureError, UserMessages) {
  platform::Error engine;
  engine.description = "AudioEngineStart: Connection refused";
  // The underlying error's description is appended to a fixed sentence, so its text reaches the
  // user unchanged.
  EXPECT_EQ(MicCaptureError::engineStartFailed(engine).localizedDescription(),
            "録音エンジンの開始に失敗しました: AudioEngineStart: Connection refused");
  WriterError writer;
  writer.kind = WriterError::Kind::writerFailed;
  EXPECT_EQ(MicCaptureError::fileCreateFailed(writer).localizedDescription(),
            "録音ファイルの作成に失敗しました: " + writer.description());
  EXPECT_EQ(MicCaptureError::invalidInputFormat().localizedDescription(),
            "録音デバイスの音声フォーマットを取得できませんでした。マイクの接続と許可をご確認ください。");
}

TEST(MicCaptureFailureContext, AnEmptyContextGivesTheFiveAlwaysPresentKeys) {
  const auto payload = captureFailurePayload(failure(MicCaptureFailureContext::Reason::supplyStalled));
  // Fields left at their defaults, such as afterWake, add no key.
  EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"consecutiveExceptions", "rawConfigChangeCycles",
                                                       "reason", "recentFlapCycles", "recoveryAttempt"}));
  auto withUptime = failure(MicCaptureFailureContext::Reason::supplyStalled);
  // The onset uptime is kept in the context but never exported: setting it leaves the payload
  // equal to the one without it.
  withUptime.stallOnsetUptime = 5;
  EXPECT_EQ(captureFailurePayload(withUptime), payload);
}

}  // namespace
}  // namespace ostrel
