#include "transcription/speech/parakeet_engine_provider.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/ml/ml_model.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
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
using platform::speech::EngineProvider;
using platform::speech::Endpointer;
using platform::speech::EnergyGateEndpointer;
using platform::speech::RecognitionEngine;
using platform::speech::TimeRange;

constexpr std::string_view kWordMarker = "\xE2\x96\x81";

std::string withoutMarker(std::string text) {
  for (auto at = text.find(kWordMarker); at != std::string::npos; at = text.find(kWordMarker, at)) {
    text.replace(at, kWordMarker.size(), " ");
  }
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Decodes side by side on recognisers of their own over one loaded model set: as many as the
// scheduler runs at once, and one more for a recording on the long-audio path, whose chunks
// take their threads from the scheduler's budget.
class ParakeetEngine final : public RecognitionEngine {
 public:
  ParakeetEngine(const vantrel::AsrModels& models, vantrel::AsrModelVersion version, int recognisers,
                 std::shared_ptr<platform::ThreadBudget> budget)
      : version_(version) {
    auto config = vantrel::ASRConfig::defaultConfig();
    config.threadBudget = std::move(budget);
    // The long-audio path runs two chunks side by side, each with half the cores. More chunks
    // with fewer threads each slow one another down: on eight cores four float32 chunks of two
    // threads took half as long again as two of four, and the int8 encoder gained nothing from
    // them. Fewer is no better for an int8 encoder: one chunk of every core took 1.2x as long
    // on four cores and 1.4x on eight. A float32 encoder would rather have one chunk from four
    // cores up (its threaded matrix products run one at a time in the process, so two chunks of
    // several threads mostly wait on each other), but the recorder loads whichever export the
    // manifest installs and int8 is the one to install. On two cores it is two chunks of one
    // thread either way.
    config.parallelChunkConcurrency = 2;
    for (int i = 0; i < std::max(1, recognisers); ++i) {
      managers_.push_back(std::make_unique<vantrel::AsrManager>(config, models));
      free_.push_back(managers_.back().get());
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
    Lease lease(*this);
    const std::vector<float> samples(utterance.begin(), utterance.end());
    auto state = vantrel::TdtDecoderState::make(lease->decoderLayerCount());
    return runsOf(lease->transcribeSamples(samples, state, std::nullopt, token));
  }

  Result<Runs, EngineError> decodeLong(std::vector<float> audio, const Progress& progress,
                                       const CancellationToken& token) override {
    Lease lease(*this);
    return runsOf(lease->transcribeLong(std::move(audio), progress, std::nullopt, token));
  }

 private:
  // A recogniser no other decode uses until the lease ends.
  class Lease {
   public:
    explicit Lease(ParakeetEngine& engine) : engine_(engine) {
      std::unique_lock lock(engine_.mutex_);
      engine_.freed_.wait(lock, [this] { return !engine_.free_.empty(); });
      manager_ = engine_.free_.back();
      engine_.free_.pop_back();
    }
    ~Lease() {
      std::lock_guard lock(engine_.mutex_);
      engine_.free_.push_back(manager_);
      engine_.freed_.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    vantrel::AsrManager* operator->() const { return manager_; }

   private:
    ParakeetEngine& engine_;
    vantrel::AsrManager* manager_ = nullptr;
  };

  Result<Runs, EngineError> runsOf(const vantrel::ASRResultOf<vantrel::ASRResult>& result) const {
    if (!result) return platform::fail(EngineError{result.error().localizedDescription()});
    std::vector<TokenRunInput> tokens;
    if (result->tokenTimings) {
      for (const auto& t : *result->tokenTimings) tokens.push_back({t.token, t.startTime, t.endTime, t.confidence});
    }
    return runsFromTokens(tokens, version_ != vantrel::AsrModelVersion::tdtJa);
  }

  vantrel::AsrModelVersion version_;
  std::vector<std::unique_ptr<vantrel::AsrManager>> managers_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<vantrel::AsrManager*> free_;
};

}  // namespace

std::vector<AttributedText::Run> runsFromTokens(const std::vector<TokenRunInput>& tokens, bool perWord) {
  std::vector<AttributedText::Run> runs;
  if (!perWord) {
    for (const auto& t : tokens) {
      std::string text = t.token;
      for (auto at = text.find(kWordMarker); at != std::string::npos; at = text.find(kWordMarker)) {
        text.erase(at, kWordMarker.size());
      }
      if (text.empty() || t.token == "<blank>" || t.token == "<pad>") continue;
      runs.push_back({text, TimeRange{t.start, std::max(0.0, t.end - t.start)}, t.confidence});
    }
    return runs;
  }
  struct Word {
    std::string text;
    double start = 0;
    double end = 0;
    double confidenceSum = 0;
    int count = 0;
  };
  std::vector<Word> words;
  for (const auto& t : tokens) {
    if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>") continue;
    const bool opens = t.token.starts_with(kWordMarker) || t.token.starts_with(" ");
    if (opens || words.empty()) words.push_back({{}, t.start, t.end, 0, 0});
    auto& word = words.back();
    word.text += withoutMarker(t.token);
    word.end = t.end;
    word.confidenceSum += t.confidence;
    ++word.count;
  }
  for (const auto& word : words) {
    auto text = trimmed(word.text);
    if (text.empty()) continue;
    if (!runs.empty()) text = " " + text;
    runs.push_back({text, TimeRange{word.start, std::max(0.0, word.end - word.start)},
                    word.confidenceSum / double(word.count)});
  }
  return runs;
}

EngineProvider makeParakeetEngineProvider(std::shared_ptr<DecodeScheduler> scheduler) {
  struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<RecognitionEngine>> engines;
  };
  auto cache = std::make_shared<Cache>();
  EngineProvider provider;
  const int recognisers = (scheduler ? scheduler->decodesInFlight() : 1) + 1;
  const int warmUpThreads = scheduler ? scheduler->threads(DecodeScheduler::Kind::final) : 1;
  provider.engine = [cache, recognisers, warmUpThreads,
                     budget = std::shared_ptr<platform::ThreadBudget>(scheduler)](const std::string& locale)
      -> std::shared_ptr<RecognitionEngine> {
    std::lock_guard lock(cache->mutex);
    if (auto found = cache->engines.find(locale); found != cache->engines.end()) return found->second;
    // Only a folder that passes the install check is ever read.
    if (AssetInventory::status(locale) != AssetInventory::Status::installed) return nullptr;
    const auto folder = AssetInventory::folder(locale);
    if (!folder) return nullptr;
    const auto version = locale == "ja-JP" ? vantrel::AsrModelVersion::tdtJa : vantrel::AsrModelVersion::v2;
    vantrel::ModelHub::setOfflineMode(true);
    auto models = vantrel::AsrModels::load(*folder, std::nullopt, version, vantrel::ParakeetEncoderPrecision::int8);
    if (!models) {
      AssetInventory::reportUnusable(AssetInventory::folderName(locale), models.error().localizedDescription());
      return nullptr;
    }
    auto engine = std::make_shared<ParakeetEngine>(*models, version, recognisers, budget);
    engine->warmUp(warmUpThreads);
    cache->engines[locale] = engine;
    return engine;
  };
  provider.endpointer = []() -> std::unique_ptr<Endpointer> {
    // The voice-activity model when its folder is installed, verified and has not failed,
    // else the energy gate.
    const auto folder = AssetInventory::verifiedVoiceActivityFolder();
    if (folder && !AssetInventory::unusableReason(AssetInventory::kVoiceActivityName)) {
      if (auto endpointer = makeVoiceActivityEndpointer(*folder)) return endpointer;
    }
    return std::make_unique<EnergyGateEndpointer>();
  };
  provider.scheduler = std::move(scheduler);
  return provider;
}

}  // namespace ostrel
