/*
 * Defines the one error type that the engine's results carry, together with the result alias and
 * the builders for engine errors. A failure wraps a variant with one alternative per error source;
 * callers either ask for a description or test for a concrete type. Lower-layer variants go
 * through the two static conversions first.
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
#include "vantrel/tts/shared/kokoro_ane_error.h"

namespace vantrel {

// What a Kokoro operation can end with: the engine's own error, or a lower layer's error
// passed on unchanged (downloads, files, JSON, the model layer, the G2P model).
struct KokoroAneFailure {
  // Each type may appear once only, because as() looks an alternative up by type. A new
  // alternative also needs a constructor below and a branch in localizedDescription.
  std::variant<KokoroAneError, DownloadError, AssetDownloader::Error, platform::Error, platform::fs::FsError,
               platform::json::DecodingError, platform::ml::MLModelError, G2PModel::Failure,
               MandarinPinyinDict::LoadError>
      error;

  // A default failure holds a default KokoroAneError, so engine() is non-null on it even though
  // nothing was reported.
  KokoroAneFailure() : error(KokoroAneError{}) {}
  // Not explicit, so a function returning KokoroAneFailure can return the concrete error directly,
  // as fromHub and fromAsset do.
  KokoroAneFailure(KokoroAneError e) : error(std::move(e)) {}
  KokoroAneFailure(DownloadError e) : error(std::move(e)) {}
  KokoroAneFailure(AssetDownloader::Error e) : error(std::move(e)) {}
  KokoroAneFailure(platform::Error e) : error(std::move(e)) {}
  KokoroAneFailure(platform::fs::FsError e) : error(std::move(e)) {}
  KokoroAneFailure(platform::json::DecodingError e) : error(std::move(e)) {}
  KokoroAneFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  KokoroAneFailure(G2PModel::Failure e) : error(std::move(e)) {}
  KokoroAneFailure(MandarinPinyinDict::LoadError e) : error(std::move(e)) {}

  static KokoroAneFailure fromHub(const HubError& hub);
  static KokoroAneFailure fromAsset(const AssetDownloader::Failure& asset);

  std::string localizedDescription() const;
  bool isCancellation() const;

  // Returns null when another type is held. The pointer refers into this object, so it is valid
  // only while the failure lives and its error is not replaced. Asking for a type outside the
  // variant does not compile.
  template <typename E>
  const E* as() const {
    return std::get_if<E>(&error);
  }
  const KokoroAneError* engine() const { return as<KokoroAneError>(); }
};

template <typename T>
using KokoroAneResult = platform::Result<T, KokoroAneFailure>;

namespace KokoroAneErrors {
// Each builder fills a different set of fields; text, for example, is a model name here, a message
// in downloadFailed and a stage in predictionFailed.
KokoroAneError modelNotLoaded(std::string name);
KokoroAneError downloadFailed(std::string message);
KokoroAneError vocabMissing(std::filesystem::path path);
KokoroAneError vocabParseFailed(std::filesystem::path path, std::string message);
KokoroAneError voicePackMissing(std::filesystem::path path);
KokoroAneError invalidVoicePack(std::string message);
KokoroAneError phonemeSequenceTooLong(int64_t count);
KokoroAneError acousticFramesExceedCap(int64_t frames, int64_t cap);
KokoroAneError predictionFailed(std::string stage, std::string underlying);
KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
KokoroAneError audioConversionFailed(std::string message);
}  // namespace KokoroAneErrors

}  // namespace vantrel
