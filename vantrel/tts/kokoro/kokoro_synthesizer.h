/*
 * Declares the call that turns phoneme ids and two style vectors into audio samples, with the
 * helpers that move tensors between stage models. synthesize takes the ids as given, runs the
 * stages against a store that has already been loaded, and reports samples, token and frame counts
 * and timings together. Between stages, predicted durations become whole frames and arrays are
 * rebuilt in the element type and layout the next model takes. Failures come back as KokoroResult
 * values that name the stage or the bad input.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/ml_model.h"
#include "vantrel/tts/kokoro/kokoro_constants.h"
#include "vantrel/tts/kokoro/kokoro_failure.h"

namespace vantrel {

class KokoroModelStore;

// Milliseconds of model evaluation per stage.
struct KokoroStageTimings {
  double albert = 0, postAlbert = 0, alignment = 0, prosody = 0, noise = 0, vocoder = 0, tail = 0;
  double total() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
  // Returns a reference, so code that knows just the stage can write that stage's figure in place.
  double& field(KokoroStage stage);
  bool operator==(const KokoroStageTimings&) const = default;
};

struct KokoroSynthesisResult {
  std::vector<float> samples;
  int sampleRate = KokoroConstants::sampleRate;
  int64_t encoderTokens = 0;
  int64_t acousticFrames = 0;
  KokoroStageTimings timings;
  // The cast makes the division floating-point: 5400 samples at 24000 Hz give 0.225 s, where
  // integer division would give 0.
  double durationSeconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

// One encoded phoneme string to a waveform through the seven stage models of a loaded store.
namespace KokoroSynthesizer {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayPtr;

// The caller supplies the framing ids; none are added here. Both style vectors must hold 128
// values, and durations adding up to more than 2000 frames are refused before alignment runs.
KokoroResult<KokoroSynthesisResult> synthesize(const std::vector<int32_t>& tokenIds,
                                                     const std::vector<float>& styleS,
                                                     const std::vector<float>& styleTimbre, KokoroModelStore& store,
                                                     float speed, const platform::CancellationToken& token = {});

// Whole frames from predicted durations: rounded half away from zero, at least 1.
KokoroResult<std::vector<int32_t>> wholeFrameDurations(const std::vector<float>& durations);

KokoroResult<std::shared_ptr<platform::ml::MLFeatureProvider>> predict(
    KokoroStage stage, const platform::ml::MLModel& model, const std::map<std::string, MLMultiArrayPtr>& inputs,
    double& timing);
KokoroResult<MLMultiArrayPtr> outputArray(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                                             KokoroStage stage);

KokoroResult<MLMultiArrayPtr> makeInt32Array(const std::vector<int64_t>& shape, const std::vector<int32_t>& values);
KokoroResult<MLMultiArrayPtr> makeFloat16Array(const std::vector<int64_t>& shape, const std::vector<float>& values);
KokoroResult<MLMultiArrayPtr> makeFloat32Array(const std::vector<int64_t>& shape, const std::vector<float>& values);
KokoroResult<MLMultiArrayPtr> toFloat16(const std::vector<int64_t>& shape, const MLMultiArray& source);
KokoroResult<MLMultiArrayPtr> toFloat32(const std::vector<int64_t>& shape, const MLMultiArray& source);
std::vector<float> toFloatArray(const MLMultiArray& source);
// False for a strided view, such as shape {3, 2} with strides {1, 3}; data like that has to be
// read through its strides, not as one flat run.
bool isContiguous(const MLMultiArray& array);

}  // namespace KokoroSynthesizer

}  // namespace vantrel
