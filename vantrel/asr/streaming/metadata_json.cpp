/*
 * Reads a JSON metadata file and extracts whole numbers from it by key. Readers return an empty
 * optional when a value is absent or unsuitable, which leaves the choice of default to the caller.
 * Single values and lists go through the same number check, so both accept the same forms.
 */
#include "vantrel/asr/streaming/metadata_json.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/json/json_reading.h"

namespace vantrel::metadata {

using platform::fail;
using platform::json::Json;

ASRResultOf<Json> readObject(const std::filesystem::path& path, const std::string& formatError) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    return fail(platform::Error{"NSCocoaErrorDomain", 260,
                                "The file \u201c" + path.filename().string() +
                                    "\u201d couldn\u2019t be opened because there is no such file.",
                                {}});
  }
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  if (stream.bad()) {
    return fail(platform::Error{"NSCocoaErrorDomain", 256,
                                "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be read.", {}});
  }
  auto document = platform::json::parseDocument(bytes.str());
  if (!document) return fail(platform::Error{"NSCocoaErrorDomain", 3840, document.error().message, {}});
  if (!document->is_object()) return fail(ASRError::processingFailed(formatError));
  return std::move(*document);
}

// Accepts 3 and also 3.0, which gives 3; 3.5, "3" and null give nothing.
std::optional<std::int64_t> wholeNumber(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 would turn
    // negative in the conversion below.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

// One unsuitable element rejects the list: [1, 2.5] gives nothing, while [] gives an empty vector,
// so the two stay distinguishable.
std::optional<std::vector<std::int64_t>> wholeNumbers(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::int64_t> numbers;
  numbers.reserve(value->size());
  for (const auto& element : *value) {
    auto number = wholeNumber(&element);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

// A missing key and a value that is not a whole number look the same to the caller.
std::optional<std::int64_t> member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? std::nullopt : wholeNumber(&*found);
}

std::optional<std::vector<std::int64_t>> members(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? std::nullopt : wholeNumbers(&*found);
}

}  // namespace vantrel::metadata
