#include "transcription/speech/speech_engine_provider.h"

#include <exception>
#include <map>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "platform/speech/asset_inventory.h"
#include "transcription/speech/parakeet_engine_provider.h"
#include "transcription/speech/vad_endpointer.h"
#include "transcription/speech/whisper_engine.h"

namespace ostrel {

namespace {

using platform::speech::AssetInventory;
using platform::speech::DecodeScheduler;
using platform::speech::EnergyGateEndpointer;
using platform::speech::Endpointer;
using platform::speech::RecognitionEngine;
using platform::speech::SpeechJob;

const char* languageOf(SpeechJob job) { return job == SpeechJob::english ? "en" : "ja"; }

}  // namespace

platform::speech::EngineProvider makeSpeechEngineProvider(std::shared_ptr<AssetInventory> inventory,
                                                          std::shared_ptr<DecodeScheduler> scheduler) {
  // What each installed set's folder has loaded: the engine of each language asked of it, and a
  // Whisper set's one load, which the engines of all its languages share.
  struct LoadedSet {
    std::map<std::string, std::shared_ptr<RecognitionEngine>> engines;
    std::shared_ptr<const vantrel::WhisperRecognizer> whisper;
  };
  struct Cache {
    std::mutex mutex;
    std::map<std::string, LoadedSet> sets;
  };
  auto cache = std::make_shared<Cache>();
  platform::speech::EngineProvider provider;
  const int recognisers = (scheduler ? scheduler->decodesInFlight() : 1) + 1;
  const int warmUpThreads = scheduler ? scheduler->threads(DecodeScheduler::Kind::final) : 1;
  provider.engine = [cache, inventory, recognisers, warmUpThreads,
                     budget = std::shared_ptr<platform::ThreadBudget>(scheduler)](SpeechJob job)
      -> std::shared_ptr<RecognitionEngine> {
    const auto set = inventory->installedSet(job);
    if (!set) return nullptr;
    const std::string language = languageOf(job);
    std::lock_guard lock(cache->mutex);
    auto& loaded = cache->sets[set->folder.string()];
    if (auto found = loaded.engines.find(language); found != loaded.engines.end()) return found->second;
    std::string why;
    std::shared_ptr<RecognitionEngine> engine;
    try {
      if (set->family == "tdt") {
        engine = loadParakeetEngine(*set, job, recognisers, budget, warmUpThreads, why);
      } else if (set->family == "whisper") {
        if (!loaded.whisper) loaded.whisper = loadWhisperSet(set->folder, why);
        engine = makeWhisperEngine(loaded.whisper, language, budget, why);
      } else {
        why = "このモデルの種類（" + set->family + "）を動かす仕組みがありません";
      }
    } catch (const std::bad_alloc&) {
      // A set whose files ask for more than this computer holds is unusable, not a dead task.
      why = "読み込みに必要なメモリが足りません";
    } catch (const std::exception& error) {
      platform::log::Logger("SpeechEngines").error(set->id + " did not load: " + error.what());
      why = "読み込み中に予期しないエラーが起きました";
    }
    if (!engine) {
      inventory->reportUnusable(set->folder.filename().string(), why);
      return nullptr;
    }
    loaded.engines[language] = engine;
    return engine;
  };
  // A set that serves no stored recording is let go once the last live track closes, rather than
  // stay beside the stored set through the stop's pass and every import after it (Whisper base's
  // weights are 60 MB); the next recording's start loads it again. The engines a track still
  // holds end with it.
  if (scheduler) {
    scheduler->whenLiveTracksClose([weakCache = std::weak_ptr<Cache>(cache), inventory] {
      const auto cache = weakCache.lock();
      if (!cache) return;
      const auto stored = inventory->installedSet(SpeechJob::japaneseStored);
      std::vector<LoadedSet> unused;
      {
        std::lock_guard lock(cache->mutex);
        for (auto it = cache->sets.begin(); it != cache->sets.end();) {
          if (stored && it->first == stored->folder.string()) {
            ++it;
            continue;
          }
          unused.push_back(std::move(it->second));
          it = cache->sets.erase(it);
        }
      }
      // Freed here, off the cache's lock: a set's weights are unmapped as it goes.
      unused.clear();
    });
  }
  provider.endpointer = [inventory]() -> std::unique_ptr<Endpointer> {
    if (const auto set = inventory->installedSet(SpeechJob::voiceActivity)) {
      if (auto endpointer = makeVoiceActivityEndpointer(set->folder, inventory)) return endpointer;
    }
    return std::make_unique<EnergyGateEndpointer>();
  };
  provider.scheduler = std::move(scheduler);
  return provider;
}

}  // namespace ostrel
