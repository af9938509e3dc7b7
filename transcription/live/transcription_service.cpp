#include "transcription/live/transcription_service.h"

#include "capture/reference_aec.h"

#include <cmath>
#include <utility>
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "transcription/live/live_transcript.h"
#include "transcription/transcription_observer.h"

namespace ostrel {

TranscriptionService::TranscriptionService(Configuration configuration, platform::Clock& clock)
    : configuration_(std::move(configuration)), clock_(clock), log_(configuration_.logCategory) {}

TranscriptionService::~TranscriptionService() {
  if (configuration_.observer) {
    configuration_.observer->setEnabled(false);
    configuration_.observer->finish();
  }
  stopPump();
}

QCoro::Task<void> TranscriptionService::start() {
  if (state_ != State::idle) co_return;
  state_ = State::preparing;
  if (configuration_.makeSession) {
    session_ = configuration_.makeSession(configuration_.currentLocaleString, [](const TranscribingUpdate&) {});
  }
  if (session_) {
    auto starting = session_->start();
    auto started = co_await std::move(starting);
    if (state_ != State::preparing) co_return;
    if (!started) {
      log_.error("session failed to start");
      session_.reset();
      state_ = State::idle;
      co_return;
    }
  }
  state_ = State::running;
  if (configuration_.observer) {
    configuration_.observer->setEnabled(true);
    pump_ = std::thread([this] { runPump(); });
  }
  co_return;
}

void TranscriptionService::runPump() {
  auto& stream = configuration_.observer->stream();
  const auto token = pumpCancel_.token();
  auto deliver = [this](const AudioCopyBox& box) {
    if (session_) {
      if (auto copy = copyBuffer(box.buffer)) {
        session_->feed(std::move(*copy), platform::media::MediaTime{box.framePosition, std::int32_t(std::llround(box.sampleRate))});
      }
    }
    boxesPumped_.fetch_add(1, std::memory_order_relaxed);
  };
  while (auto box = stream.pop(token)) {
    if (!*box) continue;
    {
      std::lock_guard lock(activityMutex_);
      lastInputAcceptedAt_ = clock_.date();
    }
    if (configuration_.referenceAEC) {
      // Only the transcription feed is cleaned; the recorded track never passes here.
      if (auto cleaned = configuration_.referenceAEC->processNearEnd(**box)) deliver(*cleaned);
    } else {
      deliver(**box);
    }
  }
  if (!token.isCancelled() && configuration_.referenceAEC) {
    if (auto tail = configuration_.referenceAEC->flushNearEnd()) deliver(*tail);
  }
}

void TranscriptionService::stopPump() {
  if (!pump_.joinable()) return;
  pumpCancel_.cancel();
  pump_.join();
}

QCoro::Task<void> TranscriptionService::abort() {
  if (state_ == State::finalized || state_ == State::aborted) co_return;
  state_ = State::aborted;
  if (configuration_.observer) {
    configuration_.observer->setEnabled(false);
    configuration_.observer->finish();
  }
  stopPump();
  if (auto session = std::exchange(session_, nullptr)) {
    auto cancelling = session->cancel();
    co_await std::move(cancelling);
  }
  co_return;
}

QCoro::Task<TranscriptionService::ActivityState> TranscriptionService::activityState() {
  ActivityState activity;
  {
    std::lock_guard lock(activityMutex_);
    activity.lastSpeechEndSeconds = lastSpeechEndSeconds_;
    activity.lastInputAcceptedAt = lastInputAcceptedAt_;
  }
  activity.running = state_ == State::running;
  co_return activity;
}

QCoro::Task<ASRCommitLatencyStats> TranscriptionService::commitLatency() { co_return commitLatency_; }

QCoro::Task<Transcript> TranscriptionService::finish() {
  Transcript transcript;
  transcript.locale = configuration_.currentLocaleString;
  if (state_ == State::finalized || state_ == State::aborted) co_return transcript;
  state_ = State::finalizing;
  if (configuration_.observer) {
    configuration_.observer->setEnabled(false);
    // The pump ends once it has taken what the stream still holds.
    configuration_.observer->finish();
    if (pump_.joinable()) {
      auto joined = platform::runOn(platform::ThreadPool::shared(), [this] { pump_.join(); });
      co_await joined;
    }
  }
  if (session_) {
    auto session = session_;
    auto finalizing = session->finalize(platform::seconds(configuration_.finalizeTimeout));
    auto segments = co_await std::move(finalizing);
    if (segments) {
      for (auto& segment : *segments) segment.channel = configuration_.channel;
      transcript.segments = TranscriptSegment::stableSortedByStart(std::move(*segments));
    }
  }
  session_.reset();
  state_ = State::finalized;
  co_return transcript;
}

}  // namespace ostrel
