/*
 * Converts failures between forms: fromHub folds a hub error into the common failure type, and the
 * localizedDescription methods turn errors into text. The variant's version hands over to
 * whichever error it holds.
 */
#include "vantrel/tts/pockettts/pocket_tts_failure.h"

namespace vantrel {

std::string PocketTtsConstantsLoader::LoadError::localizedDescription() const {
  // The number is the enumerator's integer value, so reordering the cases of the enum changes this
  // text.
  return "The operation couldn’t be completed. (Vantrel.PocketTtsConstantsLoader.LoadError error " +
         std::to_string(static_cast<int>(kind)) + ".)";
}

std::string PocketTtsStateError::localizedDescription() const {
  return "The operation couldn’t be completed. (Vantrel.PocketTtsStateEngine.StateError error " +
         std::to_string(static_cast<int>(kind)) + ".)";
}

PocketTtsFailure PocketTtsFailure::fromHub(const HubError& error) {
  // Tries the download error first; what is left must be the platform error, as std::get throws
  // when the variant holds something else.
  if (const auto* download = std::get_if<DownloadError>(&error)) return *download;
  return std::get<platform::Error>(error);
}

std::string PocketTtsFailure::localizedDescription() const {
  // std::visit needs a callable overload for each alternative, so a type added to the variant
  // needs one here too.
  struct Visitor {
    std::string operator()(const PocketTTSError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::ml::MLModelError& e) const { return e.description; }
    std::string operator()(const platform::fs::FsError& e) const { return e.description(); }
    std::string operator()(const PocketTtsConstantsLoader::LoadError& e) const { return e.localizedDescription(); }
    std::string operator()(const PocketTtsLayerKeys::DiscoveryError& e) const { return e.errorDescription(); }
    std::string operator()(const PocketTtsMimiKeys::DiscoveryError& e) const { return e.errorDescription(); }
    std::string operator()(const DownloadError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::Error& e) const { return e.description; }
    std::string operator()(const AssetDownloader::Error& e) const { return e.localizedDescription(); }
    std::string operator()(const PocketTtsStateError& e) const { return e.localizedDescription(); }
    std::string operator()(const SafetensorsError& e) const { return e.detail; }
  };
  return std::visit(Visitor{}, error);
}

}  // namespace vantrel
