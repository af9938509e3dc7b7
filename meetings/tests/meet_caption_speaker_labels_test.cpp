/*
 * Checks the way from a meeting's spool of caption lines to speaker spans handed to a writer,
 * along with the pruning of old spools. The fixture points XDG_DATA_HOME at a temporary directory,
 * so spool and recording meta are real files there. It also swaps the log sink for a capturing one
 * and passes a writer that records its arguments in place of applying labels. Tests write the meta
 * and spool first, then run the labelling and inspect the recorded spans and log lines.
 */
#include "meetings/meet_caption_speaker_labels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "meetings/caption_intake.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

const std::string kCode = "abc-defg-hij";
constexpr double kStart = 1748768400.0;  // the recording's start, seconds since 1970

class MeetCaptionLabelsTest : public ::testing::Test {
 protected:
  // Must stay above dataHome, whose initialiser takes its path from here; members are built in
  // declaration order and destroyed in reverse.
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Read while the fixture is built, before SetUp installs the capture sink, so TearDown can put
  // the earlier sink back.
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
  std::vector<LabelledSpan> handed;
  std::string source;
  TranscriptChannelSet channels;
  int calls = 0;
  // Copies what it is given into the fixture, so the values can be checked after the labelling
  // returns. calls tells a skipped writer from one handed an empty list.
  SpeakerLabelWriter writer = [this](const std::string&, const std::vector<LabelledSpan>& spans,
                                     const std::string& labelSource, const TranscriptChannelSet& set, bool force) {
    ++calls;
    handed = spans;
    source = labelSource;
    channels = set;
    EXPECT_FALSE(force);
    return SpeakerLabelApplyResult{std::nullopt, true};
  };

  void SetUp() override { platform::log::setSink(sink); }
  void TearDown() override { platform::log::setSink(previous); }

  std::filesystem::path spool() { return meetCaptionsDirectory() / (kCode + ".jsonl"); }
  void writeSpool(const std::string& text) {
    std::filesystem::create_directories(meetCaptionsDirectory());
    std::ofstream(spool(), std::ios::binary) << text;
  }
  // The encoded line brings its own line end, which is why tests can join several results without
  // a separator.
  static std::string line(const std::string& speaker, double startMs, double endMs) {
    return *encodeCaptionLine(CaptionLine{1, speaker, startMs, endMs, "t"});
  }
  void writeMeta(std::optional<std::string> code, double duration = 600) {
    RecordingMeta meta;
    meta.id = "rec-1";
    meta.createdAt = platform::Date::fromUnixSeconds(kStart);
    meta.duration = duration;
    meta.meetMeetingCode = std::move(code);
    std::filesystem::create_directories(appBaseDirectory() / "recordings" / "rec-1");
    ASSERT_TRUE(writeRecordingMeta(meta).hasValue());
  }
  bool logged(const std::string& text) { return sink->contains(text); }
};

TEST_F(MeetCaptionLabelsTest, ReadsWholeLinesAndSkipsBrokenOnes) {
  // In order: a whole line for A, blank and whitespace lines, text that is not JSON, B cut off
  // after 40 characters, a whole line for C, and a last line for D that stops in mid-key. Only A
  // and C survive, so one broken line does not cost the lines after it.
  writeSpool(line("A", 1, 2) + "\r\n\n   \t\n" + "{not json}\n" + "  " + line("B", 3, 4).substr(0, 40) + "\n" +
             line("C", 5, 6) + "{\"v\":1,\"speaker\":\"D\",\"sta");
  const auto lines = readMeetCaptions(kCode);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].speaker, "A");
  EXPECT_EQ(lines[1].speaker, "C");
  EXPECT_EQ(lines[1].text, "t");
  EXPECT_TRUE(readMeetCaptions("xyz-wxyz-klm").empty());
  EXPECT_TRUE(readMeetCaptions("../abc-defg-hij").empty());
}

