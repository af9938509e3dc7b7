/*
 * Loads the 1-gram and 2-gram sections of an ARPA file into hash maps and scores words from them
 * with back-off. A line reader owns the file descriptor and yields trimmed lines; load tracks the
 * current section, splits each data line at tabs and converts base-10 logarithms to natural ones.
 * score then reads the finished maps without touching the file.
 */
#include "vantrel/asr/context-biasing/arpa_language_model.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {
namespace {

// Reads a file in 64 KiB blocks and hands it out line by line, trimmed.
class ARPALineReader {
 public:
  static constexpr std::size_t kChunkSize = 65536;

  static std::optional<ARPALineReader> open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Opening a directory for reading succeeds on POSIX systems, so it has to be turned away here;
    // the descriptor has no owner yet and must be closed by hand.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    return ARPALineReader(fd);
  }
  ARPALineReader(ARPALineReader&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)), eof_(other.eof_) {
    // The moved-from reader must give up the descriptor, or its destructor would close it under
    // the new owner.
    other.fd_ = -1;
  }
  ARPALineReader(const ARPALineReader&) = delete;
  ARPALineReader& operator=(const ARPALineReader&) = delete;
  ARPALineReader& operator=(ARPALineReader&&) = delete;
  ~ARPALineReader() {
    if (fd_ >= 0) ::close(fd_);
  }

  // None at the end, or at the first line that is not UTF-8.
  std::optional<std::string> nextLine() {
    while (true) {
      // The search starts at the first byte not yet handed out, so one block can serve many lines
      // without moving the buffer.
      const auto feed = buffer_.find('\n', start_);
      if (feed != std::string::npos) {
        const std::string_view line(buffer_.data() + start_, feed - start_);
        start_ = feed + 1;
        return decoded(line);
      }
      if (eof_) {
        // The last line may lack a line feed; what remains is handed out once, and the emptied
        // buffer makes the next call return none.
        if (start_ >= buffer_.size()) return std::nullopt;
        const std::string rest = buffer_.substr(start_);
        buffer_.clear();
        start_ = 0;
        return decoded(rest);
      }
      // Drops the consumed bytes but keeps the unfinished line at the front, so a line cut by a
      // block border, or longer than a block, is completed by further reads.
      buffer_.erase(0, start_);
      start_ = 0;
      const std::size_t had = buffer_.size();
      buffer_.resize(had + kChunkSize);
      ssize_t got;
      do {
        got = ::read(fd_, buffer_.data() + had, kChunkSize);
      } while (got < 0 && errno == EINTR);
      // Shrinks the buffer to the bytes really read, otherwise the zero filling from the resize
      // would be taken for file content.
      buffer_.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
      if (got <= 0) eof_ = true;
    }
  }

 private:
  explicit ARPALineReader(int fd) : fd_(fd) {}
  static std::optional<std::string> decoded(std::string_view bytes) {
    if (!platform::text::Utf8::isValid(bytes)) return std::nullopt;
    return platform::text::trimWhitespace(bytes);
  }

  int fd_ = -1;
  std::string buffer_;
  std::size_t start_ = 0;  // bytes of `buffer_` before it were handed out already
  bool eof_ = false;
};

// The whole field as a float by the C library's rules in the C locale.
std::optional<float> parseNumber(const std::string& field) {
  // Created once and kept for the life of the process, so a decimal point is read the same way
  // whatever locale the program has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtof_l would skip leading white space by itself, so such a field is refused first; the end
  // check below refuses trailing text such as "1.5x".
  if (field.empty() || field.front() == ' ' || (field.front() >= '\t' && field.front() <= '\r')) return std::nullopt;
  char* end = nullptr;
  const float value = strtof_l(field.c_str(), &end, cLocale);
  if (end != field.c_str() + field.size()) return std::nullopt;
  return value;
}

// Empty fields are dropped, so the indices count the non-empty ones: "a", two tabs and "b" give
// two fields.
std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at <= line.size()) {
    const auto tab = line.find('\t', at);
    const auto end = tab == std::string::npos ? line.size() : tab;
    if (end > at) fields.push_back(line.substr(at, end - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return fields;
}

}  // namespace

platform::Result<ARPALanguageModel, ARPAError> ARPALanguageModel::load(const std::filesystem::path& file) {
  auto reader = ARPALineReader::open(file);
  if (!reader) return platform::fail(ARPAError{ARPAError::Case::cannotOpen, file.string()});
  static const AppLogger logger("ARPALanguageModel");
  ARPALanguageModel model;
  std::string section;
  while (auto line = reader->nextLine()) {
    if (line->empty() || line->starts_with("\\data\\")) continue;
    // Must come before the general backslash test, which would otherwise take the end marker for a
    // section name.
    if (*line == "\\end\\") break;
    if (line->starts_with("\\")) {
      section = *line;
      continue;
    }
    if (line->starts_with("ngram ")) continue;
    const auto fields = tabFields(*line);
    const auto number = fields.empty() ? std::nullopt : parseNumber(fields[0]);
    if (!number) {
      logger.warning("Skipping malformed ARPA line: " + *line);
      continue;
    }
    // Multiplying by ln 10 changes the base: a file value of -2 is stored as about -4.605.
    const float logProb = *number * kLn10;
    // A missing or unreadable back-off counts as 0, which leaves a sum of logarithms unchanged.
    const auto backoffAt = [&](std::size_t index) {
      if (fields.size() <= index) return 0.0f;
      const auto value = parseNumber(fields[index]);
      return value ? *value * kLn10 : 0.0f;
    };
    if (section == "\\1-grams:" && fields.size() >= 2) {
      // A repeated word replaces its earlier entry.
      model.unigrams[fields[1]] = {logProb, backoffAt(2)};
    } else if (section == "\\2-grams:" && fields.size() >= 3) {
      model.bigrams[fields[1]][fields[2]] = {logProb, backoffAt(3)};
    }
  }
  return model;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& previous) const {
  float backoff = 0.0f;
  if (previous) {
    if (auto first = bigrams.find(*previous); first != bigrams.end()) {
      // A bigram found is the whole answer, with no back-off added. Without one, a previous
      // back-off of -0.5 and a word unigram of -2 give -2.5; an unknown previous word contributes
      // 0.
      if (auto pair = first->second.find(word); pair != first->second.end()) return pair->second.logProb;
    }
    if (auto unigram = unigrams.find(*previous); unigram != unigrams.end()) backoff = unigram->second.backoff;
  }
  if (auto unigram = unigrams.find(word); unigram != unigrams.end()) return backoff + unigram->second.logProb;
  return backoff + kOutOfVocabularyScore;
}

}  // namespace vantrel
