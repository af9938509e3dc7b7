#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/chunk_processor.h"
#include "vantrel/asr/streaming/streaming_asr_manager.h"
#include "vantrel/asr/streaming/tokenizer.h"
#include "vantrel/asr/streaming/unified_config.h"
#include "vantrel/asr/streaming/unified_mel_extractor.h"
#include "vantrel/asr/streaming/unified_rnnt_decoder.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// The offline Parakeet Unified recogniser behind the streaming interface: audio is buffered
// until finish, then transcribed in 15 s windows overlapping by 2 s, each decoded from a fresh
// decoder state, and the windows' tokens merged as the batch recogniser merges its chunks. No
// partial results while audio comes in. Each operation holds the recogniser's lock.
class UnifiedAsrManager : public StreamingAsrManager {
 public:
  explicit UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                             UnifiedConfig config = {},
                             UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
  ~UnifiedAsrManager() override;

  ASRResultOf<void> loadModels(const std::filesystem::path& directory);
  ASRResultOf<void> downloadAndLoadModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                          const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                          const ProgressHandler& progress = {});
  ASRResultOf<void> prepareModels() override;

  ASRResultOf<std::string> transcribe(const std::vector<float>& samples);
  ASRResultOf<std::string> transcribeBuffer(const PcmBuffer& buffer);
  // Samples [startSample, endSample) as one window; frames are global.
  ASRResultOf<std::vector<ChunkToken>> processWindow(const std::vector<float>& samples, std::int64_t startSample,
                                                     std::int64_t endSample);

  ASRResultOf<void> appendAudio(const PcmBuffer& buffer) override;
  // Nothing runs before finish.
  ASRResultOf<void> processBufferedAudio() override { return {}; }
  // Transcribes the buffered audio; on failure the buffer and the last text are kept.
  ASRResultOf<std::string> finish() override;
  ASRResultOf<void> reset() override;
  void cleanup() override;
  void setPartialCallback(PartialCallback callback) override;
  std::string currentTranscript() const override;
  std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }

  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
  const UnifiedBatchLayout& layout() const { return layout_; }
  std::string encoderFile() const;
  platform::ml::MLModelConfiguration mlConfiguration() const;
  void setMlConfiguration(const platform::ml::MLModelConfiguration& configuration);
  std::size_t bufferedSamples() const;

 private:
  ASRResultOf<void> resetLocked();

  AppLogger logger_{"UnifiedOffline"};
  std::shared_ptr<const platform::ml::MLModel> encoder_, decoder_, jointDecision_;
  std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::optional<UnifiedMelExtractor> unifiedMel_;
  AudioConverter audioConverter_;
  UnifiedConfig config_;
  UnifiedEncoderPrecision encoderPrecision_;
  UnifiedBatchLayout layout_;
  std::vector<float> bufferedSamples_;
  std::string lastTranscript_;
  PartialCallback partialCallback_;
  platform::ml::MLModelConfiguration mlConfiguration_;
  std::vector<float> window_;
  UnifiedMelExtractor::Features features_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace vantrel
