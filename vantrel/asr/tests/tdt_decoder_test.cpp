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
  const Case cases[] = {
      {0, 0, true, 0, 25},      // a fresh continuation starts 2 s in
      {3, -10, true, 0, 0},     // never before the window
      {3, 2, true, 0, 5},
      {std::nullopt, 4, true, 0, 4},
      {3, -10, false, 7, 7},    // the jump is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "jump " << c.jump.value_or(-99) << " adjustment " << c.adjustment);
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

TEST_F(ScriptedDecoderTest, StepRulesOnScriptedJointAnswers) {
  struct Case {
    const char* name;
    std::vector<ScriptedRow> rows;
    std::int64_t frames;
    std::function<void(TdtDecodeRequest&, TdtConfig&)> setup;
    std::function<void(const TdtHypothesis&)> check;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"two tokens on one frame with class 0 get durations 0 and 1",
       {{5, 0.9f, 0}, {6, 0.9f, 0}, {kBlank, 0.9f, 1}},
       4,
       {},
       [](const TdtHypothesis& h) {
         EXPECT_EQ(h.ySequence, (std::vector<std::int64_t>{5, 6}));
         EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{0, 0}));
         EXPECT_EQ(h.tokenDurations, (std::vector<std::int64_t>{0, 1}));
       }},
      {"the 151st token ends the main loop unrecorded",
       {{5, 0.9f, 1}},
       400,
       {},
       [](const TdtHypothesis& h) {
         EXPECT_EQ(h.ySequence.size(), 150u);
         EXPECT_EQ(h.timestamps.back(), 149);
         EXPECT_EQ(h.decState->timeJump, 151 - 400);
       }},
      {"a token below recordFromGlobalFrame is fed but not recorded",
       {{5, 0.9f, 1}, {6, kCountProbability, 1}, {kBlank, 0.9f, 1}},
       4,
       [](TdtDecodeRequest& r, TdtConfig&) {
         r.globalFrameOffset = 99;
         r.recordFromGlobalFrame = 100;
         r.recordAllTokens = false;
       },
       [](const TdtHypothesis& h) {
         EXPECT_EQ(h.ySequence, (std::vector<std::int64_t>{6}));
         EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{100}));
         // The decoder had seen one token, the unrecorded 5, when 6 was chosen.
         EXPECT_FLOAT_EQ(h.tokenConfidences[0], 0.1f);
         EXPECT_EQ(h.lastToken, 6);
       }},
      {"recordAllTokens keeps the early token",
       {{5, 0.9f, 1}, {6, 0.9f, 1}, {kBlank, 0.9f, 1}},
       4,
       [](TdtDecodeRequest& r, TdtConfig&) {
         r.globalFrameOffset = 99;
         r.recordFromGlobalFrame = 100;
         r.recordAllTokens = true;
       },
       [](const TdtHypothesis& h) { EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{99, 100})); }},
      {"the flush stops after five blanks",
       {{kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1},
        {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1},
        {77, 0.9f, 1}},
       4,
       [](TdtDecodeRequest& r, TdtConfig&) { r.isLastChunk = true; },
       [](const TdtHypothesis& h) {
         EXPECT_TRUE(h.ySequence.empty());
         EXPECT_FALSE(h.decState->timeJump);
       }},
      {"with a limit of six the sixth flush step emits",
       {{kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1},
        {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1},
        {77, 0.9f, 1}, {kBlank, 0.9f, 1}},
       4,
       [](TdtDecodeRequest& r, TdtConfig& tdt) {
         r.isLastChunk = true;
         tdt.consecutiveBlankLimit = 6;
       },
       [](const TdtHypothesis& h) {
         EXPECT_EQ(h.ySequence, (std::vector<std::int64_t>{77}));
         EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{3}));  // min(L, flush frame)
       }},
      {"a non-final call ending at E + 2 leaves a time jump of 2",
       {{kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {kBlank, 0.9f, 1}, {9, 0.9f, 3}},
       5,
       {},
       [](const TdtHypothesis& h) {
         EXPECT_TRUE(h.ySequence.empty());
         EXPECT_EQ(h.decState->timeJump, 2);
       }},
      {"probabilities are clamped to [0, 1] with NaN as 0",
       {{5, nan, 1}, {6, -0.5f, 1}, {7, 1.7f, 1}, {kBlank, 0.9f, 1}},
       6,
       {},
       [](const TdtHypothesis& h) {
         EXPECT_EQ(h.tokenConfidences, (std::vector<float>{0.0f, 0.0f, 1.0f}));
         EXPECT_FLOAT_EQ(h.score, 1.0f);
       }},
      {"maxSymbolsPerStep 1 forces the frame forward after every token",
       {{5, 0.9f, 0}, {6, 0.9f, 0}, {kBlank, 0.9f, 1}},
       6,
       [](TdtDecodeRequest&, TdtConfig& tdt) { tdt.maxSymbolsPerStep = 1; },
       [](const TdtHypothesis& h) { EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{0, 1})); }},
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
    c.check(*result);
  }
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
    EXPECT_EQ(state.predictorOutput == nullptr, last == 7883);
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
  EXPECT_EQ(outside.error().localizedDescription(), "ASR processing failed: Encoder frame index out of range: 4");

  platform::CancellationSource source;
  source.cancel();
  script({{5, 0.9f, 1}});
  auto cancelled = TdtDecoderV3(config()).decodeWithTimings(request(4), source.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancellation());
}

TEST(TdtDecoderV2, UsesBlank1024) {
  auto cfg = ASRConfig::defaultConfig();
  cfg.parallelChunkConcurrency = 0;
  TdtDecoderV2 decoder(cfg);
  EXPECT_EQ(decoder.config().tdtConfig.blankId, 1024);
  EXPECT_EQ(decoder.config().parallelChunkConcurrency, 1);
}

}  // namespace
}  // namespace vantrel
