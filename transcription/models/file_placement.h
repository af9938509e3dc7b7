#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/result.h"
#include "platform/speech/model_set_manifest.h"
#include "transcription/models/model_install_error.h"

namespace ostrel {

// A file of a set on its way into the set's folder, its bytes checked.
struct PlacedFile {
  std::filesystem::path location;
  std::string sha256;
};

// A new file in `folder` with the bytes of the open file `fd`, checked against `file` (its size,
// and its SHA-256 when the set is pinned) as they are read, once: a hard link where both are on
// one disk, else a copy. `checked` hears the bytes read so far. A file whose bytes were checked
// already (`Check::size`) is linked unread, or copied. Off the main thread.
enum class Check { digest, size };
platform::Result<PlacedFile, ModelInstallError> placeChecked(int fd, const platform::speech::ModelFile& file,
                                                             const std::filesystem::path& folder, Check check = Check::digest,
                                                             const std::function<void(std::int64_t)>& checked = {});

// The open file's digest, checked against `file` as its bytes are read; `checked` hears the
// bytes read so far.
platform::Result<std::string, ModelInstallError> checkedDigestOf(int fd, const platform::speech::ModelFile& file,
                                                                 const std::function<void(std::int64_t)>& checked = {});

// Both paths are on one disk.
bool onSameDisk(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ostrel
