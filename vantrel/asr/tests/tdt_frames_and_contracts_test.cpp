/*
 * Checks the building blocks of a decode step without loading a model: finding the axes of the
 * encoder output and copying one frame, keeping the recurrent state, copying the decoder
 * projection, and reading the joint's answer. Where the layout matters, arrays hold their own
 * element index, so a wrong axis or stride shows up as a wrong number. Failures are compared by
 * their full text.
 */
#include <gtest/gtest.h>

#include "vantrel/asr/encoder_frame_view.h"
#include "vantrel/asr/tdt_decoder_state.h"
#include "vantrel/asr/tdt_model_inference.h"

namespace vantrel {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;

MLMultiArrayPtr array(std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto made = MLMultiArray::make(std::move(shape), type);
  return *made;
}

// Every element holds its own row-major index.
MLMultiArrayPtr numbered(std::vector<std::int64_t> shape) {
  auto a = array(std::move(shape));
  for (std::int64_t i = 0; i < a->count(); ++i) a->setValue(i, static_cast<double>(i));
  return a;
}

// Folds success into "ok", so an unexpected pass is reported with the expected text beside it.
// errorDescription() carries the "ASR processing failed: " prefix, while the message field
// compared further down does not.
std::string failure(const platform::Result<EncoderFrameView, ASRError>& view) {
  return view ? std::string("ok") : view.error().errorDescription();
}

TEST(EncoderFrameView, AxesCountsAndShapeErrors) {
  // The count is the smaller of the given length and the array's time axis: 200 against 188 gives
  // 188, and below 100 against 188 gives 100.
  auto hiddenFirst = EncoderFrameView::make(array({1, 1024, 188}), 200, 1024);
  ASSERT_TRUE(hiddenFirst);
  EXPECT_EQ(hiddenFirst->hiddenAxis, 1);
  EXPECT_EQ(hiddenFirst->timeAxis, 2);
  EXPECT_EQ(hiddenFirst->count, 188);
  auto timeFirst = EncoderFrameView::make(array({1, 188, 1024}), 100, 1024);
  ASSERT_TRUE(timeFirst);
  EXPECT_EQ(timeFirst->hiddenAxis, 2);
  EXPECT_EQ(timeFirst->timeAxis, 1);
  EXPECT_EQ(timeFirst->count, 100);
  // Both axes have the hidden size here, so the sizes cannot decide and axis 1 is taken as the
  // hidden one.
  auto square = EncoderFrameView::make(array({1, 1024, 1024}), 5, 1024);
  ASSERT_TRUE(square);
  EXPECT_EQ(square->hiddenAxis, 1);

  // Each call below breaks one rule and keeps the others, so one error cannot hide another.
  const std::string prefix = "ASR processing failed: ";
  EXPECT_EQ(failure(EncoderFrameView::make(array({2, 1024, 188}), 188, 1024)), prefix + "Unsupported batch dimension: 2");
  EXPECT_EQ(failure(EncoderFrameView::make(array({1, 512, 188}), 188, 1024)),
            prefix + "Encoder hidden size mismatch: [1, 512, 188], expected 1024");
  EXPECT_EQ(failure(EncoderFrameView::make(array({1024, 188}), 188, 1024)),
            prefix + "Invalid encoder output shape: [1024, 188]");
  EXPECT_EQ(failure(EncoderFrameView::make(array({1, 1024, 188}), 0, 1024)), prefix + "Encoder output has no frames");
  EXPECT_EQ(failure(EncoderFrameView::make(array({1, 1024, 188}, MLMultiArrayDataType::float16), 188, 1024)),
            prefix + "Unsupported encoder output type: float16");
}

TEST(EncoderFrameView, CopiesOneFrameFromEitherLayout) {
  auto hiddenFirst = numbered({1, 3, 4});  // element [0, h, t] = 4h + t
  auto view = EncoderFrameView::make(hiddenFirst, 4, 3);
  ASSERT_TRUE(view);
  float destination[6] = {-1, -1, -1, -1, -1, -1};
  // Frame 2 is made of 4h + 2, so 2, 6 and 10 go to slots 0, 2 and 4; the -1 values left between
  // them show that a stride of 2 leaves the other slots untouched.
  ASSERT_TRUE(view->copyFrame(2, destination, 2));
  EXPECT_EQ(std::vector<float>(destination, destination + 6), (std::vector<float>{2, -1, 6, -1, 10, -1}));

  auto timeFirst = numbered({1, 4, 3});  // element [0, t, h] = 3t + h
  auto contiguous = EncoderFrameView::make(timeFirst, 4, 3);
  ASSERT_TRUE(contiguous);
  float frame[3] = {};
  ASSERT_TRUE(contiguous->copyFrame(3, frame, 1));
  EXPECT_EQ(std::vector<float>(frame, frame + 3), (std::vector<float>{9, 10, 11}));
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{4}}) {
    auto copied = contiguous->copyFrame(bad, frame, 1);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, "Encoder frame index out of range: " + std::to_string(bad));
  }
}

