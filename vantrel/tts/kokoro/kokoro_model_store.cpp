/*
 * Loads and caches what synthesis needs: one model per stage, the vocabulary, voice packs and the
 * Mandarin G2P. loadIfNeeded has to succeed first, because it records the folder from which voice
 * packs and Mandarin assets are found. Loading follows one pattern, in which the cache is checked
 * under the mutex, files are read without it, and the result is stored under it again. Results go
 * out as copies or shared pointers, so a caller can go on using them after reset.
 */
#include "vantrel/tts/kokoro/kokoro_model_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "vantrel/tts/frontend/mandarin/mandarin_bert_tokenizer.h"
#include "vantrel/tts/frontend/mandarin/mandarin_jieba_hmm.h"
#include "vantrel/tts/frontend/mandarin/mandarin_polyphone_catalog.h"
#include "vantrel/tts/kokoro/kokoro_resource_downloader.h"

namespace vantrel {

using platform::fail;
using Units = platform::ml::MLComputeUnits;
namespace fs = std::filesystem;

namespace {

// The format must consume exactly one double. Output longer than 31 characters is cut off by
// snprintf.
std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The steady clock does not jump when the system time is changed, so the durations are never
// negative.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Calls errorDescription() where the held type has it and description() otherwise, decided at
// compile time. A type with neither method does not compile, which is why MLModelError, whose
// description is a field, is read directly in loadG2pwModel.
template <typename Variant>
std::string variantDescription(const Variant& failure) {
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (requires { e.errorDescription(); }) {
          return e.errorDescription();
        } else {
          return e.description();
        }
      },
      failure);
}

}  // namespace

// --- compute units ---

KokoroComputeUnits KokoroComputeUnits::defaultUnits() { return {}; }
// Gives the same units as defaultUnits, since both return the member defaults.
KokoroComputeUnits KokoroComputeUnits::aneTailGpu() { return {}; }

// Sets only the noise and tail stages; the other five keep their member defaults.
KokoroComputeUnits KokoroComputeUnits::allAne() {
  KokoroComputeUnits units;
  units.noise = units.tail = Units::cpuAndNeuralEngine;
  return units;
}

KokoroComputeUnits KokoroComputeUnits::cpuAndGpu() {
  KokoroComputeUnits units;
  units.albert = units.postAlbert = units.alignment = units.prosody = units.noise = units.vocoder = units.tail =
      Units::cpuAndGPU;
  return units;
}

KokoroComputeUnits KokoroComputeUnits::cpuOnly() {
  KokoroComputeUnits units;
  units.albert = units.postAlbert = units.alignment = units.prosody = units.noise = units.vocoder = units.tail =
      Units::cpuOnly;
  return units;
}

// Copies one of the named configurations into this object. A preset outside the listed cases
// leaves the member defaults in place.
KokoroComputeUnits::KokoroComputeUnits(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::default_: *this = defaultUnits(); break;
    case TtsComputeUnitPreset::allAne: *this = allAne(); break;
    case TtsComputeUnitPreset::cpuAndGpu: *this = cpuAndGpu(); break;
    case TtsComputeUnitPreset::cpuOnly: *this = cpuOnly(); break;
    case TtsComputeUnitPreset::aneTailGpu: *this = aneTailGpu(); break;
  }
}

Units KokoroComputeUnits::forStage(KokoroStage stage) const {
  switch (stage) {
    case KokoroStage::albert: return albert;
    case KokoroStage::postAlbert: return postAlbert;
    case KokoroStage::alignment: return alignment;
    case KokoroStage::prosody: return prosody;
    case KokoroStage::noise: return noise;
    case KokoroStage::vocoder: return vocoder;
    case KokoroStage::tail: return tail;
  }
  // Reached only for a value outside the enumerators, since each stage returns above.
  return albert;
}

// --- voice pack ---

