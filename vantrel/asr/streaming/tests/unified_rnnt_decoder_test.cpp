/*
 * Checks UnifiedRnntDecoder against tiny generated models whose answers can be worked out by hand.
 * The suite builds the models once in a temporary folder, and encoderOutput draws a row of
 * loudness classes that the speech joint turns into token 5, 6, 7 or the blank 1024. Tests make
 * their own decoders, because a decoder carries its last token and state from one decode call to
 * the next.
 */
#include "vantrel/asr/streaming/unified_rnnt_decoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "unified_test_models.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
using testing::UnifiedJointKind;
using Emission = UnifiedRnntDecoder::Emission;

class UnifiedRnntDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test runs going on at the same time out of one another's
    // folder.
    root = new fs::path(fs::temp_directory_path() / ("unified-decoder-" + std::to_string(::getpid())));
    fs::create_directories(*root);
    testing::unifiedDecoder(*root / "decoder.mlmodelc");
    testing::unifiedDecoder(*root / "stateless.mlmodelc", false);
    for (auto [name, kind] : std::vector<std::pair<const char*, UnifiedJointKind>>{
             {"speech", UnifiedJointKind::speech}, {"always", UnifiedJointKind::always},
             {"noProb", UnifiedJointKind::noProb}, {"noTokenId", UnifiedJointKind::noTokenId}}) {
      testing::unifiedJoint(*root / (std::string(name) + ".mlmodelc"), kind);
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root);
    delete root;
  }
  static std::shared_ptr<const MLModel> model(const std::string& name) {
    return *MLModel::load(*root / (name + ".mlmodelc"));
  }
  static std::unique_ptr<UnifiedRnntDecoder> decoder(const std::string& joint = "speech",
                                                     const std::string& decoderName = "decoder") {
    auto made = UnifiedRnntDecoder::make(model(decoderName), model(joint), UnifiedConfig{});
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  // "encoder" [1, 4, T]: each frame's class as the two halves' loudness (0 quiet, 1 both, 2 first, 3 second).
  static MLMultiArrayPtr encoderOutput(const std::vector<int>& classes) {
    // Channels 2 and 3 are left unset, since no joint built for this suite reads them.
    auto array = *MLMultiArray::make({1, 4, static_cast<std::int64_t>(classes.size())}, MLMultiArrayDataType::float32);
    for (std::size_t t = 0; t < classes.size(); ++t) {
      const int c = classes[t];
      // Class 2, for example, gives 1.0 here and -1.0 in channel 1, which the speech joint answers
      // with token 6.
      array->setValue({0, 0, static_cast<std::int64_t>(t)}, c == 1 || c == 2 ? 1.0 : -1.0);
      array->setValue({0, 1, static_cast<std::int64_t>(t)}, c == 1 || c == 3 ? 1.0 : -1.0);
    }
    return array;
  }
  // Owned by the suite: set before the first test and deleted after the last, so tests may only
  // read it.
  static fs::path* root;
};
fs::path* UnifiedRnntDecoderTest::root = nullptr;

