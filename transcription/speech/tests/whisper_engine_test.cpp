// The Whisper engine behind the speech analyzer: an utterance gives the reference's text; a stored
// recording's piece is packed into windows of its speech, whose segments become rows that follow
// the speech, held to the reference's long-form transcription of a meeting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>

#include "platform/concurrency/thread_budget.h"
#include "transcription/speech/whisper_engine.h"
#include "vantrel/asr/whisper/whisper_windows.h"
#include "vantrel/asr/metrics/character_error_rate.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"

namespace ostrel {
namespace {

using vantrel::testing::readWav;
using vantrel::characterErrorRate;
using vantrel::testing::referenceSnapshot;
using vantrel::testing::whisperFixtures;
using vantrel::testing::whisperReference;

constexpr std::int64_t kWindow = 480000;

class WhisperEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("VANTREL_WHISPER_PRECISION", "float32", 1); }

  std::shared_ptr<platform::speech::RecognitionEngine> engine(const std::string& language) {
    std::string why;
    if (!set_) set_ = loadWhisperSet(referenceSnapshot(), why);
    auto loaded = makeWhisperEngine(set_, language, budget_, why);
    EXPECT_TRUE(loaded) << why;
    return loaded;
  }

  static std::string textOf(const platform::speech::RecognitionEngine::Runs& runs) {
    std::string text;
    for (const auto& run : runs) text += run.text;
    return text;
  }

  static std::string referenceText(const char* clip) {
    std::string text = whisperReference()["clips"][clip]["plain"]["text"].get<std::string>();
    text.erase(0, text.find_first_not_of(' '));
    return text;
  }

  std::shared_ptr<platform::ThreadBudget> budget_ = std::make_shared<platform::FixedThreadBudget>(2);
  std::shared_ptr<const vantrel::WhisperRecognizer> set_;
};

TEST_F(WhisperEngineTest, AnUtteranceGivesTheReferencesTextInJapaneseCharactersAndEnglishWords) {
  auto japanese = engine("ja");
  ASSERT_TRUE(japanese);
  auto ja = japanese->decode(readWav(whisperFixtures() / "ja_weather.wav"), 2, {});
  ASSERT_TRUE(ja) << ja.error().description;
  EXPECT_EQ(textOf(*ja), referenceText("ja_weather"));
  EXPECT_GT(ja->size(), 20u);

  auto english = engine("en");
  ASSERT_TRUE(english);
  auto en = english->decode(readWav(whisperFixtures() / "en_budget.wav"), 2, {});
  ASSERT_TRUE(en) << en.error().description;
  EXPECT_EQ(textOf(*en), referenceText("en_budget"));
  // One run per word, each after the first opening with its space.
  const std::string words = referenceText("en_budget");
  EXPECT_EQ(en->size(), std::size_t(std::count(words.begin(), words.end(), ' ') + 1));
  for (std::size_t i = 1; i < en->size(); ++i) EXPECT_EQ((*en)[i].text[0], ' ') << (*en)[i].text;
  EXPECT_EQ(japanese->maxUtteranceSamples(), kWindow);
}

using Finals = platform::speech::RecognitionEngine::Finals;

std::vector<std::string> textsOf(const Finals& finals) {
  std::vector<std::string> texts;
  for (const auto& final : finals) texts.push_back(final.text.characters());
  return texts;
}

using Segments = std::vector<vantrel::WhisperSegment>;

// The window's segments on the piece, as the recogniser times those of a piece's window.
Segments onPiece(const vantrel::WhisperWindow& window, Segments segments) {
  for (auto& segment : segments) {
    segment.start = window.onPiece(segment.start, false);
    segment.end = window.onPiece(segment.end, true);
    for (auto& piece : segment.pieces) {
      piece.start = window.onPiece(piece.start, false);
      piece.end = window.onPiece(piece.end, true);
    }
  }
  return segments;
}

