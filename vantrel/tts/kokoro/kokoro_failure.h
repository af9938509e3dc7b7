/*
 * Defines the one error type that Kokoro operations return, together with the result alias built
 * on it and the factories for engine errors. Lower-layer errors convert into KokoroFailure
 * implicitly, while the error variants of the hub and the asset downloader go through the two
 * static functions. Callers either ask for a description or inspect the held type through as.
 */
#pragma once

#include <string>
#include <variant>

#include "platform/core/error.h"
#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/json/json_reading.h"
#include "platform/ml/ml_model_error.h"
#include "vantrel/shared/models/asset_downloader.h"
#include "vantrel/shared/models/download_types.h"
#include "vantrel/tts/frontend/english/g2p_model.h"
#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_dict.h"
#include "vantrel/tts/shared/kokoro_error.h"

namespace vantrel {

// What a Kokoro operation can end with: the engine's own error, or a lower layer's error
// passed on unchanged (downloads, files, JSON, the model layer, the G2P model).
struct KokoroFailure {
  // Each type may appear only once, because the constructors and std::get_if select the
  // alternative by type.
  std::variant<KokoroError, DownloadError, AssetDownloader::Error, platform::Error, platform::fs::FsError,
               platform::json::DecodingError, platform::ml::MLModelError, G2PModel::Failure,
               MandarinPinyinDict::LoadError>
      error;

  // A default-made failure holds a default KokoroError, not an empty state.
  KokoroFailure() : error(KokoroError{}) {}
  // The one-argument constructors are not explicit, so code that returns a KokoroResult can pass
  // on a lower layer's error without naming KokoroFailure.
  KokoroFailure(KokoroError e) : error(std::move(e)) {}
  KokoroFailure(DownloadError e) : error(std::move(e)) {}
  KokoroFailure(AssetDownloader::Error e) : error(std::move(e)) {}
  KokoroFailure(platform::Error e) : error(std::move(e)) {}
  KokoroFailure(platform::fs::FsError e) : error(std::move(e)) {}
  KokoroFailure(platform::json::DecodingError e) : error(std::move(e)) {}
  KokoroFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  KokoroFailure(G2PModel::Failure e) : error(std::move(e)) {}
  KokoroFailure(MandarinPinyinDict::LoadError e) : error(std::move(e)) {}

  static KokoroFailure fromHub(const HubError& hub);
  static KokoroFailure fromAsset(const AssetDownloader::Failure& asset);

  std::string localizedDescription() const;
  bool isCancellation() const;

  // Gives null when another type is held. The pointer refers into this object, so it must not
  // outlive the failure or be used after error is reassigned.
  template <typename E>
  const E* as() const {
    return std::get_if<E>(&error);
  }
  const KokoroError* engine() const { return as<KokoroError>(); }
};

template <typename T>
using KokoroResult = platform::Result<T, KokoroFailure>;

namespace KokoroErrors {
KokoroError modelNotLoaded(std::string name);
KokoroError downloadFailed(std::string message);
KokoroError vocabMissing(std::filesystem::path path);
KokoroError vocabParseFailed(std::filesystem::path path, std::string message);
KokoroError voicePackMissing(std::filesystem::path path);
KokoroError invalidVoicePack(std::string message);
// The argument is the length that was reached, not the limit.
KokoroError phonemeSequenceTooLong(int64_t count);
KokoroError acousticFramesExceedCap(int64_t frames, int64_t cap);
KokoroError predictionFailed(std::string stage, std::string underlying);
KokoroError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
KokoroError audioConversionFailed(std::string message);
}  // namespace KokoroErrors

}  // namespace vantrel