TEST(TdtDecoderState, ShapesResetAndUpdate) {
  auto one = TdtDecoderState::make(1);
  EXPECT_EQ(one.hiddenState->shape(), (std::vector<std::int64_t>{1, 1, 640}));
  auto state = TdtDecoderState::make(2);
  EXPECT_EQ(state.cellState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
  auto hidden = state.hiddenState;
  hidden->setValue(5, 3.0);
  state.cellState->setValue(7, 4.0);
  state.lastToken = 9;
  state.timeJump = 2;
  state.predictorOutput = array({1, 640, 1});
  state.reset();
  // reset() zeroes the arrays it has, so other holders of them see the zeros too; the optional
  // values are dropped.
  EXPECT_EQ(state.hiddenState, hidden);
  EXPECT_EQ(hidden->value(5), 0.0);
  EXPECT_EQ(state.cellState->value(7), 0.0);
  EXPECT_FALSE(state.lastToken || state.timeJump || state.predictorOutput);

  auto newHidden = array({2, 1, 640});
  const auto oldCell = state.cellState;
  // The provider has no cell output, so the old cell array stays; the hidden array is taken over
  // as the same object, with no copy.
  state.update(MLDictionaryFeatureProvider({{"h_out", MLFeatureValue(newHidden)}}));
  EXPECT_EQ(state.hiddenState, newHidden);
  EXPECT_EQ(state.cellState, oldCell);
}

TEST(TdtModelInference, DecoderProjectionFromEitherLayout) {
  auto destination = *ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
  // In both shapes the element index equals the hidden index, since the other axes are 1, so both
  // must fill the destination with 0 to 639.
  auto hiddenFirst = numbered({1, 640, 1});
  auto timeFirst = numbered({1, 1, 640});
  ASSERT_TRUE(TdtModelInference::prepareDecoderProjection(*hiddenFirst, destination));
  std::vector<double> fromFirst, fromSecond;
  for (std::int64_t i = 0; i < 640; ++i) fromFirst.push_back(destination->value(i));
  ASSERT_TRUE(TdtModelInference::prepareDecoderProjection(*timeFirst, destination));
  for (std::int64_t i = 0; i < 640; ++i) fromSecond.push_back(destination->value(i));
  EXPECT_EQ(fromFirst, fromSecond);
  EXPECT_EQ(fromFirst[639], 639.0);

  auto text = [&](const MLMultiArrayPtr& output, const MLMultiArrayPtr& target) {
    auto result = TdtModelInference::prepareDecoderProjection(*output, target);
    return result ? std::string("ok") : result.error().localizedDescription();
  };
  const std::string prefix = "ASR processing failed: ";
  // An axis of 640 is found, but the other one has to be 1; in the next case no axis is 640 at
  // all.
  EXPECT_EQ(text(array({1, 640, 640}), destination), prefix + "Decoder projection time axis must be 1: [1, 640, 640]");
  EXPECT_EQ(text(array({1, 320, 1}), destination), prefix + "Decoder projection hidden size mismatch: [1, 320, 1]");
  EXPECT_EQ(text(array({1, 640}), destination), prefix + "Invalid decoder projection rank: [1, 640]");
  EXPECT_EQ(text(array({1, 640, 1}), array({1, 640, 2})), prefix + "Prepared decoder step shape mismatch: 1x640x2");
  EXPECT_EQ(text(array({1, 640, 1}), nullptr), "ok");
}

TEST(TdtModelInference, JointOutputsAndTopKPairs) {
  auto one = [](MLMultiArrayDataType type, double value) {
    auto a = array({1, 1, 1}, type);
    a->setValue(0, value);
    return MLFeatureValue(a);
  };
  std::map<std::string, MLFeatureValue> base{{"token_id", one(MLMultiArrayDataType::int32, 42)},
                                             {"token_prob", one(MLMultiArrayDataType::float32, 0.5)},
                                             {"duration", one(MLMultiArrayDataType::int32, 2)}};
  // Taken by value, so moving the map into the provider leaves base and its copies whole for the
  // next read.
  auto read = [](std::map<std::string, MLFeatureValue> features, bool topK) {
    return TdtModelInference::readJointDecision(MLDictionaryFeatureProvider(std::move(features)), topK);
  };
  // Asking for top-K is not an error when the model has neither output; the ids just stay empty.
  auto plain = read(base, true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->token, 42);
  EXPECT_EQ(plain->durationClass, 2);
  EXPECT_FALSE(plain->topKIds);

  auto withTopK = base;
  withTopK.emplace("top_k_ids", MLFeatureValue(array({5}, MLMultiArrayDataType::int32)));
  withTopK.emplace("top_k_logits", MLFeatureValue(array({4})));
  auto mismatch = read(withTopK, true);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "Joint decision top-K length mismatch: 5 vs 4");
  EXPECT_TRUE(read(withTopK, false));

  auto onlyIds = base;
  onlyIds.emplace("top_k_ids", MLFeatureValue(array({5}, MLMultiArrayDataType::int32)));
  EXPECT_EQ(read(onlyIds, true).error().message,
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
  auto floatIds = base;
  // array() makes float32 by default, whose raw type value is 65568 (65536 + 32).
  floatIds.emplace("top_k_ids", MLFeatureValue(array({5})));
  floatIds.emplace("top_k_logits", MLFeatureValue(array({5})));
  EXPECT_EQ(read(floatIds, true).error().message, "Expected Int32 for top_k_ids, got 65568");

  auto twoTokens = base;
  // emplace would keep the token_id already in the map, so the entry has to be assigned.
  twoTokens.insert_or_assign("token_id", MLFeatureValue(array({2}, MLMultiArrayDataType::int32)));
  EXPECT_EQ(read(twoTokens, false).error().message, "Joint decision returned unexpected tensor shapes");
  auto missing = base;
  missing.erase("token_prob");
  EXPECT_EQ(read(missing, false).error().message, "Joint decision output missing token_prob");
}

TEST(ReusableJointInputProvider, WrapsTheStepArraysByExactName) {
  auto encoderStep = array({1, 4, 1});
  auto decoderStep = array({1, 640, 1});
  ReusableJointInputProvider provider(encoderStep, decoderStep);
  // The provider hands out the very arrays it was given, so values written into them between steps
  // are seen without building a new provider.
  EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoderStep);
  EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoderStep);
  // A trailing space is enough to miss.
  EXPECT_FALSE(provider.featureValue("encoder_step "));
}

}  // namespace
}  // namespace vantrel
