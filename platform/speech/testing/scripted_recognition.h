#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/speech/recognition_engine.h"

namespace platform::speech::testing {

// The window and long-audio piece of the test engines: a recogniser of 15 s windows whose stored
// recordings go in pieces of eight windows' reach.
inline constexpr std::int64_t kScriptedWindowSamples = 240000;
inline constexpr std::int64_t kScriptedPieceSamples = 238080 + 7 * 206080;

// An engine of the tests with their window and piece.
class ScriptedWindowEngine : public RecognitionEngine {
 public:
  std::int64_t maxUtteranceSamples() const override { return kScriptedWindowSamples; }
  std::int64_t filePieceSamples() const override { return kScriptedPieceSamples; }
};

// Returns scripted runs, one entry per decode or whole-recording decode (the last entry again
// once the script is used up, none for an empty script), keeps the audio of every call and can
// hold decodes until released, as a stalled analyzer would. A whole-recording decode's runs are cut
// into finals at the piece's utterances.
class ScriptedRecognitionEngine final : public ScriptedWindowEngine {
 public:
  using Runs = std::vector<AttributedText::Run>;

  explicit ScriptedRecognitionEngine(std::vector<Runs> script = {}) : script_(std::move(script)) {}

  Result<Runs, EngineError> decode(std::span<const float> utterance, int threads,
                                   const CancellationToken& token) override {
    auto wake = token.onCancel([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    const std::size_t call = calls_.size();
    calls_.emplace_back(utterance.begin(), utterance.end());
    threads_.push_back(threads);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || released_.count(call) || token.isCancelled(); });
    if (token.isCancelled()) stopped_.insert(call);
    changed_.notify_all();
    if (failure_) return fail(*failure_);
    if (answer_) return answer_(calls_[call]);
    if (script_.empty()) return Runs{};
    const auto index = std::min(next_++, script_.size() - 1);
    return script_[index];
  }
  // Answers each decode from the audio it reads rather than from the script.
  void setAnswer(std::function<Runs(const std::vector<float>& audio)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // The shortest quiet that ends an utterance, as an engine asks for one, and whether a volatile
  // decode gives what a final's does; set before an analyzer starts on it.
  std::int64_t minimumPauseSamples() const override { return minimumPause_; }
  void setMinimumPause(std::int64_t samples) { minimumPause_ = samples; }
  bool volatileDecodesAreFinal() const override { return volatileFinal_; }
  void setVolatileDecodesAreFinal(bool final) { volatileFinal_ = final; }

  // A recording on the long-audio path, answered by the next script entry like a decode, or
  // by the long decoder when one is set, which reports progress as it likes and may watch
  // the decode's cancellation.
  using LongDecoder =
      std::function<Runs(const std::vector<float>& audio, const Progress& progress, const CancellationToken& token)>;
  Result<Finals, EngineError> decodeLong(std::vector<float> audio, const PieceSpeech& speech,
                                         const Progress& progress, const CancellationToken& token) override {
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(speech.pauses);
    }
    LongDecoder decoder;
    {
      std::lock_guard lock(mutex_);
      decoder = longDecoder_;
    }
    if (decoder) {
      auto runs = decoder(audio, progress, token);
      std::lock_guard lock(mutex_);
      longCalls_.push_back(std::move(audio));
      changed_.notify_all();
      if (failure_) return fail(*failure_);
      return finalsByUtterance(std::move(runs), speech.utterances);
    }
    if (progress) progress({0, 0, 1, 0.0, 0.5, std::nullopt});
    auto wake = token.onCancel([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    longCalls_.push_back(std::move(audio));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || token.isCancelled(); });
    if (failure_) return fail(*failure_);
    if (script_.empty()) return Finals{};
    return finalsByUtterance(script_[std::min(next_++, script_.size() - 1)], speech.utterances);
  }

