#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "transcription/models/diarization_model_manager.h"
#include "transcription/models/hub_environment.h"

namespace platform::web {
class UrlSession;
}

namespace ostrel {

// Brings one pinned file of a model set onto this computer: from the hub's cache when a file
// with its digest is there, else downloaded into the cache (a release's file into BASE/models'
// downloads folder), resumed from what an earlier attempt left, and checked by size and SHA-256
// before anything uses it.
class ModelFileFetcher {
 public:
  struct Source {
    // Empty for a release's file, fetched from `url` and kept in no cache.
    std::string repository;
    std::string revision;
    std::string path;
    std::int64_t size = 0;
    std::string sha256;
    QUrl url;
    // A file of the catalogue's own sets, which HF_HUB_OFFLINE keeps from being fetched; a
    // packager's manifest names its own hub.
    bool fromCatalogue = true;
  };
  // The bytes free for a new file in a folder; none when it cannot be read.
  using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

  static constexpr const char* kDownloadsFolder = ".downloads";

  ModelFileFetcher(platform::web::UrlSession& session, HubEnvironment hub, std::filesystem::path modelsDirectory,
                   FreeSpace freeSpace);

  // Whether the disk has room for what the files still need (less what is in the cache or was
  // already received), checked before anything is fetched.
  platform::Result<void, DiarizationModelInstallError> checkSpace(const std::vector<Source>& files) const;
  // A new file in `folder` with the source's bytes; `received` hears the bytes of this file on
  // disk as they arrive.
  QCoro::Task<platform::Result<std::filesystem::path, DiarizationModelInstallError>> fetch(
      Source source, std::filesystem::path folder, std::function<void(std::int64_t)> received);

  const HubEnvironment& hub() const { return hub_; }
  // The token the user kept in the keyring, used while the environment names none.
  void useKeptToken(std::optional<std::string> token);
  // The hub's cache holds a file of the source's size (its digest is checked when it is used).
  bool holds(const Source& source) const;
  // The cache's file of a hub source and where it is received meanwhile.
  std::filesystem::path blob(const Source& source) const;
  std::filesystem::path partial(const Source& source) const;

  // What a dead install left under BASE/models: its staging and backup folders and the
  // protocol's temporary downloads. Partial downloads stay, for the next install to resume.
  static void removeLeftovers(const std::filesystem::path& modelsDirectory);

 private:
  std::optional<std::filesystem::path> cached(const Source& source) const;
  // The snapshot's path to the blob, as the hub's clients lay it out.
  void linkSnapshot(const Source& source) const;

  platform::web::UrlSession& session_;
  HubEnvironment hub_;
  bool tokenFromEnvironment_ = false;
  std::filesystem::path modelsDirectory_;
  FreeSpace freeSpace_;
};

}  // namespace ostrel
