/*
 * Keeps telemetry events in a line-based file between their creation and their upload. An append
 * writes the encoded event at the end and prunes only when the file has grown too large or its
 * size is unknown. An upload takes the pruned lines and later has the same lines removed from the
 * head, which works only while the file still starts with them. Reading, pruning and removal share
 * one line splitter and one atomic rewrite. Nothing here takes a lock, so the operations must run
 * one at a time on the strand.
 */
#include "diagnostics/core/telemetry_spool_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/fs/write_all.h"
#include "platform/text/utf8.h"

namespace ostrel {
namespace {

using platform::fs::FsError;

TelemetrySpoolError spoolError(TelemetrySpoolError::Kind kind, std::string message,
                               std::optional<FsError> cause = std::nullopt) {
  return {kind, std::move(message), std::move(cause)};
}

// Owns one file descriptor and closes it on every way out; copying is barred because two owners
// would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether a non-empty file's last byte is something other than a line feed: a line cut
// short by a crash, which the next line must not be glued to.
bool endsInsideALine(const std::filesystem::path& file, off_t size) {
  // An empty file has no last byte to look at, and size - 1 would be a negative offset.
  if (size <= 0) return false;
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char last = '\n';
  return ::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

std::string TelemetrySpoolError::description() const {
  return cause ? message + ": " + cause->description() : message;
}

std::vector<std::string> splitTelemetrySpoolLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Belongs to the current piece only: finish() sets it back to true, so one malformed piece does
  // not cost the next.
  bool wellFormed = true;
  auto finish = [&](std::size_t end) {
    if (end > start && wellFormed) lines.emplace_back(bytes.substr(start, end - start));
    wellFormed = true;
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x0A && c <= 0x0D) {
      finish(i);
      // Skips the separator. For "a\r\nb" the CR ends "a", the LF then finds an empty piece, which
      // is dropped, and "b" follows.
      start = ++i;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    const char32_t scalar = platform::text::Utf8::next(bytes, i, length);
    // A genuine U+FFFD takes three bytes in UTF-8, so a replacement character of length 1 can only
    // stand for a malformed byte.
    if (scalar == 0xFFFD && length == 1) wellFormed = false;
    if (scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) {
      finish(i);
      start = i + length;
    }
    i += length;
  }
  finish(bytes.size());
  return lines;
}

TelemetrySpoolStore::TelemetrySpoolStore(std::filesystem::path root) : root_(std::move(root)) {}

platform::Result<void, TelemetrySpoolError> TelemetrySpoolStore::append(const TelemetryEvent& event,
                                                                       platform::Date now) {
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  if (ec) {
    return platform::fail(spoolError(TelemetrySpoolError::Kind::folderUnavailable, "cannot create the spool folder",
                                     FsError::fromErrno(ec.value(), "cannot create folder", root_.string())));
  }
  auto encoded = encodeTelemetryEvent(event);
  if (!encoded) return platform::fail(spoolError(TelemetrySpoolError::Kind::encodingFailed, encoded.error().message));
  std::string bytes = std::move(encoded).value();
  // The line feed goes out in the same write as the event, so a complete append leaves the file
  // ending at a line boundary.
  bytes.push_back('\n');

  // Created or opened for appending in one call: a file that exists but will not open is
  // reported and left exactly as it is.
  const auto file = fileURL();
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    return platform::fail(spoolError(TelemetrySpoolError::Kind::appendFailed, "cannot open the spool",
                                     FsError::fromErrno(errno, "cannot open", file.string())));
  }
  struct stat info {};
  const bool known = ::fstat(fd.get(), &info) == 0;
  // After a torn {"a":1 the new event starts on a line of its own. The fragment remains as a line
  // that is not an event, instead of spoiling the new one.
  if (known && endsInsideALine(file, info.st_size)) bytes.insert(bytes.begin(), '\n');
  if (!platform::fs::writeAll(fd.get(), bytes.data(), bytes.size())) {
    return platform::fail(spoolError(TelemetrySpoolError::Kind::appendFailed, "cannot write the spool",
                                     FsError::fromErrno(errno, "cannot write", file.string())));
  }
  // The file's bytes are never fewer than the lines' bytes + 1 each, so a file within the
  // limit holds lines within it. Old events wait for the next upload, which prunes them.
  if (!known || static_cast<std::size_t>(info.st_size) + bytes.size() > kMaxBytes) prune(now);
  return {};
}

std::optional<std::vector<std::string>> TelemetrySpoolStore::readLinesIfReadable() const {
  const auto file = fileURL();
  // Only a file that does not exist counts as an empty spool. Any other obstacle falls through to
  // the read, whose failure gives nullopt. errno is valid only directly after the failed call.
  if (::access(file.c_str(), F_OK) != 0 && errno == ENOENT) return std::vector<std::string>{};
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return std::nullopt;
  return splitTelemetrySpoolLines(*bytes);
}

std::vector<std::string> TelemetrySpoolStore::readLines() const {
  return readLinesIfReadable().value_or(std::vector<std::string>{});
}

void TelemetrySpoolStore::prune(platform::Date now) { (void)prunedLines(now); }

std::vector<std::string> TelemetrySpoolStore::prunedLines(platform::Date now) {
  auto lines = readLinesIfReadable();
  // An unreadable file gives no lines and is not rewritten, so its contents survive for a later
  // attempt.
  if (!lines) return {};
  const std::size_t read = lines->size();
  // Event times are compared in milliseconds. With now at 1,000,000 s the cut-off is 1,000,000,000
  // - 604,800,000 = 395,200,000, and an event at exactly that time stays.
  const double cutOff = now.unixSeconds() * 1000 - kMaxAgeMilliseconds;
  std::vector<std::string> kept;
  kept.reserve(lines->size());
  std::size_t total = 0;
  for (auto& line : *lines) {
    // A line that is not an event is never dropped for its age.
    const auto at = decodedTelemetryEventTime(line);
    if (at && !(*at >= cutOff)) continue;
    total += line.size() + 1;
    kept.push_back(std::move(line));
  }
  std::size_t first = 0;
  // The oldest lines go first. Each is counted with its line feed, so the total is the size the
  // rewritten file will have.
  while (first < kept.size() && total > kMaxBytes) {
    total -= kept[first].size() + 1;
    ++first;
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first));
  // Compares with the lines the split gave back; pieces it left out are in neither count and
  // vanish with the next rewrite. If the rewrite fails, the caller still gets the kept lines.
  if (kept.size() != read) (void)rewrite(kept);
  return kept;
}

platform::Result<void, TelemetrySpoolError> TelemetrySpoolStore::rewrite(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text.push_back('\n');
  }
  // Rewritten after every upload, so not flushed each time: a power loss may cost the
  // latest version, a crash of the process never.
  auto written = platform::fs::AtomicFile::writeUnflushed(fileURL(), text);
  if (!written) {
    return platform::fail(
        spoolError(TelemetrySpoolError::Kind::rewriteFailed, "cannot rewrite the spool", std::move(written).error()));
  }
  return {};
}

// A head that does not match, or a file that cannot be read, counts as success and changes
// nothing. With A, B, C in the file, removing A, B leaves C, so events appended during an upload
// are kept.
platform::Result<void, TelemetrySpoolError> TelemetrySpoolStore::removeFirst(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  auto current = readLinesIfReadable();
  if (!current || current->size() < lines.size()) return {};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if ((*current)[i] != lines[i]) return {};
  }
  return rewrite(std::vector<std::string>(current->begin() + static_cast<std::ptrdiff_t>(lines.size()), current->end()));
}

}  // namespace ostrel
