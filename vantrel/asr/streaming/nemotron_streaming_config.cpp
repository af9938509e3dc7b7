/*
 * Maps a millisecond value to a chunk size and its repo and folder name, reads model geometry from
 * metadata.json, and turns samples into the encoder's log-mel input. Loading and checking are
 * separate steps: load() keeps whatever integers it finds, so streamable() has to pass before the
 * geometry drives a chunk loop. The mel extractor takes nothing from the config but the mel count
 * handed to make(), and its hop of 160 samples is the factor chunkSamples() multiplies by.
 */
#include "vantrel/asr/streaming/nemotron_streaming_config.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "vantrel/asr/streaming/metadata_json.h"
#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {

using platform::fail;

std::optional<NemotronChunkSize> nemotronChunkSize(std::int64_t rawValue) {
  for (auto size : allNemotronChunkSizes) {
    // The parameter hides the function of the same name, so the call has to name the namespace.
    if (vantrel::rawValue(size) == rawValue) return size;
  }
  return std::nullopt;
}

Repo repo(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
  }
  // Reached only by a value cast in from outside the enumerators. With no default label in the
  // switch, a compiler can warn when a new size is left out.
  return Repo::nemotronStreaming2240;
}

std::string subfolderName(NemotronChunkSize size) {
  return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms";
}

// Fails only when the document cannot be read as an object; a key that yields no value falls back
// on its own, without affecting the others.
ASRResultOf<NemotronStreamingConfig> NemotronStreamingConfig::load(const std::filesystem::path& url) {
  auto document = metadata::readObject(url, "Invalid metadata.json format");
  if (!document) return fail(document.error());
  const auto& json = *document;
  auto number = [&](const char* key, std::int64_t fallback) { return metadata::member(json, key).value_or(fallback); };
  NemotronStreamingConfig config;
  config.sampleRate = number("sample_rate", 16000);
  config.melFeatures = number("mel_features", 128);
  config.chunkMelFrames = number("chunk_mel_frames", 112);
  config.chunkMs = number("chunk_ms", 1120);
  config.preEncodeCache = number("pre_encode_cache", 9);
  // The fallbacks agree with one another: 9 cached frames and 112 new ones make 121, and 112
  // frames of 160 samples at 16 kHz last 1120 ms.
  config.totalMelFrames = number("total_mel_frames", 121);
  config.vocabSize = number("vocab_size", 1024);
  config.blankIdx = number("blank_idx", 1024);
  config.encoderDim = number("encoder_dim", 1024);
  config.decoderHidden = number("decoder_hidden", 640);
  config.decoderLayers = number("decoder_layers", 2);
  config.cacheChannelShape = metadata::members(json, "cache_channel_shape").value_or(std::vector<std::int64_t>{1, 24, 70, 1024});
  config.cacheTimeShape = metadata::members(json, "cache_time_shape").value_or(std::vector<std::int64_t>{1, 24, 1024, 8});
  return config;
}

ASRResultOf<void> NemotronStreamingConfig::streamable() const {
  auto refuse = [](const std::string& what) {
    return fail(ASRError::processingFailed("metadata.json cannot be streamed: " + what));
  };
  // Zero or negative frames would never consume the buffer; the sample count must fit.
  if (chunkMelFrames <= 0 || chunkMelFrames > std::numeric_limits<std::int64_t>::max() / 160) {
    return refuse("chunk_mel_frames " + std::to_string(chunkMelFrames));
  }
  if (melFeatures <= 0) return refuse("mel_features " + std::to_string(melFeatures));
  // Because the cache may not be negative, this also refuses a negative total. A cache equal to
  // the total is accepted.
  if (preEncodeCache < 0 || preEncodeCache > totalMelFrames) {
    return refuse("pre_encode_cache " + std::to_string(preEncodeCache) + " with total_mel_frames " +
                  std::to_string(totalMelFrames));
  }
  // The decoder's token input is a 32-bit integer.
  if (blankIdx < 0 || blankIdx > std::numeric_limits<std::int32_t>::max()) {
    return refuse("blank_idx " + std::to_string(blankIdx));
  }
  return {};
}

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t melFeatures) {
  AudioMelSpectrogram::Parameters parameters;
  parameters.sampleRate = 16000;
  parameters.nMels = static_cast<int>(melFeatures);
  parameters.nFFT = 512;
  // At 16 kHz this is one frame every 10 ms, each seen through a 25 ms window of 400 samples.
  parameters.hopLength = 160;
  parameters.winLength = 400;
  parameters.padTo = 1;
  parameters.windowPeriodic = false;
  parameters.preemph = 0.97f;
  parameters.logFloor = 5.9604645e-8f;
  parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  return NemotronMelExtractor{std::make_shared<AudioMelSpectrogram>(parameters), melFeatures, 160};
}

ASRResultOf<platform::ml::MLMultiArrayPtr> NemotronMelExtractor::extract(std::span<const float> samples) const {
  auto flat = mel->computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0);
  auto array = platform::ml::MLMultiArray::make({1, nMels, flat.frames}, platform::ml::MLMultiArrayDataType::float32);
  if (!array) return fail(array.error());
  auto* out = static_cast<float*>((*array)->dataPointer());
  for (std::int64_t t = 0; t < flat.frames; ++t) {
    // The values come frame by frame and the model wants them bin by bin, so this transposes. With
    // 128 bins and 10 frames, bin 2 of frame 3 moves from index 386 to index 23.
    for (std::int64_t m = 0; m < nMels; ++m) out[m * flat.frames + t] = flat.values[t * nMels + m];
  }
  return *array;
}

}  // namespace vantrel
