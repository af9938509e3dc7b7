#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/completion.h"
#include "platform/core/result.h"
#include "platform/media/audio_format.h"
#include "platform/speech/recognition_engine.h"
#include "platform/speech/speech_transcriber.h"

namespace platform::speech {

struct AnalyzerError {
  enum class Kind { noEngine, alreadyStarted };
  Kind kind = Kind::noEngine;
  bool operator==(const AnalyzerError&) const = default;
  std::string localizedDescription() const;
};

// Runs one transcriber over a stream of inputs on a worker thread of its own: endpointing,
// a volatile re-decode every second of new audio in an utterance and one final per utterance.
class SpeechAnalyzer {
 public:
  using VolatileRangeHandler = std::function<void(TimeRange range, bool changedStart, bool changedEnd)>;

  static constexpr std::int64_t kVolatileStepSamples = 16000;
  static constexpr std::int64_t kMaxLagSamples = 32000;

  explicit SpeechAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>> modules);
  ~SpeechAnalyzer();
  SpeechAnalyzer(const SpeechAnalyzer&) = delete;
  SpeechAnalyzer& operator=(const SpeechAnalyzer&) = delete;

  // 16 kHz mono float when the locale's engine loads.
  static std::optional<media::AudioFormat> bestAvailableAudioFormat(
      const std::vector<std::shared_ptr<SpeechTranscriber>>& compatibleWith);

  Result<void, AnalyzerError> start(std::shared_ptr<Channel<AnalyzerInput>> inputSequence);
  // After the input has finished: consumes what is queued, closes the open utterance and
  // finishes the results. Blocks until then.
  void finalizeAndFinishThroughEndOfInput();
  // Stops at the next check, emits nothing more and finishes the results. Blocks until then.
  void cancelAndFinishNow();
  // Called on the worker after each consumed input with the range processed so far.
  void setVolatileRangeChangedHandler(VolatileRangeHandler handler);

 private:
  struct Utterance {
    std::int64_t start = 0;
    std::vector<float> samples;
    std::int64_t decodedThrough = 0;
  };

  void run();
  void consume(AnalyzerInput& input);
  void feedSamples(std::span<const float> samples);
  void openUtterance(std::int64_t position);
  void closeUtterance();
  void decodeVolatile();
  bool emit(TranscriberResult result);
  double seconds(std::int64_t position) const { return double(position) / kEngineSampleRate; }

  std::shared_ptr<SpeechTranscriber> transcriber_;
  std::shared_ptr<RecognitionEngine> engine_;
  std::unique_ptr<Endpointer> endpointer_;
  std::shared_ptr<Channel<AnalyzerInput>> input_;
  std::thread worker_;
  // Completes when the worker has finished the results; waited on by finalize and cancel,
  // joined only by the destructor.
  Completion workerDone_;
  std::atomic<bool> started_{false};
  CancellationSource cancel_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_{false};
  std::mutex handlerMutex_;
  VolatileRangeHandler volatileRangeHandler_;

  // Worker state.
  std::optional<std::int64_t> origin_;
  std::int64_t position_ = 0;
  std::optional<Utterance> utterance_;
  std::vector<Endpointer::Boundary> boundaries_;
  std::int64_t lastInputFrames_ = 0;
  // The latest samples before the current piece, for starts that the endpointer finds late.
  static constexpr std::size_t kHistorySamples = 4800;
  std::vector<float> history_;
};

}  // namespace platform::speech
