#pragma once

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_copy_box.h"
#include "platform/concurrency/cancellation.h"
#include "diagnostics/core/asr_commit_latency_stats.h"
#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/log/logger.h"
#include "platform/media/audio_format.h"
#include "transcription/transcript.h"
#include "transcription/transcript_segment.h"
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
};

// The newest audio of a track, replayed to a new analyzer session after a language switch.
struct PreludeRing {
  std::vector<std::shared_ptr<const AudioCopyBox>> boxes;
  std::int64_t totalFrames = 0;
  std::int64_t maxFrames = 0;
};

// Builds the analyzer session of a service for a locale; updates come back through the handler.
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

  // Starts the analyzer session and the pump when idle; nothing otherwise.
  QCoro::Task<void> start();
  // Unless finalised: marks the service aborted, disables the observer, ends its stream,
  // stops the pump and drops the session.
  QCoro::Task<void> abort();
  QCoro::Task<ActivityState> activityState();
  QCoro::Task<ASRCommitLatencyStats> commitLatency();
  // Ends the input, drains what the observer still holds and closes the session.
  QCoro::Task<Transcript> finish();

  const Configuration& configuration() const { return configuration_; }
  State state() const { return state_; }
  std::uint64_t boxesPumped() const { return boxesPumped_.load(std::memory_order_relaxed); }

 private:
  void runPump();
  void stopPump();

  Configuration configuration_;
  platform::Clock& clock_;
  platform::log::Logger log_;
  State state_ = State::idle;
  std::shared_ptr<TranscribingSession> session_;
  std::thread pump_;
  platform::CancellationSource pumpCancel_;
  std::atomic<std::uint64_t> boxesPumped_{0};
  mutable std::mutex activityMutex_;
  std::optional<double> lastSpeechEndSeconds_;
  std::optional<platform::Date> lastInputAcceptedAt_;
  ASRCommitLatencyStats commitLatency_;
};

}  // namespace ostrel
