#include "library/model/json_file.h"

#include "platform/fs/atomic_file.h"

namespace ostrel {

platform::Result<void, LibraryFileError> writeJSONFile(const platform::json::Json& value,
                                                       const std::filesystem::path& url) {
  auto encoded = platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(value);
  if (!encoded) return platform::fail(LibraryFileError::encoding(encoded.error().message));
  auto written = platform::fs::AtomicFile::write(url, *encoded);
  if (!written) return platform::fail(LibraryFileError::write(std::move(written).error()));
  return {};
}

}  // namespace ostrel
