// What the recogniser makes of the reference's decodes: whole characters with their times, the
// makers' judgement of silence, and int8 held close to float32.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "vantrel/asr/metrics/character_error_rate.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace vantrel {
namespace {

using testing::readWav;
using testing::referenceSnapshot;
using testing::whisperFixtures;
using testing::whisperReference;

std::shared_ptr<const WhisperRecognizer> recognizer(WhisperPrecision precision) {
  auto loaded = WhisperRecognizer::load(referenceSnapshot(), precision);
  if (!loaded) ADD_FAILURE() << loaded.error().description;
  return loaded ? *loaded : nullptr;
}

bool isWholeUtf8(const std::string& text) { return replaceInvalidUtf8(text) == text; }

// One piece of the clips, each followed by 3 s of quiet that the windows leave out, each clip's
// speech an utterance of the piece.
std::vector<float> pieceOfClips(std::initializer_list<const char*> names, std::vector<WhisperUtterance>& utterances) {
  std::vector<float> piece;
  for (const char* name : names) {
    const auto clip = readWav(whisperFixtures() / (std::string(name) + ".wav"));
    const double start = double(piece.size()) / kWhisperSampleRate;
    piece.insert(piece.end(), clip.begin(), clip.end());
    utterances.push_back({start + 0.3, start + double(clip.size()) / kWhisperSampleRate - 0.2});
    piece.resize(piece.size() + std::size_t(3 * kWhisperSampleRate), 0.0f);
  }
  return piece;
}


TEST(WhisperRecognizer, PiecesAreWholeCharactersInOrderThatSpellTheReferencesText) {
  const auto model = recognizer(WhisperPrecision::float32);
  ASSERT_TRUE(model);
  for (const char* name : {"ja_weather", "ja_long", "en_budget"}) {
    const auto& clip = whisperReference()["clips"][name];
    const auto samples = readWav(whisperFixtures() / (std::string(name) + ".wav"));
    auto result = model->transcribe({samples}, clip["language"].get<std::string>(), 2, {});
    ASSERT_TRUE(result) << name;
    const auto& window = (*result)[0];
    EXPECT_FALSE(window.silent) << name;
    std::string text;
    double previous = 0;
    for (const auto& piece : window.pieces()) {
      EXPECT_TRUE(isWholeUtf8(piece.text)) << name << ": " << piece.text;
      EXPECT_GE(piece.start, previous) << name;
      EXPECT_GE(piece.end, piece.start) << name;
      EXPECT_LE(piece.end, double(samples.size()) / 16000.0 + 1e-9) << name;
      EXPECT_GT(piece.confidence, 0.0) << name;
      EXPECT_LE(piece.confidence, 1.0) << name;
      previous = piece.start;
      text += piece.text;
    }
    EXPECT_EQ(text, clip["plain"]["text"].get<std::string>()) << name;
    // A Japanese character the model spells in two tokens is one piece, timed at its first token.
    if (std::string(name) == "ja_weather") {
      EXPECT_LT(window.pieces().size(), window.decoded.generated().size() - 1);
    }
  }
}

// The makers' rule needs both: a confident phrase over noise (the reference makes one up for the
// noise clip) stands, as it does in their own transcription. The mean divides by the text's
// tokens and one, so -1.5 twice is a mean of exactly -1: not below.
TEST(WhisperRecognizer, AWindowIsSilentOnlyWhenNoSpeechIsLikelyAndTheTextUnlikely) {
  struct Case {
    double noSpeech;
    std::vector<float> logProbabilities;
    bool silent;
  };
  const int endOfText = 50257;
  for (const auto& c : std::vector<Case>{{0.9, {-2.0f, -2.0f, -0.2f}, true},
                                         {0.9, {-1.5f, -1.5f, -0.2f}, false},
                                         {0.9, {-0.2f, -0.3f, -0.1f}, false},
                                         {0.3, {-2.5f, -2.5f, -0.1f}, false},
                                         {0.61, {-1.6f, -1.6f, -0.1f}, true}}) {
    WhisperDecoded decoded;
    decoded.tokens = {50258, 50266, 50359, 50363, 100, 200, endOfText};
    decoded.promptLength = 4;
    decoded.noSpeechProbability = c.noSpeech;
    decoded.logProbabilities = c.logProbabilities;
    EXPECT_EQ(whisperWindowIsSilent(decoded, endOfText), c.silent) << c.noSpeech;
  }
}

// Windows decoded together give what each gives alone: the batch shares the weights, not the text.
TEST(WhisperRecognizer, WindowsDecodedInOneBatchGiveTheirOwnReferenceTokens) {
  const auto model = recognizer(WhisperPrecision::float32);
  ASSERT_TRUE(model);
  const std::vector<std::string> names{"ja_weather", "ja_meeting", "ja_long"};
  std::vector<std::vector<float>> audio;
  for (const auto& name : names) audio.push_back(readWav(whisperFixtures() / (name + ".wav")));
  auto result = model->transcribe({audio[0], audio[1], audio[2]}, "ja", 2, {});
  ASSERT_TRUE(result);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((*result)[i].decoded.tokens, whisperReference()["clips"][names[i]]["plain"]["tokens"].get<std::vector<int>>())
        << names[i];
  }
}

