/*
 * Turns errors of lower layers into the engine's failure type, describes whichever error a failure
 * holds, and builds the engine's own errors. The two conversions unpack a lower layer's variant,
 * so a failure holds the concrete error and not a nested variant. The builders share one helper
 * that sets the kind; each then fills the fields that belong to that kind.
 */
#include "vantrel/tts/kokoro/kokoro_ane_failure.h"

namespace vantrel {

// The returned error converts through the matching constructor of KokoroAneFailure. std::get
// throws std::bad_variant_access if the variant holds something else, so a new alternative in
// HubError needs its own branch here.
KokoroAneFailure KokoroAneFailure::fromHub(const HubError& hub) {
  if (const auto* download = std::get_if<DownloadError>(&hub)) return *download;
  return std::get<platform::Error>(hub);
}

// Same pattern with three alternatives: the last is taken without a test, so an added alternative
// would compile but throw when it occurs.
KokoroAneFailure KokoroAneFailure::fromAsset(const AssetDownloader::Failure& asset) {
  if (const auto* error = std::get_if<AssetDownloader::Error>(&asset)) return *error;
  if (const auto* download = std::get_if<DownloadError>(&asset)) return *download;
  return std::get<platform::Error>(asset);
}

std::string KokoroAneFailure::localizedDescription() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // The error types describe themselves through different members. With if constexpr the
        // branches for other types are discarded, so each type needs just the member its own
        // branch uses.
        if constexpr (std::is_same_v<E, KokoroAneError> || std::is_same_v<E, DownloadError>) {
          return e.errorDescription();
        } else if constexpr (std::is_same_v<E, AssetDownloader::Error>) {
          return e.localizedDescription();
        } else if constexpr (std::is_same_v<E, platform::Error>) {
          // The qualification is needed: inside this class the plain name finds the member
          // function, which hides the free function.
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
          // Takes what the branches above leave over, which is G2PModel::Failure. A type added to
          // the variant also lands here unless it gets a branch.
          return G2PModel::description(e);
        }
      },
      error);
}

// Looks at one alternative only: a platform::Error in the cancellation domain. A failure holding
// another error type gives false, whatever that error was caused by.
bool KokoroAneFailure::isCancellation() const {
  const auto* platformError = as<platform::Error>();
  return platformError && platformError->domain == kCancellationDomain;
}

namespace KokoroAneErrors {
namespace {
// Sets the kind and leaves the other fields at their defaults, so a reader should look at the kind
// before using text, path, count or the rest.
KokoroAneError make(KokoroAneError::Case kind) {
  KokoroAneError error;
  error.kind = kind;
  return error;
}
}  // namespace

KokoroAneError modelNotLoaded(std::string name) {
  auto error = make(KokoroAneError::Case::modelNotLoaded);
  error.text = std::move(name);
  return error;
}
KokoroAneError downloadFailed(std::string message) {
  auto error = make(KokoroAneError::Case::downloadFailed);
  error.text = std::move(message);
  return error;
}
KokoroAneError vocabMissing(std::filesystem::path path) {
  auto error = make(KokoroAneError::Case::vocabMissing);
  error.path = std::move(path);
  return error;
}
KokoroAneError vocabParseFailed(std::filesystem::path path, std::string message) {
  auto error = make(KokoroAneError::Case::vocabParseFailed);
  error.path = std::move(path);
  error.text = std::move(message);
  return error;
}
KokoroAneError voicePackMissing(std::filesystem::path path) {
  auto error = make(KokoroAneError::Case::voicePackMissing);
  error.path = std::move(path);
  return error;
}
KokoroAneError invalidVoicePack(std::string message) {
  auto error = make(KokoroAneError::Case::invalidVoicePack);
  error.text = std::move(message);
  return error;
}
KokoroAneError phonemeSequenceTooLong(int64_t count) {
  auto error = make(KokoroAneError::Case::phonemeSequenceTooLong);
  error.count = count;
  return error;
}
// The count field holds the frames here, whereas phonemeSequenceTooLong stores the sequence length
// in it.
KokoroAneError acousticFramesExceedCap(int64_t frames, int64_t cap) {
  auto error = make(KokoroAneError::Case::acousticFramesExceedCap);
  error.count = frames;
  error.cap = cap;
  return error;
}
// text names the stage and detail holds the cause. In unexpectedOutputShape, detail holds the
// expected shape instead, with the actual one in got.
KokoroAneError predictionFailed(std::string stage, std::string underlying) {
  auto error = make(KokoroAneError::Case::predictionFailed);
  error.text = std::move(stage);
  error.detail = std::move(underlying);
  return error;
}
KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
  auto error = make(KokoroAneError::Case::unexpectedOutputShape);
  error.text = std::move(stage);
  error.detail = std::move(expected);
  error.got = std::move(got);
  return error;
}
KokoroAneError audioConversionFailed(std::string message) {
  auto error = make(KokoroAneError::Case::audioConversionFailed);
  error.text = std::move(message);
  return error;
}
}  // namespace KokoroAneErrors

}  // namespace vantrel
