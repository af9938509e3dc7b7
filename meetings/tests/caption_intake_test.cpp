/*
 * Pins down how a caption travels from request body to spool file. The first tests cover
 * CaptionIntake::validate and the exact text that encodeCaptionLine produces; the rest call
 * appendMeetCaptionLine and compare the bytes on disk. Each spool test gets its own temporary data
 * folder through the fixture, so it starts without a captions folder and can check when one
 * appears. The expected strings fix the stored format, down to key order and number formatting.
 */
#include "meetings/caption_intake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using Error = CaptionIntake::ValidationError;

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are on disk, so comparisons are byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  // getline drops the newline and gives no extra entry after a final one: "a\nb\n" yields two
  // lines, so the size equals the number of records.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CaptionIntakeTest, ValidatesInCheckOrder) {
  struct Case {
    std::string body;
    // Empty means the body must be accepted.
    std::optional<Error> error;
  };
  // A fragment without braces. Rows splice it in so that valid times cannot be the cause of their
  // result.
  const std::string times = R"("startMs":1000,"endMs":2000)";
  // Where a row breaks two rules, the expected error shows which is checked first: "ABC-defg-hij"
  // with an empty speaker reports the code. The speaker limit counts visible characters, not bytes
  // or code points: 64 of "あ" take 192 bytes and 64 of the joined emoji take 704, yet both pass,
  // while 65 of "a" fail. A speaker of nothing but whitespace is reported as speakerTooLong too.
  // Equal start and end times pass, as do negative ones. A missing field or one of the wrong type
  // counts as malformedJSON.
  const std::vector<Case> cases = {
      {R"({"meetingCode":"abc-defg-hij","speaker":"田中",)" + times + "}", std::nullopt},
      {R"({"meetingCode":"abc-defg-hij","speaker":"a","startMs":5,"endMs":5,"text":null})", std::nullopt},
      {R"({"meetingCode":"abc-defg-hij","speaker":"a","startMs":-5,"endMs":-1})", std::nullopt},
      {R"({"meetingCode":"ABC-defg-hij","speaker":"",)" + times + "}", Error::badMeetingCode},
      {R"({"meetingCode":" abc-defg-hij","speaker":"a",)" + times + "}", Error::badMeetingCode},
      {R"({"meetingCode":"../../etc/pass","speaker":"a",)" + times + "}", Error::badMeetingCode},
      {R"({"meetingCode":"abc-defg-hij","speaker":" \n\t ",)" + times + "}", Error::speakerTooLong},
      {R"({"meetingCode":"abc-defg-hij","speaker":")" + repeat("a", 65) + "\"," + times + "}", Error::speakerTooLong},
      {R"({"meetingCode":"abc-defg-hij","speaker":")" + repeat("あ", 64) + "\"," + times + "}", std::nullopt},
      {R"({"meetingCode":"abc-defg-hij","speaker":")" + repeat("👩‍💻", 64) + "\"," + times + "}", std::nullopt},
      {R"({"meetingCode":"abc-defg-hij","speaker":"a","startMs":2001,"endMs":2000})", Error::badTimes},
      {R"({"meetingCode":"abc-defg-hij","speaker":"a",)" + times + R"(,"text":5})", Error::malformedJSON},
      {R"({"meetingCode":"abc-defg-hij","speaker":"a","startMs":"1","endMs":2})", Error::malformedJSON},
      {R"({"meetingCode":"abc-defg-hij","startMs":1,"endMs":2})", Error::malformedJSON},
      {R"([{"meetingCode":"abc-defg-hij"}])", Error::malformedJSON},
      {"not json", Error::malformedJSON},
      {"", Error::malformedJSON},
      {std::string("{\"meetingCode\":\"abc-defg-hij\",\"speaker\":\"\xff\"}"), Error::malformedJSON},
  };
  for (const auto& c : cases) {
    const auto result = CaptionIntake::validate(c.body);
    if (c.error) {
      // ASSERT leaves the test here, so error() below is read only from a result that holds one.
      ASSERT_FALSE(result.hasValue()) << c.body;
      EXPECT_EQ(result.error(), *c.error) << c.body << " gave " << CaptionIntake::caseName(result.error());
    } else {
      // The message is built only when the expectation fails, so error() is not called on a valid
      // result.
      EXPECT_TRUE(result.hasValue()) << c.body << " gave " << CaptionIntake::caseName(result.error());
    }
  }
}

TEST(CaptionIntakeTest, TrimsTheSpeakerAndKeepsTheTextAsSent) {
  // The speaker is trimmed at both ends but the text keeps its spaces, and the unknown "extra" key
  // is ignored. In the encoded line below, the half millisecond survives, whole numbers carry no
  // decimal point, and the slash comes out escaped.
  const auto input = CaptionIntake::validate(
      R"({"meetingCode":"abc-defg-hij","speaker":"  Sato\n","startMs":1700000000000.5,"endMs":1700000001000,"text":"  こんにちは / hi  ","extra":1})");
  ASSERT_TRUE(input.hasValue());
  EXPECT_EQ(input->code, "abc-defg-hij");
  EXPECT_EQ(input->line.speaker, "Sato");
  EXPECT_EQ(input->line.text, "  こんにちは / hi  ");
  EXPECT_EQ(*encodeCaptionLine(input->line),
            "{\"v\":1,\"speaker\":\"Sato\",\"startMs\":1700000000000.5,\"endMs\":1700000001000,"
            "\"text\":\"  こんにちは \\/ hi  \"}\n");
  // Without a text the key is left out altogether, not written as null.
  CaptionLine silent{1, "A", 5, 5, std::nullopt};
  EXPECT_EQ(*encodeCaptionLine(silent), "{\"v\":1,\"speaker\":\"A\",\"startMs\":5,\"endMs\":5}\n");
  // This lookup checks neither the shape of the code nor the other fields: "Bad" comes back
  // although validate would refuse it, and the numeric speaker does not matter. Only a code that
  // is not a string gives nothing.
  EXPECT_EQ(CaptionIntake::meetingCodeOnly(R"({"meetingCode":"Bad","speaker":1})"), "Bad");
  EXPECT_EQ(CaptionIntake::meetingCodeOnly(R"({"meetingCode":3})"), std::nullopt);
}

class MeetCaptionSpoolTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory home;
  // Depends on home, so it has to stay declared after it: members are built in order and torn down
  // in reverse.
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
  std::filesystem::path file(const std::string& code) { return meetCaptionsDirectory() / (code + ".jsonl"); }
};

TEST_F(MeetCaptionSpoolTest, TheFirstCaptionCreatesFolderAndFileAndLaterOnesAppend) {
  ASSERT_FALSE(std::filesystem::exists(meetCaptionsDirectory()));
  ASSERT_TRUE(appendMeetCaptionLine({1, "A", 1, 2, "one"}, "abc-defg-hij").hasValue());
  EXPECT_EQ(lines(readFile(file("abc-defg-hij"))).size(), 1u);
  ASSERT_TRUE(appendMeetCaptionLine({1, "B", 3, 4, std::nullopt}, "abc-defg-hij").hasValue());
  // The same caption sent again is stored again; appending does not remove duplicates.
  ASSERT_TRUE(appendMeetCaptionLine({1, "B", 3, 4, std::nullopt}, "abc-defg-hij").hasValue());
  const auto text = readFile(file("abc-defg-hij"));
  EXPECT_EQ(text, "{\"v\":1,\"speaker\":\"A\",\"startMs\":1,\"endMs\":2,\"text\":\"one\"}\n"
                  "{\"v\":1,\"speaker\":\"B\",\"startMs\":3,\"endMs\":4}\n"
                  "{\"v\":1,\"speaker\":\"B\",\"startMs\":3,\"endMs\":4}\n");
}

TEST_F(MeetCaptionSpoolTest, ConcurrentFirstCaptionsAllLandWhole) {
  constexpr int kThreads = 16;
  constexpr int kEach = 25;
  // Each character takes three bytes in UTF-8, so a record holds over 9000 bytes. That gives
  // writes made in several pieces a real chance to interleave and be noticed.
  const std::string longText = repeat("字", 3000);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(appendMeetCaptionLine({1, "S" + std::to_string(t), double(i), double(i), longText}, "abc-defg-hij")
                        .hasValue());
      }
    });
  }
  // All writers must be finished before the file is read, and the lambdas refer to locals of this
  // test.
  for (auto& thread : threads) thread.join();
  const auto all = lines(readFile(file("abc-defg-hij")));
  // 16 threads with 25 captions each make 400 lines. Fewer would mean a lost record, for instance
  // when two threads both create the file.
  ASSERT_EQ(all.size(), std::size_t(kThreads * kEach));
  for (const auto& line : all) {
    // Start and end are checked separately, because a record torn by another writer would break
    // one of them even if the line count still came out right.
    EXPECT_EQ(line.rfind("{\"v\":1,\"speaker\":\"S", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 2), "\"}");
  }
}

TEST_F(MeetCaptionSpoolTest, RefusesCodesOutsideTheMeetShapeAndWritesNothing) {
  for (const std::string code : {"../escape", "abc-defg-hij/../../x", "ABC-DEFG-HIJ", ""}) {
    EXPECT_FALSE(appendMeetCaptionLine({1, "A", 1, 2, std::nullopt}, code).hasValue()) << code;
  }
  // Not even the folder may exist: the code has to be refused before anything is created.
  EXPECT_FALSE(std::filesystem::exists(meetCaptionsDirectory()));
  std::size_t entries = 0;
  // Walks the whole data folder, since "../escape" would land beside the captions folder and not
  // in it.
  for (auto it = std::filesystem::recursive_directory_iterator(home.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    ++entries;
  }
  EXPECT_EQ(entries, 0u);
}

TEST_F(MeetCaptionSpoolTest, AnExistingFileIsAppendedToNeverReplaced) {
  // Opening a stream for writing does not create missing folders, so the test makes this one
  // itself.
  std::filesystem::create_directories(meetCaptionsDirectory());
  { std::ofstream(file("abc-defg-hij")) << "earlier line\n"; }
  // The stream above went out of scope with its block, so its line is on disk by now. That line is
  // not JSON, which shows that appending leaves existing content alone.
  ASSERT_TRUE(appendMeetCaptionLine({1, "A", 1, 2, std::nullopt}, "abc-defg-hij").hasValue());
  EXPECT_EQ(readFile(file("abc-defg-hij")), "earlier line\n{\"v\":1,\"speaker\":\"A\",\"startMs\":1,\"endMs\":2}\n");
}

}  // namespace
}  // namespace ostrel
