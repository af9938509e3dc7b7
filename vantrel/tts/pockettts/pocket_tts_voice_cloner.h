#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_data.h"

// Cloned voices: a short recording through the Mimi encoder into prompt frames, and the raw
// voice file (whole frames of 1024 little-endian floats, no header) that keeps them.
namespace vantrel::PocketTtsVoiceCloner {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerFrame = 1920;
inline constexpr std::int64_t maxSamples = 240000;
inline constexpr std::int64_t maxFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

PocketTtsResult<std::vector<float>> loadReferenceAudio(const std::filesystem::path& file);
PocketTtsResult<PocketTtsVoiceData> cloneVoice(const std::vector<float>& samples, const platform::ml::MLModel& encoder);
PocketTtsResult<PocketTtsVoiceData> cloneVoiceFromFile(const std::filesystem::path& file,
                                                       const platform::ml::MLModel& encoder);
// Refuses a prompt that loading would refuse (none, partial frames, too many), and replaces
// the file atomically.
PocketTtsResult<void> saveVoice(const std::vector<float>& audioPrompt, const std::filesystem::path& file);
PocketTtsResult<PocketTtsVoiceData> loadVoice(const std::filesystem::path& file);
// rows x columns values of a [1, N, D] array, row-major, whatever its strides; float16,
// float32 and float64 storage is read as such, any other type is refused.
PocketTtsResult<std::vector<float>> extractFrames(const platform::ml::MLMultiArray& array, std::int64_t rows,
                                                  std::int64_t columns);

}  // namespace vantrel::PocketTtsVoiceCloner
