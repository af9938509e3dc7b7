#include "vantrel/asr/streaming/rnnt_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ml/testing/tiny_model_builder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

std::shared_ptr<const MLModel> load(const fs::path& folder) {
  auto model = MLModel::load(folder);
  if (!model) throw std::runtime_error(model.error().description);
  return *model;
}

// Prediction network: "h_out" = "h_in" + 1 in element 0 for every non-blank token fed, and
// "decoder" [1, 640, steps] with that count in element 0 of its last step (-100 elsewhere).
fs::path countingDecoder(const fs::path& folder, int steps) {
  TinyModelBuilder builder("Decoder");
  std::vector<float> unit(640, 0.0f);
  unit[0] = 1.0f;
  builder.buffer("unit", {1, 1, 640}, unit);
  builder.define(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    fed = (targets.float().reshape(1) != 1026.0).float()
    h = h_in + self.unit * fed
    last = h[0].reshape(1, 640, 1)
    early = torch.zeros(1, 640, )" + std::to_string(steps - 1) + R"() - 100.0
    return {"decoder": torch.cat([early, last], dim=2), "h_out": h, "c_out": c_in + 2.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("target_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("h_in", {1, 1, 640}), TinyModelBuilder::array("c_in", {1, 1, 640})},
      {TinyModelBuilder::array("decoder", {1, 640, steps}), TinyModelBuilder::array("h_out", {1, 1, 640}),
       TinyModelBuilder::array("c_out", {1, 1, 640})}));
  return builder.save(folder);
}

// Joint answering a scripted token per call; -1 answers 10 + the decoder step's element 0 (the
// tokens fed so far, or -90 for a step that was not the last).
fs::path scriptedJoint(const fs::path& folder, const std::vector<float>& tokens) {
  TinyModelBuilder builder("Joint");
  builder.buffer("rows", {static_cast<std::int64_t>(tokens.size())}, tokens);
  builder.buffer("calls", {1}, {0.0f});
  builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    i = int(self.calls[0])
    self.calls[0] = self.calls[0] + 1.0
    if i > self.rows.size(0) - 1:
        i = self.rows.size(0) - 1
    token = self.rows[i].reshape(1, 1, 1)
    if bool(self.rows[i] == -1.0):
        token = decoder_step[0, 0, 0].reshape(1, 1, 1) + 10.0
    return {"token_id": token.int()}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder_step", {1, 4, 1}), TinyModelBuilder::array("decoder_step", {1, 640, 1})},
      {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32)}));
  return builder.save(folder);
}

class RnntDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("rnnt-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    encoder = *platform::ml::MLMultiArray::make({1, 4, 6}, MLMultiArrayDataType::float32);
  }
  void TearDown() override { fs::remove_all(dir); }
  RnntDecoder decoder(const std::vector<float>& tokens, int steps = 1) {
    const std::string suffix = std::to_string(n++) + ".mlmodelc";
    return RnntDecoder(load(countingDecoder(dir / ("d" + suffix), steps)),
                       load(scriptedJoint(dir / ("j" + suffix), tokens)));
  }
  fs::path dir;
  int n = 0;
  platform::ml::MLMultiArrayPtr encoder;
};

constexpr float B = 1026, E = 1024;

TEST_F(RnntDecoderTest, TwoSymbolsPerFrameAndBlankLeavesTheState) {
  // Frame 0: 5, 6 (a third step is not taken); frame 1: blank; frame 2: 7, blank; frame 3 on: blank.
  auto d = decoder({5, 6, B, 7, B, B});
  auto result = d.decode(*encoder, 0, 100, false);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  EXPECT_EQ(result->tokenIds, (std::vector<std::int64_t>{5, 6, 7}));
  EXPECT_EQ(result->tokenFrames, (std::vector<std::int64_t>{0, 0, 2}));
  EXPECT_FALSE(result->eouDetected);
  EXPECT_EQ(d.lastToken(), 7);
  // The kept steps fed blank, 5 and 6 (h counts the non-blank ones); blank steps changed
  // nothing (c grows by 2 per kept step only).
  EXPECT_EQ(d.hState().value(0), 2.0);
  EXPECT_EQ(d.cState().value(0), 6.0);
}

TEST_F(RnntDecoderTest, EndOfUtteranceStopsAndKeepsTheState) {
  auto d = decoder({5, 6, E, 9});
  auto result = d.decode(*encoder, 0, 100, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->tokenIds, (std::vector<std::int64_t>{5, 6}));
  EXPECT_TRUE(result->eouDetected);
  EXPECT_EQ(d.lastToken(), 6);
  EXPECT_EQ(d.hState().value(0), 1.0);
  EXPECT_EQ(d.cState().value(0), 4.0);
  // The frames after it were not looked at: the next call starts with the next scripted answer.
  auto next = d.decode(*encoder, 0, 1, false);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->tokenIds, (std::vector<std::int64_t>{9, 9}));
  d.reset();
  EXPECT_EQ(d.lastToken(), 1026);
  EXPECT_EQ(d.hState().value(0), 0.0);
  EXPECT_EQ(d.cState().value(0), 0.0);
}

TEST_F(RnntDecoderTest, FrameRangeAndDecoderOutputSlicing) {
  struct Case {
    std::int64_t start, limit;
    bool all;
    std::size_t frames;
  };
  // Every step answers one token then blank, so each decoded frame gives one token.
  for (const auto& c : {Case{0, 3, false, 3}, Case{0, 100, false, 6}, Case{2, 3, true, 4}, Case{6, 100, true, 0},
                        Case{4, 2, false, 0}}) {
    std::vector<float> script;
    for (int i = 0; i < 6; ++i) script.insert(script.end(), {5, B});
    auto d = decoder(script);
    auto result = d.decode(*encoder, c.start, c.limit, c.all);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->tokenIds.size(), c.frames) << c.start << " " << c.limit;
    if (c.frames == 0) {
      // No model ran: the script is untouched.
      auto first = d.decode(*encoder, 0, 1, false);
      EXPECT_EQ(first->tokenIds, (std::vector<std::int64_t>{5}));
    }
  }
  // A [1, 640, 3] decoder output reaches the joint as its last step (10 + tokens fed so far);
  // a step that was not the last would give 10 - 100.
  auto sliced = decoder({-1, -1, B}, 3);
  auto result = sliced.decode(*encoder, 0, 1, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->tokenIds, (std::vector<std::int64_t>{10, 11}));
}

TEST_F(RnntDecoderTest, MissingOutputIsNamed) {
  TinyModelBuilder builder("Joint");
  builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    return {"logits": encoder_step * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder_step", {1, 4, 1}), TinyModelBuilder::array("decoder_step", {1, 640, 1})},
      {TinyModelBuilder::array("logits", {1, 4, 1})}));
  RnntDecoder d(load(countingDecoder(dir / "d.mlmodelc", 1)), load(builder.save(dir / "bad.mlmodelc")));
  auto result = d.decode(*encoder, 0, 2, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().localizedDescription(), "RNNT decoder missing expected output: token_id");
}

}  // namespace
}  // namespace vantrel
