#pragma once

#include <string>

namespace vantrel {

// The RNN-T decoder's own error: a model output it needs is missing.
struct RnntDecoderError {
  enum class Case { missingOutput };
  Case kind = Case::missingOutput;
  std::string name;
  std::string errorDescription() const { return "RNNT decoder missing expected output: " + name; }
  bool operator==(const RnntDecoderError&) const = default;
};

}  // namespace vantrel
