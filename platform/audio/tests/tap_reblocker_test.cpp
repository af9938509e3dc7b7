/*
 * Feeds TapReblocker uneven chunks of interleaved frames and checks that it hands out planar
 * buffers of exactly 8 frames, carrying a remainder from one push to the next. At 1000 Hz a frame
 * lasts 1 ms, so the expected host times can be read off the frame numbers.
 */
#include "platform/audio/tap_reblocker.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::audio {
namespace {

TEST(TapReblocker, ChunksOfAnySizeBecomeFullPlanarBuffersStampedAtTheirFirstFrame) {
  auto reblocker = TapReblocker::make(8, media::AudioFormat::floatPlanar(1000, 2));
  ASSERT_TRUE(reblocker.has_value());
  std::vector<std::vector<float>> left;
  std::vector<std::vector<float>> right;
  std::vector<std::uint64_t> hosts;
  const InputEngine::TapBlock block = [&](const media::PcmBuffer& buffer, std::uint64_t host) {
    ASSERT_EQ(buffer.frameLength(), 8u);
    left.emplace_back(buffer.channel(0), buffer.channel(0) + 8);
    right.emplace_back(buffer.channel(1), buffer.channel(1) + 8);
    hosts.push_back(host);
  };
  // Interleaved frames whose left sample is the frame number and right its negative.
  std::vector<float> chunk;
  std::uint32_t next = 0;
  const auto push = [&](std::uint32_t frames, std::uint64_t host) {
    chunk.clear();
    for (std::uint32_t i = 0; i < frames; ++i, ++next) {
      chunk.push_back(float(next));
      chunk.push_back(-float(next));
    }
    reblocker->push(chunk.data(), frames, host, block);
  };
  push(5, 1'000'000'000);   // frames 0-4 at 1 ms each
  // 5 + 13 = 18 frames fill two buffers and leave 2 waiting; the 6 silent ones below complete the
  // third.
  push(13, 1'005'000'000);  // frames 5-17
  reblocker->push(nullptr, 6, 1'018'000'000, block);  // a hole: frames 18-23 silent
  ASSERT_EQ(hosts.size(), 3u);
  // Frame 8 lies 3 frames into the second chunk, so its time is 1.005 s + 3 ms; frame 16 lies 11
  // frames into it.
  EXPECT_EQ(hosts, (std::vector<std::uint64_t>{1'000'000'000, 1'008'000'000, 1'016'000'000}));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(left[0][i], float(i));
    EXPECT_EQ(right[1][i], -float(8 + i));
  }
  // The third buffer holds frames 16 and 17, then the hole.
  EXPECT_EQ(left[2][1], 17.0f);
  EXPECT_EQ(left[2][2], 0.0f);
  EXPECT_FALSE(TapReblocker::make(0, media::AudioFormat::floatPlanar(1000, 2)).has_value());
}

}  // namespace
}  // namespace platform::audio
