#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/streaming/streaming_asr_manager.h"
#include "vantrel/asr/streaming/tokenizer.h"
#include "vantrel/asr/streaming/unified_config.h"
#include "vantrel/asr/streaming/unified_mel_extractor.h"
#include "vantrel/asr/streaming/unified_rnnt_decoder.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// The streaming Parakeet Unified recogniser: the encoder sees each stretch of audio once
// inside a window of left context, the chunk to decode and held-back right context; only the
// frames no earlier window decoded are decoded, with the LSTM state carried across windows.
// Each operation holds the recogniser's lock for its whole length, the partial callback
// included, so a reset never lands in the middle of a window.
class StreamingUnifiedAsrManager : public StreamingAsrManager {
 public:
  static constexpr const char* repositoryFolder = "parakeet-unified-en-0.6b";

  // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed.
  explicit StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                                      UnifiedConfig config = {},
                                      UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
  ~StreamingUnifiedAsrManager() override;

  ASRResultOf<void> loadModels(const std::filesystem::path& directory);
  ASRResultOf<void> downloadAndLoadModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                          const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                          const ProgressHandler& progress = {});
  ASRResultOf<void> prepareModels() override;

  ASRResultOf<void> appendAudio(const PcmBuffer& buffer) override;
  ASRResultOf<void> processBufferedAudio() override;
  // The held-back frames and the last, short window too; a second finish runs nothing.
  ASRResultOf<std::string> finish() override;
  std::string currentTranscript() const override;
  // The timings not taken yet; the list is left empty.
  std::vector<TokenTiming> takeTokenTimings();
  std::vector<WordTiming> takeWordTimings();
  ASRResultOf<void> reset() override;
  void cleanup() override;
  void setPartialCallback(PartialCallback callback) override;
  std::string displayName() const override;

  ASRResultOf<void> processWindow(const UnifiedStreamingWindow& window);
  void trimSamples();

  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
  std::string encoderFile() const;
  platform::ml::MLModelConfiguration mlConfiguration() const;
  void setMlConfiguration(const platform::ml::MLModelConfiguration& configuration);
  std::vector<std::int64_t> accumulatedTokenIds() const;
  std::int64_t processedChunks() const;
  UnifiedStreamingWindower windower() const;
  std::int64_t samplesGlobalStart() const;
  std::size_t retainedSamples() const;

 private:
  ASRResultOf<void> runWindowLoop(bool isFinal);
  void resetStreamLocked();
  ASRResultOf<void> resetLocked();

  AppLogger logger_{"UnifiedStreaming"};
  std::shared_ptr<const platform::ml::MLModel> encoder_, decoder_, jointDecision_;
  std::optional<UnifiedMelExtractor> unifiedMel_;
  AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  UnifiedConfig config_;
  UnifiedEncoderPrecision encoderPrecision_;
  std::vector<float> samples_;
  std::int64_t samplesGlobalStart_ = 0;
  UnifiedStreamingWindower windower_;
  std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::string transcriptCache_;
  std::vector<TokenTiming> pendingTokenTimings_;
  PartialCallback partialCallback_;
  std::int64_t processedChunks_ = 0;
  platform::ml::MLModelConfiguration mlConfiguration_;
  // The window buffer and the encoder's inputs, kept from window to window.
  std::vector<float> window_;
  UnifiedMelExtractor::Features features_;
  mutable std::recursive_mutex mutex_;
};

// The configuration of the decoder and joint models (CPU only) and of the encoder: the int8
// encoder asked to run on all units runs on the CPU and Neural Engine instead.
platform::ml::MLModelConfiguration unifiedDecoderConfiguration();
platform::ml::MLModelConfiguration unifiedEncoderConfiguration(const platform::ml::MLModelConfiguration& configuration,
                                                               UnifiedEncoderPrecision precision);
platform::ml::MLModelConfiguration unifiedDefaultConfiguration();
// A geometry the recognisers can run: the windows advance and their sizes are representable.
ASRResultOf<void> checkUnifiedGeometry(const UnifiedConfig& config);

}  // namespace vantrel
