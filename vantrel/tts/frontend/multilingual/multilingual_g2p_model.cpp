/*
 * Turns a word into phonemes with a Core ML encoder and decoder that work on the bytes of its
 * UTF-8 text. The models are loaded from the cache folder on first use and then kept, and one
 * mutex covers loading and prediction, so calls on an instance run one at a time. The word is
 * prefixed with its language tag and encoded once, then the decoder picks the best token step by
 * step until it ends or reaches the limit. The tokens become bytes again and are split into
 * characters.
 */
#include "vantrel/tts/frontend/multilingual/multilingual_g2p_model.h"

#include <filesystem>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "vantrel/shared/environment_overrides.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/tts/frontend/g2p_decoding.h"
#include "vantrel/tts/shared/tts_cache_directory.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLFeatureValue;
using MultilingualG2pModelCase = MultilingualG2PError::Case;

constexpr const char* kMultilingualG2pModelEncoderFile = "MultilingualG2PEncoder.mlmodelc";
constexpr const char* kMultilingualG2pModelDecoderFile = "MultilingualG2PDecoder.mlmodelc";

// A cluster counts as blank only if all its scalars do, so a space carrying a combining mark is
// kept.
bool onlyHorizontalBlanks(std::string_view character) {
  for (char32_t scalar : platform::text::Utf8::decode(character)) {
    if (!platform::text::CharacterProperties::isHorizontalWhitespace(scalar)) return false;
  }
  return true;
}

}  // namespace

std::string MultilingualG2PError::errorDescription() const {
  switch (kind) {
    case MultilingualG2pModelCase::modelLoadFailed:
      return "Failed to load multilingual G2P CoreML model: " + text;
    case MultilingualG2pModelCase::encoderPredictionFailed:
      return "Multilingual G2P encoder prediction failed.";
    case MultilingualG2pModelCase::decoderPredictionFailed:
      return "Multilingual G2P decoder prediction failed.";
  }
  return {};
}

// The visitor needs an overload for each alternative of Failure, so a new error type has to be
// described here too.
std::string MultilingualG2PModel::description(const Failure& failure) {
  struct Describe {
    std::string operator()(const MultilingualG2PError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::ml::MLModelError& e) const { return e.description; }
    std::string operator()(const platform::fs::FsError& e) const { return e.description(); }
  };
  return std::visit(Describe{}, failure);
}

// Built on the first call; the language guarantees a single initialization even when threads
// arrive together.
MultilingualG2PModel& MultilingualG2PModel::shared() {
  static MultilingualG2PModel instance;
  return instance;
}

// Lets a caller pay the loading cost ahead of the first word. Once loaded, further calls return at
// once.
platform::Result<void, MultilingualG2PModel::Failure> MultilingualG2PModel::ensureModelsLoaded() {
  std::lock_guard lock(mutex_);
  return loadLocked();
}

// Checks the feature names and shapes that phonemize relies on, so a mismatched model fails at
// load time, not in the middle of a word. The second dimension is left open because word length
// and decoder prefix vary.
std::optional<std::string> MultilingualG2PModel::contractProblem(const platform::ml::MLModel& encoder,
                                                                const platform::ml::MLModel& decoder) {
  namespace C = ModelContract;
  const std::string encoderName = ModelNames::MultilingualG2P::encoder, decoderName = ModelNames::MultilingualG2P::decoder;
  return C::firstProblem({
      C::arrayInputProblem(encoder, encoderName, "input_ids", {1, C::any}),
      C::arrayInputProblem(encoder, encoderName, "attention_mask", {1, C::any}),
      C::outputProblem(encoder, encoderName, "last_hidden_state"),
      C::arrayInputProblem(decoder, decoderName, "decoder_input_ids", {1, C::any}),
      C::declaredInputProblem(decoder, decoderName, "encoder_hidden_states"),
      C::arrayInputProblem(decoder, decoderName, "encoder_attention_mask", {1, C::any}),
      C::outputProblem(decoder, decoderName, "logits"),
  });
}

// Expects the caller to hold mutex_, as both callers do.
platform::Result<void, MultilingualG2PModel::Failure> MultilingualG2PModel::loadLocked() {
  // Both must be set, so a load that stopped after the encoder is run again in full on the next
  // call.
  if (encoder_ && decoder_) return {};
  auto cache = TtsCacheDirectory::url();
  if (!cache) return platform::fail(cache.error());
  const fs::path folder = *cache / "Models" / "kokoro";
  for (const char* file : {kMultilingualG2pModelEncoderFile, kMultilingualG2pModelDecoderFile}) {
    std::error_code ec;
    // With an error code the check does not throw, and a path that cannot be examined is reported
    // as not found.
    if (!fs::exists(folder / file, ec)) {
      return platform::fail(MultilingualG2PError{MultilingualG2pModelCase::modelLoadFailed,
                                                 std::string(file) + " not found at " + (folder / file).string()});
    }
  }
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto encoder = platform::ml::MLModel::load(folder / kMultilingualG2pModelEncoderFile, configuration);
  if (!encoder) return platform::fail(encoder.error());
  encoder_ = *encoder;
  auto decoder = platform::ml::MLModel::load(folder / kMultilingualG2pModelDecoderFile, configuration);
  if (!decoder) return platform::fail(decoder.error());
  // Runs before decoder_ is set, so a pair that fails the contract never passes the loaded check
  // at the top.
  if (auto problem = contractProblem(**encoder, **decoder)) {
    encoder_.reset();
    return platform::fail(MultilingualG2PError{MultilingualG2pModelCase::modelLoadFailed, *problem});
  }
  decoder_ = *decoder;
  logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
  return {};
}

