#include "vantrel/asr/whisper/whisper_recognizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantrel {

namespace {

constexpr double kNoSpeechThreshold = 0.6;
constexpr double kLogProbabilityThreshold = -1.0;

std::vector<WhisperPiece> piecesOf(const WhisperModel& model, const WhisperDecoded& decoded, double audioSeconds) {
  const auto& tokenizer = model.tokenizer();
  struct Open {
    std::string bytes;
    double start = 0;
    double logSum = 0;
    int tokens = 0;
  };
  std::vector<WhisperPiece> pieces;
  Open open;
  for (int i = decoded.promptLength; i < int(decoded.tokens.size()); ++i) {
    const int id = decoded.tokens[std::size_t(i)];
    if (tokenizer.isSpecial(id)) continue;
    const double time = i < int(decoded.tokenTimes.size()) ? decoded.tokenTimes[std::size_t(i)] : 0.0;
    const std::size_t generated = std::size_t(i - decoded.promptLength);
    const double logProbability =
        generated < decoded.logProbabilities.size() ? decoded.logProbabilities[generated] : 0.0;
    if (open.tokens == 0 && open.bytes.empty()) open.start = time;
    open.bytes += tokenizer.bytes(id);
    open.logSum += logProbability;
    ++open.tokens;
    std::string text;
    appendWholeCharacters(open.bytes, text);
    if (!text.empty()) {
      pieces.push_back({std::move(text), open.start, open.start, 0});
      pieces.back().confidence = std::exp(open.logSum / open.tokens);
      // What is left begins a character the next token finishes: it starts here.
      open = Open{open.bytes, time, 0, 0};
    }
  }
  if (!open.bytes.empty()) pieces.push_back({replaceInvalidUtf8(open.bytes), open.start, open.start, 0});
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const double next = i + 1 < pieces.size() ? pieces[i + 1].start : audioSeconds;
    pieces[i].end = std::max(pieces[i].start, std::min(next, audioSeconds));
    pieces[i].start = std::min(pieces[i].start, pieces[i].end);
  }
  return pieces;
}

}  // namespace

bool whisperWindowIsSilent(const WhisperDecoded& decoded, int endOfText) {
  return decoded.noSpeechProbability > kNoSpeechThreshold &&
         decoded.averageLogProbability(endOfText) < kLogProbabilityThreshold;
}

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperModel> model)
    : model_(std::move(model)), features_(model_->config()) {}

platform::Result<std::shared_ptr<const WhisperRecognizer>, WhisperError> WhisperRecognizer::load(
    const std::filesystem::path& folder, WhisperPrecision precision) {
  auto model = WhisperModel::load(folder, precision);
  if (!model) return platform::fail(model.error());
  return std::shared_ptr<const WhisperRecognizer>(new WhisperRecognizer(std::move(*model)));
}

platform::Result<std::vector<WhisperTranscription>, WhisperError> WhisperRecognizer::transcribe(
    const std::vector<std::span<const float>>& windows, const std::string& language, int threads,
    const platform::CancellationToken& token, const Progress& progress, Context context) const {
  const auto& config = model_->config();
  const auto started = std::chrono::steady_clock::now();
  auto report = [&](int window) {
    if (progress) progress(window, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  };
  std::vector<std::vector<float>> encoded;
  std::vector<int> frames;
  for (const auto& window : windows) {
    if (window.size() > std::size_t(config.windowSamples())) {
      return platform::fail(WhisperError::invalidInput("a window is longer than the model's 30 s"));
    }
    // A second of positions past the audio (50 per second), so the glimpse sees where it ends.
    const int positions = context == Context::glimpse
                              ? int((window.size() + std::size_t(config.hopLength) * 2 - 1) /
                                    (std::size_t(config.hopLength) * 2)) + 50
                              : 0;
    auto output = model_->encode(features_.compute(window), threads, token, positions);
    if (!output) return platform::fail(output.error());
    encoded.push_back(std::move(*output));
    frames.push_back(int((window.size() + std::size_t(config.hopLength) - 1) / std::size_t(config.hopLength)));
    report(-1);
  }
  std::vector<const std::vector<float>*> batch;
  for (const auto& output : encoded) batch.push_back(&output);
  WhisperDecodeOptions options;
  options.language = language;
  options.tokenTimes = true;
  auto decoded = decodeGreedy(*model_, batch, frames, options, threads, token);
  if (!decoded) return platform::fail(decoded.error());
  std::vector<WhisperTranscription> results;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    WhisperTranscription result;
    result.decoded = std::move((*decoded)[w]);
    result.silent = whisperWindowIsSilent(result.decoded, config.endOfText);
    if (!result.silent) {
      result.pieces = piecesOf(*model_, result.decoded, double(windows[w].size()) / double(config.sampleRate));
    }
    results.push_back(std::move(result));
    report(int(w));
  }
  return results;
}

}  // namespace vantrel