KokoroResult<KokoroVoicePack> KokoroVoicePack::contentsOf(const fs::path& url) {
  std::error_code ec;
  // With an error code exists does not throw, so a path that cannot be examined is reported as
  // missing too.
  if (!fs::exists(url, ec)) return fail(KokoroErrors::voicePackMissing(url));
  auto bytes = platform::fs::AtomicFile::read(url);
  if (!bytes) return fail(bytes.error());
  // Keeps the copy below in bounds. A file of 10 bytes would give storage for 2 floats, or 8
  // bytes, and the memcpy would write past it.
  if (bytes->size() % 4 != 0) {
    return fail(KokoroErrors::invalidVoicePack("file size " + std::to_string(bytes->size()) +
                                               " is not a multiple of sizeof(Float)=4"));
  }
  // The file is little-endian binary32, as is every host this runs on.
  std::vector<float> storage(bytes->size() / 4);
  std::memcpy(storage.data(), bytes->data(), bytes->size());
  auto pack = fromStorage(std::move(storage));
  if (!pack) return fail(pack.error());
  return std::move(*pack);
}

// The exact size is what allows styleVectors to index rows without a bounds check.
platform::Result<KokoroVoicePack, KokoroError> KokoroVoicePack::fromStorage(std::vector<float> storage) {
  if (storage.size() != kElementCount) {
    return fail(KokoroErrors::invalidVoicePack("expected " + std::to_string(kElementCount) + " fp32 elements, got " +
                                               std::to_string(storage.size())));
  }
  return KokoroVoicePack(std::move(storage));
}

// Row n - 1 serves a string of n phonemes, so 5 phonemes use row 4. A count of 0 is raised to row
// 0, and counts beyond the table use the last row.
std::pair<std::vector<float>, std::vector<float>> KokoroVoicePack::styleVectors(int64_t phonemeCount) const {
  const int64_t row = std::clamp<int64_t>(phonemeCount - 1, 0, KokoroConstants::voicePackRowCount - 1);
  const auto base = storage_.begin() + row * KokoroConstants::voicePackRowWidth;
  // The second block of 128 values comes first in the pair and the first block second. The caller
  // unpacks them as styleS and styleTimbre, so the order must not be swapped.
  return {std::vector<float>(base + 128, base + 256), std::vector<float>(base, base + 128)};
}

// --- store ---

KokoroModelStore::KokoroModelStore(std::optional<fs::path> directory, KokoroComputeUnits computeUnits,
                                   KokoroVariant variant)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant) {}

// Does nothing once models are present, so callers can put it before every use. Otherwise it loads
// all stages, then the vocabulary, then the default voice.
KokoroResult<void> KokoroModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    if (!models_.empty()) return {};
  }
  auto folder = KokoroResourceDownloader::ensureModels(variant_, directory_);
  if (!folder) return fail(folder.error());
  logger_.info("Loading 7 KokoroAne CoreML models from " + folder->string() + "...");
  const auto start = std::chrono::steady_clock::now();
  // Stages collect in a local map, so a failure on a later stage leaves models_ empty and the next
  // call starts over.
  std::map<KokoroStage, std::shared_ptr<platform::ml::MLModel>> loaded;
  for (auto stage : KokoroStages::allCases) {
    const std::string name = KokoroStages::modelFileName(stage);
    const fs::path path = *folder / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) return fail(KokoroErrors::modelNotLoaded(name));
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_.forStage(stage);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    const auto modelStart = std::chrono::steady_clock::now();
    auto model = platform::ml::MLModel::load(path, configuration);
    if (!model) return fail(model.error());
    // A model that loads but does not fit its stage is rejected here with the reason, before any
    // prediction runs on it.
    if (auto problem = KokoroStages::contractProblem(stage, **model)) {
      return fail(KokoroErrors::modelNotLoaded(name + ": " + *problem));
    }
    loaded[stage] = *model;
    logger_.info("  loaded " + name + " in " + formatted("%.1f", millisecondsSince(modelStart)) + " ms");
  }
  // The time is measured in milliseconds, so 2500 is logged as 2.50s.
  logger_.info("All 7 KokoroAne models loaded in " + formatted("%.2f", millisecondsSince(start) / 1000.0) + "s");
  auto vocab = KokoroVocab::load(*folder / "vocab.json");
  if (!vocab) return fail(vocab.error());
  logger_.info("Loaded vocab (" + std::to_string(vocab->map.size()) + " entries)");
  {
    // Models, vocabulary and folder are published under one lock, so no other thread sees models
    // without the vocabulary that belongs to them.
    std::lock_guard lock(mutex_);
    models_ = std::move(loaded);
    vocab_ = std::move(*vocab);
    repoDirectory_ = *folder;
  }
  // Runs after the lock has been released, because voicePack takes the same mutex and reads the
  // folder just stored.
  auto pack = voicePack(KokoroVariants::defaultVoice(variant_));
  if (!pack) return fail(pack.error());
  return {};
}