  void setLongDecoder(LongDecoder decoder) {
    std::lock_guard lock(mutex_);
    longDecoder_ = std::move(decoder);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Lets the decode that began `call`-th (from 0) end while the others stay held.
  void releaseCall(std::size_t call) {
    std::lock_guard lock(mutex_);
    released_.insert(call);
    changed_.notify_all();
  }
  void failWith(EngineError error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  // Blocks until at least `count` decodes have begun, or for at most `bound`; whether they have.
  bool waitForCalls(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return calls_.size() >= count; });
  }
  // Blocks until the decode that began `call`-th has ended stopped, or for at most `bound`.
  bool waitForStopped(std::size_t call, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return stopped_.count(call) > 0; });
  }
  bool waitForLongCalls(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return longCalls_.size() >= count; });
  }
  std::vector<std::vector<float>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The intra-op threads each decode was allowed.
  std::vector<int> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<std::vector<float>> longCalls() const {
    std::lock_guard lock(mutex_);
    return longCalls_;
  }
  // The pauses each long decode was given.
  std::vector<std::vector<double>> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Runs> script_;
  std::size_t next_ = 0;
  bool held_ = false;
  std::set<std::size_t> released_;
  std::set<std::size_t> stopped_;
  std::int64_t minimumPause_ = 0;
  bool volatileFinal_ = true;
  std::optional<EngineError> failure_;
  LongDecoder longDecoder_;
  std::function<Runs(const std::vector<float>& audio)> answer_;
  std::vector<std::vector<float>> calls_;
  std::vector<int> threads_;
  std::vector<std::vector<float>> longCalls_;
  std::vector<std::vector<double>> pauses_;
};

// A long decoder's answer: one word "w" on every stretch of 10 ms steps that hold a sample
// above `level`, timed from the audio's first sample.
inline std::vector<AttributedText::Run> wordsOnLoudStretches(const std::vector<float>& audio, float level = 0.05f) {
  constexpr std::size_t kStep = 160;
  std::vector<AttributedText::Run> runs;
  std::optional<std::size_t> from;
  for (std::size_t at = 0; at < audio.size() + kStep; at += kStep) {
    bool loud = false;
    for (std::size_t i = at; i < std::min(audio.size(), at + kStep); ++i) loud = loud || std::abs(audio[i]) > level;
    if (loud && !from) from = at;
    if (!loud && from) {
      const double start = double(*from) / kEngineSampleRate;
      runs.push_back({"w", TimeRange{start, double(std::min(at, audio.size()) - *from) / kEngineSampleRate}, 0.9});
      from.reset();
    }
  }
  return runs;
}

// Opens and closes utterances at given sample positions, whatever the audio holds. With an end
// delay an utterance's end is found only that many samples after it, and meanwhile it is quiet.
class ScriptedEndpointer final : public Endpointer {
 public:
  explicit ScriptedEndpointer(std::vector<std::pair<std::int64_t, std::int64_t>> utterances, std::int64_t endDelay = 0)
      : utterances_(utterances.begin(), utterances.end()), endDelay_(endDelay) {}

  void process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) override {
    const std::int64_t end = position + std::int64_t(samples.size());
    position_ = end;
    while (!utterances_.empty()) {
      auto [from, to] = utterances_.front();
      if (!open_ && from < end) {
        open_ = true;
        out.push_back({Boundary::Kind::speechStart, std::max(from, position)});
      }
      if (open_ && to + endDelay_ <= end) {
        open_ = false;
        out.push_back({Boundary::Kind::speechEnd, to});
        utterances_.pop_front();
        continue;
      }
      break;
    }
  }
  void reset() override { open_ = false; }
  std::optional<std::int64_t> quietSince() const override {
    if (!open_ || utterances_.empty() || position_ <= utterances_.front().second) return std::nullopt;
    return utterances_.front().second;
  }
  // Pauses [from, to) inside an utterance that only pauseSince() knows, as a detector's steps see
  // a pause too short for its end: answered from `from` through the input that reaches `to`.
  void setPauses(std::vector<std::pair<std::int64_t, std::int64_t>> pauses) { pauses_ = std::move(pauses); }
  std::optional<std::int64_t> pauseSince() const override {
    if (auto quiet = quietSince()) return quiet;
    if (!open_) return std::nullopt;
    for (const auto& [from, to] : pauses_) {
      if (position_ > from && position_ <= to) return from;
    }
    return std::nullopt;
  }
  // Raised once it is asked to tell its pauses as soon as the audio shows them.
  void noteFollowingClosely(std::shared_ptr<std::atomic<bool>> flag) { followingClosely_ = std::move(flag); }
  void followPausesClosely() override {
    if (followingClosely_) *followingClosely_ = true;
  }

 private:
  std::shared_ptr<std::atomic<bool>> followingClosely_;
  std::vector<std::pair<std::int64_t, std::int64_t>> pauses_;
  std::deque<std::pair<std::int64_t, std::int64_t>> utterances_;
  std::int64_t endDelay_ = 0;
  std::int64_t position_ = 0;
  bool open_ = false;
};

}  // namespace platform::speech::testing
