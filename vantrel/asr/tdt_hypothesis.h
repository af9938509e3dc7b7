#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/asr/tdt_decoder_state.h"

namespace vantrel {

// The tokens one decode call recorded; the four lists always have one entry per token.
struct TdtHypothesis {
  float score = 0;
  std::vector<std::int64_t> ySequence;
  std::optional<TdtDecoderState> decState;
  // Global encoder-frame index of each token.
  std::vector<std::int64_t> timestamps;
  std::vector<std::int64_t> tokenDurations;
  std::vector<float> tokenConfidences;
  // Last token emitted by the call, recorded or not.
  std::optional<std::int64_t> lastToken;

  TdtHypothesis() = default;
  explicit TdtHypothesis(const TdtDecoderState& state) : decState(state) {}
};

}  // namespace vantrel
