#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/core/result.h"
#include "platform/speech/model_set_manifest.h"
#include "transcription/models/file_placement.h"
#include "transcription/models/model_install_error.h"

namespace platform {
class ThreadPool;
}

namespace ostrel {

// The verified install of one set's folder under BASE/models: a staging folder beside it, each
// file brought in checked (by the fetch that reads its bytes) and moved into it, the family's
// preparation run on the complete files, the stamp written last, and the folder swapped into
// place with the old one restored when the swap fails. A failure anywhere leaves the folder
// that was there untouched and no staging behind, also when the install is abandoned midway.
class ModelSetInstaller {
 public:
  // A new file in `folder` with the bytes of `file`, checked by size and SHA-256.
  using Fetch = std::function<QCoro::Task<platform::Result<PlacedFile, ModelInstallError>>(
      platform::speech::ModelFile file, std::filesystem::path folder)>;
  // Hears the fraction of the manifest's bytes placed in staging, after each file.
  using Progress = std::function<void(double fraction)>;
  // Makes what the runtime loads from the complete files of the staging folder, before the
  // stamp; an error, in Japanese, stops the install.
  using Prepare = std::function<QCoro::Task<platform::Result<void, std::string>>(std::filesystem::path staging)>;
  struct Options {
    Prepare prepare;
    // The stamp lists the files installed: a set pinned only by name.
    bool stampFiles = false;
  };

  // The files are moved on `pool`.
  ModelSetInstaller(platform::Clock& clock, platform::ThreadPool& pool) : clock_(clock), pool_(pool) {}
  ~ModelSetInstaller() { *alive_ = false; }
  ModelSetInstaller(const ModelSetInstaller&) = delete;
  ModelSetInstaller& operator=(const ModelSetInstaller&) = delete;

  QCoro::Task<platform::Result<void, ModelInstallError>> install(platform::speech::ModelSetManifest manifest,
                                                                std::filesystem::path destination, Fetch fetch,
                                                                Progress progress, Options options);

  // Puts a complete staging folder where the install folder is; the old one comes back if
  // the move fails.
  static platform::Result<void, ModelInstallError> swapInstalledFolder(const std::filesystem::path& target,
                                                                      const std::filesystem::path& staging);
  static platform::Result<void, ModelInstallError> moveReplacingItem(const std::filesystem::path& from,
                                                                    const std::filesystem::path& to);

 private:
  platform::Clock& clock_;
  platform::ThreadPool& pool_;
  // An install that outlives its installer (the program quits midway) stops at its next step.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
