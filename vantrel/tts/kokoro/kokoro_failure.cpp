/*
 * Turns the layered error types of downloads, files, models and G2P into one failure value, and
 * builds the engine's own errors. The two from-functions unpack error variants of lower layers
 * into the single variant that KokoroFailure holds, and the description and cancellation queries
 * then work on that variant. The KokoroErrors functions fill a flat KokoroError whose fields
 * change meaning with its kind, so a reader has to look at kind before the other fields.
 */
#include "vantrel/tts/kokoro/kokoro_failure.h"

namespace vantrel {

// HubError is itself a variant, so its content is taken out and stored directly. std::get throws
// std::bad_variant_access for a type not handled here, so a new alternative in HubError needs its
// own branch.
KokoroFailure KokoroFailure::fromHub(const HubError& hub) {
  if (const auto* download = std::get_if<DownloadError>(&hub)) return *download;
  return std::get<platform::Error>(hub);
}

// Works like fromHub with one more alternative. The checks may come in any order, because a
// variant holds one type at a time.
KokoroFailure KokoroFailure::fromAsset(const AssetDownloader::Failure& asset) {
  if (const auto* error = std::get_if<AssetDownloader::Error>(&asset)) return *error;
  if (const auto* download = std::get_if<DownloadError>(&asset)) return *download;
  return std::get<platform::Error>(asset);
}

// Picks the right accessor at compile time, because the error types name their descriptions
// differently and some use a field instead of a method. The final branch serves G2PModel::Failure;
// a type newly added to the variant would also land there and needs its own branch unless
// G2PModel::description accepts it.
std::string KokoroFailure::localizedDescription() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, KokoroError> || std::is_same_v<E, DownloadError>) {
          return e.errorDescription();
        } else if constexpr (std::is_same_v<E, AssetDownloader::Error>) {
          return e.localizedDescription();
        } else if constexpr (std::is_same_v<E, platform::Error>) {
          // The qualifier is needed because the member function of the same name hides the free
          // function inside this class.
          return vantrel::localizedDescription(e);
        } else if constexpr (std::is_same_v<E, platform::fs::FsError>) {
          return e.description();
        } else if constexpr (std::is_same_v<E, platform::json::DecodingError>) {
          return e.message;
        } else if constexpr (std::is_same_v<E, platform::ml::MLModelError>) {
          return e.description;
        } else if constexpr (std::is_same_v<E, MandarinPinyinDict::LoadError>) {
          return e.errorDescription();
        } else {
          return G2PModel::description(e);
        }
      },
      error);
}

// Looks only at platform::Error and its domain. A failure held as any other alternative gives
// false, whatever its cause.
bool KokoroFailure::isCancellation() const {
  const auto* platformError = as<platform::Error>();
  return platformError && platformError->domain == kCancellationDomain;
}

namespace KokoroErrors {
namespace {
// Sets only the kind and leaves the other fields at their defaults, so each factory below adds
// just the fields its case uses.
KokoroError make(KokoroError::Case kind) {
  KokoroError error;
  error.kind = kind;
  return error;
}
}  // namespace

KokoroError modelNotLoaded(std::string name) {
  auto error = make(KokoroError::Case::modelNotLoaded);
  error.text = std::move(name);
  return error;
}
KokoroError downloadFailed(std::string message) {
  auto error = make(KokoroError::Case::downloadFailed);
  error.text = std::move(message);
  return error;
}
KokoroError vocabMissing(std::filesystem::path path) {
  auto error = make(KokoroError::Case::vocabMissing);
  error.path = std::move(path);
  return error;
}
KokoroError vocabParseFailed(std::filesystem::path path, std::string message) {
  auto error = make(KokoroError::Case::vocabParseFailed);
  error.path = std::move(path);
  error.text = std::move(message);
  return error;
}
KokoroError voicePackMissing(std::filesystem::path path) {
  auto error = make(KokoroError::Case::voicePackMissing);
  error.path = std::move(path);
  return error;
}
KokoroError invalidVoicePack(std::string message) {
  auto error = make(KokoroError::Case::invalidVoicePack);
  error.text = std::move(message);
  return error;
}
// Here count holds the number of phonemes, while acousticFramesExceedCap uses the same field for
// frames.
KokoroError phonemeSequenceTooLong(int64_t count) {
  auto error = make(KokoroError::Case::phonemeSequenceTooLong);
  error.count = count;
  return error;
}
KokoroError acousticFramesExceedCap(int64_t frames, int64_t cap) {
  auto error = make(KokoroError::Case::acousticFramesExceedCap);
  error.count = frames;
  error.cap = cap;
  return error;
}
// The stage goes into text and the underlying cause into detail.
KokoroError predictionFailed(std::string stage, std::string underlying) {
  auto error = make(KokoroError::Case::predictionFailed);
  error.text = std::move(stage);
  error.detail = std::move(underlying);
  return error;
}
// Here detail carries the expected shape, not a cause as in predictionFailed, and got carries the
// actual one.
KokoroError unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
  auto error = make(KokoroError::Case::unexpectedOutputShape);
  error.text = std::move(stage);
  error.detail = std::move(expected);
  error.got = std::move(got);
  return error;
}
KokoroError audioConversionFailed(std::string message) {
  auto error = make(KokoroError::Case::audioConversionFailed);
  error.text = std::move(message);
  return error;
}
}  // namespace KokoroErrors

}  // namespace vantrel
