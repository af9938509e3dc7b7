/*
 * Turns one English word into phonemes with an encoder and a decoder model. phonemize loads what
 * it needs on first use, maps the characters to ids, runs the encoder once and then the decoder
 * step by step, taking the best id each time until the end token or the step limit. The ids are
 * finally mapped back to phoneme strings. A single mutex covers loading and prediction, so calls
 * on one instance run one after another.
 */
#include "vantrel/tts/frontend/english/g2p_model.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "vantrel/shared/environment_overrides.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/tts/frontend/g2p_decoding.h"
#include "vantrel/tts/shared/tts_cache_directory.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Case = G2PModel::G2PModelError::Case;

constexpr const char* kVocabFile = "g2p_vocab.json";
constexpr const char* kEncoderFile = "G2PEncoder.mlmodelc";
constexpr const char* kDecoderFile = "G2PDecoder.mlmodelc";

G2PModel::G2PModelError error(Case kind, std::string text = {}) { return {kind, std::move(text)}; }

// Accepts JSON integers that fit 32 bits; 3.0 is a float in JSON terms and is refused.
std::optional<int32_t> asId(const platform::json::Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  const auto id = value.get<int64_t>();
  // An unsigned value above the signed 64-bit range wraps when read as int64_t:
  // 18446744073709551615 would become -1 and pass the range test below.
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(id);
}

// Decimal digits with an optional sign, as the vocabulary writes its output ids.
std::optional<int32_t> idFromName(std::string_view name) {
  // from_chars takes a minus sign but not a plus, so the plus is removed first.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  int32_t id = 0;
  auto [end, status] = std::from_chars(name.data(), name.data() + name.size(), id);
  // The whole name has to be consumed, so "12a" is refused rather than read as 12, and a number
  // beyond 32 bits fails through status.
  if (name.empty() || status != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

}  // namespace

std::string G2PModel::G2PModelError::errorDescription() const {
  switch (kind) {
    case Case::vocabLoadFailed:
      return std::string("Failed to load G2P ") + kVocabFile + ": " + text;
    case Case::modelLoadFailed:
      return "Failed to load G2P CoreML model: " + text;
    case Case::encoderPredictionFailed:
      return "G2P encoder prediction failed.";
    case Case::decoderPredictionFailed:
      return "G2P decoder prediction failed.";
  }
  return {};
}

std::string G2PModel::description(const Failure& failure) {
  // std::visit needs an overload for each alternative, so a type added to Failure does not compile
  // until it is described here.
  struct Describe {
    std::string operator()(const G2PModelError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::ml::MLModelError& e) const { return e.description; }
    std::string operator()(const platform::fs::FsError& e) const { return e.description(); }
    std::string operator()(const platform::json::DecodingError& e) const { return e.message; }
  };
  return std::visit(Describe{}, failure);
}

G2PModel& G2PModel::shared() {
  static G2PModel instance;
  return instance;
}

platform::Result<void, G2PModel::Failure> G2PModel::ensureModelsLoaded() {
  // The mutex is not recursive, so code that already holds it calls loadLocked and not this
  // method.
  std::lock_guard lock(mutex_);
  return loadLocked();
}

// Fills local maps and moves them into the members only after all entries have been checked, so an
// invalid file leaves the earlier vocabulary untouched.
platform::Result<void, G2PModel::Failure> G2PModel::loadVocabulary(const fs::path& folder) {
  const fs::path path = folder / kVocabFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return platform::fail(error(Case::vocabLoadFailed, std::string(kVocabFile) + " not found at " + path.string()));
  }
  auto text = platform::fs::AtomicFile::read(path);
  if (!text) return platform::fail(text.error());
  auto json = platform::json::parseDocument(*text);
  if (!json) return platform::fail(json.error());
  const auto invalid = [] { return platform::fail(error(Case::vocabLoadFailed, "invalid JSON structure")); };
  if (!json->is_object()) return invalid();
  const auto graphemes = json->find("grapheme_to_id");
  const auto phonemes = json->find("id_to_phoneme");
  if (graphemes == json->end() || !graphemes->is_object() || phonemes == json->end() || !phonemes->is_object()) {
    return invalid();
  }
  std::unordered_map<std::string, int32_t> graphemeToId;
  for (const auto& [name, value] : graphemes->items()) {
    // Ids travel to the encoder as 32-bit integers; a larger one is a broken vocabulary.
    const auto id = asId(value);
    if (!id) return invalid();
    // Names of several characters are skipped, since inputIds looks up one grapheme at a time.
    // Their ids must be valid all the same, as the check comes first.
    if (platform::text::Graphemes::count(name) == 1) graphemeToId[platform::text::Normalization::nfc(name)] = *id;
  }
  std::unordered_map<int32_t, std::string> idToPhoneme;
  for (const auto& [name, value] : phonemes->items()) {
    if (!value.is_string()) return invalid();
    // A key that is not a number is passed over, whereas a value that is not a string fails the
    // whole load.
    if (const auto id = idFromName(name)) idToPhoneme[*id] = value.get<std::string>();
  }
  graphemeToId_ = std::move(graphemeToId);
  idToPhoneme_ = std::move(idToPhoneme);
  // These members are optional: a missing or unusable one keeps the current id, which starts as 1,
  // 2 or 3 in the header.
  const auto special = [&](const char* key, int32_t& id) {
    if (auto member = json->find(key); member != json->end()) {
      if (auto value = asId(*member)) id = *value;
    }
  };
  special("bos_token_id", bosTokenId_);
  special("eos_token_id", eosTokenId_);
  special("unk_token_id", unkTokenId_);
  logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
               std::to_string(idToPhoneme_->size()) + " phonemes)");
  return {};
}

