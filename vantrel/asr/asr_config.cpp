/*
 * Builds recogniser configurations as plain values. The modified copies go back through make(), so
 * its lower bound on concurrency holds for them too.
 */
#include "vantrel/asr/asr_config.h"

#include <algorithm>

namespace vantrel {

const TdtConfig& TdtConfig::defaultConfig() {
  // Created on first use, so it is ready even when another file's static initialiser builds an
  // ASRConfig, whose member default calls this.
  static const TdtConfig config;
  return config;
}

ASRConfig ASRConfig::make(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                          std::int64_t parallelChunkConcurrency, bool streamingEnabled,
                          std::int64_t streamingThreshold, bool melChunkContext, bool dualDecodeArbitration) {
  ASRConfig config;
  config.sampleRate = sampleRate;
  config.tdtConfig = std::move(tdtConfig);
  config.encoderHiddenSize = encoderHiddenSize;
  // At least one chunk must run: 0 or -2 becomes 1, while 4 stays 4.
  config.parallelChunkConcurrency = std::max<std::int64_t>(1, parallelChunkConcurrency);
  config.streamingEnabled = streamingEnabled;
  config.streamingThreshold = streamingThreshold;
  config.melChunkContext = melChunkContext;
  config.dualDecodeArbitration = dualDecodeArbitration;
  return config;
}

ASRConfig ASRConfig::defaultConfig() {
  static const ASRConfig config;
  return config;
}

ASRConfig ASRConfig::withBlankId(std::int64_t blankId) const {
  TdtConfig tdt = tdtConfig;
  tdt.blankId = blankId;
  auto copy = make(sampleRate, std::move(tdt), encoderHiddenSize, parallelChunkConcurrency, streamingEnabled,
                   streamingThreshold, melChunkContext, dualDecodeArbitration);
  // make() takes no budget, so without this line the copy would lose the caller's. Both
  // configurations then share one budget object.
  copy.threadBudget = threadBudget;
  return copy;
}

ASRConfig ASRConfig::withEncoderHiddenSize(std::int64_t hiddenSize) const {
  auto copy = make(sampleRate, tdtConfig, hiddenSize, parallelChunkConcurrency, streamingEnabled, streamingThreshold,
                   melChunkContext, dualDecodeArbitration);
  copy.threadBudget = threadBudget;
  return copy;
}

}  // namespace vantrel
