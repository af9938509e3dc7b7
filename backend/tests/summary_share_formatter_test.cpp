/*
 * Checks the path from summary markdown to shareable text: MarkdownBlock::parse() turns lines into
 * a flat list of blocks, and SummaryShareFormatter::html() turns markdown plus a header into a
 * pair of HTML and plain text. The expected strings are compared character by character, so
 * spacing and line breaks are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "backend/markdown_block.h"
#include "backend/summary_share_formatter.h"
#include "platform/json/json_dates.h"

namespace ostrel {
namespace {

using SummaryShareFormatterKind = MarkdownBlock::Kind;

const QTimeZone kSummaryShareFormatterTokyo("Asia/Tokyo");

SummaryShareFormatter::Header header(std::optional<std::string> title, std::vector<std::string> attendees = {}) {
  return {std::move(title), *platform::json::parseIso8601("2025-06-02T05:05:00Z"), std::move(attendees)};
}

TEST(MarkdownBlock, LinesBecomeFlatBlocks) {
  // Many lines are near misses: seven hashes are no heading, "- - -" is a bullet and "----" a
  // paragraph, and "・" needs no space after it while "•" without one stays text.
  auto blocks = MarkdownBlock::parse("# 見出し\n#nohead\n####### seven\n- a\n  - b\n- c\n\n1) one\n10. ten\n2.x\n・点\n•x\n> 引用\n---\n- - -\n----\n|a|b|\n|---|---|\n| 1 | 2 \n```\n# raw\n  |x|\n```\n");
  std::vector<std::pair<SummaryShareFormatterKind, std::string>> seen;
  // The marker is joined in to show that "1)" is stored as "1.".
  for (const auto& b : blocks) seen.push_back({b.kind, b.kind == SummaryShareFormatterKind::ordered ? b.marker + b.text : b.text});
  std::vector<std::pair<SummaryShareFormatterKind, std::string>> expected = {
      {SummaryShareFormatterKind::heading, "見出し"}, {SummaryShareFormatterKind::paragraph, "#nohead"}, {SummaryShareFormatterKind::paragraph, "####### seven"},
      {SummaryShareFormatterKind::bullet, "a"},       {SummaryShareFormatterKind::bullet, "b"},          {SummaryShareFormatterKind::bullet, "c"},
      {SummaryShareFormatterKind::ordered, "1.one"},  {SummaryShareFormatterKind::ordered, "10.ten"},    {SummaryShareFormatterKind::paragraph, "2.x"},
      {SummaryShareFormatterKind::bullet, "点"},      {SummaryShareFormatterKind::paragraph, "•x"},      {SummaryShareFormatterKind::quote, "引用"},
      {SummaryShareFormatterKind::rule, ""},          {SummaryShareFormatterKind::bullet, "- -"},        {SummaryShareFormatterKind::paragraph, "----"},
      {SummaryShareFormatterKind::table, ""},         {SummaryShareFormatterKind::code, ""}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(blocks[4].level, 1);
  EXPECT_EQ(blocks[5].level, 0);
  // The dashed row is not kept as cells; it only sets hasHeader. The last row counts although its
  // closing pipe is missing.
  EXPECT_EQ(blocks[15].cells, (std::vector<std::vector<std::string>>{{"a", "b"}, {"1", "2"}}));
  EXPECT_TRUE(blocks[15].hasHeader);
  EXPECT_EQ(blocks[16].lines, (std::vector<std::string>{"# raw", "  |x|"}));
  EXPECT_TRUE(MarkdownBlock::parse("\n\n").empty());
}

TEST(SummaryShareFormatter, TheHeader) {
  auto [html, text] = SummaryShareFormatter::html("本文", header("T", {"A", "B"}), kSummaryShareFormatterTokyo);
  ASSERT_TRUE(html);
  // rfind() with position 0 matches only at the start, so this tests a prefix.
  EXPECT_EQ(html->rfind("<meta charset=\"utf-8\"><p><b>T</b><br>2025/06/02 14:05・参加者: A、B</p>", 0), 0u) << *html;
  EXPECT_EQ(text.rfind("*T*\n2025/06/02 14:05・参加者: A、B\n", 0), 0u) << text;

  auto [same, sameText] = SummaryShareFormatter::html("# T\n本文", header("T"), kSummaryShareFormatterTokyo);
  // The body opens with a heading equal to the title, so the header leaves the title out instead
  // of showing it twice.
  EXPECT_EQ(same->rfind("<meta charset=\"utf-8\"><p>2025/06/02 14:05</p><p><br></p><p><b>T</b></p>", 0), 0u) << *same;
  EXPECT_EQ(sameText, "2025/06/02 14:05\n\n\n*T*\n本文");
  auto escaped = SummaryShareFormatter::html("x", header("A&<\">"), kSummaryShareFormatterTokyo);
  EXPECT_NE(escaped.first->find("<b>A&amp;&lt;&quot;&gt;</b>"), std::string::npos);
  // Escaping applies to the HTML only.
  EXPECT_EQ(escaped.second.rfind("*A&<\">*", 0), 0u);

  auto blank = SummaryShareFormatter::html(" \n\t", header("T"), kSummaryShareFormatterTokyo);
  // A blank summary gives nothing to share, even with a title in the header.
  EXPECT_FALSE(blank.first);
  EXPECT_EQ(blank.second, "");
}

TEST(SummaryShareFormatter, BlocksToHtmlAndText) {
  // Each table row becomes a bullet pairing column heads with cells. The numbers 1 and 3 survive
  // in the text, while the HTML list leaves numbering to the reader's browser. The final rule adds
  // only an empty last line to the text.
  auto [html, text] = SummaryShareFormatter::html(
      "- a\n    - b\n- c\n1. x\n3. y\n\np1\n\np2\n| k | v |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n```\n** & x\n```\n---",
      header(std::nullopt), kSummaryShareFormatterTokyo);
  ASSERT_TRUE(html);
  EXPECT_EQ(*html,
            "<meta charset=\"utf-8\"><p>2025/06/02 14:05</p><ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"
            "<ol><li>x</li><li>y</li></ol><p>p1<br>p2</p><ul><li><b>k</b>: 1 / <b>v</b>: 2</li><li><b>k</b>: 3 / "
            "<b>v</b>: 4</li></ul><pre>** &amp; x</pre><hr>");
  EXPECT_EQ(text,
            "2025/06/02 14:05\n\n• a\n    ◦ b\n• c\n1. x\n3. y\np1\np2\n• k: 1 / v: 2\n• k: 3 / v: 4\n```\n** & x\n```\n");
}

}  // namespace
}  // namespace ostrel
