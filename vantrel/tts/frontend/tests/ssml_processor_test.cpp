/*
 * Checks that SSML markup becomes plain text plus a list of phonetic overrides. Most tests run a
 * whole string through SSMLProcessor::process and compare both parts of the result; the last one
 * calls SSMLTagParser::parse directly and checks the ranges and values it finds. The inputs cover
 * markup that is replaced as well as markup that must come through unchanged.
 */
#include "vantrel/tts/frontend/ssml/ssml_processor.h"

#include <gtest/gtest.h>

#include "vantrel/tts/frontend/ssml/ssml_tag_parser.h"

namespace vantrel {
namespace {

TEST(SSMLProcessor, PhonemeKeepsTheContentAndRecordsTheOverride) {
  const auto result = SSMLProcessor::process("Hello <phoneme alphabet='ipa' ph='w\xC9\x9Dld'>world</phoneme>");
  EXPECT_EQ(result.text, "Hello world");
  ASSERT_EQ(result.phoneticOverrides.size(), 1u);
  // The index is 1 because "Hello" comes before the element. The ph value has no space, so it is a
  // single token, while the scalar list splits it by code point: the two bytes C9 9D stay together
  // as one entry.
  const TtsPhoneticOverride expected{1, {"w\xC9\x9Dld"}, {"w", "\xC9\x9D", "l", "d"}, "w\xC9\x9Dld", "world"};
  EXPECT_EQ(result.phoneticOverrides[0], expected);
}

TEST(SSMLProcessor, PhValuesSplitIntoTokensAndScalars) {
  const auto result = SSMLProcessor::process("<PHONEME PH=\"h \xC9\x99 l o\xCA\x8A\"> hello\t</PHONEME> there");
  // The blanks around the content stay in the text, but the recorded word below is trimmed to
  // "hello".
  EXPECT_EQ(result.text, " hello\t there");
  ASSERT_EQ(result.phoneticOverrides.size(), 1u);
  const auto& o = result.phoneticOverrides[0];
  EXPECT_EQ(o.wordIndex, 0);
  EXPECT_EQ(o.tokens, (std::vector<std::string>{"h", "\xC9\x99", "l", "o\xCA\x8A"}));
  // Tokens split at spaces, scalars at code points, and here the spaces are entries of their own:
  // four tokens, eight scalars.
  EXPECT_EQ(o.scalarTokens, (std::vector<std::string>{"h", " ", "\xC9\x99", " ", "l", " ", "o", "\xCA\x8A"}));
  EXPECT_EQ(o.word, "hello");
}

TEST(SSMLProcessor, SubAndSayAsAreReplacedOtherMarkupStays) {
  // An element stays as written when the attribute it needs is absent, when it is not closed, or
  // when its content holds a '<'. Of the nested sub elements just the inner one is replaced, and
  // the outer one is not tried again afterwards.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<sub alias='World Wide Web'>WWW</sub>", "World Wide Web"},
      {"<sub title='x'>WWW</sub>", "<sub title='x'>WWW</sub>"},
      {"<say-as interpret-as=\"characters\">abc</say-as>", "a b c"},
      {"<say-as interpret-as='date' format='dmy'>25/12/2024</say-as>", "twenty-fifth December twenty twenty-four"},
      {"<say-as format='dmy'>25/12/2024</say-as>", "<say-as format='dmy'>25/12/2024</say-as>"},
      {"<say-as interpret-as='cardinal'>many</say-as>", "many"},
      {"<speak>Hi <break time='1s'/> <sub alias=\"doctor\">Dr.</sub></speak>", "<speak>Hi <break time='1s'/> doctor</speak>"},
      {"<sub alias='a'><sub alias='b'>x</sub></sub>", "<sub alias='a'>b</sub>"},
      {"<sub alias='unclosed'>x", "<sub alias='unclosed'>x"},
      {"<phoneme ph='x'>a<b</phoneme>", "<phoneme ph='x'>a<b</phoneme>"},
      {"a < b and c > d", "a < b and c > d"},
      // A value holds no quote of either kind: the apostrophe ends it.
      {"<sub alias=\"it's\">x</sub>", "it"},
  };
  for (const auto& c : cases) {
    const auto result = SSMLProcessor::process(c.text);
    EXPECT_EQ(result.text, c.expected) << c.text;
    EXPECT_TRUE(result.phoneticOverrides.empty()) << c.text;
  }
}

TEST(SSMLProcessor, WordIndicesCountWordsBeforeTheElementInAscendingOrder) {
  const auto result = SSMLProcessor::process(
      "I can't say <phoneme ph='a'>one</phoneme>, \xF0\x9F\x98\x80 or <phoneme ph='b'>two</phoneme>.");
  EXPECT_EQ(result.text, "I can't say one, \xF0\x9F\x98\x80 or two.");
  ASSERT_EQ(result.phoneticOverrides.size(), 2u);
  EXPECT_EQ(result.phoneticOverrides[0].word, "one");
  // The apostrophe does not split "can't", so three words come before the element.
  EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 3);
  EXPECT_EQ(result.phoneticOverrides[1].word, "two");
  // The later element is applied first, over text that still holds the earlier markup,
  // whose names and values count as words too.
  // I can't say phoneme ph 'a' one phoneme 😀 or: ten words.
  EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 10);
  // Offset 4 falls between c and d, and a word cut by the offset is not counted. Offset 6 in the
  // next line lies past both words.
  EXPECT_EQ(SSMLProcessor::wordIndex("ab cd", 4), 1);
  EXPECT_EQ(SSMLProcessor::wordIndex("ab cd ", 6), 2);
}

TEST(SSMLTagParser, ElementsComeLastFirstWithTheirValues) {
  const std::string text = "<say-as interpret-as='time'>3:05</say-as> <phoneme ph='p'>x</phoneme> <sub alias='s'>y</sub>";
  const auto tags = SSMLTagParser::parse(text);
  ASSERT_EQ(tags.size(), 3u);
  // Last first means that replacing an element leaves the ranges of those still to come valid.
  EXPECT_EQ(std::get<SSMLParsedTag::Sub>(tags[0].type), (SSMLParsedTag::Sub{"s", "y"}));
  // Without an alphabet attribute the value is "ipa"; a missing format on say-as stays nullopt.
  EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[1].type), (SSMLParsedTag::Phoneme{"ipa", "p", "x"}));
  EXPECT_EQ(std::get<SSMLParsedTag::SayAs>(tags[2].type), (SSMLParsedTag::SayAs{"time", std::nullopt, "3:05"}));
  // The end is exclusive: "</say-as>" has 9 characters, so its start plus 9 is the position after
  // '>'.
  EXPECT_EQ(tags[2].range, (SSMLParsedTag::Range{0, text.find("</say-as>") + 9}));
  EXPECT_EQ(text.substr(tags[0].range.begin, tags[0].range.end - tags[0].range.begin), "<sub alias='s'>y</sub>");
}

}  // namespace
}  // namespace vantrel
