/*
 * Keeps the newest log records in memory within a byte budget and, once given a file, appends them
 * there as tab-separated lines. The sink stores each record here before passing it on. Starting
 * persistence loads what earlier runs left, then replays the records gathered so far. One mutex
 * guards the queue, the descriptor and the byte counts, and readers work on a copied snapshot.
 */
#include "platform/log/recent_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::log {

namespace {

// The journal's name for a process: its command, cut to 15 bytes.
std::string processName() { return std::string(program_invocation_short_name).substr(0, 15); }

// Owns its entries, so a read shows the log as it was when opened and holds no lock; a visitor may
// itself log without blocking on this log.
class RecentLogReader : public LogStoreReader {
 public:
  explicit RecentLogReader(std::vector<LogStoreEntry> entries) : entries_(std::move(entries)) {}

  Result<void, LogStoreError> read(const LogStoreQuery& query,
                                   const std::function<void(const LogStoreEntry&)>& visit) override {
    for (const auto& entry : entries_) {
      // The start is inclusive: an entry dated exactly at it is visited.
      if (entry.date < query.since) continue;
      if (query.subsystem && entry.subsystem != *query.subsystem) continue;
      if (query.process && entry.process != *query.process) continue;
      visit(entry);
    }
    return {};
  }

 private:
  std::vector<LogStoreEntry> entries_;
};

// After escaping, a raw tab can only be a separator and a raw newline the end of a record.
// Backslashes are doubled so that a backslash followed by t in the text does not come back as a
// tab.
void escapeInto(std::string& out, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// Reverses escapeInto. A backslash at the end, or before a letter that escapeInto does not
// produce, gives no value, and the whole line is then dropped.
std::optional<std::string> unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // Steps onto the escaped character; the loop's own increment then moves past it.
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The lines of a file, none when it cannot be read.
std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  // getline clears its target first, so the moved-from string can be used again.
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// Adds to the full name, so log.txt becomes log.txt.1 in the same directory.
std::filesystem::path olderFile(const std::filesystem::path& file) { return file.string() + ".1"; }

}  // namespace

RecentLog::RecentLog(std::size_t maxBytes) : maxBytes_(maxBytes), process_(processName()) {}

RecentLog::~RecentLog() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes six fields in the order date, level, subsystem, category, process, message. decodeLine
// relies on this order, so the two must change together. The date keeps three decimals:
// 1748770200.75 is written as 1748770200.750.
std::string RecentLog::encodeLine(const LogStoreEntry& entry) {
  char date[40];
  std::snprintf(date, sizeof date, "%.3f", entry.date.unixSeconds());
  std::string line = date;
  line += '\t';
  line += std::to_string(entry.level);
  for (const std::string* field : {&entry.subsystem, &entry.category, &entry.process, &entry.message}) {
    line += '\t';
    escapeInto(line, *field);
  }
  line += '\n';
  return line;
}

// Accepts a line with or without its newline and returns nothing unless it is a complete record,
// so a line cut short before its last field is refused.
std::optional<LogStoreEntry> RecentLog::decodeLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::vector<std::string_view> fields;
  // Empty fields are kept, so a record without a category still splits into six.
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 6) return std::nullopt;
  double seconds = 0;
  int level = 0;
  const auto [dateEnd, dateError] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), seconds);
  const auto [levelEnd, levelError] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), level);
  // Each number must fill its field: 12x parses as 12 but stops before the x, and the line is
  // refused.
  if (dateError != std::errc() || dateEnd != fields[0].data() + fields[0].size() || levelError != std::errc() ||
      levelEnd != fields[1].data() + fields[1].size()) {
    return std::nullopt;
  }
  auto subsystem = unescaped(fields[2]);
  auto category = unescaped(fields[3]);
  auto process = unescaped(fields[4]);
  auto message = unescaped(fields[5]);
  if (!subsystem || !category || !process || !message) return std::nullopt;
  LogStoreEntry entry;
  entry.date = Date::fromUnixSeconds(seconds);
  entry.level = level;
  entry.subsystem = std::move(*subsystem);
  entry.category = std::move(*category);
  entry.process = std::move(*process);
  entry.message = std::move(*message);
  return entry;
}

