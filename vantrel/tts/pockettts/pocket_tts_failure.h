/*
 * Wraps the errors of several layers in one variant, so that PocketTTS operations can share a
 * single result type. Lower-layer errors convert into it implicitly and keep their own type, which
 * callers can query with `as` or read as text through localizedDescription.
 */
#pragma once

#include <string>
#include <variant>

#include "platform/fs/fs_error.h"
#include "platform/ml/ml_model_error.h"
#include "vantrel/tts/pockettts/pocket_tts_error.h"
#include "vantrel/tts/pockettts/pocket_tts_layer_keys.h"
#include "vantrel/tts/pockettts/pocket_tts_load_error.h"
#include "vantrel/tts/pockettts/pocket_tts_mimi_keys.h"
#include "vantrel/tts/pockettts/pocket_tts_state_error.h"
#include "vantrel/shared/models/asset_downloader.h"
#include "vantrel/shared/models/download_types.h"
#include "vantrel/shared/safetensors_file.h"

namespace vantrel {

// What a PocketTTS operation can end with: the engine's own error, or a lower layer's error
// passed on unchanged (model calls, file reads, constants and key discovery).
struct PocketTtsFailure {
  // A new alternative also needs a converting constructor below and an overload in
  // localizedDescription's visitor.
  std::variant<PocketTTSError, platform::ml::MLModelError, platform::fs::FsError,
               PocketTtsConstantsLoader::LoadError, PocketTtsLayerKeys::DiscoveryError,
               PocketTtsMimiKeys::DiscoveryError, DownloadError, platform::Error, AssetDownloader::Error,
               PocketTtsStateError, SafetensorsError>
      error;

  // Starts as the engine's default error, a processing failure without a message.
  PocketTtsFailure() : error(PocketTTSError{}) {}
  // These constructors are deliberately not explicit: a function returning PocketTtsFailure can
  // return one of these errors directly, as processingFailed and fromHub do.
  PocketTtsFailure(PocketTTSError e) : error(std::move(e)) {}
  PocketTtsFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  PocketTtsFailure(platform::fs::FsError e) : error(std::move(e)) {}
  PocketTtsFailure(PocketTtsConstantsLoader::LoadError e) : error(std::move(e)) {}
  PocketTtsFailure(PocketTtsLayerKeys::DiscoveryError e) : error(std::move(e)) {}
  PocketTtsFailure(PocketTtsMimiKeys::DiscoveryError e) : error(std::move(e)) {}
  PocketTtsFailure(DownloadError e) : error(std::move(e)) {}
  PocketTtsFailure(platform::Error e) : error(std::move(e)) {}
  PocketTtsFailure(AssetDownloader::Error e) : error(std::move(e)) {}
  PocketTtsFailure(PocketTtsStateError e) : error(std::move(e)) {}
  PocketTtsFailure(SafetensorsError e) : error(std::move(e)) {}
  // A hub failure, whichever of its two kinds.
  static PocketTtsFailure fromHub(const HubError& error);

  std::string localizedDescription() const;

  // Null when another kind of error is held. The pointer reaches into this object, so it must not
  // outlive it.
  template <typename E>
  const E* as() const {
    return std::get_if<E>(&error);
  }
  const PocketTTSError* engine() const { return as<PocketTTSError>(); }
  const PocketTtsConstantsLoader::LoadError* load() const { return as<PocketTtsConstantsLoader::LoadError>(); }
};

template <typename T>
using PocketTtsResult = platform::Result<T, PocketTtsFailure>;

// Shorthand for the engine's general error, already converted to the common failure type.
inline PocketTtsFailure processingFailed(std::string message) {
  return PocketTTSError::processingFailed(std::move(message));
}

}  // namespace vantrel
