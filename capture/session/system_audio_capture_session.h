#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/alac_file_writer.h"
#include "capture/audio_observer.h"
#include "capture/audio_pipeline.h"
#include "capture/mute_gate.h"
#include "capture/once_flag.h"
#include "capture/system_audio_backend.h"
#include "capture/system_audio_capture.h"
#include "capture/waveform_consumer.h"
#include "library/model/system_audio_start_mode.h"
#include "platform/audio/monitor_source.h"
#include "platform/clock/clock.h"
#include "platform/log/logger.h"
#include "platform/media/audio_format.h"

namespace ostrel {


// Whether a browser holds the microphone (a Meet tab joining), from the identifiers of the
// applications capturing audio input: true when one of them, lower-cased, contains "chrome"
// or "chromium". The check behind the start mode `afterBrowserMicActive`.
bool isBrowserMicActive(const std::set<std::string>& inputBundleIDs);

// After a stalled screen-capture stream: while a browser holds the microphone, give it
// time to take the microphone again before capture restarts: at least 1.5 s; then as soon
// as a browser captures the microphone, 1 s more; at most 45 s in all. Without a browser on
// the microphone nothing is waited for (an output switch restarts at once). Never fails.
QCoro::Task<void> waitForBrowserMicReacquisition(platform::Clock& clock, std::function<bool()> browserMicActive);

// Records the system audio of one recording into `speaker.m4a`: chooses the backend,
// builds the pipeline with a mono ALAC writer for the format the source reports, restarts
// a hung or starved source on the same timeline with the gap filled with silence, and
// reports the offset to the microphone's timeline. Main thread only.
class SystemAudioCaptureSession {
 public:
  using SourceFactory = std::function<std::shared_ptr<SystemAudioCapture>(SystemAudioBackend)>;
  using ObserversBuilder =
      std::function<std::vector<std::shared_ptr<AudioObserver>>(const platform::media::AudioFormat&)>;
  using MicAnchor = std::function<std::optional<std::uint64_t>()>;
  using Callback = std::function<void()>;

  struct FinishResult {
    std::optional<WriterError> error;
    std::uint64_t droppedFrames = 0;
    bool retained = false;
    double durationSeconds = 0;
    std::int64_t frames = 0;
  };

  // How silence for a gap is written: chunks of a quarter second within a waiting budget.
  struct SilencePlan {
    std::int64_t frames = 0;
    std::int64_t chunkFrames = 0;
    std::int64_t chunks = 0;
    std::int64_t budgetMilliseconds = 0;
  };
  static SilencePlan planSilence(double gapSeconds, double sampleRate);

  // `browserMicActive` tells whether a browser holds the microphone now; a bounce after a
  // supply stall waits for it (none: no browser is ever waited for).
  SystemAudioCaptureSession(platform::Clock& clock, std::shared_ptr<platform::audio::MonitorSource> monitors,
                            std::function<bool()> browserMicActive);
  ~SystemAudioCaptureSession();
  SystemAudioCaptureSession(const SystemAudioCaptureSession&) = delete;
  SystemAudioCaptureSession& operator=(const SystemAudioCaptureSession&) = delete;

  // Replaceable before the start.
  SourceFactory makeSource;
  std::function<bool()> screenRecordingGranted;
  // The wait of a bounce after a supply stall.
  std::function<QCoro::Task<void>()> supplyStallWait;
  // Handed to every screen-capture source as its stream-stopped report; runs on the sound
  // server's thread.
  Callback onMonitorStreamStopped;
  // The same for every sink-monitor tap source: its stream died by itself.
  Callback onTapStreamStopped;

  QCoro::Task<platform::Result<void, SystemAudioError>> startWithBackendFallback(
      std::filesystem::path outputURL, std::shared_ptr<MuteGate> muteGate = nullptr,
      ObserversBuilder observers = nullptr, MicAnchor micAnchor = nullptr, Callback onFormatMismatch = nullptr);
  // Starts one given source and makes it the session's source.
  QCoro::Task<platform::Result<void, SystemAudioError>> start(std::shared_ptr<SystemAudioCapture> source,
                                                              std::filesystem::path outputURL,
                                                              std::shared_ptr<MuteGate> muteGate,
                                                              ObserversBuilder observers);
  void requestStop();
  // After the caller waited for the drain thread; `finished` is what that wait said.
  FinishResult finishPipeline(bool finished);
  double offsetFromMicSeconds() const;
  QCoro::Task<bool> bounceAfterHang();
  QCoro::Task<bool> bounceAfterSupplyStall();
  // After a stream that died with its sink or its server: the source is prepared again
  // until the server has a monitor to give (every 0.5 s, for at most 10 s).
  QCoro::Task<bool> bounceAfterStreamLoss();
  // Writes silence for the gap before the source produces again; the frames written.
  QCoro::Task<std::int64_t> insertSilence(double gapSeconds, std::shared_ptr<AudioPipeline> pipeline);

  const std::shared_ptr<SystemAudioCapture>& source() const { return source_; }
  const std::shared_ptr<AudioPipeline>& pipeline() const { return pipeline_; }
  const std::shared_ptr<ALACFileWriter>& writer() const { return writer_; }
  const std::shared_ptr<WaveformConsumer>& waveform() const { return waveform_; }
  const std::optional<platform::media::AudioFormat>& lockedFormat() const { return lockedFormat_; }
  std::optional<SystemAudioBackend> activeBackend() const { return activeBackend_; }
  bool stopRequested() const { return stopRequested_; }
  // The microphone's first host time, as the start was given it.
  const MicAnchor& micAnchor() const { return micAnchor_; }
  // A source reported a format it cannot take (the first report stops its stream).
  bool formatMismatchReported() const { return failureFlag_->isSet(); }

 private:
  enum class BounceCause { hang, supplyStall, streamLoss };
  QCoro::Task<bool> bounce(BounceCause cause);
  void handleFormatMismatch(std::weak_ptr<SystemAudioCapture> source, Callback onFormatMismatch);

  platform::log::Logger log_{"SystemAudioCaptureSession"};
  platform::Clock& clock_;
  std::shared_ptr<platform::audio::MonitorSource> monitors_;
  std::function<bool()> browserMicActive_;
  std::shared_ptr<SystemAudioCapture> source_;
  std::shared_ptr<AudioPipeline> pipeline_;
  std::shared_ptr<ALACFileWriter> writer_;
  std::shared_ptr<WaveformConsumer> waveform_;
  std::optional<platform::media::AudioFormat> lockedFormat_;
  bool stopRequested_ = false;
  std::optional<SystemAudioBackend> activeBackend_;
  MicAnchor micAnchor_;
  std::shared_ptr<OnceFlag> failureFlag_ = std::make_shared<OnceFlag>();
};

// "48000.0Hz/2ch", the way log lines show formats.
std::string formatText(const platform::media::AudioFormat& format);

}  // namespace ostrel