KokoroResult<std::shared_ptr<platform::ml::MLModel>> KokoroModelStore::model(KokoroStage stage) {
  std::lock_guard lock(mutex_);
  auto it = models_.find(stage);
  if (it == models_.end()) return fail(KokoroErrors::modelNotLoaded(KokoroStages::modelFileName(stage)));
  return it->second;
}

// Hands out a copy, so the caller can encode without holding the lock and without being affected
// by reset.
KokoroResult<KokoroVocab> KokoroModelStore::requireVocab() {
  std::lock_guard lock(mutex_);
  if (!vocab_) return fail(KokoroErrors::modelNotLoaded("vocab.json"));
  return *vocab_;
}

std::optional<fs::path> KokoroModelStore::repoDirectory() {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

// Returns the cached pack if there is one, and otherwise fetches and parses the file without
// holding the mutex.
KokoroResult<KokoroVoicePack> KokoroModelStore::voicePack(const std::string& name) {
  std::optional<fs::path> folder;
  {
    std::lock_guard lock(mutex_);
    if (auto it = voicePacks_.find(name); it != voicePacks_.end()) return it->second;
    folder = repoDirectory_;
  }
  // The folder is known only after loadIfNeeded has stored it and is forgotten again by reset.
  if (!folder) return fail(KokoroErrors::modelNotLoaded("voice pack (repo not initialized)"));
  auto file = KokoroResourceDownloader::ensureVoicePack(name, *folder, variant_);
  if (!file) return fail(file.error());
  auto pack = KokoroVoicePack::contentsOf(*file);
  if (!pack) return fail(pack.error());
  {
    std::lock_guard lock(mutex_);
    // Two threads may load the same voice at once; the later one overwrites the entry. The cache
    // gets its own copy, because the local pack is moved out to the caller below.
    voicePacks_.insert_or_assign(name, *pack);
  }
  logger_.info("Loaded voice pack '" + name + "'");
  return std::move(*pack);
}

// Requires every stage and the vocabulary. Voice packs and the Mandarin G2P are not part of the
// answer.
bool KokoroModelStore::isLoaded() {
  std::lock_guard lock(mutex_);
  return models_.size() == KokoroStages::allCases.size() && vocab_.has_value();
}

// Builds the Mandarin front end once and caches it. The pinyin dictionary is required, and its
// failure is returned, while the jieba tables and the g2pW model are optional and merely left out
// when they cannot be loaded.
KokoroResult<std::shared_ptr<MandarinG2P>> KokoroModelStore::loadMandarinG2P() {
  std::optional<fs::path> folder;
  MandarinCustomLexicon lexicon;
  {
    std::lock_guard lock(mutex_);
    if (mandarinG2P_) return mandarinG2P_;
    if (variant_ != KokoroVariant::mandarin) {
      return fail(KokoroError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store"));
    }
    folder = repoDirectory_;
  }
  if (!folder) return fail(KokoroErrors::modelNotLoaded("Mandarin G2P (repo not initialized)"));
  auto assets = KokoroResourceDownloader::ensureMandarinG2PAssets(*folder);
  if (!assets) return fail(assets.error());
  auto dict = MandarinPinyinDict::load(*assets / KokoroConstants::pinyinSingleFile,
                                       *assets / KokoroConstants::pinyinPhrasesFile);
  if (!dict) {
    // The dictionary's error is a variant, which KokoroFailure cannot hold as such, so the held
    // error is taken out first.
    if (const auto* load = std::get_if<MandarinPinyinDict::LoadError>(&dict.error())) return fail(*load);
    return fail(std::get<platform::fs::FsError>(dict.error()));
  }
  std::optional<MandarinJiebaHmm> jieba;
  if (auto jiebaFolder = KokoroResourceDownloader::ensureJiebaHmmAssets(*folder)) {
    auto tables = MandarinJiebaHmmTables::load(*jiebaFolder);
    if (tables) {
      logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables->emit.size()) + ")");
      jieba.emplace(std::move(*tables));
    } else {
      logger_.warning("Jieba HMM tables failed to parse (" + variantDescription(tables.error()) +
                      "); HMM segmentation disabled.");
    }
  }
  // Has to run before the lock below, because loadG2pwModel calls repoDirectory, which takes the
  // same mutex.
  auto g2pw = loadG2pwModel();
  // The counts for the log are read now because dict and jieba are moved from when the G2P is
  // built.
  const std::size_t phrases = dict->phrases.size();
  const std::size_t singles = dict->singles.size();
  const bool hasJieba = jieba.has_value();
  // The lock also covers reading mandarinCustomLexicon_, so a lexicon set while the files were
  // loading is still picked up.
  std::lock_guard lock(mutex_);
  mandarinG2P_ = std::make_shared<MandarinG2P>(std::move(*dict), std::move(jieba), g2pw, mandarinCustomLexicon_);
  logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) + ", " + "singles=" + std::to_string(singles) +
               ", " + "jieba=" + (hasJieba ? "true" : "false") + ", g2pw=" + (g2pw ? "on" : "off") + ")");
  return mandarinG2P_;
}

