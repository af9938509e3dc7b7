#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/speech/recognition_engine.h"

namespace ostrel::bench {

// One decode the live path asked of the engine: its length, its threads, whether it was a
// volatile decode and whether it gave way; its audio when kept, for the bare model to decode again.
struct LoggedDecode {
  std::int64_t samples = 0;
  int threads = 1;
  bool volatileResult = false;
  bool gaveWay = false;
  std::vector<float> audio;
};

class DecodeLog {
 public:
  void add(LoggedDecode decode) {
    std::lock_guard lock(mutex_);
    decodes_.push_back(std::move(decode));
  }
  std::vector<LoggedDecode> decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedDecode> decodes_;
};

// The app's engine with every decode of the live path logged. Every virtual of the engine is
// forwarded: one left to the interface's default would run another path than the app's (a
// volatile decode as a whole window, no pause of the engine's own).
class LoggingEngine final : public platform::speech::RecognitionEngine {
 public:
  LoggingEngine(std::shared_ptr<platform::speech::RecognitionEngine> inner, std::shared_ptr<DecodeLog> log, bool keepAudio)
      : inner_(std::move(inner)), log_(std::move(log)), keepAudio_(keepAudio) {}

  platform::Result<Runs, platform::speech::EngineError> decode(std::span<const float> utterance, int threads,
                                                               const platform::CancellationToken& token) override {
    auto runs = inner_->decode(utterance, threads, token);
    logged(utterance, threads, false, token);
    return runs;
  }
  platform::Result<Finals, platform::speech::EngineError> decodeLong(std::vector<float> audio,
                                                                     const platform::speech::PieceSpeech& speech,
                                                                     const Progress& progress,
                                                                     const platform::CancellationToken& token) override {
    return inner_->decodeLong(std::move(audio), speech, progress, token);
  }
  platform::Result<Runs, platform::speech::EngineError> decodeVolatile(std::span<const float> utterance, int threads,
                                                                       const platform::CancellationToken& token) override {
    auto runs = inner_->decodeVolatile(utterance, threads, token);
    logged(utterance, threads, true, token);
    return runs;
  }
  bool volatileDecodesAreFinal() const override { return inner_->volatileDecodesAreFinal(); }
  std::int64_t maxUtteranceSamples() const override { return inner_->maxUtteranceSamples(); }
  std::int64_t filePieceSamples() const override { return inner_->filePieceSamples(); }
  std::int64_t minimumPauseSamples() const override { return inner_->minimumPauseSamples(); }
  bool identifiesLanguage() const override { return inner_->identifiesLanguage(); }
  platform::Result<std::map<std::string, double>, platform::speech::EngineError> identifyLanguage(
      std::span<const float> audio, int threads, const platform::CancellationToken& token) override {
    return inner_->identifyLanguage(audio, threads, token);
  }
  platform::Result<std::map<std::string, double>, platform::speech::EngineError> identifyPieceLanguage(
      std::span<const float> piece, const platform::speech::PieceSpeech& speech,
      const platform::CancellationToken& token) override {
    return inner_->identifyPieceLanguage(piece, speech, token);
  }
  void forgetPieceLanguage() override { inner_->forgetPieceLanguage(); }

 private:
  void logged(std::span<const float> utterance, int threads, bool volatileResult, const platform::CancellationToken& token) {
    log_->add({std::int64_t(utterance.size()), threads, volatileResult, token.isCancelled(),
               keepAudio_ ? std::vector<float>(utterance.begin(), utterance.end()) : std::vector<float>()});
  }

  std::shared_ptr<platform::speech::RecognitionEngine> inner_;
  std::shared_ptr<DecodeLog> log_;
  bool keepAudio_;
};

}  // namespace ostrel::bench
