#pragma once

#include <cstdint>

namespace vantrel::PocketTtsConstants {

inline constexpr std::int64_t sampleRate = 24000;
// 80 ms: 12.5 frames per second.
inline constexpr std::int64_t samplesPerFrame = 1920;
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
// Published for callers; the embedding table's row count comes from its file.
inline constexpr std::int64_t vocabSize = 4001;
inline constexpr std::int64_t embeddingDim = 1024;
inline constexpr std::int64_t shortTextPadding = 8;
inline constexpr std::int64_t prefillChunkSize = 256;
inline constexpr float defaultTemperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr std::int64_t shortTextFramesAfterEos = 3;
inline constexpr std::int64_t framesAfterEos = 1;
inline constexpr std::int64_t extraFramesAfterEos = 2;
inline constexpr std::int64_t shortTextWordLimit = 5;
inline constexpr std::int64_t maxTokensPerChunk = 50;
inline constexpr std::int64_t kvCacheCapacity = 512;
inline constexpr const char* defaultVoice = "alba";
inline constexpr std::int64_t maxVoiceFrames = 125;
inline constexpr const char* modelsDirectoryName = "Models";

// Shape of one attention position: 16 heads of 64 values.
inline constexpr std::int64_t attentionHeads = 16;
inline constexpr std::int64_t headDim = 64;

}  // namespace vantrel::PocketTtsConstants