// A window of two spans of the piece, 1-5 s and 10-13 s (0-4 s and 4-7 s of the window), over
// speech at 1.4-4.6 s and 10.4-12.6 s. Times of tokens are the window's, times of rows the piece's.
TEST(WhisperFinals, RowsFollowTheSpeechAcrossTheWindowsJoinsAndNeverBeginWithWhatEndsTheRowBefore) {
  const vantrel::WhisperWindow window{{{16000, 64000}, {160000, 48000}}};
  const platform::speech::PieceSpeech speech{{{1.4, 4.6}, {10.4, 12.6}}, {7.5}};
  struct Case {
    const char* what;
    Segments segments;
    bool perWord;
    std::vector<std::string> texts;
    std::vector<std::pair<double, double>> ranges;
  };
  const std::vector<Case> cases{
      {"a segment across the join is cut there; its full stop, timed past the join, stays with its text",
       {{0.0, 7.0, {{"今日", 0.5, 1.0, 0.9}, {"は", 1.0, 3.9, 0.9}, {"。", 4.1, 4.4, 0.9}, {"明日", 4.5, 5.0, 0.9}, {"も", 5.0, 6.5, 0.9}}}},
       false,
       {"今日は。", "明日も"},
       {{1.4, 4.6}, {10.4, 12.6}}},
      {"in words, a word the join cuts stays whole",
       {{0.0, 7.0, {{" Hello", 0.5, 3.8, 0.9}, {" wor", 3.8, 4.2, 0.9}, {"ld", 4.2, 4.6, 0.9}, {" again", 5.0, 6.0, 0.9}}}},
       true,
       {"Hello world", "again"},
       {{1.4, 4.6}, {10.4, 12.6}}},
      {"timestamps a step early or late end where the speech does",
       {{0.0, 1.5, {{"はい", 0.5, 1.5, 0.9}}}, {5.2, 6.8, {{"ええ", 5.2, 6.8, 0.9}}}},
       false,
       {"はい", "ええ"},
       {{1.4, 4.6}, {10.4, 12.6}}},
      {"two segments of one phrase said without a pause are one row",
       {{0.2, 2.0, {{"過去", 0.5, 1.2, 0.9}, {"最高", 1.2, 2.0, 0.9}}}, {2.0, 3.8, {{"を", 2.0, 2.4, 0.9}, {"更新", 2.4, 3.5, 0.9}}}},
       false,
       {"過去最高を更新"},
       {{1.4, 4.6}}},
      {"a sentence's end inside a segment ends its row, a closing bracket staying with it",
       {{0.2, 3.8, {{"はい", 0.5, 1.4, 0.9}, {"。", 1.4, 1.5, 0.9}, {"」", 1.5, 1.6, 0.9}, {"次", 2.0, 3.0, 0.9}}}},
       false,
       {"はい。」", "次"},
       {{1.4, 2.6}, {3.0, 4.6}}},
      {"in words, a full stop before a space ends a sentence, a number's point does not",
       {{0.2, 3.8, {{" It", 0.5, 0.8, 0.9}, {" is", 0.8, 1.0, 0.9}, {" 3", 1.0, 1.2, 0.9}, {".", 1.2, 1.3, 0.9},
                    {"5", 1.3, 1.5, 0.9}, {".", 1.5, 1.6, 0.9}, {" Yes", 2.0, 3.0, 0.9}}}},
       true,
       {"It is 3.5.", "Yes"},
       {{1.4, 2.6}, {3.0, 4.6}}},
      {"the tokenizer's spaces between Japanese characters go, before a Latin word one stays",
       {{0.2, 3.8, {{"会議", 0.5, 1.0, 0.9}, {" を", 1.0, 1.5, 0.9}, {" 始め", 1.5, 2.0, 0.9}, {" Google", 2.0, 3.0, 0.9}}}},
       false,
       {"会議を始め Google"},
       {{1.4, 4.6}}},
  };
  for (const auto& c : cases) {
    const auto finals = whisperFinals(onPiece(window, c.segments), speech, c.perWord);
    EXPECT_EQ(textsOf(finals), c.texts) << c.what;
    ASSERT_EQ(finals.size(), c.ranges.size()) << c.what;
    for (std::size_t i = 0; i < finals.size(); ++i) {
      EXPECT_NEAR(finals[i].range.start, c.ranges[i].first, 1e-9) << c.what << " " << i;
      EXPECT_NEAR(finals[i].range.end(), c.ranges[i].second, 1e-9) << c.what << " " << i;
      for (const auto& run : finals[i].text.runs) {
        ASSERT_TRUE(run.audioTimeRange) << c.what;
        EXPECT_GE(run.audioTimeRange->start, finals[i].range.start - 1e-9) << c.what;
        EXPECT_LE(run.audioTimeRange->end(), finals[i].range.end() + 1e-9) << c.what;
      }
    }
  }
  // A segment of a short pause the window keeps whole, near no speech, is made of quiet; one that
  // runs across such a pause is cut there, at the tokens past its middle.
  const vantrel::WhisperWindow paused{{{16000, 80000}}};
  const platform::speech::PieceSpeech apart{{{1.0, 2.0}, {4.0, 5.0}}, {3.0}};
  EXPECT_TRUE(whisperFinals(onPiece(paused, {{1.5, 2.4, {{"ん", 1.5, 2.4, 0.5}}}}), apart, false).empty());
  const auto across =
      whisperFinals(onPiece(paused, {{0.0, 4.0, {{"はい", 0.1, 0.9, 0.9}, {"ええ", 3.1, 3.9, 0.9}}}}), apart, false);
  EXPECT_EQ(textsOf(across), (std::vector<std::string>{"はい", "ええ"}));
}

