/*
 * Tests the AEC3 processor's rate mapping, delay clamping and handling of malformed blocks, then
 * its echo reduction on speech. The speech tests share two voices, prepared once for the suite.
 * Each one mixes a delayed far voice and a later near voice into a microphone signal, passes it
 * through in 10 ms blocks, and compares energies before and after.
 */
#include "capture/aec/aec3_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/tests/speech_fixture.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

TEST(AEC3ProcessorTest, RateMappingAndChannels) {
  struct Case {
    std::int32_t requested;
    std::int32_t rate;
    std::int32_t frames;
    std::int32_t maxInternal;
  };
  // 16, 32 and 48 kHz are kept, and the other rates here, zero and negative included, become 48
  // kHz. A block is a hundredth of the resulting rate: 44100 runs at 48000 with 480 frames. The
  // internal maximum does not simply follow the rate, as 16000 reports 48000 but 32000 reports
  // 32000.
  for (const Case c : {Case{44100, 48000, 480, 48000}, Case{16000, 16000, 160, 48000}, Case{32000, 32000, 320, 32000},
                       Case{48000, 48000, 480, 48000}, Case{8000, 48000, 480, 48000}, Case{96000, 48000, 480, 48000},
                       Case{0, 48000, 480, 48000}, Case{-1, 48000, 480, 48000}}) {
    auto processor = AEC3Processor::create(c.requested, 1);
    ASSERT_TRUE(processor) << c.requested;
    EXPECT_EQ(processor->sampleRate(), c.rate) << c.requested;
    EXPECT_EQ(processor->framesPer10ms(), c.frames) << c.requested;
    EXPECT_EQ(processor->maximumInternalProcessingRate(), c.maxInternal) << c.requested;
  }
  // Channel counts of zero and below are accepted, but two channels are refused.
  EXPECT_TRUE(AEC3Processor::create(48000, 0));
  EXPECT_TRUE(AEC3Processor::create(48000, -1));
  EXPECT_FALSE(AEC3Processor::create(48000, 2));
}

TEST(AEC3ProcessorTest, NegativeDelayIsZero) {
  auto processor = AEC3Processor::create(48000, 1);
  processor->setStreamDelayMs(-5);
  EXPECT_EQ(processor->streamDelayMs(), 0);
  processor->setStreamDelayMs(37);
  EXPECT_EQ(processor->streamDelayMs(), 37);
}

// One processor first gets blocks that are a frame short or null, the other does not. Had a
// rejected call changed any state, such as the far-end history, the outputs would part in the loop
// below.
TEST(AEC3ProcessorTest, WrongBlockSizesAreIgnored) {
  auto fed = AEC3Processor::create(48000, 1);
  auto clean = AEC3Processor::create(48000, 1);
  std::vector<float> odd(479, 0.25f);
  const auto before = odd;
  fed->processNearEnd(odd.data(), 479);
  fed->processReverse(odd.data(), 479);
  fed->processNearEnd(nullptr, 480);
  fed->processReverse(nullptr, 480);
  EXPECT_EQ(odd, before);

  // Both cancellers must now behave identically on the same blocks.
  for (int block = 0; block < 50; ++block) {
    std::vector<float> far(480), a(480), b(480);
    for (int i = 0; i < 480; ++i) {
      // The tone's level changes from block to block, and block 0 is silent because sin(0) is 0.
      // The microphone copies hold the same tone at half level, without delay.
      far[size_t(i)] = 0.3f * std::sin(float(block * 480 + i) * 0.031f) * std::sin(float(block) * 0.7f);
      a[size_t(i)] = b[size_t(i)] = 0.5f * far[size_t(i)];
    }
    fed->processReverse(far.data(), 480);
    clean->processReverse(far.data(), 480);
    fed->processNearEnd(a.data(), 480);
    clean->processNearEnd(b.data(), 480);
    // Exact equality is meant: the same arithmetic on the same input leaves no room for a
    // tolerance.
    ASSERT_EQ(a, b) << block;
  }
}

class AEC3SpeechTest : public ::testing::TestWithParam<int> {
 protected:
  // Runs once for all delays, so the statics must be treated as read-only by the tests.
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TemporaryDirectory();
    far_ = testing::speech(folder_->path(), "far",
                           "Good morning everyone. Thank you for joining the weekly planning meeting. "
                           "Today we will look at the release schedule, the open bugs and the budget for next quarter. "
                           "Please keep your questions for the end of each section.",
                           "en");
    near_ = testing::speech(folder_->path(), "near", "I have a question about the release date. Can we move it?",
                            "en+f3");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static platform::testing::TemporaryDirectory* folder_;
  static std::vector<float> far_;
  static std::vector<float> near_;
};

platform::testing::TemporaryDirectory* AEC3SpeechTest::folder_ = nullptr;
std::vector<float> AEC3SpeechTest::far_;
std::vector<float> AEC3SpeechTest::near_;

TEST_P(AEC3SpeechTest, CancelsDelayedEchoAndKeepsNearTalker) {
  constexpr size_t kRate = 48000;
  // These minimum lengths guarantee both measuring windows: echo alone from 3 to 7 s, and both
  // voices from 7 s to at least 9 s.
  ASSERT_GT(far_.size(), 10 * kRate);
  ASSERT_GT(near_.size(), 2 * kRate);
  // Milliseconds to samples: 40 ms is 1920 samples, 150 ms is 7200.
  const size_t delay = size_t(GetParam()) * kRate / 1000;
  const size_t nearStart = 7 * kRate;
  // Cut to whole 480-frame blocks and to the end of the shorter source, so neither the mixing nor
  // the block loop reads past a voice.
  const size_t length = std::min(far_.size(), nearStart + near_.size()) / 480 * 480;

  std::vector<float> mic(length, 0.0f), nearOnly(length, 0.0f);
  for (size_t i = delay; i < length; ++i) mic[i] = 0.3f * far_[i - delay];
  for (size_t i = nearStart; i < length; ++i) {
    nearOnly[i] = near_[i - nearStart];
    mic[i] += nearOnly[i];
  }

  auto processor = AEC3Processor::create(48000, 1);
  ASSERT_TRUE(processor);
  AEC3Processing& bridge = *processor;
  // The near end is processed in place, so it works on a copy and mic stays as the reference for
  // the measurement.
  std::vector<float> out = mic;
  for (size_t at = 0; at < length; at += 480) {
    // The far block goes in before the microphone block of the same moment. No stream delay is
    // set, so the canceller has to find the echo's lag from the signals.
    bridge.processReverse(far_.data() + at, 480);
    bridge.processNearEnd(out.data() + at, 480);
  }

  // Echo only, after the canceller has converged.
  const double reduction = testing::energyRatioDb(mic, out, 3 * kRate, nearStart);
  // 30 dB means that at most a thousandth of the echo's energy is left.
  EXPECT_GE(reduction, 30.0) << "delay " << GetParam() << " ms";
  // Double talk: the near talker survives within 6 dB.
  const double kept = testing::energyRatioDb(out, nearOnly, nearStart, length);
  // The output is compared with the near voice alone: leftover echo pushes the figure up, too much
  // suppression pushes it down. 6 dB is about a factor of four in energy.
  EXPECT_LE(std::fabs(kept), 6.0) << "delay " << GetParam() << " ms";
  RecordProperty("reductionDb", std::to_string(reduction));
  RecordProperty("doubleTalkDb", std::to_string(kept));
}

INSTANTIATE_TEST_SUITE_P(EchoDelays, AEC3SpeechTest, ::testing::Values(40, 90, 150));

}  // namespace
}  // namespace ostrel