// Returns null on any problem instead of an error, and the Mandarin G2P is then built without this
// model.
std::shared_ptr<MandarinG2pwModel> KokoroModelStore::loadG2pwModel() {
  std::optional<fs::path> repo = repoDirectory();
  if (!repo) return nullptr;
  auto folder = KokoroResourceDownloader::ensureG2pwAssets(*repo);
  if (!folder) return nullptr;
  auto failed = [&](const std::string& description) -> std::shared_ptr<MandarinG2pwModel> {
    logger_.info("g2pW load failed (" + description + ") \u2014 " + "Mandarin G2P will run dict-only");
    return nullptr;
  };
  auto tokenizer = MandarinBertTokenizer::load(*folder / KokoroConstants::g2pwVocabFile);
  if (!tokenizer) return failed(variantDescription(tokenizer.error()));
  auto catalog = MandarinPolyphoneCatalog::load(*folder / KokoroConstants::polyphonicCharsFile);
  if (!catalog) return failed(variantDescription(catalog.error()));
  platform::ml::MLModelConfiguration configuration;
  // This model has fixed units; the store's computeUnits_ applies only to the synthesis stages.
  configuration.computeUnits = Units::cpuAndNeuralEngine;
  auto model = platform::ml::MLModel::load(*folder / KokoroConstants::g2pwModelFile, configuration);
  if (!model) return failed(model.error().description);
  if (auto problem = MandarinG2pwModel::contractProblem(**model)) return failed(*problem);
  return std::make_shared<MandarinG2pwModel>(*model, std::move(*tokenizer), std::move(*catalog), 512);
}

// Keeps a copy for a G2P built later, including after reset, and then moves the lexicon into the
// live one if it exists. The copy has to come before the move.
void KokoroModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  std::lock_guard lock(mutex_);
  mandarinCustomLexicon_ = lexicon;
  if (mandarinG2P_) mandarinG2P_->setCustomLexicon(std::move(lexicon));
}

// Drops everything loaded but keeps the configured directory, units, variant and custom lexicon.
// With models_ empty, the next loadIfNeeded does a full load.
void KokoroModelStore::reset() {
  std::lock_guard lock(mutex_);
  models_.clear();
  voicePacks_.clear();
  vocab_.reset();
  repoDirectory_.reset();
  mandarinG2P_.reset();
}

}  // namespace vantrel
