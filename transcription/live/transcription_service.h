#pragma once

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_copy_box.h"
#include "library/model/transcript.h"
#include "library/model/transcript_segment.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/date.h"
#include "platform/log/logger.h"
#include "platform/media/audio_format.h"
#include "platform/media/format_converter.h"
#include "platform/media/media_time.h"
#include "transcription/asr_commit_latency_stats.h"
#include "transcription/live/file_transcriber.h"
#include "transcription/live/speech_analyzer_session.h"

namespace ostrel {

class LiveTranscript;
class ReferenceAEC;
class TranscriptionObserver;

// Switches the recognised language once enough confident text has been seen.
struct LanguageDetector {
  int minCharacters = 12;
  double minConfidence = 0.85;
  bool operator==(const LanguageDetector&) const = default;

  // The candidate's locale ("ja-JP", then "en-US") with the highest probability, the first
  // on ties, when it reaches the minimum; nothing for texts shorter than the minimum.
  std::optional<std::string> detect(const std::string& text) const;
  // The same choice over given probabilities of Japanese and English.
  std::optional<std::string> choose(double japanese, double english) const;
  // The same choice over a model's own probabilities of every language it tells apart ("ja",
  // "en" among them), taken among the candidates only, as a recognizer held to them weighs them.
  std::optional<std::string> identify(const std::map<std::string, double>& languages) const;
};

// The newest audio of a track, replayed to a new analyzer session after a language switch.
struct PreludeRing {
  std::vector<std::shared_ptr<const AudioCopyBox>> boxes;
  std::int64_t totalFrames = 0;
  std::int64_t maxFrames = 0;

  // False, keeping nothing, once the ring is full; the box that crosses the limit is kept.
  bool append(std::shared_ptr<const AudioCopyBox> box);
};

// A track's transcript as its live path leaves it, and the stretches of the track (seconds on
// its own axis) that the path never decoded: the head before the audio it first took, and the
// rest from where its finals end when its finalizing stopped short; the whole track when it
// took no audio. Audio that the observer dropped on the way is lost for good.
struct LiveTrackTranscript {
  Transcript transcript;
  std::vector<FileRange> undecoded;
  bool droppedInput = false;
};

// Builds the analyzer session of a service for a locale; updates come back through the handler,
// on the main thread, one at a time and in order.
using MakeTranscribingSession = std::function<std::shared_ptr<TranscribingSession>(
    const std::string& locale, std::function<void(const TranscribingUpdate&)> onUpdate)>;

// Transcribes one track while it is recorded: pumps the boxes its observer copies off the
// capture pipeline (through the echo canceller first, when it has one) into its analyzer
// session. Main thread; the pump runs on a thread of its own.
class TranscriptionService {
 public:
  enum class State { idle, preparing, running, finalizing, finalized, aborted };

  struct ActivityState {
    std::optional<double> lastSpeechEndSeconds;
    std::optional<platform::Date> lastInputAcceptedAt;
    bool running = false;
  };

  struct Configuration {
    platform::media::AudioFormat hwFormat;
    std::shared_ptr<ReferenceAEC> referenceAEC;
    platform::media::AudioFormat inputFormat;
    std::string initialLocale = "ja-JP";
    std::string currentLocaleString = "ja-JP";
    TranscriptChannel channel = TranscriptChannel::mic;
    LiveTranscript* live = nullptr;
    MakeTranscribingSession makeSession;
    LanguageDetector detector;
    double partialTolerance = 0.5;
    double finalizeTimeout = 120;
    double volatileHopThrottle = 0.1;
    PreludeRing prelude;
    std::shared_ptr<TranscriptionObserver> observer;
    std::string logCategory = "TranscriptionService";
  };

  TranscriptionService(Configuration configuration, platform::Clock& clock);
  ~TranscriptionService();
  TranscriptionService(const TranscriptionService&) = delete;
  TranscriptionService& operator=(const TranscriptionService&) = delete;

