/*
 * Declares what turns audio into model inputs: a windowing queue, the reusable input record of a
 * step, and the session that owns both. Audio passes through audioQueue_, becomes mel frames in
 * melQueue_, and leaves through nextInput() as one LSEENDInput that is refilled for the next step.
 * The model's recurrent state lives in that record, so a session can be saved and restored as an
 * LSEENDSessionSnapshot.
 */
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/lseend/lseend_model.h"
#include "vantrel/shared/models/ane_memory.h"

namespace vantrel {

class AudioMelSpectrogram;

// A float queue that hands out overlapping windows: a step of `chunkFloats` with context on
// both sides. It starts with the left context as zeros.
struct StreamingChunkQueue {
  std::int64_t stride = 1;
  std::int64_t contextFloats = 0;
  // What one step consumes, context excluded. With a step of 8,000 and 176 floats of context,
  // 24,176 queued floats cover three steps and leave 176 as context for the next one.
  std::int64_t chunkFloats = 0;
  // A whole window, the step plus both contexts, such as 128 + 8,000 + 48 = 8,176.
  std::int64_t paddedChunkFloats = 0;
  std::int64_t leftContextFloats = 0;
  // Index of the first unread float. Earlier entries of the buffer are already consumed, which is
  // why availableFloats() subtracts it.
  std::int64_t head = 0;
  std::vector<float> buffer;

  static StreamingChunkQueue make(std::int64_t stride, std::int64_t stepUnits, std::int64_t leftUnits,
                                  std::int64_t rightUnits);
  void append(std::span<const float> values);
  void appendZeros(std::int64_t count);
  std::int64_t availableFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
  std::int64_t availableSteps() const;
  std::optional<std::vector<float>> popChunk();
  std::optional<std::vector<float>> popAll();
  void reset();
  // Compares head and the whole buffer, so queues with the same unread floats but different
  // consumed ones are unequal.
  bool operator==(const StreamingChunkQueue&) const = default;

 private:
  void makeRoom(std::int64_t more);
};

// The one input record of every model step, with the six state arrays that the step's output
// backings advance in place.
class LSEENDInput final : public platform::ml::MLFeatureProvider {
 public:
  // The order must match stateShapes(), because the model check pairs names and shapes by index.
  // The model's outputs carry the same names with "_new" appended.
  static constexpr std::array<const char*, 6> kStateNames = {"enc_kv",     "enc_scale", "enc_conv_cache",
                                                             "cnn_window", "dec_kv",    "dec_scale"};
  using State = std::vector<MLMultiArrayPtr>;

  static platform::Result<std::unique_ptr<LSEENDInput>, LSEENDFailure> make(const LSEENDMetadata& metadata,
                                                                           std::optional<State> state = std::nullopt);
  static std::vector<std::vector<std::int64_t>> stateShapes(const LSEENDMetadata& metadata);

  std::vector<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

  const State& state() const { return state_; }
  void setState(State state);
  // Fails when either span has the wrong length. Without an explicit count, warmupFrames is taken
  // from the zeros of the mask: {0, 0, 1, 1, 1} gives 2.
  platform::Result<void, LSEENDFailure> update(std::span<const float> features, std::span<const float> mask,
                                               std::optional<std::int64_t> warmupFrames = std::nullopt);
  void resetState();

  const MLMultiArrayPtr& melFeatures() const { return melFeatures_; }
  const MLMultiArrayPtr& decoderMask() const { return decoderMask_; }
  const MLMultiArrayPtr& outputProbs() const { return outputProbs_; }
  const platform::ml::MLPredictionOptions& predictionOptions() const { return options_; }
  // Rows that LSEENDModel::predict() drops from the front of the output.
  std::int64_t warmupFrames = 0;

 private:
  LSEENDInput() = default;
  void bindOutputs();

  State state_;
  MLMultiArrayPtr melFeatures_;
  MLMultiArrayPtr decoderMask_;
  MLMultiArrayPtr outputProbs_;
  platform::ml::MLPredictionOptions options_;
};

struct LSEENDSessionSnapshot {
  // These are pointers, so copying this struct by itself does not duplicate the arrays.
  LSEENDInput::State state;
  StreamingChunkQueue melQueue;
  StreamingChunkQueue audioQueue;
  std::vector<float> cmnMean;
  std::int64_t cmnCount = 0;
  std::int64_t decoderMaskEnd = 0;
};

// The LS-EEND streaming session: audio in pieces of any length becomes mean-normalised log10
// mel frames, cut into one overlapping window per model step.
class LSEENDFeatureProvider {
 public:
  static platform::Result<std::unique_ptr<LSEENDFeatureProvider>, LSEENDFailure> make(
      const LSEENDMetadata& metadata, const std::optional<LSEENDSessionSnapshot>& snapshot = std::nullopt);
  // Defined out of line, since the unique_ptr cannot destroy AudioMelSpectrogram while it is only
  // forward-declared.
  ~LSEENDFeatureProvider();

  // Samples without a rate, or at the model's own rate, are queued unchanged. With
  // computingFeatures false they stay in the audio queue.
  platform::Result<void, LSEENDFailure> pushAudio(std::span<const float> samples, std::optional<double> sourceRate,
                                                  bool computingFeatures);
  platform::Result<std::int64_t, LSEENDFailure> pushAudioFile(const std::filesystem::path& file);
  // Queues flushSampleCount() more samples and then zeros up to a whole step, so that the last
  // real audio fills a window.
  void flush(bool computingFeatures);
  // The input of the next step, or null; valid until the next call.
  platform::Result<LSEENDInput*, LSEENDFailure> nextInput();
  std::int64_t pendingChunkCount() const;
  platform::Result<LSEENDSessionSnapshot, LSEENDFailure> snapshot() const;
  void restore(const LSEENDSessionSnapshot& snapshot, bool keepingModelState);
  void reset();

  const LSEENDMetadata& metadata() const { return metadata_; }
  std::int64_t flushSampleCount() const { return flushSampleCount_; }
  // Reads for tests and the diarizer.
  StreamingChunkQueue audioQueue() const;
  StreamingChunkQueue melQueue() const;

 private:
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata);
  void computeFeatures();  // lock held

  LSEENDMetadata metadata_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  std::unique_ptr<LSEENDInput> input_;
  StreamingChunkQueue melQueue_;
  StreamingChunkQueue audioQueue_;
  std::vector<float> cmnMean_;
  std::int64_t cmnCount_ = 0;
  std::int64_t decoderMaskEnd_ = 0;
  // Mutable so that const members can lock it; not recursive, so computeFeatures() must not take
  // it again.
  mutable std::mutex lock_;
  std::vector<float> decoderMask_;
  std::int64_t flushSampleCount_ = 0;
};

}  // namespace vantrel
