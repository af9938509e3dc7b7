/*
 * Reads the text records that crashes and hangs leave, renders their frames as nested JSON and
 * holds the writers that emit such text piece by piece. The parser goes through the text once and
 * gives up at the first line it can't read, so a caller gets a complete record or an error. The
 * number writers format into a stack buffer and pass it to writeText; their format has to stay one
 * the parser accepts.
 */
#include "platform/diag/diagnostic_record.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <map>

#include "platform/json/json_writer.h"

namespace platform::diag {

namespace {

// The parts are views into the line and own nothing. A doubled space gives an empty part, while a
// single trailing space adds none.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      parts.push_back(line.substr(start));
      break;
    }
    parts.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  return parts;
}

template <typename T>
bool number(std::string_view text, T& out, int base = 10) {
  // from_chars stops at the first character it can't use, so the end check is what refuses "12x"
  // or a hex number with a "0x" prefix.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<DiagnosticRecord, RecordParseError> parseDiagnosticRecord(std::string_view text) {
  using Fail = RecordParseError;
  DiagnosticRecord record;
  bool sawHeader = false;
  bool sawEnd = false;
  bool sawKind = false;
  std::size_t position = 0;
  int lineNumber = 0;
  while (position < text.size() && !sawEnd) {
    std::size_t newline = text.find('\n', position);
    // A line counts only with its newline, so a final "end" without one is still taken as cut
    // short.
    if (newline == std::string_view::npos) {
      return platform::fail(Fail{"record cut short at line " + std::to_string(lineNumber + 1)});
    }
    const std::string_view line = text.substr(position, newline - position);
    position = newline + 1;
    ++lineNumber;
    const auto parts = split(line);
    if (parts.empty()) return platform::fail(Fail{"empty line " + std::to_string(lineNumber)});
    const std::string_view key = parts[0];
    const auto bad = [&] { return Fail{"unreadable line " + std::to_string(lineNumber) + ": " + std::string(line)}; };
    if (!sawHeader) {
      if (line != "ostrel-diagnostic 1") return platform::fail(Fail{"not a diagnostic record"});
      sawHeader = true;
    } else if (key == "kind" && parts.size() == 2) {
      if (parts[1] == "crash") record.kind = DiagnosticRecord::Kind::crash;
      else if (parts[1] == "hang") record.kind = DiagnosticRecord::Kind::hang;
      else return platform::fail(bad());
      sawKind = true;
    } else if (key == "pid" && parts.size() == 2) {
      if (!number(parts[1], record.pid)) return platform::fail(bad());
    } else if (key == "time" && parts.size() == 2) {
      if (!number(parts[1], record.timeMicros)) return platform::fail(bad());
    } else if (key == "build") {
      // The version is the rest of the line after "build ", so spaces in it survive. A bare
      // "build" has five characters, and substr(6) would throw on it.
      record.build = parts.size() > 1 ? std::string(line.substr(6)) : std::string();
    } else if (key == "signal" && parts.size() == 2) {
      std::int64_t value = 0;
      if (!number(parts[1], value)) return platform::fail(bad());
      record.signal = value;
    } else if (key == "code" && parts.size() == 2) {
      std::int64_t value = 0;
      if (!number(parts[1], value)) return platform::fail(bad());
      record.code = value;
    } else if (key == "duration-ms" && parts.size() == 2) {
      if (!number(parts[1], record.durationMillis)) return platform::fail(bad());
    } else if (key == "frame" && parts.size() == 4) {
      DiagnosticRecord::Frame frame;
      if (!number(parts[1], frame.objectIndex) || !number(parts[2], frame.offset, 16) ||
          !number(parts[3], frame.address, 16)) {
        return platform::fail(bad());
      }
      record.frames.push_back(frame);
    } else if (key == "object" && parts.size() >= 4) {
      DiagnosticRecord::Object object;
      if (!number(parts[1], object.index)) return platform::fail(bad());
      object.buildID = parts[2] == "-" ? std::string() : std::string(parts[2]);
      // The path may hold spaces, so it is cut from the line itself. In "object 3 ab12 /opt/my
      // app" the two searches find the spaces at 8 and 13, and the path starts at 14.
      const std::size_t pathStart = line.find(' ', line.find(' ', 7) + 1) + 1;
      object.path = std::string(line.substr(pathStart));
      record.objects.push_back(std::move(object));
    } else if (line == "end") {
      sawEnd = true;
    } else {
      // Unknown keys land here, and so do known ones with a wrong number of parts; a new kind of
      // line needs its own branch above.
      return platform::fail(bad());
    }
  }
  if (!sawHeader) return platform::fail(Fail{"empty record"});
  if (!sawEnd) return platform::fail(Fail{"record cut short after line " + std::to_string(lineNumber)});
  // The kind defaults to crash, so without this check a record lacking the line would pass as one.
  // Missing pid, time or build lines just leave the defaults.
  if (!sawKind) return platform::fail(Fail{"record without a kind"});
  return record;
}

std::string callStackTreeJSON(const DiagnosticRecord& record) {
  std::map<int, const DiagnosticRecord::Object*> objects;
  for (const auto& object : record.objects) objects[object.index] = &object;

  // Innermost frame at the root, each caller nested in the frame above it.
  json::Json frames = json::Json::array();
  // Walks from the outermost caller inwards and wraps what is built so far: for frames A, B, C, C
  // gets empty subFrames, B holds C, and A becomes the root.
  for (auto it = record.frames.rbegin(); it != record.frames.rend(); ++it) {
    json::Json frame = json::Json::object();
    const auto object = objects.find(it->objectIndex);
    if (object != objects.end()) {
      frame["binaryName"] = baseName(object->second->path);
      frame["binaryUUID"] = object->second->buildID;
    } else {
      frame["binaryName"] = "???";
      frame["binaryUUID"] = "";
    }
    frame["offsetIntoBinaryTextSegment"] = it->offset;
    frame["address"] = it->address;
    frame["sampleCount"] = 1;
    frame["subFrames"] = std::move(frames);
    frames = json::Json::array({std::move(frame)});
  }
  json::Json stack = json::Json::object();
  stack["threadAttributed"] = true;
  stack["callStackRootFrames"] = std::move(frames);
  json::Json tree = json::Json::object();
  tree["callStackPerThread"] = true;
  tree["callStacks"] = json::Json::array({std::move(stack)});
  auto text = json::JsonWriter(json::JsonWriter::compact()).write(tree);
  return text ? std::move(*text) : std::string("{}");
}

namespace detail {

void writeText(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    // write may take fewer bytes than asked for, so the loop goes on with the rest. An error or a
    // zero result ends it without telling the caller.
    const ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= std::size_t(written);
  }
}

void writeDecimal(int fd, std::int64_t value) {
  // Digits come out lowest first, so the buffer is filled from its end. The longest value,
  // -9223372036854775808, needs 20 characters and the terminator.
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  *--p = '\0';
  const bool negative = value < 0;
  // Negated as unsigned, because the lowest int64 has no positive counterpart and a signed
  // negation would overflow.
  std::uint64_t magnitude = negative ? 0 - std::uint64_t(value) : std::uint64_t(value);
  do {
    *--p = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  writeText(fd, p);
}

void writeHex(int fd, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buffer[20];
  char* p = buffer + sizeof buffer;
  *--p = '\0';
  // Runs at least once, so that 0 is written as "0" and not as nothing.
  do {
    *--p = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  writeText(fd, p);
}

}  // namespace detail

}  // namespace platform::diag
