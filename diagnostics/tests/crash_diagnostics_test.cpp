/*
 * Checks how crash and hang payloads become telemetry events, from the reporter down to the size
 * limit on one event. The reporter cases hand payloads in and collect the events through callbacks
 * into Recorded, letting the event loop run dry before they look. The event cases build call stack
 * trees of a chosen depth and weight and check where a tree is cut or dropped. The last case
 * crashes a forked child for real, then reads its record back as the next launch would.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diagnostics/core/crash_diagnostics_event.h"
#include "diagnostics/crash_diagnostics_reporter.h"
#include "platform/clock/manual_clock.h"
#include "platform/core/host_info.h"
#include "platform/diag/crash_recorder.h"
#include "platform/diag/diagnostic_payload_source.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::diag::CrashDiagnostic;
using platform::diag::DiagnosticMetadata;
using platform::diag::DiagnosticPayload;
using platform::diag::HangDiagnostic;
namespace cd = crash_diagnostics;

// The values are positional; only the process id varies, and the cases use it to tell events
// apart.
DiagnosticMetadata metadata(std::int64_t pid) { return {"Debian 12", "pc", "41", "x86_64", pid}; }

// A missing key gives a shared default value instead of a failure, so cases where the key's
// presence matters check contains as well. The result refers into the event, which must outlive
// it.
const JSONValue& member(const TelemetryEvent& event, const char* key) {
  static const JSONValue missing;
  const auto found = event.payload.find(key);
  return found == event.payload.end() ? missing : found->second;
}

// The callbacks of the reporter hold this by reference, so it has to be declared before the
// reporter and outlive it.
struct Recorded {
  std::vector<TelemetryEvent> events;
  int didAppend = 0;
  int appendedBeforeDidAppend = 0;
};

std::unique_ptr<CrashDiagnosticsReporter> makeReporter(bool enabled, Recorded& recorded, platform::Clock& clock) {
  return std::make_unique<CrashDiagnosticsReporter>(
      [enabled] { return enabled; },
      [&recorded](TelemetryEvent event) -> QCoro::Task<void> {
        // The coroutine never suspends, so the event is stored by the time the returned task is
        // awaited.
        recorded.events.push_back(std::move(event));
        co_return;
      },
      [&recorded] {
        ++recorded.didAppend;
        // Counts the calls that came after their own append: the third call adds 1 only if at
        // least three events are stored by then. A notice sent too early leaves this count below
        // didAppend.
        recorded.appendedBeforeDidAppend += recorded.events.size() >= std::size_t(recorded.didAppend);
      },
      clock);
}

TEST(CrashDiagnosticsReporter, WithSharingOffNothingIsHandedOnAndThePayloadsAreCounted) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  platform::ManualClock clock;
  Recorded recorded;
  auto reporter = makeReporter(false, recorded, clock);
  DiagnosticPayload payload;
  payload.crashDiagnostics = std::vector<CrashDiagnostic>{{metadata(1), "{}", 1, 2, 11, "x"}};
  reporter->handle({payload, payload, payload});
  // Lets queued work run first; otherwise an event still on its way would go unnoticed by the
  // checks for emptiness.
  platform::testing::runUntilIdle();
  EXPECT_TRUE(recorded.events.empty());
  EXPECT_EQ(recorded.didAppend, 0);
  EXPECT_EQ(sink->messages(), std::vector<std::string>{"diagnostics received but sharing disabled: payloads=3"});
}

TEST(CrashDiagnosticsReporter, EveryCrashAndHangOfAPayloadBecomesOneEventWithThePayloadsTimes) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  platform::ManualClock clock(platform::Date::fromUnixSeconds(1750000000.5));
  Recorded recorded;
  auto reporter = makeReporter(true, recorded, clock);

  DiagnosticPayload payload;
  payload.timeStampBegin = platform::Date::fromUnixSeconds(1749990000.25);
  payload.timeStampEnd = platform::Date::fromUnixSeconds(1749999999.0);
  // The four empty values are the exception type, exception code, signal and termination reason,
  // all absent in this crash.
  CrashDiagnostic bare{metadata(7), R"({"callStacks":[]})", {}, {}, {}, {}};
  CrashDiagnostic full{metadata(8), R"({"callStacks":[]})", 1, 13, 11, "Namespace SIGNAL, Code 11"};
  payload.crashDiagnostics = std::vector<CrashDiagnostic>{bare, full};
  payload.hangDiagnostics = std::vector<HangDiagnostic>{{metadata(9), R"({"callStacks":[]})", 3.5}};
  DiagnosticPayload empty;  // neither list: no event, but counted
  reporter->handle({payload, empty});
  platform::testing::runUntilIdle();

  ASSERT_EQ(recorded.events.size(), 3u);
  EXPECT_EQ(recorded.didAppend, 3);
  // Equal to didAppend, so no notice ran ahead of its event.
  EXPECT_EQ(recorded.appendedBeforeDidAppend, 3);
  EXPECT_TRUE(sink->contains("diagnostics received: payloads=2 appended=3"));
  for (const auto& event : recorded.events) {
    EXPECT_EQ(event.type, "crash-diagnostic");
    EXPECT_EQ(event.source, "app");
    // The event carries the clock's date in milliseconds, 1750000000.5 s becoming 1750000000500,
    // while the payload's own begin and end times travel as separate fields.
    EXPECT_DOUBLE_EQ(event.at, 1750000000500.0);
    EXPECT_EQ(member(event, "timeStampBeginMs"), JSONValue(1749990000250.0));
    EXPECT_EQ(member(event, "timeStampEndMs"), JSONValue(1749999999000.0));
    EXPECT_EQ(member(event, "truncated"), JSONValue(false));
    EXPECT_FALSE(event.payload.contains("callStackDepthLimit"));
  }
  // Crashes carry the four exception keys, null when absent; the hang carries its duration only.
  std::vector<const TelemetryEvent*> crashes, hangs;
  // Sorts pointers into recorded.events, which stay valid because nothing is appended from here
  // on.
  for (const auto& event : recorded.events) {
    (*member(event, "kind").asString() == "crash" ? crashes : hangs).push_back(&event);
  }
  ASSERT_EQ(crashes.size(), 2u);
  ASSERT_EQ(hangs.size(), 1u);
  // The two crashes are told apart by process id, 7 being the bare one, so the check does not rely
  // on the order in which events arrive.
  const TelemetryEvent& bareEvent = *member(*crashes[0], "pid").asNumber() == 7 ? *crashes[0] : *crashes[1];
  const TelemetryEvent& fullEvent = &bareEvent == crashes[0] ? *crashes[1] : *crashes[0];
  for (const char* key : {"exceptionType", "exceptionCode", "signal", "terminationReason"}) {
    // The key must be there with a null value; the null check alone would not tell that from a key
    // left out.
    ASSERT_TRUE(bareEvent.payload.contains(key)) << key;
    EXPECT_TRUE(member(bareEvent, key).isNull()) << key;
    EXPECT_FALSE(hangs[0]->payload.contains(key)) << key;
  }
  EXPECT_EQ(member(fullEvent, "signal"), JSONValue(11));
  EXPECT_EQ(member(fullEvent, "terminationReason"), JSONValue("Namespace SIGNAL, Code 11"));
  EXPECT_EQ(member(*hangs[0], "hangDurationSeconds"), JSONValue(3.5));
  EXPECT_FALSE(bareEvent.payload.contains("hangDurationSeconds"));
  EXPECT_EQ(member(*hangs[0], "platformArchitecture"), JSONValue("x86_64"));
}

// A chain of `depth` frames; frame `padLevel` (1 = outermost) carries `pad` characters.
std::string chain(int depth, int padLevel, std::size_t pad) {
  std::string inner = "[]";
  // Builds from the innermost frame outwards, each round wrapping the text so far as the
  // sub-frames of the next frame. chain(2, 1, 3) gives frame 1 with the pad "xxx" around frame 2,
  // whose subFrames is empty.
  for (int level = depth; level >= 1; --level) {
    std::string frame = R"({"address":)" + std::to_string(level);
    if (level == padLevel) frame += R"(,"pad":")" + std::string(pad, 'x') + "\"";
    frame += R"(,"subFrames":)" + inner + "}";
    inner = "[" + frame + "]";
  }
  return R"({"callStacks":[{"callStackRootFrames":)" + inner + "}]}";
}

TelemetryEvent eventFor(const std::string& tree) {
  DiagnosticPayload payload;
  CrashDiagnostic crash{metadata(5), tree, {}, {}, 11, {}};
  // Apart from the tree, every input is fixed, so two events differ in size only through their
  // trees.
  return cd::makeEvent("crash", tree, cd::crashFields(crash, 1000, 2000), "0.1.0",
                       platform::Date::fromUnixSeconds(1750000000));
}

// The pad length that makes the whole event exactly the limit.
std::size_t exactPad(int depth, int padLevel) {
  // Each pad character adds one byte to the encoded event, so one measurement is enough: an event
  // 500 bytes under the limit at 100000 characters needs 100500. The measured event must itself
  // fit uncut, or the size would be that of a shortened tree and the unsigned subtraction would be
  // meaningless.
  const std::size_t base = cd::encodedSize(eventFor(chain(depth, padLevel, 100000)));
  return 100000 + (cd::kEventSizeLimit - base);
}

int keptDepth(const JSONValue& tree) {
  int depth = 0;
  const JSONValue* frames = &tree.asObject()->at("callStacks").asArray()->at(0).asObject()->at("callStackRootFrames");
  // Follows the first frame of each level until a subFrames array is empty. The tree must have at
  // least one call stack, and each frame on the way must carry the subFrames key.
  while (!frames->asArray()->empty()) {
    ++depth;
    frames = &frames->asArray()->at(0).asObject()->at("subFrames");
  }
  return depth;
}

TEST(CrashDiagnosticsEvent, TheSizeLimitKeepsAnExactFitWholeAndCutsOneByteMore) {
  // The pad sits in the deepest of 70 frames, so a cut at any smaller depth removes it and the
  // rest fits easily.
  const std::size_t pad = exactPad(70, 70);
  const TelemetryEvent exact = eventFor(chain(70, 70, pad));
  EXPECT_EQ(cd::encodedSize(exact), cd::kEventSizeLimit);
  EXPECT_EQ(member(exact, "truncated"), JSONValue(false));
  EXPECT_FALSE(exact.payload.contains("callStackDepthLimit"));
  EXPECT_EQ(keptDepth(member(exact, "callStackTree")), 70);

  const TelemetryEvent over = eventFor(chain(70, 70, pad + 1));
  EXPECT_EQ(member(over, "truncated"), JSONValue(true));
  // One byte over the limit costs six levels, not one: the cut goes from 70 frames to 64.
  EXPECT_EQ(member(over, "callStackDepthLimit"), JSONValue(64));
  EXPECT_EQ(keptDepth(member(over, "callStackTree")), 64);
  EXPECT_LE(cd::encodedSize(over), cd::kEventSizeLimit);
}

TEST(CrashDiagnosticsEvent, DepthOneKeepsTheOutermostFramesAndNothingFittingDropsTheTree) {
  // The weight sits in the second level: only depth 1 fits.
  const TelemetryEvent shallow = eventFor(chain(3, 2, 200000));
  EXPECT_EQ(member(shallow, "callStackDepthLimit"), JSONValue(1));
  const JSONValue& tree = member(shallow, "callStackTree");
  const auto& root = tree.asObject()->at("callStacks").asArray()->at(0).asObject()->at("callStackRootFrames");
  ASSERT_EQ(root.asArray()->size(), 1u);
  EXPECT_EQ(root.asArray()->at(0).asObject()->at("address"), JSONValue(1));
  // The frame at the cut keeps its subFrames key with an empty array, so readers can walk a
  // shortened tree like a whole one.
  EXPECT_EQ(root.asArray()->at(0).asObject()->at("subFrames"), JSONValue(JSONValue::Array{}));

  // The weight sits in the outermost frame itself: no depth fits.
  const TelemetryEvent heavy = eventFor(chain(3, 1, 200000));
  EXPECT_TRUE(member(heavy, "callStackTree").isNull());
  // The depth limit has three forms: no key when the tree was not cut, a number when it was
  // shortened, and null when it was dropped altogether.
  ASSERT_TRUE(heavy.payload.contains("callStackDepthLimit"));
  EXPECT_TRUE(member(heavy, "callStackDepthLimit").isNull());
  EXPECT_EQ(member(heavy, "truncated"), JSONValue(true));

  // A tree that does not decode is null and never measured, however large the event.
  const TelemetryEvent broken = eventFor("{\"callStacks\":[" + std::string(200000, 'x'));
  EXPECT_TRUE(member(broken, "callStackTree").isNull());
  // Not cut, so not marked as truncated, although its tree is null too; this is what separates an
  // undecodable tree from one dropped for its size.
  EXPECT_EQ(member(broken, "truncated"), JSONValue(false));
  EXPECT_FALSE(broken.payload.contains("callStackDepthLimit"));
}

TEST(CrashDiagnosticsEvent, OnlyStepsIntoSubFramesCountAsLevels) {
  auto tree = JSONValue::decode(R"({"stacks":[[{"id":1,"subFrames":[{"id":2,"subFrames":[{"id":3,"subFrames":[]}]}]}]],
      "odd":{"subFrames":"text"},"odder":{"subFrames":{"k":1}}})");
  ASSERT_TRUE(tree);
  // The arrays and objects around the frames add no level. Frame 1 is level 1 and frame 2 is level
  // 2, so frame 3 is cut away.
  const JSONValue two = cd::limitCallStackDepth(*tree, 2);
  const auto& top = two.asObject()->at("stacks").asArray()->at(0).asArray()->at(0).asObject();
  const auto& second = top->at("subFrames").asArray()->at(0).asObject();
  EXPECT_EQ(second->at("id"), JSONValue(2));
  EXPECT_EQ(second->at("subFrames"), JSONValue(JSONValue::Array{}));
  EXPECT_EQ(two.asObject()->at("odd").asObject()->at("subFrames"), JSONValue("text"));
  EXPECT_EQ(two.asObject()->at("odder").asObject()->at("subFrames"), tree->asObject()->at("odder").asObject()->at("subFrames"));
  const JSONValue one = cd::limitCallStackDepth(*tree, 1);
  // At depth 1 the value under subFrames is replaced by an empty array whatever its type, here a
  // text and below an object.
  EXPECT_EQ(one.asObject()->at("odd").asObject()->at("subFrames"), JSONValue(JSONValue::Array{}));
  EXPECT_EQ(one.asObject()->at("odder").asObject()->at("subFrames"), JSONValue(JSONValue::Array{}));
  // The limit equals the real depth, so the tree comes back unchanged.
  EXPECT_EQ(cd::limitCallStackDepth(*tree, 3), *tree);
}

// The fault is the point: the undefined-behaviour checker must let it reach the crash handler.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crashHere() {
  // Both the pointer and its target are volatile, so the compiler can neither assume the null nor
  // drop the store.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 2;
}

TEST(CrashDiagnosticsReporter, ACrashOfAChildProcessBecomesOneEventAtTheNextLaunch) {
  platform::testing::TemporaryDirectory base;
  const auto reports = platform::diag::diagnosticReportsDirectory(base.path());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The handler is installed in the child only and leaves the test process alone. _exit skips
    // the exit handlers and buffers copied by fork. Codes 3 and 4 mean a normal exit, which the
    // WIFSIGNALED check turns into a failure.
    if (!platform::diag::CrashRecorder::install(reports, "77")) _exit(3);
    crashHere();
    _exit(4);
  }
  int status = 0;
  // The child must have ended before its record is read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  platform::ManualClock clock;
  Recorded recorded;
  auto reporter = makeReporter(true, recorded, clock);
  platform::diag::DiagnosticPayloadSource source(reports, platform::diag::DiagnosticPayloadSource::currentHost());
  source.addSubscriber([&](const auto& payloads) { reporter->didReceiveDiagnosticPayloads(payloads); });
  source.deliverPending();
  platform::testing::runUntilIdle();

  ASSERT_EQ(recorded.events.size(), 1u);
  const TelemetryEvent& event = recorded.events[0];
  EXPECT_EQ(event.type, "crash-diagnostic");
  EXPECT_EQ(member(event, "kind"), JSONValue("crash"));
  EXPECT_EQ(member(event, "signal"), JSONValue(SIGSEGV));
  // The process id comes from the record of the dead child, not from the process that delivers it.
  EXPECT_EQ(member(event, "pid"), JSONValue(child));
  EXPECT_EQ(member(event, "applicationBuildVersion"), JSONValue("77"));
  EXPECT_EQ(member(event, "platformArchitecture"), JSONValue(platform::HostInfo::compiledArchitecture()));
  const JSONValue& tree = member(event, "callStackTree");
  ASSERT_NE(tree.asObject(), nullptr) << "the tree parses";
  EXPECT_GE(keptDepth(tree), 2);
  const auto& root = tree.asObject()->at("callStacks").asArray()->at(0).asObject()->at("callStackRootFrames");
  // This is the file name of the test binary; renaming the test target means changing it here too.
  EXPECT_EQ(root.asArray()->at(0).asObject()->at("binaryName"), JSONValue("diagnostics_tests"));
  EXPECT_TRUE(std::filesystem::is_empty(reports)) << "delivered records are removed";
}

}  // namespace
}  // namespace ostrel