// An estimate of memory use. remember adds and subtracts with this same formula, so the running
// total returns to zero when the queue empties.
std::size_t RecentLog::sizeOf(const LogStoreEntry& entry) {
  return sizeof(LogStoreEntry) + entry.subsystem.size() + entry.category.size() + entry.message.size();
}

void RecentLog::keep(const LogRecord& record) {
  LogStoreEntry entry;
  entry.date = record.date;
  entry.level = storedLevelNumber(record.level);
  entry.subsystem = record.subsystem;
  entry.category = record.category;
  entry.message = record.message;
  entry.process = process_;
  // File and queue are updated under one lock, so both hold the records in the same order. The
  // line is encoded before the entry is moved away.
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) append(encodeLine(entry));
  remember(std::move(entry));
}

// The caller holds the mutex. With a budget of 1000, 900 bytes kept and an entry of 300, the
// oldest go until the total is at most 1000. An entry larger than the whole budget is dropped as
// well, leaving the queue empty.
void RecentLog::remember(LogStoreEntry entry) {
  bytes_ += sizeOf(entry);
  entries_.push_back(std::move(entry));
  while (bytes_ > maxBytes_ && !entries_.empty()) {
    bytes_ -= sizeOf(entries_.front());
    entries_.pop_front();
  }
}

bool RecentLog::persistTo(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  // Once a file is open, later calls succeed and keep that file, whatever path they pass.
  if (fd_ >= 0) return true;
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ignored);
  file_ = file;
  // The queue is still untouched here, so a failed open loses no records held in memory.
  if (!openFile()) return false;
  // The earlier runs' records go before this run's, oldest first.
  std::deque<LogStoreEntry> current = std::move(entries_);
  // A moved-from deque has unspecified contents, so it is cleared before the count restarts.
  entries_.clear();
  bytes_ = 0;
  // Both files are read before this run's records are appended below; otherwise those would be
  // loaded twice. Lines that do not decode are skipped.
  for (const auto& path : {olderFile(file), file}) {
    for (const std::string& line : readLines(path)) {
      if (auto entry = decodeLine(line)) remember(std::move(*entry));
    }
  }
  for (LogStoreEntry& entry : current) {
    append(encodeLine(entry));
    remember(std::move(entry));
  }
  return true;
}

// Appending puts each write at the end of the file, and mode 0600 limits a new file to its owner.
// The existing size is measured so that earlier contents count toward rotation.
bool RecentLog::openFile() {
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  fileBytes_ = end > 0 ? static_cast<std::size_t>(end) : 0;
  return true;
}

// The caller holds the mutex. Each file gets half the budget: at 1000, a 450-byte file and a
// 60-byte line exceed 500, so the file is renamed over the previous older one and a new one
// begins. An empty file is not rotated, so an oversized line is still written.
void RecentLog::append(const std::string& line) {
  // Never logs: it runs inside the logger's sink. A write that fails loses that line only.
  if (fileBytes_ > 0 && fileBytes_ + line.size() > maxBytes_ / 2) {
    ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    std::filesystem::rename(file_, olderFile(file_), ignored);
    // Without an open file, keep carries on in memory alone.
    if (!openFile()) return;
  }
  std::size_t written = 0;
  // A write may take just part of the line, so the loop resumes after the bytes already written
  // and retries when a signal interrupts it.
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
  fileBytes_ += written;
}

Result<std::unique_ptr<LogStoreReader>, LogStoreError> RecentLog::open() {
  std::lock_guard lock(mutex_);
  return std::unique_ptr<LogStoreReader>(
      std::make_unique<RecentLogReader>(std::vector<LogStoreEntry>(entries_.begin(), entries_.end())));
}

RecentLogSink::RecentLogSink(std::shared_ptr<RecentLog> log, std::shared_ptr<LogSink> next)
    : log_(std::move(log)), next_(std::move(next)) {}

// keep releases its lock before the next sink runs, so a slow sink does not hold up readers of the
// log.
void RecentLogSink::write(const LogRecord& record) {
  log_->keep(record);
  next_->write(record);
}

}  // namespace platform::log
