/*
 * Sets up the live transcription of a recording run and the echo-cancelled copy made beside it.
 * Each channel gets a service plus the list of audio observers its capture must feed; the
 * service's own observer comes first in that list. The microphone's builder also hands out the
 * echo canceller, which the speaker's builder takes as its reference, so the microphone is set up
 * first. The stored copy goes from start, through the speaker's observer and offset, to finish,
 * with `storedEcho_` as the state in between. Starting and aborting a service are asynchronous and
 * run as spawned tasks.
 */
#include <algorithm>
#include <cmath>

#include "capture/echo_cancelled_copies.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "platform/qt/awaitables.h"
#include "session/recorder/recording_run.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"
#include "transcription/speaker_signal_observer.h"
#include "transcription/transcription_observer.h"

namespace ostrel {
namespace {

constexpr std::size_t kObserverBound = 32;
constexpr double kPreludeSeconds = 15;

// Holds what both channels share; the callers add the finalize timeout and the session maker, and
// the microphone's also the canceller. Both formats start out equal, and only echo cancellation
// makes the input format differ.
TranscriptionService::Configuration baseConfiguration(const platform::media::AudioFormat& format,
                                                      TranscriptChannel channel, LiveTranscript* live) {
  TranscriptionService::Configuration configuration;
  configuration.hwFormat = format;
  configuration.inputFormat = format;
  configuration.initialLocale = "ja-JP";
  configuration.currentLocaleString = "ja-JP";
  configuration.channel = channel;
  configuration.live = live;
  configuration.detector = LanguageDetector{12, 0.85};
  configuration.partialTolerance = 0.5;
  configuration.volatileHopThrottle = 0.1;
  // The prelude limit is in frames, so it follows the sample rate: 48000 Hz gives 48000 * 15 =
  // 720000 frames. A rate below 1 counts as 1, which keeps the limit at 15 frames rather than zero
  // or a negative number.
  configuration.prelude.maxFrames = std::llround(std::max(format.sampleRate, 1.0) * kPreludeSeconds);
  configuration.observer = std::make_shared<TranscriptionObserver>(format, kObserverBound);
  configuration.logCategory = "TranscriptionService";
  return configuration;
}

MakeTranscribingSession sessionMaker(
    const std::function<std::shared_ptr<TranscribingSession>(const std::string&, TranscriptChannel,
                                                             std::function<void(const TranscribingUpdate&)>)>& make,
    TranscriptChannel channel) {
  // An empty maker stays empty instead of being wrapped; a wrapper would look callable and then
  // throw std::bad_function_call when used.
  if (!make) return {};
  // Binds the channel, so the service asks for a session by locale and handler alone.
  return [make, channel](const std::string& locale, std::function<void(const TranscribingUpdate&)> onUpdate) {
    return make(locale, channel, std::move(onUpdate));
  };
}

}  // namespace

std::vector<std::shared_ptr<AudioObserver>> RecordingRun::makeMicTranscriptionService(
    const platform::media::AudioFormat& format, bool useEchoCancellation, std::shared_ptr<ReferenceAEC>& aecOut,
    std::shared_ptr<TranscriptionService>& serviceOut) {
  std::shared_ptr<ReferenceAEC> aec;
  if (useEchoCancellation) {
    // The closure holds its own copy of the hint, so the canceller reads the current offset
    // through it without reaching back into the run.
    aec = ReferenceAEC::create(format, [hint = aecOffsetHint_] { return hint->value(); });
  }
  aecOut = aec;
  auto configuration = baseConfiguration(format, TranscriptChannel::mic, &live_);
  configuration.referenceAEC = aec;
  // With a canceller the service's input is the canceller's output, while `hwFormat` and the
  // observer keep the microphone's format. If no canceller was created, the input format stays the
  // microphone's too.
  if (aec) configuration.inputFormat = aec->outputFormat();
  configuration.finalizeTimeout = 120;
  configuration.makeSession = sessionMaker(makeTranscribingSession, TranscriptChannel::mic);
  // Taken before the configuration is moved into the service below, after which its observer can
  // no longer be read here.
  std::vector<std::shared_ptr<AudioObserver>> observers{configuration.observer};
  serviceOut = std::make_shared<TranscriptionService>(std::move(configuration), clock_);
  return observers;
}

std::vector<std::shared_ptr<AudioObserver>> RecordingRun::makeSpeakerTranscriptionService(
    const platform::media::AudioFormat& format, std::weak_ptr<SystemAudioCaptureSession> speakerSession,
    std::shared_ptr<ReferenceAEC> referenceAEC, std::shared_ptr<TranscriptionService>& serviceOut,
    std::shared_ptr<SpeakerSignalObserver>& signalObserverOut) {
  auto configuration = baseConfiguration(format, TranscriptChannel::speaker, &live_);
  configuration.finalizeTimeout = 15;
  configuration.makeSession = sessionMaker(makeTranscribingSession, TranscriptChannel::speaker);
  std::vector<std::shared_ptr<AudioObserver>> observers{configuration.observer};
  serviceOut = std::make_shared<TranscriptionService>(std::move(configuration), clock_);

  // The provider holds the capture session weakly, so the live transcript does not keep a stopped
  // session alive. Once the session is gone the offset reads as 0.
  live_.setSpeakerOffsetProvider([speakerSession] {
    const auto session = speakerSession.lock();
    return session ? session->offsetFromMicSeconds() : 0.0;
  });

  signalObserverOut = std::make_shared<SpeakerSignalObserver>(format);
  observers.push_back(signalObserverOut);
  // Only a microphone with echo cancellation needs the speaker's audio as its reference; without a
  // canceller the observer is left out.
  if (referenceAEC) observers.push_back(std::make_shared<AECReferenceObserver>(referenceAEC, format.sampleRate));
  // The stored copy hears the speaker only if startStoredEchoCopy has already run for this
  // recording. Its speaker observer may be null, and a null one must not enter the list.
  if (storedEcho_) {
    if (auto stored = storedEcho_->speakerObserver(format)) observers.push_back(std::move(stored));
  }
  return observers;
}

// Returns the observer that feeds the microphone into the copy, or null when no copy is made,
// which the caller has to allow for.
std::shared_ptr<AudioObserver> RecordingRun::startStoredEchoCopy(const platform::media::AudioFormat& format) {
  // A new microphone track (a start tried again writes its file anew) starts a new copy.
  storedEcho_ = echoCancelledCopies_ ? echoCancelledCopies_->start(format) : nullptr;
  return storedEcho_ ? storedEcho_->microphoneObserver() : nullptr;
}

void RecordingRun::setStoredEchoOffset(double seconds) {
  if (storedEcho_) storedEcho_->setSpeakerOffset(seconds);
}

void RecordingRun::finishStoredEchoCopy(const std::string& recordingID, std::optional<std::int64_t> micFrames,
                                        std::optional<std::int64_t> speakerFrames, double speakerOffset) {
  // The member is emptied before the checks, so a second call does nothing. Without a microphone
  // frame count the copy is dropped and not finished; a missing speaker count is passed on as it
  // is.
  auto canceller = std::exchange(storedEcho_, nullptr);
  if (!canceller || !micFrames || !echoCancelledCopies_) return;
  echoCancelledCopies_->finish(recordingID, canceller, *micFrames, speakerFrames, speakerOffset);
}

void RecordingRun::startMicTranscription() {
  // The task holds the service itself, so releasing or replacing `transcription_` while the start
  // is under way does not destroy it.
  auto micService = transcription_;
  prepareTask_ = platform::spawn(this, [micService](platform::CancellationToken) -> QCoro::Task<void> {
    if (!micService) co_return;
    auto starting = micService->start();
    co_await starting;
  });
}

// Cancels a start still under way, then aborts the service in a task that keeps it alive until the
// abort is done. The member is empty on return, so a repeated call finds nothing to abort.
void RecordingRun::releaseMicTranscription() {
  if (prepareTask_) prepareTask_->cancel();
  prepareTask_.reset();
  auto taken = std::move(transcription_);
  if (!taken) return;
  platform::spawn(this, [taken](platform::CancellationToken) -> QCoro::Task<void> {
    auto aborting = taken->abort();
    co_await aborting;
  });
}

QCoro::Task<std::optional<JSONValue>> RecordingRun::asrCommitLatencySummary(
    std::shared_ptr<TranscriptionService> speaker) {
  std::optional<ASRCommitLatencyStats> micStats;
  std::optional<ASRCommitLatencyStats> speakerStats;
  // The local copy keeps the service alive across the suspension, even if the run releases its own
  // meanwhile. A channel without a service leaves its figures empty.
  if (auto service = transcription_) {
    auto reading = service->commitLatency();
    micStats = co_await reading;
  }
  if (speaker) {
    auto reading = speaker->commitLatency();
    speakerStats = co_await reading;
  }
  co_return ASRCommitLatencyStats::jsonObject(micStats, speakerStats);
}

}  // namespace ostrel
