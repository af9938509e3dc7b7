/*
 * Formats log records and delivers them to stderr, the systemd journal or memory. The journal sink
 * owns a stderr sink and turns to it for good once a send fails. The stderr and capture sinks
 * serialize on a mutex, while the journal sink shares just an atomic flag between threads.
 */
#include "platform/log/log_sinks.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::log {
namespace {

// Syslog priorities fall as severity rises: a fault becomes 2 (critical), and a value outside the
// enum counts as 5, notice.
int journalPriority(Level level) {
  switch (level) {
    case Level::debug: return 7;
    case Level::info: return 6;
    case Level::notice: return 5;
    case Level::warning: return 4;
    case Level::error: return 3;
    case Level::fault: return 2;
  }
  return 5;
}

std::string timestamp(Date date) {
  double unix = date.unixSeconds();
  // Rounding down rather than toward zero keeps the milliseconds from going negative before 1970:
  // -0.25 gives second -1 and 750 ms.
  time_t seconds = static_cast<time_t>(std::floor(unix));
  int millis = static_cast<int>((unix - std::floor(unix)) * 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return buffer;
}

}  // namespace

std::string formatLine(const LogRecord& record) {
  return timestamp(record.date) + " " + levelName(record.level) + " [" + record.subsystem + ":" +
         record.category + "] " + record.message;
}

void StderrSink::write(const LogRecord& record) {
  // The speech package mirrors its own warnings to stderr; do not print them twice.
  if (record.mirroredToStderr) return;
  // The line is built before locking, so the mutex covers just the output and lines from several
  // threads do not mix.
  std::string line = formatLine(record);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

bool JournalSink::journalAvailable() {
  // Connecting a datagram socket sends nothing; it succeeds only when a socket is bound at the
  // path.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, "/run/systemd/journal/socket", sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void JournalSink::write(const LogRecord& record) {
  // Relaxed order is enough, as the flag guards no other data; a thread that misses the change
  // merely tries the journal once more.
  if (!failed_.load(std::memory_order_relaxed)) {
    // Record text is passed as arguments, not as formats, so percent signs in it stay literal. The
    // null pointer ends the list.
    int rc = sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d",
                             journalPriority(record.level), "SYSLOG_IDENTIFIER=ostrel-recorder",
                             "LOG_SUBSYSTEM=%s", record.subsystem.c_str(), "LOG_CATEGORY=%s",
                             record.category.c_str(), nullptr);
    if (rc >= 0) return;
    // The journal went away; stay on stderr for the rest of the run.
    failed_.store(true, std::memory_order_relaxed);
  }
  fallback_.write(record);
}

void CaptureSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

// Returns a copy made under the lock, so callers can walk it while other threads log.
std::vector<LogRecord> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureSink::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& record : records_) out.push_back(record.message);
  return out;
}

bool CaptureSink::contains(const std::string& message) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [&](const LogRecord& record) { return record.message == message; });
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// The earlier sink is read before the new one is installed. Nested scopes must end in reverse
// order for the first sink to come back.
ScopedSink::ScopedSink(std::shared_ptr<LogSink> sink) : previous_(currentSink()) {
  setSink(std::move(sink));
}

ScopedSink::~ScopedSink() { setSink(std::move(previous_)); }

}  // namespace platform::log
