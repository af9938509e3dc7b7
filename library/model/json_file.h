#pragma once

#include <filesystem>
#include <optional>

#include "library/model/library_file_error.h"
#include "platform/core/result.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// The writer of the application's own files in the base folder ("customers.json",
// "counterparty-backfill.json", "recording-breadcrumb.json"): compact, keys sorted,
// "/" escaped, written whole and atomically. Dates are the callers' ISO-8601 texts.
platform::Result<void, LibraryFileError> writeJSONFile(const platform::json::Json& value,
                                                       const std::filesystem::path& url);
// The object a file holds; nothing when the file is missing or unreadable or holds no JSON object.
std::optional<platform::json::Json> readJSONObjectFile(const std::filesystem::path& url,
                                                       platform::fs::AtomicFile::Access access = {});

}  // namespace ostrel
