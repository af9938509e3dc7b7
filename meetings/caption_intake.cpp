/*
 * Checks caption posts and stores caption lines in one .jsonl file per meeting code. validate
 * turns a request body into a typed input or the first error found; it writes nothing.
 * appendMeetCaptionLine encodes a line and appends it to the file under a lock for that file, so
 * threads of this process write one after another.
 */
#include "meetings/caption_intake.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "library/model/storage_locations.h"
#include "meetings/telemetry_intake.h"
#include "platform/fs/write_all.h"
#include "platform/json/json_limits.h"
#include "platform/json/json_writer.h"
#include "platform/text/graphemes.h"
#include "platform/text/whitespace.h"

namespace ostrel {

using platform::json::Json;
using platform::json::OrderedJson;

// With no default, a compiler can warn when a new error lacks a case. The last return serves
// values outside the enumeration.
const char* CaptionIntake::caseName(ValidationError error) {
  switch (error) {
    case ValidationError::badMeetingCode: return "badMeetingCode";
    case ValidationError::speakerTooLong: return "speakerTooLong";
    case ValidationError::badTimes: return "badTimes";
    case ValidationError::malformedJSON: return "malformedJSON";
  }
  return "";
}

platform::Result<ValidatedCaptionInput, CaptionIntake::ValidationError> CaptionIntake::validate(std::string_view body) {
  const Json json = platform::json::parseValue(body);
  // The first failing test decides the error: shape and types, then the code, the speaker and the
  // times. A body with a bad code and bad times therefore reports badMeetingCode.
  if (json.is_discarded() || !json.is_object()) return platform::fail(ValidationError::malformedJSON);
  // The pointers refer into json, which must stay alive and unchanged while they are used.
  const auto member = [&](const char* name) -> const Json* {
    auto found = json.find(name);
    return found == json.end() ? nullptr : &*found;
  };
  const Json* code = member("meetingCode");
  const Json* speaker = member("speaker");
  const Json* start = member("startMs");
  const Json* end = member("endMs");
  const Json* text = member("text");
  // The text alone is optional: it may be absent or null, but a number there is malformed.
  if (!code || !code->is_string() || !speaker || !speaker->is_string() || !start || !start->is_number() || !end ||
      !end->is_number() || (text && !text->is_null() && !text->is_string())) {
    return platform::fail(ValidationError::malformedJSON);
  }
  const std::string meetingCode = code->get<std::string>();
  if (!isMeetCodeForm(meetingCode)) return platform::fail(ValidationError::badMeetingCode);
  std::string trimmed = platform::text::trimWhitespace(speaker->get<std::string>());
  // Counts after trimming, and by visible characters instead of bytes: " 田中 " counts as 2, though
  // the name takes 6 bytes. A name of nothing but whitespace counts 0 and gets speakerTooLong as
  // well.
  const std::size_t characters = platform::text::Graphemes::count(trimmed);
  if (characters < 1 || characters > kMaxSpeakerCharacters) return platform::fail(ValidationError::speakerTooLong);
  const double startMs = start->get<double>();
  const double endMs = end->get<double>();
  // Equal times pass, so a caption may have no length.
  if (!std::isfinite(startMs) || !std::isfinite(endMs) || startMs > endMs) {
    return platform::fail(ValidationError::badTimes);
  }
  ValidatedCaptionInput input;
  input.code = meetingCode;
  input.line.speaker = std::move(trimmed);
  input.line.startMs = startMs;
  input.line.endMs = endMs;
  if (text && text->is_string()) input.line.text = text->get<std::string>();
  return input;
}

// Looser than validate: the other members are ignored and the code's form is not tested, so the
// result can be any text.
std::optional<std::string> CaptionIntake::meetingCodeOnly(std::string_view body) {
  const Json json = platform::json::parseValue(body);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto found = json.find("meetingCode");
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::filesystem::path meetCaptionsDirectory() { return appBaseDirectory() / "meet-captions"; }

platform::Result<std::string, SpoolError> encodeCaptionLine(const CaptionLine& line) {
  OrderedJson object = OrderedJson::object();
  object["v"] = line.v;
  object["speaker"] = line.speaker;
  object["startMs"] = line.startMs;
  object["endMs"] = line.endMs;
  // An absent text leaves the member out instead of writing null.
  if (line.text) object["text"] = *line.text;
  auto encoded = platform::json::JsonWriter({.sortKeys = false, .pretty = false, .escapeSlash = true}).write(object);
  if (!encoded) return platform::fail(SpoolError{"cannot encode the caption: " + encoded.error().message});
  // The newline ends the record. Line breaks inside a text are escaped by JSON, so one caption
  // stays on one line of the file.
  return std::move(encoded).value() + "\n";
}

namespace {

// One lock per spool file, for the life of the process (there are few Meet codes).
std::mutex& fileLock(const std::filesystem::path& path) {
  static std::mutex tableLock;
  static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> locks;
  std::lock_guard guard(tableLock);
  auto& slot = locks[path];
  // The mutex lives on the heap and is not removed, so the returned reference stays valid as the
  // table grows. tableLock covers just this look-up; the caller locks the result.
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

platform::Result<void, SpoolError> appendMeetCaptionLine(const CaptionLine& line, const std::string& code) {
  // Tested before anything touches the disk, because the code becomes the file's name.
  if (!isMeetCodeForm(code)) return platform::fail(SpoolError{"not a Meet code: " + code});
  const auto folder = meetCaptionsDirectory();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return platform::fail(SpoolError{"cannot create " + folder.string() + ": " + error.message()});
  // Encoding comes before the open, so a line that cannot be encoded creates no file.
  auto bytes = encodeCaptionLine(line);
  if (!bytes) return platform::fail(std::move(bytes).error());
  const auto path = folder / (code + ".jsonl");
  // Held until the function returns, over open, write and close, so lines from two threads do not
  // mix even if one needs several writes. Other processes are not held off by it.
  std::lock_guard guard(fileLock(path));
  // O_APPEND puts each write at the current end of the file. O_NOFOLLOW makes the open fail if the
  // file's own name is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return platform::fail(SpoolError{"cannot open " + path.string() + ": " + std::strerror(errno)});
  const bool written = platform::fs::writeAll(fd, bytes->data(), bytes->size());
  // Saved at once, because close may change errno before the message is built.
  const int writeError = errno;
  ::close(fd);
  if (!written) return platform::fail(SpoolError{"cannot write " + path.string() + ": " + std::strerror(writeError)});
  return {};
}

}  // namespace ostrel
