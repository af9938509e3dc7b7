#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/ml_multi_array.h"
#include "vantrel/tts/styletts2/style_tts2_constants.h"

namespace vantrel {

// Noise levels of the diffusion sampler, falling from sigmaMax to sigmaMin, then 0.
namespace StyleTTS2DiffusionSchedule {
std::vector<double> karrasSigmas(int steps, double sigmaMin, double sigmaMax, double rho);
}

// Seeded Gaussian noise: SplitMix64 draws, Box-Muller cosine branch (two draws a value).
struct StyleTTS2NoiseSource {
  uint64_t state = 0;
  explicit StyleTTS2NoiseSource(uint64_t seed) : state(seed == 0 ? 0xDEADBEEFCAFEBABEull : seed) {}
  float nextGaussian();
  std::vector<float> gaussians(int64_t count);

 private:
  double nextUniform();
};

// Tensor glue between the model stages.
namespace StyleTTS2GlueOps {
// [1, T, C] logits to T frame counts: the rounded sum of the logistic values, at least 1.
platform::Result<std::vector<int>, StyleTTS2Error> durations(const platform::ml::MLMultiArray& logits);
// A T × F matrix with row i set over its own frames; F the sum of the durations.
std::pair<std::vector<float>, int64_t> alignmentMatrix(const std::vector<int>& durations);
std::pair<std::vector<float>, std::vector<float>> mixStyles(const std::vector<float>& a, const std::vector<float>& b,
                                                            float alpha, float beta);
std::vector<float> matmul(const std::vector<float>& a, int64_t rows, int64_t inner, const std::vector<float>& b,
                          int64_t cols);
std::vector<float> transpose(const std::vector<float>& a, int64_t rows, int64_t cols);
// Each row one step right, its first element repeated.
std::vector<float> shiftRightByOne(const std::vector<float>& a, int64_t rows, int64_t cols);
}  // namespace StyleTTS2GlueOps

// Plain float and integer arrays to and from model arrays.
namespace StyleTTS2MultiArray {
// The product of the shape must equal the number of values (one value for an empty shape).
platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> makeFloat32(
    const std::vector<float>& values, const std::vector<int64_t>& shape);
platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> makeInt32(
    const std::vector<int32_t>& values, const std::vector<int64_t>& shape);
// Every element in buffer order from the start (strides are not consulted), as floats.
std::vector<float> toFloatArray(const platform::ml::MLMultiArray& array);
std::vector<int64_t> shape(const platform::ml::MLMultiArray& array);
}  // namespace StyleTTS2MultiArray

// The output names of a model, in ascending order: multi-output stages read them so.
std::vector<std::string> sortedOutputNames(const platform::ml::MLModel& model);

}  // namespace vantrel
