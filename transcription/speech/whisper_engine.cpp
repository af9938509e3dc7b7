#include "transcription/speech/whisper_engine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/log/logger.h"
#include "transcription/speech/parakeet_engine_provider.h"
#include "transcription/speech/whisper_load_reason.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace ostrel {

namespace {

using platform::CancellationToken;
using platform::Result;
using platform::speech::EngineError;
using platform::speech::LongDecodeProgress;
using platform::speech::RecognitionEngine;

// Windows of a stored recording decoded together: each step of the decoder then reads its
// weights once for all of them, while their caches stay within a few hundred megabytes.
constexpr int kWindowsPerBatch = 4;
// Quiet shorter than this inside speech does not end an utterance.
constexpr double kMinimumPauseSeconds = 0.8;
// How many windows of a stored recording go to the long-audio path at once.
constexpr int kWindowsPerPiece = 2 * kWindowsPerBatch;

// One loaded set per folder, shared by every job and language that uses it.
std::shared_ptr<const vantrel::WhisperRecognizer> recognizerOf(const std::filesystem::path& folder, std::string& why) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<const vantrel::WhisperRecognizer>> loaded;
  std::lock_guard lock(mutex);
  if (auto found = loaded[folder].lock()) return found;
  auto recognizer = vantrel::WhisperRecognizer::load(folder, vantrel::defaultWhisperPrecision());
  if (!recognizer) {
    why = whisperLoadReason(recognizer.error());
    platform::log::Logger("WhisperEngine").error("The Whisper set does not load: " + recognizer.error().description);
    return nullptr;
  }
  loaded[folder] = *recognizer;
  return *recognizer;
}

class WhisperEngine final : public RecognitionEngine {
 public:
  WhisperEngine(std::shared_ptr<const vantrel::WhisperRecognizer> recognizer, std::string language,
                std::shared_ptr<platform::ThreadBudget> budget)
      : recognizer_(std::move(recognizer)), language_(std::move(language)), budget_(std::move(budget)) {}

  Result<Runs, EngineError> decode(std::span<const float> utterance, int threads,
                                   const CancellationToken& token) override {
    const auto window = utterance.first(std::min<std::size_t>(utterance.size(), std::size_t(maxUtteranceSamples())));
    auto result = recognizer_->transcribe({window}, language_, std::max(1, threads), token);
    if (!result) return platform::fail(EngineError{result.error().description});
    return runsOf((*result)[0], 0.0, {});
  }

  // A glimpse of the utterance so far: the encoder over its own stretch only, a fraction of a
  // whole window's cost; its final is decoded over the whole window.
  Result<Runs, EngineError> decodeVolatile(std::span<const float> utterance, int threads,
                                           const CancellationToken& token) override {
    const auto window = utterance.first(std::min<std::size_t>(utterance.size(), std::size_t(maxUtteranceSamples())));
    auto result = recognizer_->transcribe({window}, language_, std::max(1, threads), token, {},
                                          vantrel::WhisperRecognizer::Context::glimpse);
    if (!result) return platform::fail(EngineError{result.error().description});
    return runsOf((*result)[0], 0.0, {});
  }
  bool volatileDecodesAreFinal() const override { return false; }

  Result<Runs, EngineError> decodeLong(std::vector<float> audio, const platform::speech::PieceSpeech& speech,
                                       const Progress& progress, const CancellationToken& token) override {
    const auto windows = whisperWindows(std::int64_t(audio.size()), speech, maxUtteranceSamples());
    const auto& pauses = speech.pauses;
    Runs runs;
    std::int64_t done = 0;
    if (windows.empty() && progress) progress(LongDecodeProgress{0, 0, 0, std::nullopt, 1.0, std::nullopt});
    std::int64_t decodedAudio = 0;
    for (const auto& window : windows) decodedAudio += window.length;
    for (std::size_t first = 0; first < windows.size(); first += kWindowsPerBatch) {
      const std::size_t last = std::min(windows.size(), first + kWindowsPerBatch);
      const int count = int(last - first);
      if (progress) progress(LongDecodeProgress{count, 0, 0, std::nullopt, fraction(done, decodedAudio), std::nullopt});
      const platform::BudgetThreads threads(budget_.get(), budget_ ? budget_->cores() : 1, token);
      if (threads.count() == 0) return platform::fail(EngineError{"The decode was cancelled."});
      std::vector<std::span<const float>> batch;
      for (std::size_t w = first; w < last; ++w) {
        batch.push_back(std::span<const float>(audio).subspan(std::size_t(windows[w].start), std::size_t(windows[w].length)));
      }
      int remaining = count;
      auto result = recognizer_->transcribe(batch, language_, threads.count(), token, [&](int window, double seconds) {
        if (!progress) return;
        std::optional<double> took;
        if (window >= 0) {
          --remaining;
          took = seconds;
        }
        progress(LongDecodeProgress{0, std::max(remaining, 0), threads.count(), took, fraction(done, decodedAudio),
                                    std::nullopt});
      });
      if (!result) return platform::fail(EngineError{result.error().description});
      for (std::size_t w = first; w < last; ++w) {
        const double offset = double(windows[w].start) / platform::speech::kEngineSampleRate;
        // The pauses that fall inside the window, from its start.
        std::vector<double> inside;
        for (double pause : pauses) {
          if (pause > offset) inside.push_back(pause - offset);
        }
        auto windowRuns = runsOf((*result)[w - first], offset, inside);
        if (!runs.empty() && !windowRuns.empty() && language_ != "ja" && !windowRuns.front().text.starts_with(" ")) {
          windowRuns.front().text.insert(0, " ");
        }
        runs.insert(runs.end(), windowRuns.begin(), windowRuns.end());
        done += windows[w].length;
      }
      if (progress) progress(LongDecodeProgress{0, 0, threads.count(), std::nullopt, fraction(done, decodedAudio), std::nullopt});
    }
    return runs;
  }

