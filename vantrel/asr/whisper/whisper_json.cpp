/*
 * Reads a whole JSON file through one POSIX descriptor and parses it, turning each failure into a
 * WhisperError. The type and size checks come before the buffer is allocated, so the file's size
 * cannot drive an allocation beyond the bound.
 */
#include "vantrel/asr/whisper/whisper_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"

namespace vantrel {

namespace {

// Sixteen times the largest vocabulary of the makers' sets.
constexpr std::size_t kMaximumBytes = 16u << 20;

}  // namespace

platform::Result<platform::json::Json, WhisperError> readWhisperJson(const std::filesystem::path& file) {
  using Kind = WhisperError::Kind;
  const std::string name = file.filename().string();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the check for a
  // regular file could reject it.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return platform::fail(WhisperError::of(Kind::fileAccess, name, {}, file.string() + ": " + std::strerror(errno)));
  }
  struct stat info {};
  // Measured on the open descriptor, not the path, so that the file checked is the file read even
  // if the path is replaced meanwhile.
  const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || std::size_t(info.st_size) > kMaximumBytes) {
    ::close(descriptor);
    if (!regular) return platform::fail(WhisperError::of(Kind::fileAccess, name, {}, file.string() + " is not a regular file"));
    return platform::fail(WhisperError::of(Kind::fileTooLarge, name, {},
                                           file.string() + " holds " + std::to_string(info.st_size) +
                                               " bytes, more than any file of a Whisper set",
                                           std::to_string(info.st_size), std::to_string(kMaximumBytes)));
  }
  // What the file holds now, up to the bound: it may have changed since it was measured.
  std::string text(std::size_t(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::read(descriptor, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(descriptor);
  // A file that shrank since it was measured leaves zero bytes at the end, which are cut before
  // parsing.
  text.resize(done);
  auto parsed = platform::json::parseDocument(text);
  if (!parsed || !parsed->is_object()) {
    return platform::fail(WhisperError::of(Kind::notJson, name, {}, file.string() + " is not a JSON object"));
  }
  return std::move(*parsed);
}

}  // namespace vantrel