// A stored recording's windows, encoded side by side on lanes of their own where there are
// several threads and decoded in one batch, give each window what it transcribes to alone on
// the same threads, as the app loads the set: its tokens, its segments and their times, its
// draws; and each is reported done once.
TEST(WhisperRecognizer, WindowsEncodedSideBySideGiveWhatEachTranscribesAlone) {
  const auto model = recognizer(defaultWhisperPrecision());
  ASSERT_TRUE(model);
  std::vector<WhisperUtterance> utterances;
  const auto piece = pieceOfClips({"ja_weather", "ja_meeting", "ja_long", "ja_cut", "noise"}, utterances);
  const auto windows = model->windowsOf(std::int64_t(piece.size()), utterances);
  ASSERT_GE(windows.size(), 3u);
  const WhisperTranscribeOptions options{.timestamps = true};
  for (int threads : {2, 3}) {
    std::vector<int> reported(windows.size(), 0);
    auto all = model->transcribe(
        piece, windows, utterances, "ja", threads, {},
        [&](int window, double) {
          if (window >= 0) ++reported[std::size_t(window)];
        },
        options);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      auto own = model->transcribe(piece, std::span(&windows[i], 1), utterances, "ja", threads, {}, {}, options);
      ASSERT_TRUE(own) << "window " << i;
      const auto& alone = (*own)[0];
      const auto& together = (*all)[i];
      EXPECT_EQ(together.decoded.tokens, alone.decoded.tokens) << "window " << i << " on " << threads;
      EXPECT_EQ(together.decodes, alone.decodes) << "window " << i;
      EXPECT_EQ(together.fallbacks, alone.fallbacks) << "window " << i;
      EXPECT_EQ(together.silent, alone.silent) << "window " << i;
      ASSERT_EQ(together.segments.size(), alone.segments.size()) << "window " << i;
      for (std::size_t k = 0; k < alone.segments.size(); ++k) {
        EXPECT_EQ(together.segments[k].start, alone.segments[k].start) << "window " << i;
        EXPECT_EQ(together.segments[k].end, alone.segments[k].end) << "window " << i;
        EXPECT_EQ(together.segments[k].pieces, alone.segments[k].pieces) << "window " << i;
      }
      EXPECT_EQ(reported[i], 1) << "window " << i;
    }
  }
}

