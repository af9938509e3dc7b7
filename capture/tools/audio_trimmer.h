#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_tool_error.h"
#include "library/model/commit_journals.h"
#include "library/model/mute_span.h"
#include "platform/core/result.h"
#include "platform/media/audio_file_settings.h"

namespace ostrel {

// Copies the kept range of a recording's tracks next to the originals and works out the
// new offset, durations and mute spans; the caller commits them.
class AudioTrimmer {
 public:
  using TrimError = ostrel::TrimError;

  static constexpr double kMinimumKeptSeconds = 0.05;

  struct StagedTrim {
    double newDuration = 0;
    std::optional<double> newOffset;
    bool dropSpeaker = false;
    double newMicDuration = 0;
    std::optional<double> newSpeakerDuration;
    std::optional<std::vector<MuteSpan>> newMuteSpans;
    std::filesystem::path micTempURL;
    std::optional<std::filesystem::path> speakerTempURL;

    // The content of trim.commit.json: the first six fields.
    TrimJournal journal() const {
      return TrimJournal{newDuration, newOffset, dropSpeaker, newMicDuration, newSpeakerDuration, newMuteSpans};
    }
  };

  // Copies the kept range [start, end] of the common timeline (either order) into
  // mic.trimtmp.m4a and, when enough of it is kept, speaker.trimtmp.m4a. The stored
  // tracks are only read. Blocking: callers run it off the main thread.
  static platform::Result<StagedTrim, AudioToolError> stageTrim(const std::string& recordingID, bool includeSpeaker,
                                                                double start, double end, double speakerOffset);
  static void discardStaged(const StagedTrim& staged);

  // AAC at the table's bit rate for "aac", Apple Lossless with 24 bits for anything else.
  static platform::media::AudioFileSettings outputSettings(std::string_view codec, std::uint32_t channels,
                                                           double sampleRate);

  struct TimeRange {
    double start = 0;
    double end = 0;
    double length() const { return end - start; }
    bool operator==(const TimeRange&) const = default;
  };
  // Where a common-timeline range falls in each track, in the track's own seconds.
  struct TrimPlan {
    TimeRange micRange;
    std::optional<TimeRange> speakerRange;  // absent when the track is dropped
    std::optional<double> newOffset;
    bool dropSpeaker = true;
  };
  // `speakerDuration` absent: the recording has no system-audio track.
  static platform::Result<TrimPlan, TrimError> planTrim(double start, double end, double speakerOffset,
                                                        double micDuration, std::optional<double> speakerDuration);
  // Length of the trimmed recording on its new common timeline.
  static double newDuration(double micDuration, std::optional<double> speakerDuration, std::optional<double> offset);

  // Copies [start, end) seconds of one track, positioning the source directly.
  static platform::Result<void, AudioToolError> copyRange(const std::filesystem::path& from,
                                                          const std::filesystem::path& to, std::string_view codec,
                                                          double start, double end);
  static platform::Result<double, AudioToolError> measuredDuration(const std::filesystem::path& file);
};

}  // namespace ostrel
