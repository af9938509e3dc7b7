#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/supertonic3/supertonic3_model_store.h"
#include "vantrel/tts/supertonic3/supertonic3_unicode_processor.h"

namespace vantrel {

// Flat row-major values to model arrays; the count must fill the shape.
namespace Supertonic3MultiArray {
Supertonic3Result<platform::ml::MLMultiArrayPtr> makeFloat32(const std::vector<float>& values,
                                                             const std::vector<std::int64_t>& shape);
Supertonic3Result<platform::ml::MLMultiArrayPtr> makeInt32(const std::vector<std::int32_t>& values,
                                                           const std::vector<std::int64_t>& shape);
}  // namespace Supertonic3MultiArray

// One chunk of text to samples: the duration predictor sizes the utterance, the text encoder
// embeds it, the vector estimator refines unseeded Gaussian noise over the given steps, and
// the vocoder's waveform is cut to the predicted duration.
class Supertonic3Synthesizer {
 public:
  struct Noise {
    std::vector<float> values;  // B × C × L
    std::vector<float> mask;    // B × L
    std::int64_t batch = 0, channels = 0, length = 0;
  };
  using Inputs = std::map<std::string, platform::ml::MLMultiArrayPtr>;

  Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor);

  // (samples at the configuration's rate, the predicted duration in seconds)
  Supertonic3Result<std::pair<std::vector<float>, float>> synthesize(const std::string& text, const std::string& language,
                                                                     const Supertonic3VoiceStyle& voiceStyle,
                                                                     std::int64_t steps, float speed);

  template <typename Value>
  static Supertonic3Result<platform::ml::MLMultiArrayPtr> makeTensor(
      const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
      const std::function<Supertonic3Result<platform::ml::MLMultiArrayPtr>(const std::vector<Value>&,
                                                                          const std::vector<std::int64_t>&)>& factory);
  Supertonic3Result<std::shared_ptr<platform::ml::MLFeatureProvider>> predict(const std::string& stage,
                                                                              const platform::ml::MLModel& model,
                                                                              const Inputs& inputs) const;
  static Supertonic3Result<platform::ml::MLMultiArrayPtr> normalizeDenoisedLatent(
      const platform::ml::MLMultiArrayPtr& array, const std::vector<std::int64_t>& shape);
  // Draws from `uniform` (values in [0, 1)); the system's random source when empty.
  static Supertonic3Result<Noise> sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate,
                                                    std::int64_t baseChunkSize, std::int64_t chunkCompressFactor,
                                                    std::int64_t latentDim,
                                                    const std::function<float()>& uniform = {});
  static std::vector<float> latentMask(const std::vector<std::int64_t>& lengths, std::int64_t latentLength);

  // Time spent inside model predictions since construction, for measurements.
  double predictionSeconds() const { return predictionSeconds_; }

 private:
  AppLogger logger_{"Supertonic3Synthesizer"};
  std::shared_ptr<Supertonic3ModelStore> store_;
  Supertonic3UnicodeProcessor processor_;
  mutable double predictionSeconds_ = 0;
};

// The values of any numeric model array, in row-major order, as floats.
std::vector<float> supertonic3Floats(const platform::ml::MLMultiArray& array);

}  // namespace vantrel