// A language question's encoding (with the cross-attention's keys and values made of it) is taken
// by the next piece's window of that very audio on as many threads, which then transcribes to
// what it does encoded anew; a window that differs by a sample, or one on other threads, encodes
// its own, as does every window once the encoding was let go of; and the piece lets it go, taken
// or not.
TEST(WhisperRecognizer, AKeptEncodingIsTakenOnlyByTheWindowOfItsVeryAudioOnAsManyThreads) {
  const auto model = recognizer(defaultWhisperPrecision());
  ASSERT_TRUE(model);
  std::vector<WhisperUtterance> utterances;
  const auto piece = pieceOfClips({"ja_weather", "ja_meeting", "ja_long"}, utterances);
  const auto windows = model->windowsOf(std::int64_t(piece.size()), utterances);
  ASSERT_GE(windows.size(), 2u);
  const WhisperTranscribeOptions options{.timestamps = true};
  constexpr int kThreads = 2;
  const auto fresh = model->transcribe(piece, windows, utterances, "ja", kThreads, {}, {}, options);
  ASSERT_TRUE(fresh);
  const auto first = windows.front().audioOf(piece);
  auto changed = first;
  changed[changed.size() / 2] += 1e-3f;
  struct Case {
    const char* what;
    std::vector<float> asked;
    int threads;
    bool taken;
    bool forgotten = false;
  };
  const Case cases[] = {
      {"its very audio", first, kThreads, true},
      {"a sample apart", changed, kThreads, false},
      {"other threads", first, kThreads + 1, false},
      {"let go of", first, kThreads, false, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(model->identifyLanguage(c.asked, c.threads, {}, true)) << c.what;
    if (c.forgotten) model->forgetKeptEncoding();
    for (const bool again : {false, true}) {
      const auto all = model->transcribe(piece, windows, utterances, "ja", kThreads, {}, {}, options);
      ASSERT_TRUE(all) << c.what;
      ASSERT_EQ(all->size(), fresh->size()) << c.what;
      for (std::size_t i = 0; i < all->size(); ++i) {
        const auto& got = (*all)[i];
        const auto& own = (*fresh)[i];
        const bool took = c.taken && !again && i == 0;
        EXPECT_EQ(got.encodes, own.encodes - (took ? 1 : 0)) << c.what << " window " << i << (again ? " again" : "");
        EXPECT_EQ(got.decoded.tokens, own.decoded.tokens) << c.what << " window " << i;
        ASSERT_EQ(got.segments.size(), own.segments.size()) << c.what << " window " << i;
        for (std::size_t k = 0; k < own.segments.size(); ++k) {
          EXPECT_EQ(got.segments[k].start, own.segments[k].start) << c.what << " window " << i;
          EXPECT_EQ(got.segments[k].end, own.segments[k].end) << c.what << " window " << i;
          EXPECT_EQ(got.segments[k].pieces, own.segments[k].pieces) << c.what << " window " << i;
        }
      }
    }
  }
}

TEST(WhisperRecognizer, Int8TextStaysWithinAFewCharactersOfFloat32) {
  const auto exact = recognizer(WhisperPrecision::float32);
  const auto rounded = recognizer(WhisperPrecision::int8);
  ASSERT_TRUE(exact && rounded);
  for (const char* name : {"ja_weather", "ja_meeting", "ja_long", "en_budget"}) {
    const auto samples = readWav(whisperFixtures() / (std::string(name) + ".wav"));
    const std::string language = whisperReference()["clips"][name]["language"].get<std::string>();
    auto a = exact->transcribe({samples}, language, 2, {});
    auto b = rounded->transcribe({samples}, language, 2, {});
    ASSERT_TRUE(a && b) << name;
    std::string ta, tb;
    for (const auto& piece : (*a)[0].pieces()) ta += piece.text;
    for (const auto& piece : (*b)[0].pieces()) tb += piece.text;
    EXPECT_LE(characterErrorRate(ta, tb), 0.10) << name << "\n" << ta << "\n" << tb;
  }
}

// A glimpse (the encoder over the utterance's own stretch only, as a volatile result takes it)
// keeps most of the text the whole window gives.
TEST(WhisperRecognizer, AGlimpseKeepsMostOfTheWholeWindowsText) {
  const auto model = recognizer(WhisperPrecision::float32);
  ASSERT_TRUE(model);
  for (const char* name : {"ja_weather", "ja_meeting", "en_budget"}) {
    const auto samples = readWav(whisperFixtures() / (std::string(name) + ".wav"));
    const std::string language = whisperReference()["clips"][name]["language"].get<std::string>();
    auto whole = model->transcribe({samples}, language, 2, {});
    auto glimpse = model->transcribe({samples}, language, 2, {}, {}, {.context = WhisperRecognizer::Context::glimpse});
    ASSERT_TRUE(whole && glimpse) << name;
    std::string a, b;
    for (const auto& piece : (*whole)[0].pieces()) a += piece.text;
    for (const auto& piece : (*glimpse)[0].pieces()) b += piece.text;
    EXPECT_FALSE(b.empty()) << name;
    EXPECT_LE(characterErrorRate(a, b), 0.5) << name << "\n" << a << "\n" << b;
  }
}

}  // namespace
}  // namespace vantrel
