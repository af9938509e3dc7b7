/*
 * Checks that an audio buffer becomes one mel feature sequence, handed out as overlapping chunks.
 * Feature length and chunk count can be read before the first nextChunk call; the calls then walk
 * the sequence in order until no full chunk is left.
 */
#include "vantrel/diarization/sortformer/sortformer_feature_loader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {
namespace {

std::vector<float> tone(size_t samples) {
  std::vector<float> audio(samples);
  for (size_t i = 0; i < samples; ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  return audio;
}

TEST(SortformerFeatureLoaderTest, TenSecondsGiveNineteenChunks) {
  const auto audio = tone(160000);
  SortformerFeatureLoader loader(SortformerConfig::fastV2_1(), audio);
  EXPECT_EQ(loader.featLength(), 1001);
  // Chunks advance by 48 frames. Chunk 18 starts at 18 * 48 - 8 = 856 and ends at 968; a twentieth
  // would end at 1016, past the 1001 frames.
  EXPECT_EQ(loader.numChunks(), 19);
  std::vector<SortformerFeatureLoader::Chunk> chunks;
  while (auto chunk = loader.nextChunk()) chunks.push_back(std::move(*chunk));
  ASSERT_EQ(chunks.size(), 19u);
  EXPECT_EQ(chunks[0].leftOffset, 0);
  // With no left context to carry, the first chunk is 8 frames shorter than the later ones.
  EXPECT_EQ(chunks[0].length, 104);
  EXPECT_EQ(chunks[0].features.size(), 104u * 128);
  EXPECT_EQ(chunks[1].leftOffset, 8);
  EXPECT_EQ(chunks[1].length, 112);
  EXPECT_EQ(chunks[18].rightOffset, 56);
  EXPECT_EQ(chunks[18].length, 112);
  // The nineteenth chunk holds input frames 856-967 of the whole sequence.
  const auto& seq = loader.featSeq();
  EXPECT_EQ(std::vector<float>(seq.begin() + 856 * 128, seq.begin() + 968 * 128), chunks[18].features);
  EXPECT_FALSE(loader.nextChunk());

  // The whole sequence is the front end's own over the buffer.
  AudioMelSpectrogram mel;
  EXPECT_EQ(mel.computeFlat(audio).values, seq);
}

TEST(SortformerFeatureLoaderTest, ShortAndEmptyBuffers) {
  SortformerFeatureLoader shortLoader(SortformerConfig::fastV2_1(), tone(16367));
  EXPECT_LT(shortLoader.featLength(), 104);
  EXPECT_FALSE(shortLoader.nextChunk());
  // One more sample yields the 104th frame, which is exactly what the first chunk needs.
  SortformerFeatureLoader justEnough(SortformerConfig::fastV2_1(), tone(16368));
  EXPECT_EQ(justEnough.featLength(), 103 + 1);
  EXPECT_TRUE(justEnough.nextChunk());

  SortformerFeatureLoader empty(SortformerConfig::fastV2_1(), std::span<const float>());
  EXPECT_EQ(empty.featLength(), 0);
  // The sequence length is 1 even without audio, so only featLength tells that there are no
  // frames.
  EXPECT_EQ(empty.featSeqLength(), 1);
  EXPECT_EQ(empty.numChunks(), 0);
  EXPECT_FALSE(empty.nextChunk());
  EXPECT_FALSE(empty.nextChunk());
}

}  // namespace
}  // namespace vantrel