  std::int64_t maxUtteranceSamples() const override { return recognizer_->windowSamples(); }
  std::int64_t filePieceSamples() const override { return kWindowsPerPiece * recognizer_->windowSamples(); }
  // A sentence's phrases in one window: each decode costs the whole window, and the model reads
  // a word better beside the rest of its sentence.
  std::int64_t minimumPauseSamples() const override { return std::int64_t(kMinimumPauseSeconds * platform::speech::kEngineSampleRate); }

 private:
  static double fraction(std::int64_t done, std::int64_t total) {
    return total <= 0 ? 1.0 : std::min(1.0, double(done) / double(total));
  }

  // Runs of one window, its times moved by `offset` seconds; words never span one of `pauses`
  // (seconds from the window's start).
  Runs runsOf(const vantrel::WhisperTranscription& window, double offset, const std::vector<double>& pauses) const {
    std::vector<TokenRunInput> tokens;
    for (const auto& piece : window.pieces) tokens.push_back({piece.text, piece.start, piece.end, piece.confidence});
    auto runs = runsFromTokens(tokens, language_ != "ja", pauses);
    // The model begins a window's text with a space before its first word.
    if (!runs.empty()) {
      auto& text = runs.front().text;
      text.erase(0, text.find_first_not_of(' '));
      if (text.empty()) runs.erase(runs.begin());
    }
    for (auto& run : runs) {
      if (run.audioTimeRange) run.audioTimeRange->start += offset;
    }
    return runs;
  }

  std::shared_ptr<const vantrel::WhisperRecognizer> recognizer_;
  std::string language_;
  std::shared_ptr<platform::ThreadBudget> budget_;
};

}  // namespace

std::vector<WhisperWindow> whisperWindows(std::int64_t samples, const platform::speech::PieceSpeech& speech,
                                          std::int64_t window) {
  const auto at = [](double seconds) { return std::int64_t(std::llround(seconds * platform::speech::kEngineSampleRate)); };
  const std::int64_t lead = at(0.3);
  const auto& utterances = speech.utterances;
  std::vector<WhisperWindow> windows;
  std::int64_t covered = 0;
  std::size_t next = 0;
  while (next < utterances.size()) {
    // Where the window ahead ended, unless the next utterance would not fit from there.
    std::int64_t start = covered;
    if (at(utterances[next].second) > start + window) start = std::max(covered, at(utterances[next].first) - lead);
    start = std::clamp(start, std::int64_t(0), samples);
    if (start >= samples) break;
    std::size_t last = next;
    while (last + 1 < utterances.size() && at(utterances[last + 1].second) <= start + window) ++last;
    // Up to the pause after the last utterance it holds, within the window and the audio.
    std::int64_t end = last + 1 < utterances.size()
                           ? at((utterances[last].second + utterances[last + 1].first) / 2)
                           : samples;
    end = std::min({end, start + window, samples});
    if (end <= start) end = std::min(samples, start + window);
    windows.push_back({start, end - start});
    covered = end;
    while (next < utterances.size() && at(utterances[next].second) <= end) ++next;
  }
  return windows;
}

std::shared_ptr<RecognitionEngine> loadWhisperEngine(const std::filesystem::path& folder, const std::string& language,
                                                     std::shared_ptr<platform::ThreadBudget> budget, std::string& why) {
  auto recognizer = recognizerOf(folder, why);
  if (!recognizer) return nullptr;
  if (!recognizer->model().config().languageTokens.contains(language)) {
    why = "このモデルは言語 " + language + " に対応していません";
    return nullptr;
  }
  return std::make_shared<WhisperEngine>(std::move(recognizer), language, std::move(budget));
}

}  // namespace ostrel