platform::Result<std::optional<std::vector<std::string>>, MultilingualG2PModel::Failure> MultilingualG2PModel::phonemize(
    std::string_view word, MultilingualG2PLanguage language) {
  using Phonemes = std::optional<std::vector<std::string>>;
  std::lock_guard lock(mutex_);
  if (auto loaded = loadLocked(); !loaded) {
    if (!environmentHas("CI")) return platform::fail(std::move(loaded).error());
    // Callers under CI rely on getting no pronunciation here; the cause must still show.
    logger_.error("Multilingual G2P models failed to load: " + description(loaded.error()));
    logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
    return Phonemes();
  }
  if (!encoder_ || !decoder_) return Phonemes();

  const auto encoderFailed = [] { return platform::fail(MultilingualG2PError{MultilingualG2pModelCase::encoderPredictionFailed, {}}); };
  const auto decoderFailed = [] { return platform::fail(MultilingualG2PError{MultilingualG2pModelCase::decoderPredictionFailed, {}}); };

  // For "hi" in American English the model reads "<eng-us>: hi", which is 12 bytes and so 12 ids.
  const std::string text = "<" + std::string(rawValue(language)) + ">: " + std::string(word);
  std::vector<int32_t> inputIds;
  inputIds.reserve(text.size());
  // The unsigned type matters: bytes above 127, as in accented letters, could otherwise give
  // negative values. The same offset is taken off again after decoding.
  for (unsigned char byte : text) inputIds.push_back(static_cast<int32_t>(byte) + byteOffset);
  auto input = g2p::idArray(inputIds);
  if (!input) return platform::fail(input.error());
  // All ones, since a single word is sent without padding. The decoder gets the same mask for the
  // encoder states.
  auto mask = g2p::idArray(std::vector<int32_t>(inputIds.size(), 1));
  if (!mask) return platform::fail(mask.error());
  auto encoded = encoder_->prediction(platform::ml::MLDictionaryFeatureProvider(
      {{"input_ids", MLFeatureValue(*input)}, {"attention_mask", MLFeatureValue(*mask)}}));
  if (!encoded) return encoderFailed();
  const auto hidden = (*encoded)->featureValue("last_hidden_state");
  if (!hidden || !hidden->multiArrayValue()) return encoderFailed();

  // The pad token serves as the start symbol. It is not output, hence the minus one in the loop
  // condition and the start at 1 when bytes are collected.
  std::vector<int32_t> decoderIds{padTokenId};
  // Running into the step limit is not an error; the tokens found so far are used.
  while (decoderIds.size() - 1 < static_cast<std::size_t>(maxDecodeSteps)) {
    // The whole prefix is sent again at each step, as no decoder state is carried over, so later
    // steps cost more.
    auto ids = g2p::idArray(decoderIds);
    if (!ids) return platform::fail(ids.error());
    auto output = decoder_->prediction(platform::ml::MLDictionaryFeatureProvider({
        {"decoder_input_ids", MLFeatureValue(*ids)},
        {"encoder_hidden_states", MLFeatureValue(hidden->multiArrayValue())},
        {"encoder_attention_mask", MLFeatureValue(*mask)},
    }));
    if (!output) return decoderFailed();
    const auto logits = (*output)->featureValue("logits");
    if (!logits || !logits->multiArrayValue()) return decoderFailed();
    // The last row scores the token that follows the prefix: with three ids, row 2 chooses the
    // fourth.
    const auto next = g2p::argmaxAtRow(*logits->multiArrayValue(), static_cast<int64_t>(decoderIds.size()) - 1);
    if (!next) return decoderFailed();
    if (*next == eosTokenId) break;
    decoderIds.push_back(*next);
  }

  std::string bytes;
  for (std::size_t i = 1; i < decoderIds.size(); ++i) {
    // Ids that do not map to a byte value are dropped without an error.
    const int32_t byte = decoderIds[i] - byteOffset;
    if (byte >= 0 && byte <= 255) bytes.push_back(static_cast<char>(byte));
  }
  // Output that is empty or broken, for instance cut inside a multi-byte character by the step
  // limit, counts as no pronunciation, not as a failure.
  if (bytes.empty() || !platform::text::Utf8::isValid(bytes)) return Phonemes();
  std::vector<std::string> characters;
  // Splitting by grapheme keeps a combining mark with its letter, so a nasal vowel such as ɑ̃
  // stays one phoneme. Output made only of blanks gives an empty list, which differs from no
  // pronunciation.
  for (std::string_view character : platform::text::Graphemes::split(bytes)) {
    if (!onlyHorizontalBlanks(character)) characters.emplace_back(character);
  }
  return Phonemes(std::move(characters));
}

}  // namespace vantrel
