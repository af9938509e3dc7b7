/*
 * Feeds generated input to the event decoder, the spool file and the crash event builder, and
 * checks rules that must hold for any bytes instead of exact results. Each test starts from a
 * well-formed sample and hands the fuzz runner a check to run on the bytes of a case. The spool
 * test goes the longest way: the bytes become the spool file, which is read, pruned, read again
 * and made into a batch. The fixed time stands in for the current one, so no result depends on the
 * real clock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "diagnostics/core/crash_diagnostics_event.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/core/telemetry_upload_batch.h"
#include "platform/testing/support/fuzz_cases.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kTelemetryInputCases = 1500;
const platform::Date kFuzzNow = platform::Date::fromUnixSeconds(1765789200.0);

// The sample mixes optional fields, text outside ASCII and a list nested in an object, so the fuzz
// cases start from a line that exercises these parts of the decoder.
std::string fuzzEventLine(double at, const std::string& type) {
  TelemetryEvent event;
  event.source = "extension";
  event.type = type;
  event.at = at;
  event.meetingCode = "abc-defg-hij";
  event.extVersion = "1.4.0";
  event.payload = {{"note", "ノート"}, {"count", 3.0}, {"nested", JSONValue::Object{{"list", JSONValue::Array{1.0, true}}}}};
  return encodeTelemetryEvent(event).value();
}

TEST(TelemetryInputFuzz, AnEventLineDecodesOrFailsAndWhatDecodesIsEncodedAgain) {
  runFuzzCases("telemetry event line", {fuzzEventLine(1765789100000, "stale-dom-signature")}, kTelemetryInputCases, 0x74656c65,
               [](const std::string& line) {
                 auto event = decodeTelemetryEvent(line);
                 const auto time = decodedTelemetryEventTime(line);
                 EXPECT_EQ(time.has_value(), event.hasValue());
                 // JSON text cannot spell a number that is not finite, so whatever was decoded
                 // must also be writable. The message is cut to 300 bytes to keep a failure
                 // readable.
                 if (event) { EXPECT_TRUE(encodeTelemetryEvent(*event)) << line.substr(0, 300); }
               });
}

// The spool's pruning rewrites the file: it never grows it, keeps it within its limit, and
// whatever is left still reads as lines; a batch is made of any of them.
TEST(TelemetryInputFuzz, ASpoolOfAnyBytesIsReadPrunedAndBatchedWithinItsLimits) {
  platform::testing::TemporaryDirectory home;
  TelemetrySpoolStore spool{home.path() / "telemetry"};
  // An output file stream does not create folders, so without this the writes below would fail
  // silently and the test would check an empty spool.
  std::filesystem::create_directories(spool.root());
  // The sample has both kinds of line ending and a line that is no event, all of which the reader
  // has to cope with.
  const std::string sample = fuzzEventLine(1765789100000, "a") + "\n" + fuzzEventLine(1765789150000, "b") + "\r\n" +
                             "not an event\n" + fuzzEventLine(1765189100000, "old") + "\n";
  runFuzzCases("telemetry spool", {sample}, 400, 0x73706f6f, [&](const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the store opens the file.
    std::ofstream(spool.fileURL(), std::ios::binary | std::ios::trunc) << bytes;
    const auto before = spool.readLines();
    spool.prune(kFuzzNow);
    const auto after = spool.readLines();
    EXPECT_LE(after.size(), before.size());
    std::size_t size = 0;
    // The extra byte is the newline after each line, which the size limit counts as well.
    for (const auto& line : after) size += line.size() + 1;
    EXPECT_LE(size, TelemetrySpoolStore::kMaxBytes);
    const TelemetryBatch batch = makeTelemetryBatch(after, 50, 256 * 1024);
    EXPECT_LE(batch.used.size(), after.size());
    // Lines that do not decode are used up without giving an event, so there may be fewer events
    // than used lines but not more.
    EXPECT_LE(batch.events.size(), batch.used.size());
  });
}

TEST(TelemetryInputFuzz, ACallStackTreeOfAnyBytesMakesAnEventWithinTheLimit) {
  const std::string tree =
      R"({"callStacks":[{"callStackRootFrames":[{"address":1,"binaryName":"ostrel","subFrames":[{"address":2,)"
      R"("subFrames":[]}]}],"threadAttributed":true}],"callStackPerThread":true})";
  runFuzzCases("crash call-stack tree", {tree}, kTelemetryInputCases, 0x63727368, [](const std::string& bytes) {
    const TelemetryEvent event = crash_diagnostics::makeEvent("crash", bytes, {}, "0.1.0", kFuzzNow);
    EXPECT_LE(crash_diagnostics::encodedSize(event), crash_diagnostics::kEventSizeLimit);
  });
}

}  // namespace
}  // namespace ostrel
