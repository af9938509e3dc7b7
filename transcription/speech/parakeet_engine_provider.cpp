#include "transcription/speech/parakeet_engine_provider.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <random>
#include <mutex>

#include "platform/core/host_info.h"
#include "platform/ml/ml_model.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "transcription/speech/long_audio_layout.h"
#include "transcription/speech/token_runs.h"
#include "transcription/speech/vad_endpointer.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/tdt_decoder_state.h"
#include "vantrel/shared/model_hub_offline.h"

namespace ostrel {

namespace {

using platform::CancellationToken;
using platform::Result;
using platform::speech::AssetInventory;
using platform::speech::AttributedText;
using platform::speech::DecodeScheduler;
using platform::speech::EngineError;
using platform::speech::Endpointer;
using platform::speech::EnergyGateEndpointer;
using platform::speech::RecognitionEngine;
using platform::speech::TimeRange;

// Decodes side by side on recognisers of their own over one loaded model set: as many as the
// scheduler runs live decodes at once, and one of its own for the long-audio path, whose windows
// take their threads from the scheduler's budget. Recordings on the long-audio path (an import, a
// retranscription, a stored pass after a stop) take turns on that one, so that however many run
// at once no live decode waits for a recogniser behind them.
class ParakeetEngine final : public RecognitionEngine {
 public:
  ParakeetEngine(const vantrel::AsrModels& models, vantrel::AsrModelVersion version, int recognisers,
                 std::shared_ptr<platform::ThreadBudget> budget, std::filesystem::path folder)
      : version_(version), folder_(std::move(folder)) {
    auto config = vantrel::ASRConfig::defaultConfig();
    cores_ = budget ? budget->cores() : platform::HostInfo::activeProcessorCount();
    config.threadBudget = std::move(budget);
    for (int i = 0; i < std::max(2, recognisers); ++i) {
      managers_.push_back(std::make_unique<vantrel::AsrManager>(config, models));
      (i == 0 ? long_ : live_).free.push_back(managers_.back().get());
    }
  }

  // The first decode pays the model's one-time costs (its graphs' first runs take seconds);
  // a quiet second decoded at load keeps them out of the first utterance's final.
  void warmUp(int threads) {
    const std::vector<float> quiet(std::size_t(platform::speech::kEngineSampleRate), 0.0f);
    (void)decode(quiet, threads, CancellationToken());
  }

  Result<Runs, EngineError> decode(std::span<const float> utterance, int threads,
                                   const CancellationToken& token) override {
    const platform::ml::ThreadLimit limit(threads);
    Lease lease(*this, live_);
    const std::vector<float> samples(utterance.begin(), utterance.end());
    auto state = lease->makeDecoderState();
    return runsOf(lease->transcribeSamples(samples, state, std::nullopt, token));
  }

  Result<Finals, EngineError> decodeLong(std::vector<float> audio, const platform::speech::PieceSpeech& speech,
                                         const Progress& progress, const CancellationToken& token) override {
    // Waiting for a recogniser is waiting, not a stall.
    if (progress) progress(platform::speech::LongDecodeProgress{1, 0, 0, std::nullopt, 0, std::nullopt});
    Lease lease(*this, long_);
    const LongAudioLayout layout = longAudioLayout(*lease, progress, token);
    vantrel::LongLayout how;
    how.chunksSideBySide = layout.chosen().chunksSideBySide;
    how.windows = [&](const vantrel::WindowProgress& window) {
      if (progress) progress(stepOf(window, layout.expectedWindowSeconds(window.threads)));
    };
    auto runs = runsOf(lease->transcribeLong(std::move(audio), how, std::nullopt, token), speech.pauses);
    if (!runs) return platform::fail(runs.error());
    return platform::speech::finalsByUtterance(std::move(*runs), speech.utterances);
  }

  // The recogniser's 15 s window.
  std::int64_t maxUtteranceSamples() const override { return 240000; }
  // The reach of eight windows of the long-audio path, so that its windows fill the chunks it
  // runs side by side.
  std::int64_t filePieceSamples() const override { return kTimedWindow + 7 * kTimedStride; }

 private:
  // Recognisers free for one kind of decode.
  struct Pool {
    std::vector<vantrel::AsrManager*> free;
    std::condition_variable freed;
  };

  // A recogniser of `pool` no other decode uses until the lease ends.
  class Lease {
   public:
    Lease(ParakeetEngine& engine, Pool& pool) : engine_(engine), pool_(pool) {
      std::unique_lock lock(engine_.mutex_);
      pool_.freed.wait(lock, [this] { return !pool_.free.empty(); });
      manager_ = pool_.free.back();
      pool_.free.pop_back();
    }
    ~Lease() {
      std::lock_guard lock(engine_.mutex_);
      pool_.free.push_back(manager_);
      pool_.freed.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    vantrel::AsrManager* operator->() const { return manager_; }
    vantrel::AsrManager& operator*() const { return *manager_; }

   private:
    ParakeetEngine& engine_;
    Pool& pool_;
    vantrel::AsrManager* manager_ = nullptr;
  };

