#include "vantrel/asr/whisper/whisper_json.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "platform/json/json_reading.h"

namespace vantrel {

platform::Result<platform::json::Json, WhisperError> readWhisperJson(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return platform::fail(WhisperError::fileAccess(file.string() + " cannot be read"));
  std::stringstream text;
  text << stream.rdbuf();
  auto parsed = platform::json::parseDocument(text.str());
  if (!parsed || !parsed->is_object()) {
    return platform::fail(WhisperError::badFile(file.string() + " is not a JSON object"));
  }
  return std::move(*parsed);
}

}  // namespace vantrel
