#include "transcription/speech/whisper_engine.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "transcription/speech/parakeet_engine_provider.h"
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
    why = recognizer.error().description;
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

  Result<Runs, EngineError> decodeLong(std::vector<float> audio, const std::vector<double>& pauses,
                                       const Progress& progress, const CancellationToken& token) override {
    const auto windows = whisperWindows(std::int64_t(audio.size()), pauses, maxUtteranceSamples());
    Runs runs;
    std::int64_t done = 0;
    for (std::size_t first = 0; first < windows.size(); first += kWindowsPerBatch) {
      const std::size_t last = std::min(windows.size(), first + kWindowsPerBatch);
      const int count = int(last - first);
      if (progress) progress(LongDecodeProgress{count, 0, 0, std::nullopt, fraction(done, audio.size()), std::nullopt});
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
        progress(LongDecodeProgress{0, std::max(remaining, 0), threads.count(), took, fraction(done, audio.size()),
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
      if (progress) progress(LongDecodeProgress{0, 0, threads.count(), std::nullopt, fraction(done, audio.size()), std::nullopt});
    }
    return runs;
  }

  std::int64_t maxUtteranceSamples() const override { return recognizer_->windowSamples(); }
  std::int64_t filePieceSamples() const override { return kWindowsPerPiece * recognizer_->windowSamples(); }

 private:
  static double fraction(std::int64_t done, std::size_t total) {
    return total == 0 ? 1.0 : std::min(1.0, double(done) / double(total));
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

std::vector<WhisperWindow> whisperWindows(std::int64_t samples, const std::vector<double>& pauses, std::int64_t window) {
  std::vector<WhisperWindow> windows;
  std::int64_t start = 0;
  while (start < samples) {
    std::int64_t end = std::min(samples, start + window);
    if (end < samples) {
      // The latest pause that keeps the window within its length, past its start.
      for (auto pause = pauses.rbegin(); pause != pauses.rend(); ++pause) {
        const auto at = std::int64_t(*pause * platform::speech::kEngineSampleRate);
        if (at > start && at <= end) {
          end = at;
          break;
        }
      }
    }
    windows.push_back({start, end - start});
    start = end;
  }
  return windows;
}

std::shared_ptr<RecognitionEngine> loadWhisperEngine(const std::filesystem::path& folder, const std::string& language,
                                                     std::shared_ptr<platform::ThreadBudget> budget, std::string& why) {
  auto recognizer = recognizerOf(folder, why);
  if (!recognizer) return nullptr;
  if (!recognizer->model().config().languageTokens.contains(language)) {
    why = "the set has no language " + language;
    return nullptr;
  }
  return std::make_shared<WhisperEngine>(std::move(recognizer), language, std::move(budget));
}

}  // namespace ostrel