TEST_F(MeetCaptionLabelsTest, SpansAreShiftedWidenedAndDroppedOnlyWhenOutside) {
  const auto start = platform::Date::fromUnixSeconds(kStart);
  // Caption times are milliseconds since 1970, while durations and spans are in seconds, the spans
  // counted from the recording's start.
  const double t0 = kStart * 1000;
  struct Case {
    double startMs, endMs, duration;
    std::optional<std::pair<double, double>> span;
  };
  // The start moves 1.95 s earlier and the end 0.45 s earlier, which makes a span 1.5 s longer
  // than its caption: 10 to 12 s becomes 8.05 to 11.55. The bounds are tested after the shift, so
  // a caption ending at 0.5 s is kept with an end of 0.05, while one ending at 0.4 s lands at
  // -0.05 and is dropped. The last row ends before it begins and gives no span.
  const std::vector<Case> cases = {
      {t0 + 10000, t0 + 12000, 600, std::make_pair(8.05, 11.55)},
      {t0 + 5000, t0 + 5000, 600, std::make_pair(3.05, 4.55)},           // 1.5 s long
      {t0 - 3000, t0 + 500, 600, std::make_pair(-4.95, 0.05)},           // begins before the start
      {t0 - 3000, t0 + 400, 600, std::nullopt},                          // ends before 0
      {t0 + 700000, t0 + 701000, 600, std::nullopt},                     // after the end
      {t0 + 700000, t0 + 701000, 0, std::make_pair(698.05, 700.55)},     // unknown duration keeps it
      {t0 + 9000, t0 + 5000, 600, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto span = captionLineSpan(CaptionLine{1, "A", c.startMs, c.endMs, std::nullopt}, start, c.duration);
    ASSERT_EQ(span.has_value(), c.span.has_value()) << c.startMs - t0;
    if (span) {
      // Doubles near 1.7e12 ms are about 0.00024 ms apart, so the comparison allows for rounding.
      EXPECT_NEAR(span->first, c.span->first, 1e-6);
      EXPECT_NEAR(span->second, c.span->second, 1e-6);
    }
  }
}

TEST_F(MeetCaptionLabelsTest, PrunesSpoolsOlderThanTwoDays) {
  std::filesystem::create_directories(meetCaptionsDirectory());
  // File ages and the date passed to the pruning come from this one reading; a second reading
  // would make the edge file older than the limit.
  const auto now = std::chrono::file_clock::now();
  const auto make = [&](const std::string& name, std::chrono::seconds age) {
    const auto path = meetCaptionsDirectory() / name;
    std::ofstream(path) << "x\n";
    std::filesystem::last_write_time(path, now - age);
    return path;
  };
  // Two days are 172800 s. A spool of exactly that age stays and one a second older goes;
  // notes.txt is far older but stays, as it is not a .jsonl spool.
  const auto old = make("aaa-bbbb-ccc.jsonl", std::chrono::seconds(172801));
  const auto edge = make("ddd-eeee-fff.jsonl", std::chrono::seconds(172800));
  const auto other = make("notes.txt", std::chrono::seconds(999999));
  const auto nowDate = platform::Date::fromSystemTime(std::chrono::file_clock::to_sys(now));
  pruneMeetCaptionSpool(nowDate);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(edge));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(MeetCaptionLabelsTest, HandsFarEndSpansToTheWriterWithoutTheUsersOwnLines) {
  writeMeta(kCode);
  const double t0 = kStart * 1000;
  // Two of the seven lines remain. Sato is trimmed; the three spellings of the user's own name are
  // dropped whatever their case or padding, as is the blank speaker. The last Sato line, at 900 s,
  // lies beyond the 600 s recording.
  writeSpool(line(" Sato ", t0 + 10000, t0 + 12000) + line("you", t0 + 1000, t0 + 2000) +
             line(" YOU ", t0 + 1000, t0 + 2000) + line("あなた", t0 + 1000, t0 + 2000) + line("  \n", t0, t0 + 9000) +
             line("Suzuki", t0 + 11000, t0 + 15000) + line("Sato", t0 + 900000, t0 + 901000));
  const auto now = platform::Date::fromSystemTime(std::chrono::system_clock::now());
  const auto result = labelSpeakersFromMeetCaptions("rec-1", now, writer);
  EXPECT_TRUE(result.applied);
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].who, "Sato");
  EXPECT_EQ(handed[1].who, "Suzuki");
  // Suzuki's caption begins 11 s in, and 11 - 1.95 = 9.05.
  EXPECT_NEAR(handed[1].start, 9.05, 1e-6);
  EXPECT_EQ(source, "captions");
  EXPECT_EQ(channels, TranscriptChannelSet{TranscriptChannel::speaker});
  EXPECT_TRUE(logged("captions: passing spans to writer (id=rec-1 spans=2)"));
}

TEST_F(MeetCaptionLabelsTest, NoopsWithTheirLogLines) {
  const auto now = platform::Date::fromSystemTime(std::chrono::system_clock::now());
  // Each stage supplies what the one before lacked: first no meta, then meta without a spool, then
  // a spool holding only the user's own lines. All three return the default result and differ just
  // in the log line.
  EXPECT_EQ(labelSpeakersFromMeetCaptions("rec-1", now, writer), SpeakerLabelApplyResult{});
  EXPECT_TRUE(logged("captions noop: meta or meetMeetingCode missing (id=rec-1)"));
  writeMeta(kCode);
  EXPECT_EQ(labelSpeakersFromMeetCaptions("rec-1", now, writer), SpeakerLabelApplyResult{});
  EXPECT_TRUE(logged("captions noop: spool empty (id=rec-1 code=abc-defg-hij)"));
  const double t0 = kStart * 1000;
  writeSpool(line("You", t0 + 1000, t0 + 2000) + line(" yOu ", t0 + 1000, t0 + 2000) +
             line("あなた", t0 + 3000, t0 + 4000));
  EXPECT_EQ(labelSpeakersFromMeetCaptions("rec-1", now, writer), SpeakerLabelApplyResult{});
  EXPECT_TRUE(logged("captions noop: spans empty (id=rec-1)"));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace ostrel
