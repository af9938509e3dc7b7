/*
 * Declares a recogniser that keeps the whole state of one audio stream: the sample buffer, the
 * encoder caches, the decoder and the results gathered so far. Models are loaded first, then audio
 * is appended and processed, and finish gives the text. A reset belongs between two streams, while
 * cleanup also gives up the models. The result getters return copies taken under the lock.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/streaming/encoder_cache.h"
#include "vantrel/asr/streaming/reusable_inputs.h"
#include "vantrel/asr/streaming/rnnt_decoder.h"
#include "vantrel/asr/streaming/streaming_asr_manager.h"
#include "vantrel/asr/streaming/tokenizer.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/audio_mel_spectrogram.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// The Parakeet EOU 120M streaming recogniser: fixed, partly overlapping chunks through a
// cache-aware encoder and the RNN-T decoder, with an end-of-utterance token confirmed after a
// debounce. Each operation holds the recogniser's lock for its whole length, so a reset never
// lands in the middle of a chunk; the callbacks run inside the chunk with that lock held.
class StreamingEouAsrManager : public StreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
 public:
  using Callback = std::function<void(const std::string&)>;

  // Names looked up inside the model folder. The first four are required; the fused model is
  // optional.
  static constexpr const char* encoderFile = "streaming_encoder.mlmodelc";
  static constexpr const char* decoderFile = "decoder.mlmodelc";
  static constexpr const char* jointFile = "joint_decision.mlmodelc";
  static constexpr const char* vocabularyFile = "vocab.json";
  static constexpr const char* fusedFile = "decoder_joint_decision_fused.mlmodelc";

  explicit StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration = {},
                                  StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                  std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);

  void setEouCallback(Callback callback);
  void setPartialCallback(PartialCallback callback) override;
  std::vector<std::int64_t> tokenTimestampsMs() const override;
  std::vector<std::string> rawTokenStrings() const override;
  std::vector<std::int64_t> eouTimestampsMs() const override;

  ASRResultOf<void> loadModels(const std::filesystem::path& folder);
  ASRResultOf<void> downloadAndLoadModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                          const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                          const ProgressHandler& progress = {});
  ASRResultOf<void> prepareModels() override;
  static std::filesystem::path defaultModelDirectory();
  ASRResultOf<void> resetEncoderCaches();

  ASRResultOf<void> appendAudio(const PcmBuffer& buffer) override;
  // Appends and runs the complete chunks in one call, where appendAudio and processBufferedAudio
  // do the two halves apart.
  ASRResultOf<std::string> processAudio(const PcmBuffer& buffer);
  ASRResultOf<void> processBufferedAudio() override;
  ASRResultOf<std::string> finish() override;
  ASRResultOf<void> reset() override;
  void cleanup() override;
  // ⌊seconds × 16000⌋ zeros; a negative or non-finite duration appends nothing.
  void appendSilence(double seconds);
  // Bypasses the sample buffer: the caller hands over one chunk, in stream order.
  ASRResultOf<void> processChunk(const std::vector<float>& samples);
  ASRResultOf<void> saveDebugFeatures(const std::filesystem::path& url) const;

  std::string displayName() const override;
  std::string currentTranscript() const override;

  bool eouDetected() const;
  void setEouDetected(bool detected);
  std::int64_t eouDebounceMs() const;
  void setEouDebounceMs(std::int64_t ms);
  // Takes no lock, as the value is set in the constructor and not changed afterwards.
  StreamingChunkSize chunkSize() const { return chunkSize_; }
  bool debugFeatures() const { return debugFeatures_; }
  std::size_t bufferedSamples() const;

 private:
  // This and the three below count on the caller to hold the lock.
  ASRResultOf<void> runChunkLoop();
  ASRResultOf<void> resetEncoderCachesLocked();
  void resetLocked();
  std::string transcriptLocked() const;

  AppLogger logger_{"StreamingEOU"};
  // Chunks completed since the last reset, and the base of the token times; finish leaves it as it
  // is.
  std::int64_t processedChunks_ = 0;
  // decoder_ and joint_ are also handed to rnntDecoder_, so cleanup drops both these pointers and
  // that object.
  std::shared_ptr<const platform::ml::MLModel> streamingEncoder_, decoder_, joint_;
  std::unique_ptr<RnntDecoder> rnntDecoder_;
  AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  AudioMelSpectrogram melProcessor_;
  StreamingChunkSize chunkSize_;
  std::vector<float> audioBuffer_;
  // This list and the three after it are cleared together, by finish and by reset.
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
  std::vector<std::string> accumulatedRawTokenStrings_;
  std::vector<std::int64_t> accumulatedEouTimestampsMs_;
  // Set when an end of utterance is confirmed; while it is true no further one is recorded.
  bool eouDetected_ = false;
  Callback eouCallback_;
  PartialCallback partialCallback_;
  std::int64_t eouDebounceMs_;
  // The value of totalSamplesProcessed_ at which the running debounce began, empty when none is
  // running.
  std::optional<std::int64_t> eouFirstDetectedAt_;
  // The sum of the shifts in 16 kHz samples, which makes it the stream time behind the
  // end-of-utterance times.
  std::int64_t totalSamplesProcessed_ = 0;
  platform::ml::MLModelConfiguration configuration_;
  bool debugFeatures_;
  // Filled only with debugFeatures_ on, and grows until a reset.
  std::vector<float> debugFeatureBuffer_;
  // Each chunk reads these and puts the encoder's new ones in their place. processChunk refuses to
  // run while one of them is null, as after cleanup.
  platform::ml::MLMultiArrayPtr preCache_, cacheLastChannel_, cacheLastTime_, cacheLastChannelLen_;
  // Kept from chunk to chunk so that a chunk allocates nothing of its own.
  std::vector<float> chunk_, features_;
  platform::ml::MLMultiArrayPtr signal_, signalLength_;
  // processChunk fills these by position, so the order here and its set calls must agree.
  ReusableInputs encoderInputs_{{"audio_signal", "audio_length", "pre_cache", "cache_last_channel", "cache_last_time",
                                 "cache_last_channel_len"}};
  RnntDecoder::DecodeResult decoded_;
  // Recursive because operations call one another, as processAudio calls appendAudio, and so that
  // a callback can read currentTranscript on the same thread. Mutable for the const getters.
  mutable std::recursive_mutex mutex_;
};

}  // namespace vantrel
