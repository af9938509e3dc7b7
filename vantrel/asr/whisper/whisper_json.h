#pragma once

#include <filesystem>

#include "platform/core/result.h"
#include "platform/json/json_writer.h"
#include "vantrel/asr/whisper/whisper_error.h"

namespace vantrel {

// One of the set's JSON files, whose top level must be an object.
platform::Result<platform::json::Json, WhisperError> readWhisperJson(const std::filesystem::path& file);

}  // namespace vantrel
