#include <gtest/gtest.h>

#include "activity/content_sampler.h"
#include "platform/text/graphemes.h"

namespace ostrel {
namespace {

std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ContentText, TheCutKeepsWholeLinesUpToTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string a400 = repeat("a", 400), b300 = repeat("b", 300);
  const Case cases[] = {
      {"exactly 600 characters stays whole", repeat("あ", 600), repeat("あ", 600)},
      {"a single line of 601 is cut to 600", repeat("x", 601), repeat("x", 600)},
      {"400 and 300 give only the first line", a400 + "\n" + b300, a400},
      {"leading empty lines go when cutting", "\n\n" + a400 + "\n" + b300, a400},
      {"leading empty lines stay when short", "\n\nshort", "\n\nshort"},
      {"lines are added while they fit", "one\ntwo\n" + repeat("c", 600), "one\ntwo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContentSampler::truncatedContent(c.text, 600), c.expected);
  }
  // Characters are user-perceived: a family emoji is one.
  std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  EXPECT_EQ(ContentSampler::truncatedContent(repeat(family, 601), 600), repeat(family, 600));
}

TEST(ContentText, TheHashIsTheFirstEightDigestBytes) {
  EXPECT_EQ(contentHash("abc"), "sha256:ba7816bf8f01cfea");
  EXPECT_EQ(contentHash("abc").size(), 23u);
  EXPECT_EQ(contentHash(""), "");
}

TEST(ContentText, SignalsFindDomainsPathsAndFolders) {
  auto signals = ContentSampler::extractSignals(
      "https://WWW.Example.com/Docs/%E8%B3%87%E6%96%99 - Browser",
      "see https://example.com/ and http:///nohost and https://b.example.org）tail\n"
      "/Users/u1/Documents/Projects/plan.txt /Users/u1/report.pdf ~/Downloads/x.zip ~/notes.txt");
  ASSERT_TRUE(signals);
  EXPECT_EQ(signals->urlDomains, (std::vector<std::string>{"example.com", "b.example.org"}));
  EXPECT_EQ(signals->urlPaths, (std::vector<std::string>{"/Docs/資料"}));
  EXPECT_EQ(signals->filePaths, (std::vector<std::string>{"/Users/u1/Documents/Projects/plan.txt",
                                                          "/Users/u1/report.pdf", "~/Downloads/x.zip",
                                                          "~/notes.txt"}));
  EXPECT_EQ(signals->folders, (std::vector<std::string>{"Projects", "~"}));

  // Home folders here are under /home, read the same way; other absolute paths are not paths
  // of the user's files.
  auto home = ContentSampler::extractSignals(
      "", "/home/u1/Documents/Projects/plan.txt /home/u1/report.pdf /home/u1 /usr/share/doc/x.txt");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->filePaths,
            (std::vector<std::string>{"/home/u1/Documents/Projects/plan.txt", "/home/u1/report.pdf"}));
  EXPECT_EQ(home->folders, (std::vector<std::string>{"Projects"}));
}

TEST(ContentText, EachListKeepsTheFirstFiveDistinctEntriesAndNothingFoundIsAbsent) {
  std::string text;
  for (int i = 1; i <= 7; ++i) text += "https://d" + std::to_string(i) + ".example ";
  text += "https://d1.example/again";
  auto signals = ContentSampler::extractSignals("", text);
  ASSERT_TRUE(signals);
  EXPECT_EQ(signals->urlDomains,
            (std::vector<std::string>{"d1.example", "d2.example", "d3.example", "d4.example", "d5.example"}));
  EXPECT_FALSE(ContentSampler::extractSignals("Untitled", "plain words only"));
  // Canonically equivalent spellings are one entry.
  EXPECT_EQ(firstUnique({"caf\xC3\xA9", "cafe\xCC\x81", "tea"}, 5), (std::vector<std::string>{"caf\xC3\xA9", "tea"}));
}

TEST(ContentText, NoTextUnderABlankTitleIsToldApart) {
  EXPECT_EQ(ContentSampler::refinedReason(ContentFailureReason::ocrEmpty, " \n\t"),
            ContentFailureReason::ocrEmptyUntitled);
  EXPECT_EQ(ContentSampler::refinedReason(ContentFailureReason::ocrEmpty, "Notes"), ContentFailureReason::ocrEmpty);
  EXPECT_EQ(ContentSampler::refinedReason(ContentFailureReason::captureError, ""),
            ContentFailureReason::captureError);
}

}  // namespace
}  // namespace ostrel