// A packed window's segments over three utterances on the piece (0.5-3.0 s, 4.0-6.5 s, 8.0-10.0 s),
// each character a piece spread evenly over its stretch: which of those held whole beside others
// are decoded again alone.
TEST(WhisperUtterancesToDecodeAlone, AnUtteranceIsDecodedAloneWhereItsWindowGaveItNoTextOrTextThatLoops) {
  const platform::speech::PieceSpeech speech{{{0.5, 3.0}, {4.0, 6.5}, {8.0, 10.0}}, {3.5, 7.25}};
  // The characters spread over [start, words) of a segment that runs to `end`.
  const auto segment = [](double start, double end, const std::string& text, double confidence, double words = 0) {
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = (text[at] & 0x80) == 0 ? 1 : ((text[at] & 0xF0) == 0xE0 ? 3 : 2);
      characters.push_back(text.substr(at, length));
      at += length;
    }
    vantrel::WhisperSegment out{start, end, {}};
    const double step = ((words > 0 ? words : end) - start) / double(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
      out.pieces.push_back({characters[i], start + step * double(i), start + step * double(i + 1), confidence});
    }
    return out;
  };
  const auto first = segment(0.5, 3.0, "では始めます。", 0.9);
  const auto third = segment(8.0, 10.0, "ありがとう", 0.9);
  const std::vector<std::size_t> all{0, 1, 2};
  struct Case {
    const char* what;
    Segments segments;
    std::vector<std::size_t> held;
    std::vector<std::size_t> again;
  };
  const std::vector<Case> cases{
      {"each reads well", {first, segment(4.0, 6.5, "次の議題です", 0.9), third}, all, {}},
      {"no text: only the full stop of the text before, timed into its stretch",
       {first, segment(3.6, 6.5, "。", 0.9), third}, all, {1}},
      {"text that loops", {first, segment(4.0, 6.5, "はいはいはいはいはいはいはいはいはいはいはいはい", 0.9), third}, all, {1}},
      {"an utterance not held whole beside others is left as it is",
       {first, segment(3.6, 6.5, "。", 0.9), third}, {0, 2}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whisperUtterancesToDecodeAlone(c.segments, speech, c.held), c.again) << c.what;
  }
}

