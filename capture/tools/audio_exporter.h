#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_frame_source.h"
#include "capture/audio_tool_error.h"
#include "platform/core/result.h"
#include "platform/media/audio_file_settings.h"

namespace ostrel {

// Saves a stored recording's audio to a file of the user's choice: one track as it is, or
// both mixed to one channel and placed by the recording's speaker offset. Stateless.
class AudioExporter {
 public:
  using ExportError = ostrel::ExportError;

  enum class Track { mic, speaker, mixed };
  static constexpr std::array<Track, 3> allTracks{Track::mic, Track::speaker, Track::mixed};
  static const char* rawValue(Track track);
  static std::optional<Track> trackFromRawValue(std::string_view raw);

  struct ExportResult {
    std::filesystem::path url;
    double duration = 0;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    bool truncated = false;
    bool operator==(const ExportResult&) const = default;
  };

  // Blocking; run off the main thread. The recording's folder is found in the base
  // folder, and a mixed export places the tracks by meta.json's speaker offset.
  static platform::Result<ExportResult, AudioToolError> exportTrack(const std::string& recordingID, Track track,
                                                                    const std::filesystem::path& destination);
  // The same with the folder and offset given. `speakerOffset` places the system-audio track of
  // a mixed export (seconds from the first microphone frame).
  static platform::Result<ExportResult, AudioToolError> exportTrack(const std::filesystem::path& recordingsFolder,
                                                                    const std::string& recordingID, Track track,
                                                                    const std::filesystem::path& destination,
                                                                    double speakerOffset);

  // A title made into a file name of at most `maxLength` UTF-8 bytes; "" when nothing usable.
  static std::string sanitizedFileName(std::string_view title, int maxLength);

  // Steps, public for the tests.
  static platform::Result<void, AudioToolError> ensureDestinationIsNotSource(
      const std::filesystem::path& destination, const std::vector<std::filesystem::path>& sources,
      const std::filesystem::path& recordingsFolder);
  static platform::Result<double, ExportError> mixOutputRate(double micRate, double speakerRate);

  struct MixTimeline {
    double micStart = 0;
    double speakerStart = 0;
    double total = 0;
  };
  static platform::Result<MixTimeline, ExportError> mixTimeline(double speakerOffset, double micDuration,
                                                                double speakerDuration, double sampleRate);
  static platform::media::AudioFileSettings alacSettings(const platform::media::AudioFormat& format);
  static platform::Result<double, AudioToolError> measuredDuration(const std::filesystem::path& file);

  // Rendering into a file; the result's duration is left at 0 (measured afterwards).
  static platform::Result<ExportResult, AudioToolError> renderSingleTrack(AudioFileSource& source,
                                                                          const std::filesystem::path& output);
  static platform::Result<ExportResult, AudioToolError> renderMixed(std::unique_ptr<AudioFileSource> mic,
                                                                    std::unique_ptr<AudioFileSource> speaker,
                                                                    double speakerOffset,
                                                                    const std::filesystem::path& output);
};

}  // namespace ostrel
