#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "library/model/recording_breadcrumb.h"
#include "library/model/transcript_segment.h"

namespace platform {
class Clock;
}

namespace platform::permissions {
class CaptureAuthorization;
}

namespace ostrel {

class EchoCancelledCopies;
class MicCaptureSession;
class MicSleepWakeSource;
class ModelProvisioner;
class TranscribingSession;
struct TranscribingUpdate;

// What a recording run reads of the system; the composition root gives the real ones, a test
// its stand-ins. Each one that is none does without (see the members).
struct RecordingRunFacilities {
  // Whether the microphone may be recorded; none allows it.
  std::shared_ptr<platform::permissions::CaptureAuthorization> captureAuthorization;
  // Whether an earlier microphone engine is still being torn down; none waits for nothing.
  std::function<bool()> micEngineTeardownPending;
  // Free bytes of the recordings volume; none when unknown.
  std::function<std::optional<std::int64_t>()> recordingsAvailableBytes;
  // The microphone capture session of a new recording; none refuses the start.
  std::function<std::shared_ptr<MicCaptureSession>()> makeMicCaptureSession;
  // Builds the analyzer session of a live transcription service, whose updates go to the
  // handler, labelled with the channel's name; none transcribes nothing.
  std::function<std::shared_ptr<TranscribingSession>(const std::string& locale, TranscriptChannel channel,
                                                     std::function<void(const TranscribingUpdate&)> onUpdate)>
      makeTranscribingSession;
  // Whether the default output can carry the loudspeakers back into the microphone; none
  // reads as no echo path.
  std::function<bool()> hasEchoPath;
  // The crash breadcrumb's file; none writes none.
  std::optional<RecordingBreadcrumbStore> breadcrumbStore;
  // Where the stored pass's echo-cancelled copy of the microphone is made while recording;
  // none: the stop's pass makes its own.
  std::shared_ptr<EchoCancelledCopies> echoCancelledCopies;
  // The running process's identifier and the bundle's short version, for the breadcrumb.
  std::function<std::int32_t()> processID;
  std::function<std::optional<std::string>()> appVersion;
};

// The system's own: the sound server's microphone engine (its sleep and wake from
// `sleepWake`), the recordings volume under `baseDirectory`, the speech models of
// `provisioner`, the output device and this process.
RecordingRunFacilities systemRecordingRunFacilities(platform::Clock& clock, const std::filesystem::path& baseDirectory,
                                                    std::shared_ptr<MicSleepWakeSource> sleepWake,
                                                    std::shared_ptr<ModelProvisioner> provisioner);

}  // namespace ostrel
