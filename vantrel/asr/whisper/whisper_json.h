#pragma once

#include <filesystem>

#include "platform/core/result.h"
#include "platform/json/json_writer.h"
#include "vantrel/asr/whisper/whisper_error.h"

namespace vantrel {

// One of the set's JSON files, whose top level must be an object. Its size is checked before
// it is read: the largest a set holds is its vocabulary, about a megabyte.
platform::Result<platform::json::Json, WhisperError> readWhisperJson(const std::filesystem::path& file);

}  // namespace vantrel
