/*
 * Turns whichever error a failure holds into text, by visiting the variant and asking that error
 * for its own description.
 */
#include "vantrel/tts/styletts2/style_tts2_failure.h"

namespace vantrel {

std::string StyleTTS2Failure::localizedDescription() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StyleTTS2Error>) {
          return e.errorDescription();
        } else if constexpr (std::is_same_v<E, platform::fs::FsError>) {
          return e.description();
        } else if constexpr (std::is_same_v<E, platform::ml::MLModelError>) {
          return e.description;
        } else {
          // Only G2PModel::Failure is left here; a further alternative added to the variant would
          // also land in this branch.
          return G2PModel::description(e);
        }
      },
      error);
}

}  // namespace vantrel
