/*
 * Fills a RecordingRunFacilities with functions that reach the real system. Building the struct
 * reads little itself: disk space, the echo path, pending engine teardowns and the process's
 * identity are asked for each time a run calls the matching function. The two session makers hold
 * the shared sleep/wake source and model provisioner, so sessions made later use the same ones.
 */
#include "session/recorder/recording_run_facilities.h"

#include <unistd.h>

#include "capture/disk_space_policy.h"
#include "capture/mic_capture_session.h"
#include "capture/mic_engine_controller.h"
#include "capture/output_device_inspector.h"
#include "library/model/storage_locations.h"
#include "library/model/telemetry_event.h"
#include "platform/clock/system_clock.h"
#include "platform/permissions/capture_authorization.h"
#include "platform/qt/main_executor.h"
#include "session/control/make_mic_engine_controller.h"
#include "transcription/live/speech_analyzer_session.h"

namespace ostrel {

RecordingRunFacilities systemRecordingRunFacilities(platform::Clock& clock, const std::filesystem::path& baseDirectory,
                                                    std::shared_ptr<MicSleepWakeSource> sleepWake,
                                                    std::shared_ptr<ModelProvisioner> provisioner) {
  RecordingRunFacilities facilities;
  facilities.captureAuthorization = platform::permissions::CaptureAuthorization::system();
  facilities.micEngineTeardownPending = [] { return !MicEngineController::pendingMicEngineTeardowns().empty(); };
  // The folder path is worked out once and held by value, so the function does not depend on the
  // caller's `baseDirectory` staying alive.
  facilities.recordingsAvailableBytes = [folder = baseDirectory / recording_files::kRecordingsFolder] {
    return DiskSpacePolicy::availableBytes(folder);
  };
  // The source stays with the maker and is copied into each session's dependencies, so the maker
  // can be called again for a later recording.
  facilities.makeMicCaptureSession = [sleepWake = std::move(sleepWake)] {
    MicCaptureSession::Dependencies dependencies;
    // Engine timers run off the main thread on the system's clock.
    dependencies.clock = &platform::SystemClock::shared();
    dependencies.postToMain = [](std::function<void()> fn) { platform::MainExecutor::post(std::move(fn)); };
    // The system's sleep suspends the microphone and its wake resumes it.
    dependencies.sleepWake = sleepWake;
    return MicCaptureSession::make(makeMicEngineController(), std::move(dependencies));
  };
  // The clock is held by reference, unlike the provisioner: it must outlive the returned
  // facilities and each copy of this function.
  facilities.makeTranscribingSession = [provisioner = std::move(provisioner), &clock](
                                           const std::string& locale, TranscriptChannel channel,
                                           std::function<void(const TranscribingUpdate&)> onUpdate)
      -> std::shared_ptr<TranscribingSession> {
    return std::make_shared<SpeechAnalyzerSession>(locale, std::move(onUpdate), provisioner,
                                                   std::string(transcriptChannelName(channel)), clock);
  };
  facilities.hasEchoPath = [] { return OutputDeviceInspector::hasEchoPath(); };
  facilities.breadcrumbStore = RecordingBreadcrumbStore::inBaseDirectory();
  facilities.processID = [] { return static_cast<std::int32_t>(::getpid()); };
  facilities.appVersion = [] { return currentAppShortVersion(); };
  return facilities;
}

}  // namespace ostrel
