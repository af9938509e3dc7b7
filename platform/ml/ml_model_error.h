#pragma once

#include <string>

namespace platform::ml {

enum class MLModelErrorCode { generic = 0, featureType = 1, io = 3, customLayer = 4, parameters = 7 };

// What the model layer reports; loaders pass `description` through to their callers.
struct MLModelError {
  MLModelErrorCode code = MLModelErrorCode::generic;
  std::string description;
};

}  // namespace platform::ml