// The names and shapes repeat what phonemize feeds and reads, so a change there has to be made
// here too. Checking at load time reports a mismatched model by name instead of as a bare
// prediction failure later.
std::optional<std::string> G2PModel::contractProblem(const platform::ml::MLModel& encoder,
                                                    const platform::ml::MLModel& decoder) {
  namespace C = ModelContract;
  return C::firstProblem({
      C::arrayInputProblem(encoder, "G2PEncoder", "input_ids", {1, C::any}),
      C::outputProblem(encoder, "G2PEncoder", "encoder_hidden_states"),
      C::arrayInputProblem(decoder, "G2PDecoder", "decoder_input_ids", {1, C::any}),
      C::declaredInputProblem(decoder, "G2PDecoder", "encoder_hidden_states"),
      C::arrayInputProblem(decoder, "G2PDecoder", "position_ids", {1, C::any}),
      C::arrayInputProblem(decoder, "G2PDecoder", "causal_mask", {1, C::any, C::any}),
      C::outputProblem(decoder, "G2PDecoder", "logits"),
  });
}

// The caller must hold mutex_. If the vocabulary or either model is missing, everything is loaded
// again, including parts that an earlier attempt had already set.
platform::Result<void, G2PModel::Failure> G2PModel::loadLocked() {
  if (graphemeToId_ && encoder_ && decoder_) return {};
  auto cache = TtsCacheDirectory::url();
  if (!cache) return platform::fail(cache.error());
  const fs::path folder = *cache / "Models" / "kokoro";
  if (auto loaded = loadVocabulary(folder); !loaded) return loaded;
  // Both paths are checked before either model is loaded, so a missing decoder is reported without
  // first loading the encoder.
  for (const char* file : {kEncoderFile, kDecoderFile}) {
    std::error_code ec;
    if (!fs::exists(folder / file, ec)) {
      return platform::fail(
          error(Case::modelLoadFailed, std::string(file) + " not found at " + (folder / file).string()));
    }
  }
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto encoder = platform::ml::MLModel::load(folder / kEncoderFile, configuration);
  if (!encoder) return platform::fail(encoder.error());
  // If the decoder then fails to load, encoder_ stays set, but the empty decoder_ makes the next
  // call start over.
  encoder_ = *encoder;
  auto decoder = platform::ml::MLModel::load(folder / kDecoderFile, configuration);
  if (!decoder) return platform::fail(decoder.error());
  if (auto problem = contractProblem(**encoder, **decoder)) {
    encoder_.reset();
    return platform::fail(error(Case::modelLoadFailed, *problem));
  }
  // Assigned last, after the contract check, so a set decoder_ means that the pair fits together.
  decoder_ = *decoder;
  logger_.info("Loaded G2P CoreML models");
  return {};
}

// Needs a loaded vocabulary. The result is the start id, one id per grapheme and the end id, so
// "cat" gives five ids and an empty word gives two.
std::vector<int32_t> G2PModel::inputIds(std::string_view word) const {
  std::vector<int32_t> ids{bosTokenId_};
  for (std::string_view character : platform::text::Graphemes::split(word)) {
    // Normalised the same way as the vocabulary keys; otherwise a decomposed "é" would miss its
    // entry and become the unknown id.
    const auto it = graphemeToId_->find(platform::text::Normalization::nfc(character));
    ids.push_back(it == graphemeToId_->end() ? unkTokenId_ : it->second);
  }
  ids.push_back(eosTokenId_);
  return ids;
}