  Result<Runs, EngineError> runsOf(const vantrel::ASRResultOf<vantrel::ASRResult>& result,
                                   const std::vector<double>& pauses = {}) const {
    if (!result) return platform::fail(EngineError{result.error().localizedDescription()});
    std::vector<TokenRunInput> tokens;
    if (result->tokenTimings) {
      for (const auto& t : *result->tokenTimings) tokens.push_back({t.token, t.startTime, t.endTime, t.confidence});
    }
    return runsFromTokens(tokens, version_ != vantrel::AsrModelVersion::tdtJa, pauses);
  }

  static platform::speech::LongDecodeProgress stepOf(const vantrel::WindowProgress& window,
                                                     std::optional<double> expected) {
    return {window.waiting, window.running, window.threads, window.decodedSeconds, window.fraction, expected};
  }

  // The layout of this machine for the installed revision: kept in memory once known, else
  // read from the install, else timed now and kept there. A timing whose windows had to share
  // the cores with live decodes (they got fewer threads than they asked for) serves this
  // process only.
  LongAudioLayout longAudioLayout(vantrel::AsrManager& manager, const Progress& progress,
                                  const CancellationToken& token) {
    std::lock_guard lock(layoutMutex_);
    if (layout_) return *layout_;
    const std::string revision = AssetInventory::installedRevision(folder_).value_or("");
    const std::string processor = LongAudioLayout::processorOfThisMachine();
    if (auto stored = LongAudioLayout::read(folder_, revision, cores_, processor)) {
      layout_ = stored;
      return *layout_;
    }
    LongAudioLayout timed{revision, cores_, processor, {}};
    bool shared = false;
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // A window first, untimed: the first full window after the load pays one-time costs that
    // would count against whichever layout were timed first.
    {
      std::vector<float> audio(static_cast<std::size_t>(kTimedWindow));
      for (auto& sample : audio) sample = noise(random);
      vantrel::LongLayout how;
      how.windows = [&](const vantrel::WindowProgress& window) {
        if (progress) progress(stepOf(window, std::nullopt));
      };
      if (!manager.transcribeLong(std::move(audio), how, std::nullopt, token)) return LongAudioLayout{revision, cores_, processor, {}};
    }
    for (const int chunks : LongAudioLayout::candidates(cores_)) {
      const int threadsEach = std::max(1, cores_ / chunks);
      // Rounds of `chunks` windows of audio of their own, laid out as a recording's are: each
      // window on a thread of its own with its decode loop after its encoder, the next starting
      // as one ends. One window alone would take the single window's path instead, and one
      // round would leave out a loop run beside another window's encoder.
      const int windowsTimed = LongAudioLayout::kRoundsTimed * chunks;
      std::vector<float> audio(std::size_t(kTimedWindow + (windowsTimed - 1) * kTimedStride));
      for (auto& sample : audio) sample = noise(random);
      std::vector<double> windows;
      vantrel::LongLayout how;
      how.chunksSideBySide = chunks;
      how.windows = [&](const vantrel::WindowProgress& window) {
        if (window.running > 0 && window.threads < threadsEach) shared = true;
        if (window.decodedSeconds) windows.push_back(*window.decodedSeconds);
        if (progress) progress(stepOf(window, timed.expectedWindowSeconds(window.threads)));
      };
      auto result = manager.transcribeLong(std::move(audio), how, std::nullopt, token);
      if (!result || windows.empty()) return timed.timed.empty() ? LongAudioLayout{revision, cores_, processor, {}} : timed;
      double sum = 0;
      for (double w : windows) sum += w;
      // The round's wall time is the recogniser's own measure of the run.
      timed.timed.push_back(
          {chunks, threadsEach, sum / double(windows.size()), result->processingTime / double(windowsTimed)});
    }
    if (!shared) (void)timed.write(folder_);
    layout_ = timed;
    return timed;
  }

  static constexpr std::int64_t kTimedWindow = 238080;
  static constexpr std::int64_t kTimedStride = 206080;

  vantrel::AsrModelVersion version_;
  std::filesystem::path folder_;
  int cores_ = 1;
  std::mutex layoutMutex_;
  std::optional<LongAudioLayout> layout_;
  std::vector<std::unique_ptr<vantrel::AsrManager>> managers_;
  std::mutex mutex_;
  Pool live_;
  Pool long_;
};

}  // namespace

std::shared_ptr<RecognitionEngine> loadParakeetEngine(const platform::speech::InstalledModelSet& set,
                                                      platform::speech::SpeechJob job, int recognisers,
                                                      std::shared_ptr<platform::ThreadBudget> budget, int warmUpThreads,
                                                      std::string& why) {
  const auto version =
      job == platform::speech::SpeechJob::english ? vantrel::AsrModelVersion::v2 : vantrel::AsrModelVersion::tdtJa;
  // The speech package's loaders download what a folder lacks unless its one package-wide
  // switch says offline; they take no parameter for it. It is set before every load, so that
  // no way into the package from here fetches anything, whoever built the engine.
  vantrel::ModelHub::setOfflineMode(true);
  auto models = vantrel::AsrModels::load(set.folder, std::nullopt, version, vantrel::ParakeetEncoderPrecision::int8);
  if (!models) {
    why = models.error().localizedDescription();
    return nullptr;
  }
  auto engine = std::make_shared<ParakeetEngine>(*models, version, recognisers, std::move(budget), set.folder);
  engine->warmUp(warmUpThreads);
  return engine;
}

}  // namespace ostrel
