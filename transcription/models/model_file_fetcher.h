#pragma once

#include <qcoro/qcorotask.h>

#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/speech/model_set_manifest.h"
#include "transcription/models/file_placement.h"
#include "transcription/models/hub_cache.h"
#include "transcription/models/hub_environment.h"
#include "transcription/models/model_install_error.h"

namespace platform {
class ThreadPool;
}
namespace platform::web {
class UrlSession;
}

namespace ostrel {

// Brings the files of one set onto this computer, each checked by size and SHA-256 as its bytes
// are read once: from the hub's cache when it holds them (linked, not copied, where the cache is
// on the same disk), else downloaded into the cache (a release's file into BASE/models'
// downloads folder) and resumed from what an earlier attempt left.
class ModelFileFetcher {
 public:
  // The bytes free for ordinary use on the disk of a folder; none when they cannot be read.
  using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

  static constexpr const char* kDownloadsFolder = ".downloads";

  // `reserveBytes` is what an install leaves free on the disk of BASE/models for recordings; the
  // files are read and written on `pool`.
  ModelFileFetcher(platform::web::UrlSession& session, platform::ThreadPool& pool, HubEnvironment hub,
                   std::filesystem::path modelsDirectory, FreeSpace freeSpace, std::int64_t reserveBytes);
  ~ModelFileFetcher() { *alive_ = false; }
  ModelFileFetcher(const ModelFileFetcher&) = delete;
  ModelFileFetcher& operator=(const ModelFileFetcher&) = delete;

  // Whether the disks have room for what the files still need, and for `preparedBytes` that
  // the set's preparation writes beside them, with the recordings' reserve left on the disk of
  // BASE/models: checked before anything is fetched.
  platform::Result<void, ModelInstallError> checkSpace(const platform::speech::ModelSetManifest& origin,
                                                       std::int64_t preparedBytes) const;
  // Whether the disk of BASE/models has room for `bytes` more with the recordings' reserve left.
  platform::Result<void, ModelInstallError> checkRoom(std::int64_t bytes) const;
  // A new file in `folder` with the file's bytes, checked; `received` hears the bytes of this
  // file received so far, `checking` those read to check it (from the hub's cache, or once
  // downloaded). `fromCatalogue` files are kept from the network by HF_HUB_OFFLINE (a
  // packager's manifest names its own hub).
  QCoro::Task<platform::Result<PlacedFile, ModelInstallError>> fetch(platform::speech::ModelSetManifest origin,
                                                                     platform::speech::ModelFile file,
                                                                     std::filesystem::path folder, bool fromCatalogue,
                                                                     std::function<void(std::int64_t)> received,
                                                                     std::function<void(std::int64_t)> checking = {});
  // The hub's cache holds the file at its size (its digest is checked when it is used).
  bool holds(const platform::speech::ModelSetManifest& origin, const platform::speech::ModelFile& file) const;

  const HubEnvironment& hub() const { return hub_; }
  const HubCache& cache() const { return cache_; }
  // The token the user kept in the keyring, used while the environment names none.
  void useKeptToken(std::optional<std::string> token);
  // "<hub>/<repository>/resolve/<revision>/<path>", each piece of the path percent-encoded; a
  // release's file at its own address.
  static QUrl addressOf(const platform::speech::ModelSetManifest& origin, const platform::speech::ModelFile& file);

  // What a dead install left under BASE/models: its staging and backup folders and the
  // protocol's temporary downloads. Partial downloads stay, for the next install to resume.
  static void removeLeftovers(const std::filesystem::path& modelsDirectory);

 private:
  std::optional<std::filesystem::path> partial(const platform::speech::ModelSetManifest& origin,
                                               const platform::speech::ModelFile& file) const;

  platform::web::UrlSession& session_;
  platform::ThreadPool& pool_;
  HubEnvironment hub_;
  HubCache cache_;
  bool tokenFromEnvironment_ = false;
  std::filesystem::path modelsDirectory_;
  FreeSpace freeSpace_;
  std::int64_t reserveBytes_ = 0;
  // A fetch that outlives its fetcher stops at its next step.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
