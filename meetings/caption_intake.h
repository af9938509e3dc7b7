#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "library/model/caption_line.h"
#include "platform/core/result.h"

namespace ostrel {

struct ValidatedCaptionInput {
  std::string code;
  CaptionLine line;
};

struct CaptionIntake {
  enum class ValidationError { badMeetingCode, speakerTooLong, badTimes, malformedJSON };
  static const char* caseName(ValidationError error);

  static constexpr std::size_t kMaxSpeakerCharacters = 64;

  // In check order: decodes, the whole code in the Meet shape, the trimmed speaker of 1 to
  // 64 grapheme clusters, finite times with start not after end.
  static platform::Result<ValidatedCaptionInput, ValidationError> validate(std::string_view body);
  // The Meet code of a body that is an object with a string `meetingCode`.
  static std::optional<std::string> meetingCodeOnly(std::string_view body);
};

struct SpoolError {
  std::string description;
};

// The spool folder `meet-captions` in the base folder.
std::filesystem::path meetCaptionsDirectory();
// One compact JSON object (v, speaker, startMs, endMs, text) and a line feed.
platform::Result<std::string, SpoolError> encodeCaptionLine(const CaptionLine& line);
// Appends the line to "<code>.jsonl". The code must be in the Meet shape, so it never
// names anything outside the folder. Appends to one file are serialised, each is one
// create-or-append open, so concurrent first captions all land and an existing file is
// never replaced.
platform::Result<void, SpoolError> appendMeetCaptionLine(const CaptionLine& line, const std::string& code);

}  // namespace ostrel
