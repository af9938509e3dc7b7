/*
 * Feeds fuzzed input to the two places where caption data enters the program, calling the
 * functions directly with no server running. The first test drives raw request bytes through parse
 * and then route, and checks what the routed effects carry. The second writes fuzzed bytes to a
 * spool file, reads them back with readMeetCaptions and passes each line on to captionLineSpan. In
 * both, an input that is refused counts as a good outcome; a test fails when something malformed
 * gets through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "library/model/storage_locations.h"
#include "meetings/caption_http.h"
#include "meetings/caption_intake.h"
#include "meetings/meet_caption_speaker_labels.h"
#include "meetings/telemetry_intake.h"
#include "platform/testing/support/fuzz_cases.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kCaptionInputCases = 3000;
const std::string kFuzzExtension = "abcdefghijklmnopabcdefghijklmnop";
const std::string kFuzzCode = "abc-defg-hij";

std::string fuzzPost(const std::string& path, const std::string& body) {
  // Content-Length is the byte count of the body, not its character count, so the samples with
  // Japanese text are still well formed before they are altered.
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:47615\r\nOrigin: chrome-extension://" + kFuzzExtension +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Only what the endpoint hands on is checked here; the sockets are the receiver's tests.
TEST(CaptionInputFuzz, EveryRequestIsParsedAndRoutedToAnAnswerAndOnlyValidCaptionsGoOn) {
  const std::vector<std::string> samples = {
      "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:47615\r\n\r\n",
      fuzzPost("/v1/meet-captions", R"({"meetingCode":"abc-defg-hij","speaker":"田中","startMs":1,"endMs":2,"text":"はい"})"),
      fuzzPost("/v1/meet-leave", R"({"meetingCode":"abc-defg-hij","source":"leave-click"})"),
      fuzzPost("/v1/meet-join", R"({"meetingCode":"abc-defg-hij"})"),
      fuzzPost("/v1/meet-mic-state", R"({"meetingCode":"abc-defg-hij","muted":true,"atMs":5})"),
      fuzzPost("/v1/telemetry", R"({"v":1,"type":"stale-dom-signature","meetingCode":"abc-defg-hij","at":5,"payload":{"a":[1]}})"),
  };
  runFuzzCases("caption endpoint request", samples, kCaptionInputCases, 0x68747470, [](const std::string& data) {
    const auto parsed = CaptionHTTP::parse(data);
    const auto* request = std::get_if<CaptionHTTP::ParsedRequest>(&parsed);
    // A refused request ends the case here. Only input that parsed has a body to measure and
    // route.
    if (!request) return;
    EXPECT_LE(request->body.size(), CaptionHTTP::kLimit);
    // Each parsed request is routed twice, without and with a recording in progress, since route
    // takes that state as an argument.
    for (bool recording : {false, true}) {
      const auto routed = CaptionHTTP::route(*request, kFuzzExtension, recording, std::string("rec-1"));
      EXPECT_FALSE(CaptionHTTP::reasonPhrase(routed.status).empty()) << routed.status;
      for (const auto& effect : routed.effects) {
        if (const auto* caption = std::get_if<CaptionHTTP::CaptionIntakeEffect>(&effect)) {
          EXPECT_TRUE(isMeetCodeForm(caption->input.code)) << caption->input.code;
          EXPECT_TRUE(encodeCaptionLine(caption->input.line));
        }
      }
    }
    (void)CaptionIntake::meetingCodeOnly(request->body);
  });
}

// The spool is written by the endpoint and read back for the speaker labels.
TEST(CaptionInputFuzz, ASpoolOfAnyBytesGivesItsWholeLinesOnly) {
  platform::testing::TemporaryDirectory home;
  // Must be set before the first call of meetCaptionsDirectory, so that the spool lands in the
  // temporary folder. Being declared after home, it is also undone before that folder goes away.
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
  std::filesystem::create_directories(meetCaptionsDirectory());
  const auto line = [](const std::string& speaker, double startMs) {
    return *encodeCaptionLine(CaptionLine{1, speaker, startMs, startMs + 900, "こんにちは"}) + "\n";
  };
  const std::string spool = line("田中", 1748768401000) + line("Kim", 1748768402000) + line("佐藤", 1748768403000);
  const auto start = platform::Date::fromUnixSeconds(1748768400);
  runFuzzCases("meet caption spool", {spool}, 500, 0x73706f6c, [&](const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the read below. Truncating keeps the tail of a longer earlier case out of this
    // one.
    std::ofstream(meetCaptionsDirectory() / (kFuzzCode + ".jsonl"), std::ios::binary | std::ios::trunc) << bytes;
    for (const CaptionLine& read : readMeetCaptions(kFuzzCode)) {
      EXPECT_TRUE(encodeCaptionLine(read)) << read.speaker;
      if (auto span = captionLineSpan(read, start, 600)) {
        EXPECT_TRUE(std::isfinite(span->first) && std::isfinite(span->second));
      }
    }
  });
}

}  // namespace
}  // namespace ostrel
