/*
 * Stores a JSON value as compact text through an atomic file write, and loads a file back as a
 * JSON object. Writing reports which stage failed, while reading folds its failures into an empty
 * result.
 */
#include "library/model/json_file.h"

#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"

namespace ostrel {

platform::Result<void, LibraryFileError> writeJSONFile(const platform::json::Json& value,
                                                       const std::filesystem::path& url) {
  // Encoding finishes before the file is touched, so a value that cannot be encoded leaves the
  // existing file as it was.
  auto encoded = platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(value);
  if (!encoded) return platform::fail(LibraryFileError::encoding(encoded.error().message));
  auto written = platform::fs::AtomicFile::write(url, *encoded);
  if (!written) return platform::fail(LibraryFileError::write(std::move(written).error()));
  return {};
}

std::optional<platform::json::Json> readJSONObjectFile(const std::filesystem::path& url,
                                                       platform::fs::AtomicFile::Access access) {
  auto bytes = platform::fs::AtomicFile::read(url, access);
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  // Valid JSON such as [] or 3 is refused too, so callers can look up keys directly.
  if (!document || !document->is_object()) return std::nullopt;
  return std::move(document).value();
}

}  // namespace ostrel
