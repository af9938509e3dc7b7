#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "capture/audio_tool_error.h"
#include "library/model/commit_journals.h"
#include "platform/core/result.h"
#include "platform/fs/file_access.h"

namespace ostrel {

// Converts stored tracks to mono AAC next to the originals; the caller commits them.
class AudioTranscoder {
 public:
  using TranscodeError = ostrel::TranscodeError;

  static constexpr std::int64_t kDiskReserveBytes = 209715200;

  struct StagedTranscode {
    TranscodeJournal journal;
    std::filesystem::path micTempURL;
    std::optional<std::filesystem::path> speakerTempURL;
  };
  // Free bytes at a path, or nothing when they cannot be told.
  using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
  static FreeSpace volumeFreeSpace();

  // Writes mic.transcodetmp.m4a (and speaker.transcodetmp.m4a) and returns the journal
  // content; the stored tracks are only read. Blocking: callers run it off the main thread.
  static platform::Result<StagedTranscode, AudioToolError> stageTranscode(const std::string& recordingID,
                                                                          bool includeSpeaker,
                                                                          const FreeSpace& freeSpace = volumeFreeSpace());
  static void discardStaged(const StagedTranscode& staged);

  // The largest offered AAC bit rate not above 64000; the smallest when all are above;
  // 64000 when nothing is offered.
  static int aacBitRate(std::uint32_t channels, double sampleRate);

  // One file: the mean of its channels at its own rate, as AAC; `from` is reached as `access`
  // allows.
  static platform::Result<void, AudioToolError> transcodeFile(const std::filesystem::path& from,
                                                              const std::filesystem::path& to,
                                                              const platform::fs::FileAccess& access = {});
  static platform::Result<double, AudioToolError> measuredDuration(const std::filesystem::path& file);
};

}  // namespace ostrel
