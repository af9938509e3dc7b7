#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

// Settings of the TDT decoding loop; stored as given, without clamping.
struct TdtConfig {
  bool includeTokenDuration = true;
  // Tokens in a row on one frame after which a token that would stay there moves on one frame.
  std::int64_t maxSymbolsPerStep = 10;
  // Frame advance of each duration class the joint model outputs.
  std::vector<std::int64_t> durationBins = {0, 1, 2, 3, 4};
  std::int64_t blankId = 8192;
  // Read by the overlap de-duplication of token results, not by the decoder.
  std::int64_t boundarySearchFrames = 20;

  static const TdtConfig& defaultConfig();
  bool operator==(const TdtConfig&) const = default;
};

}  // namespace vantrel
