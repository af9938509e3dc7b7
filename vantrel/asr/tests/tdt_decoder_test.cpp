/*
 * Drives the TDT decoder through small generated models whose joint answers come from a script, so
 * the expected tokens, frames and durations can be worked out by hand. A test calls script() to
 * build the models, then request(), which points at those models and at the fixture's state, then
 * run(). The joint gives one row per step and goes on repeating the last one. Its place in the
 * script and the decoder state both carry over to a second run on the same models.
 */
#include "vantrel/asr/tdt_decoder_v3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "parakeet_test_models.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

using testing::kCountProbability;
using testing::ScriptedRow;

// The scripted rows, the generated decoder and the config must agree on this id, or a scripted
// blank would be recorded as a token.
constexpr std::int64_t kBlank = 1024;
constexpr std::int64_t kHidden = 4;

// Encoder output [1, 4, frames] Float32.
MLMultiArrayPtr encoderOutput(std::int64_t frames) {
  auto array = platform::ml::MLMultiArray::make({1, kHidden, frames}, MLMultiArrayDataType::float32);
  for (std::int64_t t = 0; t < frames; ++t) (*array)->setValue({0, 0, t}, static_cast<double>(t));
  return *array;
}

class ScriptedDecoderTest : public ::testing::Test {
 protected:
  void script(const std::vector<ScriptedRow>& rows) {
    // Static, so each call gets a directory of its own even when one test calls script() several
    // times.
    static int serial = 0;
    const auto base = dir.path() / std::to_string(++serial);
    decoder = testing::loadModel(testing::countingDecoder(base / "Decoder.mlmodelc", kBlank));
    joint = testing::loadModel(testing::scriptedJoint(base / "Joint.mlmodelc", rows, kHidden));
  }

  ASRConfig config(std::function<void(TdtConfig&)> change = {}) const {
    TdtConfig tdt;
    tdt.blankId = kBlank;
    if (change) change(tdt);
    auto made = ASRConfig::defaultConfig();
    made.tdtConfig = tdt;
    made.encoderHiddenSize = kHidden;
    return made;
  }

  // The request holds plain pointers to the current models and state. script() replaces the
  // models, so a request made before it must be built again; assigning a new value to state is
  // fine, because its address stays the same.
  TdtDecodeRequest request(std::int64_t frames) {
    TdtDecodeRequest r;
    encoder = encoderOutput(frames);
    r.encoderOutput = encoder;
    r.encoderSequenceLength = frames;
    r.actualAudioFrames = frames;
    r.decoderModel = decoder.get();
    r.jointModel = joint.get();
    r.decoderState = &state;
    r.usesTimeJump = false;
    r.startFrame = 0;
    return r;
  }

  ASRResultOf<TdtHypothesis> run(const TdtDecodeRequest& r, const ASRConfig& c) {
    return TdtDecoderV3(c).decodeWithTimings(r);
  }

  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::shared_ptr<platform::ml::MLModel> joint;
  MLMultiArrayPtr encoder;
  TdtDecoderState state = TdtDecoderState::make(2);
};

TEST_F(ScriptedDecoderTest, StartFrameFromTheCarriedTimeJump) {
  struct Case {
    std::optional<std::int64_t> jump;
    std::int64_t adjustment;
    bool usesTimeJump;
    std::int64_t startFrame;
    std::int64_t expectedFirstFrame;
  };
  // With the time jump on, the carried jump and the adjustment are added and held at 0 or above: 3
  // + 2 gives 5, 3 - 10 gives 0, and no jump with 4 gives 4. A jump of 0 with no adjustment is the
  // exception and starts at 25.
  const Case cases[] = {
      {0, 0, true, 0, 25},      // a fresh continuation starts 2 s in
      {3, -10, true, 0, 0},     // never before the window
      {3, 2, true, 0, 5},
      {std::nullopt, 4, true, 0, 4},
      {3, -10, false, 7, 7},    // the jump is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "jump " << c.jump.value_or(-99) << " adjustment " << c.adjustment);
    // The one row repeats on each frame, so the first timestamp is the start frame.
    script({{5, 0.9f, 1}});
    state = TdtDecoderState::make(2);
    state.timeJump = c.jump;
    auto r = request(30);
    r.contextFrameAdjustment = c.adjustment;
    r.usesTimeJump = c.usesTimeJump;
    r.startFrame = c.startFrame;
    auto result = run(r, config());
    ASSERT_TRUE(result) << result.error().localizedDescription();
    ASSERT_FALSE(result->timestamps.empty());
    EXPECT_EQ(result->timestamps.front(), c.expectedFirstFrame);
  }
}