TEST_F(UnifiedRnntDecoderTest, TokensFollowTheFramesAndTheStateCarriesAcrossCalls) {
  const auto encoded = encoderOutput({0, 1, 1, 0, 2, 2, 3, 0, 1, 0});
  auto whole = decoder();
  auto all = whole->decode(*encoded, 0, 10, 0);
  ASSERT_TRUE(all);
  // Frame 1 gives 5, and frame 2 is blank because the joint does not repeat the last token. Frames
  // 4 and 6 give 6 and 7, after which 5 is allowed again at frame 8. The probability is 0.5 + 0.01
  // * token, so 0.55 for token 5.
  EXPECT_EQ(*all, (std::vector<Emission>{{5, 1, 0.55f}, {6, 4, 0.56f}, {7, 6, 0.57f}, {5, 8, 0.55f}}));

  // [0, 5) then [5, 10) give what one call over [0, 10) gives.
  auto split = decoder();
  // The cut falls between frames 4 and 5, both of class 2. If the last token were lost between the
  // calls, frame 5 would give a second 6.
  auto first = split->decode(*encoded, 0, 5, 0);
  auto second = split->decode(*encoded, 5, 10, 0);
  ASSERT_TRUE(first && second);
  first->insert(first->end(), second->begin(), second->end());
  EXPECT_EQ(*first, *all);
  EXPECT_EQ(split->lastToken(), 5);
  // After reset the same frames give the same tokens again.
  ASSERT_TRUE(split->reset());
  EXPECT_EQ(split->lastToken(), 1024);
  EXPECT_EQ(*split->decode(*encoded, 0, 10, 0), *all);

  // A blank frame, an empty range and a repeat of the last class change nothing.
  auto quiet = decoder();
  const auto h = quiet->hState();
  for (auto [start, end] : {std::pair{0, 1}, {3, 3}, {7, 8}}) {
    auto none = quiet->decode(*encoded, start, end, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(quiet->hState(), h);
    EXPECT_EQ(quiet->lastToken(), 1024);
  }
  // The frame is the offset passed in plus the local frame.
  std::vector<int> late(71, 0);
  late[70] = 1;
  auto offset = decoder()->decode(*encoderOutput(late), 70, 71, 8);
  ASSERT_TRUE(offset);
  ASSERT_EQ(offset->size(), 1u);
  // Offset 8 plus local frame 70.
  EXPECT_EQ(offset->front().frame, 78);
}

TEST_F(UnifiedRnntDecoderTest, AFrameWithoutBlankStopsAtTheSymbolLimitAndAMissingProbabilityIsZero) {
  auto always = decoder("always");
  auto ten = always->decode(*encoderOutput({0, 0}), 0, 2, 3);
  ASSERT_TRUE(ten);
  // This joint never answers blank, so only the limit of ten symbols ends a frame: two frames give
  // 20 tokens, the first ten on frame 3 and the rest on frame 4.
  ASSERT_EQ(ten->size(), 20u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ((*ten)[i].frame, 3);
  EXPECT_EQ((*ten)[10].frame, 4);

  auto noProb = decoder("noProb")->decode(*encoderOutput({1}), 0, 1, 0);
  ASSERT_TRUE(noProb);
  EXPECT_EQ(*noProb, (std::vector<Emission>{{5, 0, 0.0f}}));
}

TEST_F(UnifiedRnntDecoderTest, FailuresLeaveTheStateAsItWas) {
  const auto encoded = encoderOutput({1, 2});
  auto missing = decoder("noTokenId");
  auto noToken = missing->decode(*encoded, 0, 2, 0);
  ASSERT_FALSE(noToken);
  EXPECT_EQ(noToken.error().localizedDescription(), "ASR processing failed: Unified joint decision missing token_id");

  // This prediction network returns no "h_out", so there is no next state to carry and decoding
  // has to fail.
  auto stateless = decoder("speech", "stateless");
  auto noState = stateless->decode(*encoded, 0, 2, 0);
  ASSERT_FALSE(noState);
  EXPECT_EQ(noState.error().localizedDescription(), "ASR processing failed: Unified decoder failed");

  auto ranged = decoder();
  // Emits 5 first, so that a failing call which cleared the state would be noticed below.
  ASSERT_TRUE(ranged->decode(*encoded, 0, 1, 0));
  const auto h = ranged->hState();
  // With two frames encoded, these are an end past the last frame, an end before the start and a
  // negative start.
  for (auto [start, end] : {std::pair{1, 3}, {2, 1}, {-1, 1}}) {
    EXPECT_FALSE(ranged->decode(*encoded, start, end, 0)) << start << " " << end;
    EXPECT_EQ(ranged->hState(), h);
    EXPECT_EQ(ranged->lastToken(), 5);
  }
  UnifiedConfig wide;
  // 2^40 does not fit the int32 "targets" input that carries token ids, so make has to refuse it.
  wide.blankIdx = std::int64_t{1} << 40;
  EXPECT_FALSE(UnifiedRnntDecoder::make(model("decoder"), model("speech"), wide));
}

}  // namespace
}  // namespace vantrel
