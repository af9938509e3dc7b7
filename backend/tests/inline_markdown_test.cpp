/*
 * Pins the inline Markdown functions with tables of input lines and expected strings, covering
 * HTML rendering, a simpler HTML fallback and conversion to plain text. Each call takes one line
 * and returns a result with no shared state, so rows can be added or reordered freely. The table
 * loops print the input line when a row fails.
 */
#include <gtest/gtest.h>

#include "backend/inline_markdown.h"

namespace ostrel {
namespace {

namespace md = InlineMarkdown;

TEST(InlineMarkdown, RenderTurnsInlineRunsIntoHtml) {
  // Code spans keep their asterisks, and a javascript: or data: link keeps just its label while
  // https: and mailto: become anchors. Block markers such as # stay literal.
  struct Case {
    const char* line;
    const char* html;
  } cases[] = {
      {"", ""},
      {"a < b & c", "a &lt; b &amp; c"},
      {"**太字** と *斜体* と ~~取消~~", "<strong>太字</strong> と <em>斜体</em> と <del>取消</del>"},
      {"***両方***", "<strong><em>両方</em></strong>"},
      {"**`x`**", "<strong><code>x</code></strong>"},
      {"`a ** b ** c`", "<code>a ** b ** c</code>"},
      {"[a ** b **](https://e.test/?a=1&b=2)", "<a href=\"https://e.test/?a=1&amp;b=2\">a ** b **</a>"},
      {"[**x**](https://e.test)", "<a href=\"https://e.test\"><strong>x</strong></a>"},
      {"****", "****"},
      {"[x](javascript:alert(1))", "x"},
      {"[x](data:text/html,hi) and [m](mailto:a@b.test)", "x and <a href=\"mailto:a@b.test\">m</a>"},
      {"# not a heading", "# not a heading"},
      {"- not a list", "- not a list"},
      {"1. not a list", "1. not a list"},
      {"> not a quote", "&gt; not a quote"},
      {"  keeps  spaces  ", "  keeps  spaces  "},
      {"**unbalanced", "**unbalanced"},
      {"<b>tag</b>", "&lt;b&gt;tag&lt;/b&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(md::render(c.line), c.html) << c.line;
}

TEST(InlineMarkdown, FallbackKnowsOnlyDoubleAsterisks) {
  // A pair needs text between its markers, so `****` comes back unchanged instead of as an empty
  // strong element.
  EXPECT_EQ(md::fallbackHTML("**"), "**");
  EXPECT_EQ(md::fallbackHTML("****"), "****");
  EXPECT_EQ(md::fallbackHTML("a **b** & **c**"), "a <strong>b</strong> &amp; <strong>c</strong>");
  EXPECT_EQ(md::fallbackHTML(""), "");
}

TEST(InlineMarkdown, PlainTextConversion) {
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"", ""},
      {"[**ラベル**](https://e.test/a_b)", "ラベル (https://e.test/a_b)"},
      {"see https://e.test/a_b_c now", "see https://e.test/a_b_c now"},
      {"`snake_case_name` kept", "`snake_case_name` kept"},
      {"snake_case_name", "snakecasename"},
      {"~~old~~ **new**", "old new"},
      {"  **太字**  ", "*太字*"},
      {"**a** and **b**", "a and b"},
      {"__word__", "*word*"},
      {"**word__", "**word__"},  // not whole-line bold, and no marker pair to strip
      {"****", "**"},
  };
  for (const Case& c : cases) EXPECT_EQ(md::convertLine(c.line), c.text) << c.line;
  EXPECT_FALSE(md::isWholeLineEmphasis("****"));
  EXPECT_FALSE(md::isWholeLineEmphasis(""));
  EXPECT_TRUE(md::isWholeLineEmphasis("\t**x**"));
  // The same input passed to convertLine would count as whole-line bold and keep single asterisks,
  // as `  **太字**  ` does above; convertInline has no such rule.
  EXPECT_EQ(md::convertInline("**x**"), "x");
}

}  // namespace
}  // namespace ostrel