// The rules of the model's reference greedy decode (label looping): a blank of duration 0
// moves on one frame, a token of duration 0 stays on its frame, the 10th token in a row on one
// frame that would stay there moves on one frame instead, a token whose duration passes the
// end is kept, and nothing is emitted after the last frame.
TEST_F(ScriptedDecoderTest, StepRulesOnScriptedJointAnswers) {
  struct Case {
    const char* name;
    std::vector<ScriptedRow> rows;
    std::int64_t frames;
    std::function<void(TdtDecodeRequest&, TdtConfig&)> setup;
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> timestamps;
    std::vector<std::int64_t> durations;
  };
  // Tokens 100 to 109 sit on frame 0 and the 10th moves on to frame 1, where the count starts
  // again: 110 and 111 both stay there. The blank then goes to frame 5, past the 3 frames.
  std::vector<ScriptedRow> chain;
  for (int i = 0; i < 12; ++i) chain.push_back({float(100 + i), 0.9f, 0});
  chain.push_back({kBlank, 0.9f, 4});
  // Nine tokens and then the 6 make ten on frame 0, but the 6 has a duration of 1, so the next
  // token lands on frame 1 and not on frame 2.
  std::vector<ScriptedRow> tenth(9, {5, 0.9f, 0});
  tenth.push_back({6, 0.9f, 1});
  tenth.push_back({7, 0.9f, 0});
  tenth.push_back({kBlank, 0.9f, 4});
  const std::vector<Case> cases = {
      {"a chain of duration-0 tokens stays on its frame up to the 10th, which moves on",
       chain,
       3,
       {},
       {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a 10th token of duration 1 moves on by its duration alone",
       tenth,
       3,
       {},
       {5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 7},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"a blank of duration 0 moves on one frame",
       {{kBlank, 0.9f, 0}, {5, 0.9f, 2}, {kBlank, 0.9f, 4}},
       6,
       {},
       {5},
       {1},
       {2}},
      {"a final token whose duration passes the end is kept",
       {{kBlank, 0.9f, 3}, {9, 0.9f, 4}},
       5,
       {},
       {9},
       {3},
       {4}},
      {"a token on the last frame is kept and nothing follows it",
       {{kBlank, 0.9f, 4}, {9, 0.9f, 0}, {10, 0.9f, 1}, {11, 0.9f, 1}},
       5,
       [](TdtDecodeRequest& r, TdtConfig&) { r.isLastChunk = true; },
       {9, 10},
       {4, 4},
       {0, 1}},
      {"a window has no cap on its tokens",
       {{5, 0.9f, 1}},
       400,
       {},
       std::vector<std::int64_t>(400, 5),
       {},
       std::vector<std::int64_t>(400, 1)},
      {"maxSymbolsPerStep 1 moves on after every token that would stay",
       {{5, 0.9f, 0}, {6, 0.9f, 0}, {kBlank, 0.9f, 4}},
       6,
       [](TdtDecodeRequest&, TdtConfig& tdt) { tdt.maxSymbolsPerStep = 1; },
       {5, 6},
       {0, 1},
       {0, 0}},
      {"a token below recordFromGlobalFrame is fed but not recorded",
       {{5, 0.9f, 1}, {6, 0.9f, 1}, {kBlank, 0.9f, 4}},
       4,
       [](TdtDecodeRequest& r, TdtConfig&) {
         // Frame 0 becomes 99 and is dropped, frame 1 becomes 100 and is kept: the limit is
         // inclusive and the recorded timestamps are global.
         r.globalFrameOffset = 99;
         r.recordFromGlobalFrame = 100;
         r.recordAllTokens = false;
       },
       {6},
       {100},
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.rows);
    state = TdtDecoderState::make(2);
    auto r = request(c.frames);
    TdtConfig tdt = config().tdtConfig;
    if (c.setup) c.setup(r, tdt);
    auto cfg = config();
    cfg.tdtConfig = tdt;
    auto result = run(r, cfg);
    ASSERT_TRUE(result) << result.error().localizedDescription();
    EXPECT_EQ(result->ySequence, c.tokens);
    // Tokens without listed timestamps mean one token per frame from frame 0, as in the 400-frame
    // case; a case with no tokens expects no timestamps either.
    if (!c.timestamps.empty() || c.tokens.empty()) {
      EXPECT_EQ(result->timestamps, c.timestamps);
    } else {
      for (std::size_t i = 0; i < result->timestamps.size(); ++i) EXPECT_EQ(result->timestamps[i], std::int64_t(i));
    }
    EXPECT_EQ(result->tokenDurations, c.durations);
  }
}

TEST_F(ScriptedDecoderTest, TimeJumpConfidencesAndTheFedTokens) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A non-final call whose last token ends two frames past the end leaves a time jump of 2.
  script({{kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {9, 0.9f, 3}});
  auto r = request(5);
  auto jumped = run(r, config());
  ASSERT_TRUE(jumped);
  // Four blanks lead to frame 4 and the token ends at 4 + 3 = 7, which is 2 past the 5 frames.
  EXPECT_EQ(jumped->decState->timeJump, 2);
  r.isLastChunk = true;
  script({{kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {9, 0.9f, 3}});
  state = TdtDecoderState::make(2);
  // Built again because script() replaced the models; isLastChunk has to be set on the new
  // request.
  r = request(5);
  r.isLastChunk = true;
  auto last = run(r, config());
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->decState->timeJump);

  // Probabilities are clamped to [0, 1] with NaN as 0; each token is fed to the prediction
  // network before the next joint step.
  script({{5, nan, 1}, {6, -0.5f, 1}, {7, 1.7f, 1}, {8, kCountProbability, 1}, {kBlank, 0.9f, 4}});
  state = TdtDecoderState::make(2);
  auto clamped = run(request(6), config());
  ASSERT_TRUE(clamped);
  ASSERT_EQ(clamped->tokenConfidences.size(), 4u);
  EXPECT_EQ(clamped->tokenConfidences[0], 0.0f);
  EXPECT_EQ(clamped->tokenConfidences[1], 0.0f);
  EXPECT_EQ(clamped->tokenConfidences[2], 1.0f);
  // The fourth token sees 5, 6 and 7 already fed, at 0.1 each.
  EXPECT_FLOAT_EQ(clamped->tokenConfidences[3], 0.3f);
}

TEST_F(ScriptedDecoderTest, DecoderOutputIsHandedOnExceptAfterABoundaryToken) {
  for (std::int64_t last : {std::int64_t{100}, std::int64_t{7883}}) {
    SCOPED_TRACE(last);
    // Call 1: token `last` at frame 0, then blanks to the end; call 2: a token whose
    // confidence shows how many tokens the decoder has been fed.
    script({{static_cast<float>(last), 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1},
            {8, kCountProbability, 1}, {kBlank, 0.9f, 1}});
    state = TdtDecoderState::make(2);
    auto first = run(request(4), config());
    ASSERT_TRUE(first) << first.error().localizedDescription();
    EXPECT_EQ(state.lastToken, last);
    // Over both runs 100 is fed once, which gives 0.1 below, and 7883 twice, which gives 0.2.
    EXPECT_EQ(state.predictorOutput == nullptr, last == 7883);
    // No script() call in between: the joint has used four rows on four frames and now answers
    // with the fifth, and state still holds what the first run left.
    auto second = run(request(4), config());
    ASSERT_TRUE(second) << second.error().localizedDescription();
    ASSERT_EQ(second->ySequence, (std::vector<std::int64_t>{8}));
    // After 7883 the decoder runs on it again before the first joint step.
    EXPECT_FLOAT_EQ(second->tokenConfidences[0], last == 7883 ? 0.2f : 0.1f);
  }
}

TEST_F(ScriptedDecoderTest, EarlyReturnsLeaveTheStateAlone) {
  script({{5, 0.9f, 1}});
  state.timeJump = 7;
  state.lastToken = 3;
  auto r = request(4);
  // One frame counts as too short, although frame 0 exists.
  r.encoderSequenceLength = 1;
  auto tooShort = run(r, config());
  ASSERT_TRUE(tooShort);
  EXPECT_TRUE(tooShort->ySequence.empty());
  EXPECT_FALSE(tooShort->lastToken);
  r = request(4);
  r.startFrame = 4;
  auto pastEnd = run(r, config());
  ASSERT_TRUE(pastEnd);
  EXPECT_TRUE(pastEnd->ySequence.empty());
  EXPECT_EQ(state.timeJump, 7);
  EXPECT_EQ(state.lastToken, 3);
}

TEST_F(ScriptedDecoderTest, MalformedJointAnswersFailWithTheirTexts) {
  // The row's last number is the index of a duration bin; the other tests succeed with 0 to 4.
  script({{5, 0.9f, 5}});
  auto bin = run(request(4), config());
  ASSERT_FALSE(bin);
  EXPECT_EQ(bin.error().localizedDescription(), "ASR processing failed: Duration bin index out of range: 5");

  // An encoder length beyond the array's frames is read only as far as the array goes.
  script({{kBlank, 0.9f, 1}});
  state = TdtDecoderState::make(2);
  auto r = request(4);
  r.encoderSequenceLength = 9;
  r.actualAudioFrames = 9;
  auto outside = run(r, config());
  ASSERT_FALSE(outside);
  // Blanks of duration 1 use up frames 0 to 3, and the step after them asks for frame 4.
  EXPECT_EQ(outside.error().localizedDescription(), "ASR processing failed: Encoder frame index out of range: 4");

  platform::CancellationSource source;
  source.cancel();
  script({{5, 0.9f, 1}});
  // run() passes no cancellation token, so the decoder is called directly, with a token that is
  // cancelled before decoding starts.
  auto cancelled = TdtDecoderV3(config()).decodeWithTimings(request(4), source.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancellation());
}

TEST(TdtDecoderV2, UsesBlank1024) {
  auto cfg = ASRConfig::defaultConfig();
  // A concurrency of 0 is not kept: the decoder's own config holds 1 instead.
  cfg.parallelChunkConcurrency = 0;
  TdtDecoderV2 decoder(cfg);
  EXPECT_EQ(decoder.config().tdtConfig.blankId, 1024);
  EXPECT_EQ(decoder.config().parallelChunkConcurrency, 1);
}

}  // namespace
}  // namespace vantrel
