#pragma once

#include <string>
#include <variant>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/ml/ml_model_error.h"
#include "vantrel/tts/frontend/english/g2p_model.h"
#include "vantrel/tts/styletts2/style_tts2_constants.h"

namespace vantrel {

// What a StyleTTS2 operation can end with: the engine's own error, or a lower layer's error
// passed on unchanged (cache folders, the model layer, the shared G2P model).
struct StyleTTS2Failure {
  std::variant<StyleTTS2Error, platform::fs::FsError, platform::ml::MLModelError, G2PModel::Failure> error;

  StyleTTS2Failure() : error(StyleTTS2Error{}) {}
  StyleTTS2Failure(StyleTTS2Error e) : error(std::move(e)) {}
  StyleTTS2Failure(platform::fs::FsError e) : error(std::move(e)) {}
  StyleTTS2Failure(platform::ml::MLModelError e) : error(std::move(e)) {}
  StyleTTS2Failure(G2PModel::Failure e) : error(std::move(e)) {}

  std::string localizedDescription() const;
  const StyleTTS2Error* engine() const { return std::get_if<StyleTTS2Error>(&error); }
};

template <typename T>
using StyleTTS2Result = platform::Result<T, StyleTTS2Failure>;

}  // namespace vantrel
