#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/styletts2/style_tts2_failure.h"
#include "vantrel/tts/styletts2/style_tts2_model_store.h"

namespace vantrel {

// One sequence of phoneme ids and a reference mel to 24 kHz speech through the eight stage
// models, with the glue between them: padding to a length class, the seeded style diffusion,
// style mixing, durations and alignment, and the final trim. Holds no per-call state.
class StyleTTS2Synthesizer {
 public:
  using Floats = std::vector<float>;
  struct F0nHarSource {
    Floats f0;
    Floats noise;
    Floats harmonicSource;
  };

  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

  // `referenceMel` holds 80 rows of `frames` values, row after row.
  StyleTTS2Result<Floats> synthesize(const std::vector<int32_t>& ids, const Floats& referenceMel, int64_t frames,
                                     uint64_t seed, float alpha, float beta);

  StyleTTS2Result<Floats> runTextEncoder(const std::vector<int32_t>& ids, int64_t n);
  // (embedding, P × E; duration features d_en, C × N)
  StyleTTS2Result<std::pair<Floats, Floats>> runBert(const std::vector<int32_t>& ids, int64_t n, int64_t p);
  StyleTTS2Result<Floats> runReferenceEncoder(const Floats& referenceMel, int64_t frames);
  StyleTTS2Result<Floats> runDiffusionSampler(const Floats& embedding, int64_t e, int64_t p, const Floats& referenceStyle,
                                              uint64_t seed, int64_t n);
  // (per-token features d, N × D; the duration logits)
  StyleTTS2Result<std::pair<Floats, platform::ml::MLMultiArrayPtr>> runDurationPredictor(const Floats& dEn, int64_t c,
                                                                                          int64_t n,
                                                                                          const Floats& prosodic);
  StyleTTS2Result<F0nHarSource> runF0nHarSource(const Floats& en, int64_t d, int64_t frames, const Floats& prosodic);
  StyleTTS2Result<Floats> runDecoderPre(const Floats& asr, int64_t h, int64_t frames, const Floats& f0,
                                        const Floats& noise, const Floats& acoustic);
  StyleTTS2Result<Floats> runDecoderUpsample(const Floats& features, int64_t channels, int64_t length,
                                             const Floats& acoustic, const Floats& harmonicSource);
  StyleTTS2Result<std::shared_ptr<platform::ml::MLFeatureProvider>> predict(
      const platform::ml::MLModel& model, const std::map<std::string, platform::ml::MLMultiArrayPtr>& inputs,
      const std::string& stage);

  // Time spent inside model predictions since construction, for measurements.
  double predictionSeconds() const { return static_cast<double>(predictionNanoseconds_.load()) * 1e-9; }

 private:
  StyleTTS2Result<Floats> singleOutput(const platform::ml::MLModel& model,
                                       const std::map<std::string, platform::ml::MLMultiArrayPtr>& inputs,
                                       const std::string& stage);
  StyleTTS2Result<std::vector<platform::ml::MLMultiArrayPtr>> outputs(
      const platform::ml::MLModel& model, const std::map<std::string, platform::ml::MLMultiArrayPtr>& inputs,
      const std::string& stage, std::size_t expected);

  AppLogger logger_{"StyleTTS2Synthesizer"};
  std::shared_ptr<StyleTTS2ModelStore> store_;
  std::atomic<int64_t> predictionNanoseconds_{0};
};

// "[1, 512, 64]".
std::string shapeText(const std::vector<int64_t>& shape);

}  // namespace vantrel
