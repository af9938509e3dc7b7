/*
 * Declares the pass from encoded tokens and two style vectors to a waveform, the result it
 * produces, and the array helpers around the model calls. Each prediction reports its time through
 * a reference, and the timings travel with the samples in the result. The models come from a store
 * that the caller passes in.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/ml_model.h"
#include "vantrel/tts/kokoro/kokoro_ane_constants.h"
#include "vantrel/tts/kokoro/kokoro_ane_failure.h"

namespace vantrel {

// A forward declaration is enough, since the store is used here by reference only; its header need
// not be included.
class KokoroAneModelStore;

// Milliseconds of model evaluation per stage.
struct KokoroAneStageTimings {
  // Zero at the start, so a stage that has not run adds nothing to total().
  double albert = 0, postAlbert = 0, alignment = 0, prosody = 0, noise = 0, vocoder = 0, tail = 0;
  double total() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
  // Gives a writable reference, which fits the timing parameter of predict.
  double& field(KokoroAneStage stage);
  // Compares the doubles exactly, so two runs of the same input will rarely be equal.
  bool operator==(const KokoroAneStageTimings&) const = default;
};

struct KokoroAneSynthesisResult {
  std::vector<float> samples;
  int sampleRate = KokoroAneConstants::sampleRate;
  int64_t encoderTokens = 0;
  int64_t acousticFrames = 0;
  KokoroAneStageTimings timings;
  // The cast keeps the fraction: 36000 samples at a rate of 24000 give 1.5, where integer division
  // would give 1.
  double durationSeconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

// One encoded phoneme string to a waveform through the seven stage models of a loaded store.
namespace KokoroAneSynthesizer {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayPtr;

KokoroAneResult<KokoroAneSynthesisResult> synthesize(const std::vector<int32_t>& tokenIds,
                                                     const std::vector<float>& styleS,
                                                     const std::vector<float>& styleTimbre, KokoroAneModelStore& store,
                                                     float speed, const platform::CancellationToken& token = {});

// Whole frames from predicted durations: rounded half away from zero, at least 1.
KokoroAneResult<std::vector<int32_t>> wholeFrameDurations(const std::vector<float>& durations);

// timing is an output besides the returned features; the caller owns the variable and it must
// outlive the call.
KokoroAneResult<std::shared_ptr<platform::ml::MLFeatureProvider>> predict(
    KokoroAneStage stage, const platform::ml::MLModel& model, const std::map<std::string, MLMultiArrayPtr>& inputs,
    double& timing);
KokoroAneResult<MLMultiArrayPtr> outputArray(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                                             KokoroAneStage stage);

KokoroAneResult<MLMultiArrayPtr> makeInt32Array(const std::vector<int64_t>& shape, const std::vector<int32_t>& values);
KokoroAneResult<MLMultiArrayPtr> makeFloat16Array(const std::vector<int64_t>& shape, const std::vector<float>& values);
KokoroAneResult<MLMultiArrayPtr> makeFloat32Array(const std::vector<int64_t>& shape, const std::vector<float>& values);
KokoroAneResult<MLMultiArrayPtr> toFloat16(const std::vector<int64_t>& shape, const MLMultiArray& source);
KokoroAneResult<MLMultiArrayPtr> toFloat32(const std::vector<int64_t>& shape, const MLMultiArray& source);
std::vector<float> toFloatArray(const MLMultiArray& source);
// Core ML arrays can have strides with padding between rows, and a flat copy in element order is
// right only when there is none.
bool isContiguous(const MLMultiArray& array);

}  // namespace KokoroAneSynthesizer

}  // namespace vantrel
