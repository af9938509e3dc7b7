#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/aec/aec3_processing.h"
#include "capture/audio_tool_error.h"
#include "platform/clock/system_clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/media/media_error.h"

namespace ostrel {

// An echo-cancelled copy of a stored microphone track against its stored system-audio
// track, as a new mono ALAC file for file transcription. The stored tracks are never
// changed; on any failure no output file is left.
namespace OfflineAEC {

enum class OfflineAECError { micUnreadable, processorUnavailable, micTruncated, offsetOutOfRange, bufferAllocationFailed };

const char* name(OfflineAECError error);

struct Failure {
  enum class Kind { aec, reader, writer, cancelled };
  Kind kind = Kind::aec;
  OfflineAECError aecError = OfflineAECError::micUnreadable;
  std::optional<AudioToolError> readerError;
  std::optional<platform::media::MediaError> writerError;

  std::string description() const;
};

struct Outcome {
  std::int32_t rate = 0;
  std::int64_t frames = 0;
};

// The rate a pass runs at for a microphone track at `micFileRate`: its own at 16, 32 and
// 48 kHz, else 48 kHz (both tracks resampled to it).
std::int32_t processingRate(double micFileRate);
// Whether a pass cleans tracks of these lengths at this offset (see `process`); one that does
// not leaves no output.
bool overlaps(double speakerOffsetSeconds, double micSeconds, double speakerSeconds);

// The canceller a pass runs at `rate`; nothing when the library gives none. A copy made
// elsewhere with it equals the pass's.
std::unique_ptr<AEC3Processing> makeProcessor(std::int32_t rate);

// `speakerOffsetSeconds`: start of the system-audio track minus start of the microphone
// track, positive when the system audio started later. Runs on the calling thread and
// notices cancellation once per second of audio.
platform::Result<Outcome, Failure> process(const std::filesystem::path& micURL, const std::filesystem::path& speakerURL,
                                           const std::filesystem::path& outputURL, double speakerOffsetSeconds,
                                           const platform::CancellationToken& token = {},
                                           platform::Clock& clock = platform::SystemClock::shared());

}  // namespace OfflineAEC
}  // namespace ostrel