platform::Result<std::optional<std::vector<std::string>>, G2PModel::Failure> G2PModel::phonemize(
    std::string_view word) {
  std::lock_guard lock(mutex_);
  if (auto loaded = loadLocked(); !loaded) {
    // Outside CI the load error goes to the caller. With the variable set, the caller gets an
    // empty result that looks the same as a word without phonemes, so only the log tells them
    // apart.
    if (!environmentHas("CI")) return platform::fail(std::move(loaded).error());
    // Callers under CI rely on getting no pronunciation here; the cause must still show.
    logger_.error("G2P models failed to load: " + description(loaded.error()));
    logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
    return std::optional<std::vector<std::string>>();
  }
  if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::optional<std::vector<std::string>>();

  const auto encoderFailed = [] { return platform::fail(error(Case::encoderPredictionFailed)); };
  const auto decoderFailed = [] { return platform::fail(error(Case::decoderPredictionFailed)); };

  auto input = g2p::idArray(inputIds(word));
  if (!input) return platform::fail(input.error());
  auto encoded = encoder_->prediction(platform::ml::MLDictionaryFeatureProvider({{"input_ids", MLFeatureValue(*input)}}));
  if (!encoded) return encoderFailed();
  // The encoder runs once per word; its hidden states are passed unchanged to every decoder step.
  const auto hidden = (*encoded)->featureValue("encoder_hidden_states");
  if (!hidden || !hidden->multiArrayValue()) return encoderFailed();

  // Starts with the start id alone and grows by one id per step. The decoder keeps nothing between
  // steps here, so ids, positions and mask are rebuilt for the whole sequence each time.
  std::vector<int32_t> decoded{bosTokenId_};
  for (int step = 0; step < kMaxDecodeSteps; ++step) {
    const auto n = static_cast<int64_t>(decoded.size());
    auto decoderIds = g2p::idArray(decoded);
    if (!decoderIds) return platform::fail(decoderIds.error());
    std::vector<int32_t> positions(decoded.size());
    // Positions count from 2, so three ids get 2, 3 and 4.
    for (std::size_t j = 0; j < positions.size(); ++j) positions[j] = static_cast<int32_t>(j) + 2;
    auto positionIds = g2p::idArray(positions);
    if (!positionIds) return platform::fail(positionIds.error());
    auto mask = MLMultiArray::make({1, n, n}, MLMultiArrayDataType::float32);
    if (!mask) return platform::fail(mask.error());
    auto* maskData = static_cast<float*>((*mask)->dataPointer());
    for (int64_t j = 0; j < n; ++j) {
      // Column k above row j is a later id, and the large negative value hides it from position j.
      // With n = 3 this writes entries 1, 2 and 5; the last row gets none, so the newest position
      // sees the whole sequence.
      for (int64_t k = j + 1; k < n; ++k) maskData[j * n + k] = -10000.0f;
    }
    auto output = decoder_->prediction(platform::ml::MLDictionaryFeatureProvider({
        {"decoder_input_ids", MLFeatureValue(*decoderIds)},
        {"encoder_hidden_states", MLFeatureValue(hidden->multiArrayValue())},
        {"position_ids", MLFeatureValue(*positionIds)},
        {"causal_mask", MLFeatureValue(*mask)},
    }));
    if (!output) return decoderFailed();
    const auto logits = (*output)->featureValue("logits");
    if (!logits || !logits->multiArrayValue()) return decoderFailed();
    // Row n - 1 belongs to the newest id and scores what follows it; the earlier rows concern ids
    // already chosen.
    const auto next = g2p::argmaxAtRow(*logits->multiArrayValue(), n - 1);
    if (!next) return decoderFailed();
    // The end id is not stored. If it never comes, the loop stops after kMaxDecodeSteps and the
    // ids found so far are used without an error.
    if (*next == eosTokenId_) break;
    decoded.push_back(*next);
  }

  std::vector<std::string> phonemes;
  for (int32_t id : decoded) {
    // Drops the leading start id and any special id the decoder chose along the way. Ids that the
    // vocabulary does not name are left out silently below.
    if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
    if (auto it = idToPhoneme_->find(id); it != idToPhoneme_->end()) phonemes.push_back(it->second);
  }
  // No phonemes is reported as an empty optional and not as an empty list, so a returned list has
  // at least one entry.
  if (phonemes.empty()) return std::optional<std::vector<std::string>>();
  return std::optional(std::move(phonemes));
}

}  // namespace vantrel
