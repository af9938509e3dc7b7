#pragma once

#include <cstdint>
#include <memory>

#include "platform/concurrency/thread_budget.h"
#include "vantrel/asr/tdt_config.h"

namespace vantrel {

// The recogniser's configuration. Build it with make() (or from defaultConfig()), which
// keeps parallelChunkConcurrency at 1 or more.
struct ASRConfig {
  std::int64_t sampleRate = 16000;
  TdtConfig tdtConfig = TdtConfig::defaultConfig();
  // Replaced by the loaded model's width when they differ.
  std::int64_t encoderHiddenSize = 1024;
  std::int64_t parallelChunkConcurrency = 4;
  bool streamingEnabled = true;
  // Samples above which a file is read from a disk-backed source (30 s).
  std::int64_t streamingThreshold = 480000;
  bool melChunkContext = true;
  bool dualDecodeArbitration = false;
  // Where the long-audio path takes each chunk's threads from, when the caller shares the
  // cores with other work; without one it sizes itself to the cores the process may use.
  std::shared_ptr<platform::ThreadBudget> threadBudget;

  static ASRConfig make(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                        std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
                        bool melChunkContext, bool dualDecodeArbitration);
  static ASRConfig defaultConfig();

  // A copy rebuilt through make(), with one field changed.
  ASRConfig withBlankId(std::int64_t blankId) const;
  ASRConfig withEncoderHiddenSize(std::int64_t hiddenSize) const;
};

}  // namespace vantrel
