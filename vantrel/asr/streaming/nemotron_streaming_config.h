#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {

class AudioMelSpectrogram;

// The chunk lengths the English Nemotron streaming models come in; the value is in ms.
enum class NemotronChunkSize : int { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline constexpr std::array<NemotronChunkSize, 3> allNemotronChunkSizes{NemotronChunkSize::ms2240,
                                                                       NemotronChunkSize::ms1120,
                                                                       NemotronChunkSize::ms560};

constexpr int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }
std::optional<NemotronChunkSize> nemotronChunkSize(std::int64_t rawValue);
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_<ms>ms".
std::string subfolderName(NemotronChunkSize size);

// Model geometry from a model folder's metadata.json. Default-constructed it holds the
// 2240 ms values the recogniser starts with; keys missing from the file take the 1120 ms ones.
struct NemotronStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 224;
  std::int64_t chunkMs = 2240;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 233;
  std::int64_t vocabSize = 1024;
  std::int64_t blankIdx = 1024;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

  // Takes any integers; streamable() says whether a recogniser can run on them.
  static ASRResultOf<NemotronStreamingConfig> load(const std::filesystem::path& url);
  // A chunk must advance and the carried-over frames must fit the encoder input.
  ASRResultOf<void> streamable() const;
  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
  bool operator==(const NemotronStreamingConfig&) const = default;
};

// The Nemotron log-mel front end: 16 kHz floats to [1, nMels, frames].
struct NemotronMelExtractor {
  std::shared_ptr<AudioMelSpectrogram> mel;
  std::int64_t nMels = 128;
  std::int64_t hopLength = 160;

  static NemotronMelExtractor make(std::int64_t melFeatures);
  ASRResultOf<platform::ml::MLMultiArrayPtr> extract(std::span<const float> samples) const;
};

}  // namespace vantrel
