#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/fs/fs_error.h"
#include "platform/media/media_error.h"

namespace ostrel {

// Raised by the mono reader, the exporter and the transcoder for audio they cannot use.
enum class ExportError {
  sourceUnreadable,
  speakerUnavailable,
  emptyResult,
  unsupportedFormat,
  bufferAllocationFailed,
  destinationIsSource,
  invalidTimeline,
};

struct TranscodeError {
  enum class Code { insufficientDiskSpace, sourceUnreadable, emptyResult, bufferAllocationFailed };
  Code code = Code::sourceUnreadable;
  std::int64_t requiredBytes = 0;   // only for insufficientDiskSpace
  std::int64_t availableBytes = 0;  // only for insufficientDiskSpace

  static TranscodeError insufficientDiskSpace(std::int64_t required, std::int64_t available) {
    return {Code::insufficientDiskSpace, required, available};
  }
  bool operator==(const TranscodeError&) const = default;
};

enum class TrimError { emptyResult, bufferAllocationFailed };

enum class ImportError {
  bufferAllocationFailed,
  emptyOutput,
  noAudioTrack,
  readerSetupFailed,
  unsupportedFormat,
  decodeFailed,
  // The import was given up on (the program ends); what it converted is removed.
  cancelled,
  // The file of an import that an earlier run left unconverted is no longer there.
  sourceGone,
};

// The user-facing texts.
const char* localizedDescription(ExportError error);
const char* localizedDescription(const TranscodeError& error);
const char* localizedDescription(TrimError error);
const char* localizedDescription(ImportError error);

// Any failure of the audio file tools: one of their own errors, or the file layer's
// error passed on unchanged.
class AudioToolError {
 public:
  using Value = std::variant<ExportError, TranscodeError, TrimError, ImportError, platform::media::MediaError,
                             platform::fs::FsError>;

  AudioToolError() = default;
  AudioToolError(ExportError error) : value_(error) {}
  AudioToolError(TranscodeError error) : value_(error) {}
  AudioToolError(TrimError error) : value_(error) {}
  AudioToolError(ImportError error) : value_(error) {}
  AudioToolError(platform::media::MediaError error) : value_(std::move(error)) {}
  AudioToolError(platform::fs::FsError error) : value_(std::move(error)) {}

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  bool is(const T& expected) const {
    const T* held = as<T>();
    return held != nullptr && *held == expected;
  }
  const Value& value() const { return value_; }
  // The Japanese message the user reads.
  std::string localizedDescription() const;
  // What the log keeps: the media layer's or the file system's own text and path.
  std::string technicalDescription() const;

 private:
  Value value_;
};

}  // namespace ostrel
