/*
 * Writes profiling lines straight to standard error and builds the text that goes into them, with
 * printf-style formatting and bracketed lists. An empty list gives "[]".
 */
#include "vantrel/diarization/profiling_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantrel {

void writeProfilingLine(std::string_view message, const AppLogger& logger) {
  std::string line = "[Profiling] ";
  line.append(message);
  line.push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write may take only part of the line, so the loop advances by what was accepted and repeats;
    // an interrupted call is simply retried.
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      logger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::string formatText(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return {};
  // vsnprintf returns the full length without the terminator, so 511 characters still fit the
  // buffer and 512 need the second pass.
  if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length) + 1, '\0');
  // The first pass used up the argument list, so it must be started again.
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string quotedListText(const std::vector<std::string>& names) {
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + names[i] + "\"";
  }
  return text + "]";
}

std::string integerListText(const std::vector<int64_t>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

}  // namespace vantrel
