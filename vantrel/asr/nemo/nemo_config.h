#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// What "model_config.yaml" of a TDT checkpoint says about each model of the set, read once and
// checked against what the recogniser runs: a setting it does not cover is refused naming it.
struct NemoPreprocessorConfig {
  int window = 0;  // samples
  int hop = 0;     // samples
  int nFft = 0;
  int features = 0;
  double preemphasis = 0.97;
  double magnitudePower = 2.0;
  double logGuard = 0;
};

struct NemoEncoderConfig {
  int dModel = 0;
  int layers = 0;
  int heads = 0;
  int subsamplingStages = 0;  // halvings of dw_striding subsampling
  int subsamplingChannels = 0;
  int kernel = 0;
  bool layerNorm = false;  // the convolution's norm; else batch norm
  bool xscaling = true;
};

struct NemoPredictionConfig {
  int width = 0;
  int layers = 0;
};

struct NemoJointConfig {
  int hidden = 0;
  std::string activation;  // the TorchScript function
  std::vector<std::int64_t> durations;
};

struct NemoTdtConfig {
  NemoPreprocessorConfig preprocessor;
  NemoEncoderConfig encoder;
  NemoPredictionConfig prediction;
  NemoJointConfig joint;
  // The tar member of the tokenizer's own vocabulary ("nemo:" taken off).
  std::string vocabularyMember;

  static platform::Result<NemoTdtConfig, NemoExportError> read(const std::string& yaml);
};

}  // namespace vantrel
