#pragma once

#include <cstdint>
#include <string>

#include "library/model/json_value.h"

namespace ostrel {

// The payload of "label-outcome": how the caption-based speaker labelling of a recording
// went. `trigger` is "auto" or "manual".
JSONValue::Object captionLabelingPayload(std::int64_t spoolLines, std::int64_t rejectedLines,
                                         const std::string& labelSource, std::int64_t distinctWho,
                                         const std::string& trigger);

}  // namespace ostrel
