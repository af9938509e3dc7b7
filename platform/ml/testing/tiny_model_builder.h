#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/ml_model_description.h"

namespace platform::ml::testing {

// Builds small TorchScript models in the test process and saves them as compiled-model
// folders, so that no test needs downloaded weights.
class TinyModelBuilder {
 public:
  explicit TinyModelBuilder(const std::string& moduleName = "Tiny");
  ~TinyModelBuilder();

  TinyModelBuilder& buffer(const std::string& name, std::vector<std::int64_t> shape,
                           std::vector<float> values);
  // TorchScript source of one or more methods.
  TinyModelBuilder& define(const std::string& source);
  TinyModelBuilder& description(ModelDescription description);
  // Writes <folder>/model.pt and <folder>/coremldata.bin; returns the folder.
  std::filesystem::path save(const std::filesystem::path& folder) const;

  static MLFeatureDescription array(const std::string& name, std::vector<std::int64_t> shape,
                                    MLMultiArrayDataType type = MLMultiArrayDataType::float32);
  static ModelDescription single(std::vector<MLFeatureDescription> inputs,
                                 std::vector<MLFeatureDescription> outputs,
                                 std::vector<MLFeatureDescription> states = {});

  // "audio" [1,n] -> "scaled" = audio * scale.
  static std::filesystem::path echoScale(const std::filesystem::path& folder, std::int64_t n, float scale);
  // "x" [rows, cols] -> "t" = x.transpose(0, 1), a non-contiguous output.
  static std::filesystem::path transposed(const std::filesystem::path& folder, std::int64_t rows,
                                          std::int64_t cols);
  // "x" [1,n] plus state "total" [1,n]: total += x in place, output "sum" = total * 1.
  static std::filesystem::path accumulator(const std::filesystem::path& folder, std::int64_t n);
  // Functions "prefill" (x -> x + 1) and "generate" (x -> x * 2) over one module.
  static std::filesystem::path twoFunctions(const std::filesystem::path& folder, std::int64_t n);
  // Declares float16 "x" and "y"; computes in float32 and returns float16 "y" = x * 2.
  static std::filesystem::path halfPrecision(const std::filesystem::path& folder, std::int64_t n);
  // "x" [n,n] -> "y" = x @ w with a fixed weight w.
  static std::filesystem::path matmul(const std::filesystem::path& folder, std::int64_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ml::testing
