#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/streaming/nemotron_streaming_config.h"
#include "vantrel/asr/streaming/reusable_inputs.h"
#include "vantrel/asr/streaming/streaming_asr_manager.h"
#include "vantrel/asr/streaming/tokenizer.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// The English Nemotron streaming recogniser: fixed chunks through a cache-aware encoder, each
// carrying the previous chunk's last mel frames, decoded greedily with an LSTM prediction
// network and a joint (or one fused model). Each operation holds the recogniser's lock for its
// whole length, callbacks included, so a reset never lands in the middle of a chunk. The model
// inputs are kept from chunk to chunk.
class StreamingNemotronAsrManager : public StreamingAsrManager {
 public:
  static constexpr const char* metadataFile = "metadata.json";
  static constexpr const char* encoderFile = "encoder/encoder_int8.mlmodelc";
  static constexpr const char* decoderFile = "decoder.mlmodelc";
  static constexpr const char* jointFile = "joint.mlmodelc";
  static constexpr const char* decoderJointFile = "decoder_joint.mlmodelc";
  static constexpr const char* tokenizerFile = "tokenizer.json";
  static constexpr std::int64_t maxSymbolsPerStep = 10;
  static constexpr double secondsPerEncoderStep = 0.08;

  struct FinishResult {
    std::string text;
    std::vector<TokenTiming> tokenTimings;
  };

  // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed.
  explicit StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> chunkSize = std::nullopt);
  ~StreamingNemotronAsrManager() override;

  void setPartialCallback(PartialCallback callback) override;
  ASRResultOf<void> loadModels(const std::filesystem::path& directory);
  ASRResultOf<void> downloadAndLoadModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                          const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                          const ProgressHandler& progress = {});
  ASRResultOf<void> prepareModels() override;
  // Whether the loaded encoder answers a fixed probe with anything but zeros; the caches stay.
  ASRResultOf<bool> probeEncoder();

  ASRResultOf<void> reset() override;
  void cleanup() override;
  ASRResultOf<void> resetStates();

  ASRResultOf<void> appendAudio(const PcmBuffer& buffer) override;
  // Appends and runs every whole chunk; the text is always empty (results come by callback).
  ASRResultOf<std::string> processAudio(const PcmBuffer& buffer);
  ASRResultOf<void> processBufferedAudio() override;
  ASRResultOf<std::string> finish() override;
  ASRResultOf<FinishResult> finishWithTimings();
  ASRResultOf<void> processChunk(std::span<const float> samples);

  std::string currentTranscript() const override;
  std::vector<TokenTiming> tokenTimings() const;
  std::string displayName() const override;

  NemotronStreamingConfig config() const;
  platform::ml::MLModelConfiguration mlConfiguration() const;
  std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }
  std::size_t bufferedSamples() const;
  std::int64_t processedChunks() const;

 private:
  struct Pool;

  ASRResultOf<void> runChunkLoop();
  ASRResultOf<void> resetStatesLocked();
  void resetLocked();
  ASRResultOf<std::string> finishLocked();
  std::string transcriptLocked() const;
  bool modelsReady() const { return melExtractor_ && encoder_ && decoder_ && joint_; }

  AppLogger logger_{"NemotronStreaming"};
  std::optional<NemotronMelExtractor> melExtractor_;
  std::shared_ptr<const platform::ml::MLModel> encoder_, decoder_, joint_, decoderJoint_;
  AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  NemotronStreamingConfig config_;
  std::vector<float> audioBuffer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  platform::ml::MLMultiArrayPtr cacheChannel_, cacheTime_, cacheLen_;
  // The previous chunk's last mel frames, mel-major; none while melCacheFrames_ is 0.
  std::vector<float> melCache_;
  std::int64_t melCacheFrames_ = 0;
  platform::ml::MLMultiArrayPtr hState_, cState_;
  std::int32_t lastToken_ = 1024;
  PartialCallback partialCallback_;
  std::optional<NemotronChunkSize> requestedChunkSize_;
  std::int64_t processedChunks_ = 0;
  platform::ml::MLModelConfiguration mlConfiguration_;
  std::unique_ptr<Pool> pool_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace vantrel