// The committed meeting's tracks, each cut into utterances as the endpointer would (its sentences,
// joined across pauses shorter than the engine's 0.8 s): the stored path's rows against the
// reference's long-form transcription of the whole track, which decodes every pause too. The rows
// read as well as the reference against what was said, begin and end where its boundaries do
// (within a frame, or at the same pause), never begin with punctuation, and stay within the
// speech they hold.
TEST_F(WhisperEngineTest, AStoredMeetingTracksRowsAreTheReferencesLongFormSegmentsAtItsPauses) {
  auto japanese = engine("ja");
  ASSERT_TRUE(japanese);
  const auto sentences = vantrel::testing::meetingSentences();
  for (const std::string track : {"mic", "spk"}) {
    std::vector<vantrel::testing::SpokenSentence> said;
    std::string spoken;
    platform::speech::PieceSpeech speech;
    for (const auto& sentence : sentences) {
      if (sentence.track != track) continue;
      said.push_back(sentence);
      spoken += sentence.text;
      if (!speech.utterances.empty() && sentence.start - speech.utterances.back().second < 0.8) {
        speech.utterances.back().second = sentence.end + 0.03;
      } else {
        speech.utterances.emplace_back(sentence.start - 0.03, sentence.end + 0.03);
      }
    }
    for (std::size_t i = 1; i < speech.utterances.size(); ++i) {
      speech.pauses.push_back((speech.utterances[i - 1].second + speech.utterances[i].first) / 2);
    }
    const auto audio = vantrel::testing::readAudio(whisperFixtures() / ("meeting_" + track + ".flac"));
    auto finals = japanese->decodeLong(audio, speech, {}, {});
    ASSERT_TRUE(finals) << finals.error().description;
    ASSERT_FALSE(finals->empty()) << track;

    const auto& reference = whisperReference()["longForm"]["meeting_" + track]["segments"];
    std::string referenceText, ours;
    std::vector<double> referenceBoundaries, boundaries;
    for (const auto& segment : reference) {
      referenceText += segment["text"].get<std::string>();
      referenceBoundaries.push_back(segment["start"].get<double>());
      referenceBoundaries.push_back(segment["end"].get<double>());
    }
    for (const auto& final : *finals) {
      const std::string text = final.text.characters();
      ours += text;
      boundaries.push_back(final.range.start);
      boundaries.push_back(final.range.end());
      for (const char* mark : {"。", "、", "？", "！", "?", "!", ",", "."}) EXPECT_FALSE(text.starts_with(mark)) << text;
      // Within the speech it holds, no pause longer than a window keeps whole inside it.
      bool holdsSpeech = false;
      for (std::size_t i = 0; i < said.size(); ++i) {
        holdsSpeech = holdsSpeech || (final.range.start < said[i].end && final.range.end() > said[i].start);
        if (i + 1 < said.size() && said[i + 1].start - said[i].end > 2.0) {
          EXPECT_FALSE(final.range.start < said[i].end && final.range.end() > said[i + 1].start) << text;
        }
      }
      EXPECT_TRUE(holdsSpeech) << text;
    }
    // Spaces and punctuation are the model's choice; the words are what was said.
    const std::set<std::string> leftOut{" ", "。", "、", "？", "！", "?", "!", ",", "."};
    EXPECT_LE(characterErrorRate(spoken, ours, leftOut), characterErrorRate(spoken, referenceText, leftOut) + 0.05)
        << track << "\n" << ours << "\n" << referenceText;

    // The pause a time lies in or is nearest to: 0 before the first sentence, i after the i-th.
    const auto pauseOf = [&](double at) {
      std::size_t best = 0;
      double distance = 1e9;
      for (std::size_t i = 0; i <= said.size(); ++i) {
        const double from = i == 0 ? 0.0 : said[i - 1].end, to = i == said.size() ? 1e9 : said[i].start;
        const double d = at < from ? from - at : (at > to ? at - to : 0.0);
        if (d < distance) best = i, distance = d;
      }
      return best;
    };
    const auto agreeing = [&](const std::vector<double>& these, const std::vector<double>& those) {
      int agree = 0;
      for (double a : these) {
        agree += std::any_of(those.begin(), those.end(), [&](double b) { return std::abs(a - b) <= 0.02 || pauseOf(a) == pauseOf(b); });
      }
      return double(agree) / double(these.size());
    };
    EXPECT_GE(agreeing(boundaries, referenceBoundaries), 0.8) << track;
    EXPECT_GE(agreeing(referenceBoundaries, boundaries), 0.8) << track;
  }
}

