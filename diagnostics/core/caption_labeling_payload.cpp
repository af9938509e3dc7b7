/*
 * Builds the JSON object of a caption labelling outcome, with each argument stored under its own
 * name. Values are written as passed, without a check.
 */
#include "diagnostics/core/caption_labeling_payload.h"

namespace ostrel {

JSONValue::Object captionLabelingPayload(std::int64_t spoolLines, std::int64_t rejectedLines,
                                         const std::string& labelSource, std::int64_t distinctWho,
                                         const std::string& trigger) {
  return {
      {"spoolLines", spoolLines},
      {"rejectedLines", rejectedLines},
      {"labelSource", labelSource},
      {"distinctWho", distinctWho},
      {"trigger", trigger},
  };
}

}  // namespace ostrel
