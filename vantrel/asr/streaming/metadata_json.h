#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_writer.h"
#include "vantrel/asr/asr_failure.h"

namespace vantrel::metadata {

// The whole file parsed; a top level other than an object fails with `formatError`.
ASRResultOf<platform::json::Json> readObject(const std::filesystem::path& path, const std::string& formatError);

// A JSON number with a whole value inside the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const platform::json::Json* value);
// An array whose every element is such a number.
std::optional<std::vector<std::int64_t>> wholeNumbers(const platform::json::Json* value);

std::optional<std::int64_t> member(const platform::json::Json& object, const char* key);
std::optional<std::vector<std::int64_t>> members(const platform::json::Json& object, const char* key);

}  // namespace vantrel::metadata