  // Starts the first session and the pump when idle; nothing otherwise. A session that
  // fails to start leaves the service idle and its error is returned.
  QCoro::Task<platform::Result<void, TranscriptionSessionError>> start();
  // Unless finalised: marks the service aborted, disables the observer, ends its stream,
  // stops the pump and cancels the session.
  QCoro::Task<void> abort();
  QCoro::Task<ActivityState> activityState();
  QCoro::Task<ASRCommitLatencyStats> commitLatency();
  // Ends the input, feeds what the observer still holds, finalizes the session and returns
  // the track's transcript; an empty one when there is nothing (more) to finish. The finalizing
  // waits for the session at most its timeout, and only until `cutShort` is cancelled.
  QCoro::Task<platform::Result<LiveTrackTranscript, TranscriptionSessionError>> finish(
      platform::CancellationToken cutShort = {});

  const Configuration& configuration() const { return configuration_; }
  State state() const { return state_.load(); }
  const std::string& currentLocaleString() const { return configuration_.currentLocaleString; }
  std::uint64_t boxesPumped() const { return boxesPumped_.load(std::memory_order_relaxed); }

 private:
  struct Converted {
    platform::media::PcmBuffer buffer;
    platform::media::MediaTime startTime;
  };

  void runPump();
  void stopPump(bool cancel);
  // The steps below run with the state lock held.
  void feed(const std::shared_ptr<const AudioCopyBox>& box);
  std::optional<Converted> convert(const AudioCopyBox& box);
  // Main thread.
  void handle(const TranscribingUpdate& update);
  void publishVolatile(const std::string& text);
  void scheduleVolatileFlush(platform::Nanos after);
  void cancelVolatileFlush();
  void flushVolatile(std::uint64_t generation);
  // With the state lock held, after a box went to the session: asks the session's model the
  // language once its endpointer has heard speech enough to answer on, and again as the speech
  // heard doubles, while the language may still change.
  void askOnSpeechHeard();
  // Main thread.
  void askLanguage();
  QCoro::Task<void> switchLanguage(std::string locale);
  // While the language may still change, asks the session's model for the language of what it
  // has heard (one question at a time, asked again when more speech came meanwhile) and switches
  // to it.
  QCoro::Task<void> identifyLanguage(std::shared_ptr<TranscribingSession> session);
  std::function<void(const TranscribingUpdate&)> updateCallback();
  Transcript emptyTranscript() const;

  Configuration configuration_;
  platform::Clock& clock_;
  platform::log::Logger log_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Set on the main thread, read by the pump for every box.
  std::atomic<State> state_{State::idle};
  std::shared_ptr<TranscribingSession> session_;
  std::thread pump_;
  platform::CancellationSource pumpCancel_;
  std::atomic<std::uint64_t> boxesPumped_{0};

  // Shared by the pump thread and the main thread.
  mutable std::mutex mutex_;
  std::optional<platform::media::AudioFormat> currentTargetFormat_;
  std::unique_ptr<platform::media::FormatConverter> converter_;
  bool preludeDone_ = false;
  bool hasResolvedLanguage_ = false;
  std::optional<std::int64_t> asrStartFramePosition_;
  std::optional<platform::media::MediaTime> asrStartTime_;
  std::int64_t producedOutputFrames_ = 0;
  std::optional<std::int64_t> nextExpectedBoxPosition_;
  std::optional<std::int64_t> lastRawBoxEnd_;
  std::optional<double> lastSpeechEndSeconds_;
  std::optional<platform::Date> lastInputAcceptedAt_;
  std::optional<double> fedEndSeconds_;
  std::optional<double> latencyIgnoreThroughSeconds_;
  // The model is asked the language of what was heard: the prelude stays open for its answer,
  // up to this many times its length.
  bool identificationPending_ = false;
  static constexpr std::int64_t kPreludesAwaitingAnAnswer = 8;
  // Where in the track the model was last asked, on the audio up to there. It is first asked on
  // a second of speech, or on less once a stretch of it has ended: before the first utterance's
  // final is decoded in what may be the wrong language, so that the answer goes ahead of it to
  // the cores. The points are the speech's own, however far behind the endpointer reads.
  std::optional<SpeechMark> speechAskedOn_;
  static constexpr double kSpeechToAnswerOn = 1.0;

  // Main thread.
  std::string committedText_;
  std::string latestVolatile_;
  std::optional<platform::Nanos> lastVolatileHopAt_;
  std::optional<platform::TimerId> pendingVolatileFlush_;
  std::uint64_t volatileGeneration_ = 0;
  bool identifying_ = false;
  bool identifyAgain_ = false;
  ASRCommitLatencyStats commitLatency_;
};

}  // namespace ostrel
