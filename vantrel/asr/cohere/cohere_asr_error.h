#pragma once

#include <string>

namespace vantrel {

// The Cohere recogniser's own errors, each with one message.
struct CohereAsrError {
  enum class Case { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };
  Case kind = Case::modelNotFound;
  std::string message;

  std::string errorDescription() const;
};

}  // namespace vantrel
