#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "library/model/library_file_error.h"
#include "platform/core/result.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// Records that know their own JSON form (their toJson gives the keyed tree).
template <typename T>
concept JsonRecord = requires(const T& record) {
  { record.toJson() } -> std::convertible_to<platform::json::Json>;
};

// Encodes a whole tree and writes it atomically to BASE/recordings/ID/name. The folder is
// not created: a missing folder fails the write.
platform::Result<void, LibraryFileError> writeRecordingFile(const platform::json::Json& tree, const std::string& id,
                                                            const std::string& name,
                                                            platform::json::WriteOptions options);

// Writes already encoded bytes atomically to BASE/recordings/ID/name.
platform::Result<void, LibraryFileError> writeRecordingBytes(const std::string& bytes, const std::string& id,
                                                             const std::string& name);

// transcript.json: sorted keys, no line breaks. A record that streams its own compact form
// (a long transcript) skips the tree.
template <JsonRecord Transcript>
platform::Result<void, LibraryFileError> writeTranscriptFile(const Transcript& transcript, const std::string& id) {
  if constexpr (requires { transcript.encodedCompact(); }) {
    auto bytes = transcript.encodedCompact();
    if (!bytes) return platform::fail(LibraryFileError::encoding(bytes.error().message));
    return writeRecordingBytes(*bytes, id, "transcript.json");
  } else {
    return writeRecordingFile(transcript.toJson(), id, "transcript.json", platform::json::JsonWriter::compact());
  }
}

// summary.json: pretty-printed, sorted keys.
template <JsonRecord Summary>
platform::Result<void, LibraryFileError> writeSummaryFile(const Summary& summary, const std::string& id) {
  return writeRecordingFile(summary.toJson(), id, "summary.json", platform::json::WriteOptions{});
}

}  // namespace ostrel
