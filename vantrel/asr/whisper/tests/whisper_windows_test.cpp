// The windows a stored recording's piece is packed into: whole utterances with their short pauses,
// long quiet left out, and the window's times brought back onto the piece.
#include <gtest/gtest.h>

#include "vantrel/asr/whisper/tests/whisper_test_support.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"
#include "vantrel/asr/whisper/whisper_windows.h"

namespace vantrel {
namespace {

constexpr std::int64_t kWindow = 480000;

// Seconds in samples at 16 kHz.
constexpr std::int64_t operator""_s(long double seconds) { return std::int64_t(seconds * 16000); }

TEST(WhisperWindows, WindowsHoldWholeUtterancesWithTheirShortPausesAndLeaveOutLongQuiet) {
  struct Case {
    const char* what;
    std::int64_t samples;
    std::vector<WhisperUtterance> speech;
    std::vector<WhisperWindow> windows;
  };
  const std::vector<Case> cases{
      {"no utterance: nothing decoded", 100.0_s, {}, {}},
      {"one utterance with the audio around it", 20.0_s, {{2.0, 5.0}}, {{{{1.6_s, 3.8_s}}}}},
      {"its padding within the piece", 4.0_s, {{0.1, 3.9}}, {{{{0, 4.0_s}}}}},
      {"a short pause stays whole", 40.0_s, {{1.0, 5.0}, {6.5, 10.0}}, {{{{0.6_s, 9.8_s}}}}},
      {"a long one is left out but for the padding",
       40.0_s,
       {{1.0, 5.0}, {20.0, 25.0}},
       {{{{0.6_s, 4.8_s}, {19.6_s, 5.8_s}}}}},
      {"as many as fit one window, the next in the next",
       60.0_s,
       {{1.0, 15.0}, {20.0, 34.0}, {40.0, 50.0}},
       {{{{0.6_s, 14.8_s}, {19.6_s, 14.8_s}}}, {{{39.6_s, 10.8_s}}}}},
      {"an utterance longer than the window goes on in the next",
       60.0_s,
       {{0.0, 45.0}},
       {{{{0, 30.0_s}}}, {{{30.0_s, 15.4_s}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(whisperWindows(c.samples, c.speech, kWindow), c.windows) << c.what;
}

// A window of two spans of the piece, 1-5 s and 10-13 s (0-4 s and 4-7 s of the window).
TEST(WhisperWindows, AWindowsTimesLieOnThePieceInTheSpanThatHoldsThem) {
  const WhisperWindow window{{{1.0_s, 4.0_s}, {10.0_s, 3.0_s}}};
  struct Case {
    double seconds;
    bool towardsEnd;
    double onPiece;
  };
  const std::vector<Case> cases{
      {0.5, false, 1.5}, {3.0, true, 4.0},  {4.0, true, 5.0},   {4.0, false, 10.0},
      {5.5, false, 11.5}, {9.0, true, 13.0}, {-1.0, false, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(window.onPiece(c.seconds, c.towardsEnd), c.onPiece, 1e-9) << c.seconds << " " << c.towardsEnd;
  }
  // The utterances it holds, on its own time line; one in the quiet it leaves out is not there.
  const std::vector<WhisperUtterance> speech{{1.4, 4.6}, {6.0, 8.0}, {10.4, 12.6}};
  const auto inside = window.speechOf(speech);
  const std::vector<WhisperUtterance> expected{{0.4, 3.6}, {4.4, 6.6}};
  ASSERT_EQ(inside.size(), expected.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    EXPECT_NEAR(inside[i].start, expected[i].start, 1e-9) << i;
    EXPECT_NEAR(inside[i].end, expected[i].end, 1e-9) << i;
  }
}

std::shared_ptr<const WhisperRecognizer> pieceRecognizer() {
  static const auto recognizer = [] {
    auto loaded = WhisperRecognizer::load(testing::referenceSnapshot(), WhisperPrecision::float32);
    if (!loaded) ADD_FAILURE() << loaded.error().description;
    return loaded ? *loaded : nullptr;
  }();
  return recognizer;
}

// A clip said 6 s into a piece of quiet: its window starts a little before the speech, and the
// segments and their pieces come back at the speech's place on the piece.
TEST(WhisperWindows, APiecesWindowIsTranscribedOnThePiecesTimeLine) {
  const auto recognizer = pieceRecognizer();
  ASSERT_TRUE(recognizer);
  const auto clip = testing::readWav(testing::whisperFixtures() / "ja_weather.wav");
  std::vector<float> piece(std::size_t(6.0_s), 0.0f);
  piece.insert(piece.end(), clip.begin(), clip.end());
  piece.resize(piece.size() + std::size_t(6.0_s), 0.0f);
  const std::vector<WhisperUtterance> speech{{6.0, 6.0 + double(clip.size()) / kWhisperSampleRate}};
  const auto windows = whisperWindows(std::int64_t(piece.size()), speech, recognizer->windowSamples());
  ASSERT_EQ(windows.size(), 1u);
  auto result = recognizer->transcribe(piece, windows, speech, "ja", 2, {});
  ASSERT_TRUE(result) << result.error().description;
  ASSERT_FALSE((*result)[0].segments.empty());
  for (const auto& segment : (*result)[0].segments) {
    EXPECT_GE(segment.start, 6.0 - kWhisperSpeechPaddingSeconds);
    EXPECT_LE(segment.end, speech[0].end + kWhisperSpeechPaddingSeconds);
    for (const auto& text : segment.pieces) {
      EXPECT_GE(text.start, segment.start);
      EXPECT_LE(text.end, segment.end);
    }
  }
  EXPECT_GT((*result)[0].segments.front().pieces.front().start, 6.0 - kWhisperSpeechPaddingSeconds);

  // A window that reaches past its piece is refused before its audio is read.
  const std::vector<WhisperWindow> past{{{{std::int64_t(piece.size()) - 100, 200}}}};
  EXPECT_FALSE(recognizer->transcribe(piece, past, speech, "ja", 2, {}));
}

}  // namespace
}  // namespace vantrel