// The committed meeting's microphone track, short sentences with pauses, cut into utterances as
// the endpointer would: each utterance's text where the stored path packs it beside the others
// against the same utterance decoded alone (its own audio as an import would give it), both
// against what was said. Packing costs no accuracy pooled; each utterance's figures are printed.
TEST_F(WhisperEngineTest, AnUtteranceReadsAsWellInItsPackedWindowAsDecodedAlone) {
  auto japanese = engine("ja");
  ASSERT_TRUE(japanese);
  const auto audio = vantrel::testing::readAudio(whisperFixtures() / "meeting_mic.flac");
  platform::speech::PieceSpeech speech;
  std::vector<std::string> said;
  for (const auto& sentence : vantrel::testing::meetingSentences()) {
    if (sentence.track != "mic") continue;
    if (!speech.utterances.empty() && sentence.start - speech.utterances.back().second < 0.8) {
      speech.utterances.back().second = sentence.end + 0.03;
      said.back() += sentence.text;
    } else {
      speech.utterances.emplace_back(sentence.start - 0.03, sentence.end + 0.03);
      said.push_back(sentence.text);
    }
  }
  for (std::size_t i = 1; i < speech.utterances.size(); ++i) {
    speech.pauses.push_back((speech.utterances[i - 1].second + speech.utterances[i].first) / 2);
  }
  // Each row's text goes to the utterance it lies in.
  auto byUtterance = [&](const Finals& finals, const platform::speech::PieceSpeech& within) {
    std::vector<std::string> texts(within.utterances.size());
    for (const auto& final : finals) {
      const double middle = (final.range.start + final.range.end()) / 2;
      std::size_t nearest = 0;
      for (std::size_t k = 0; k < within.utterances.size(); ++k) {
        const auto& [from, to] = within.utterances[k];
        const auto distance = [&](const std::pair<double, double>& u) {
          return middle < u.first ? u.first - middle : (middle > u.second ? middle - u.second : 0.0);
        };
        if (distance({from, to}) < distance(within.utterances[nearest])) nearest = k;
      }
      texts[nearest] += final.text.characters();
    }
    return texts;
  };
  auto packed = japanese->decodeLong(audio, speech, {}, {});
  ASSERT_TRUE(packed) << packed.error().description;
  const auto inWindows = byUtterance(*packed, speech);
  const std::set<std::string> leftOut{" ", "。", "、", "？", "！", "?", "!", ",", "."};
  std::string allSaid, allPacked, allAlone;
  for (std::size_t k = 0; k < speech.utterances.size(); ++k) {
    const auto [from, to] = speech.utterances[k];
    const auto first = std::size_t(std::max(0.0, from - 0.4) * 16000);
    const auto last = std::min(audio.size(), std::size_t((to + 0.4) * 16000));
    const std::vector<float> own(audio.begin() + std::ptrdiff_t(first), audio.begin() + std::ptrdiff_t(last));
    const double shift = double(first) / 16000;
    const platform::speech::PieceSpeech alone{{{from - shift, to - shift}}, {}};
    auto decoded = japanese->decodeLong(own, alone, {}, {});
    ASSERT_TRUE(decoded) << decoded.error().description;
    const std::string text = byUtterance(*decoded, alone)[0];
    const double packedError = characterErrorRate(said[k], inWindows[k], leftOut);
    const double aloneError = characterErrorRate(said[k], text, leftOut);
    std::cout << "utterance " << k << " packed " << packedError << " alone " << aloneError << " | " << inWindows[k]
              << " | " << text << "\n";
    allSaid += said[k];
    allPacked += inWindows[k];
    allAlone += text;
  }
  const double pooledPacked = characterErrorRate(allSaid, allPacked, leftOut);
  const double pooledAlone = characterErrorRate(allSaid, allAlone, leftOut);
  std::cout << "pooled packed " << pooledPacked << " alone " << pooledAlone << "\n";
  EXPECT_LE(pooledPacked, pooledAlone);
}

}  // namespace
}  // namespace ostrel
