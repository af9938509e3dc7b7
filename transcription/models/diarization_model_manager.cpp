/*
 * Tracks whether the speaker-label models are installed and drives their installation, publishing
 * one status through statusChanged. refreshStatus compares the install folder with the set's
 * candidate; files of the right size without a matching stamp get a full background verification,
 * which stamps them if they pass. startInstall prefers the user's folder to a manifest, leaves the
 * work to ModelSetInstalls and turns its counts into a fraction. Folder listing and full
 * verification run on the pool, and each coroutine checks a QPointer after waiting, because the
 * manager may be destroyed meanwhile.
 */
#include "transcription/models/diarization_model_manager.h"

#include <sys/stat.h>

#include <QPointer>

#include <algorithm>
#include <system_error>

#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/model_set_manifest.h"
#include "transcription/diarization_model_files.h"
#include "transcription/models/model_install_error.h"
#include "transcription/models/model_set_installs.h"

namespace ostrel {

namespace fs = std::filesystem;
using platform::speech::InstallStamp;

namespace {

constexpr const char* kNoSource =
    "話者分離モデルの入手元がありません。変換済みのフォルダを選ぶか、マニフェストを置いてください";
// What the diarizer loads from its folder, as convert_pyannote.py writes it.
constexpr const char* kConverted[] = {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
                                      "plda-parameters.json"};
// A converted folder holds a dozen files; anything far larger is not one.
constexpr std::size_t kMostFiles = 256;

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("DiarizationModels");
  return instance;
}

// Takes the set at the head of the speaker-labels chain. An empty chain or an id unknown to the
// catalogue gives the fallback, which is static because a reference to it leaves the function.
const ModelSet& speakerLabelSet(const ModelSetInstalls& installs) {
  static const ModelSet none{.id = "speaker-diarization", .family = "pyannote", .folder = ModelManifests::kDiarizationFolder};
  const auto& chain = installs.catalogue().chain(ModelCatalogue::kSpeakerLabelsJob);
  const ModelSet* set = chain.empty() ? nullptr : installs.catalogue().set(chain.front().set);
  return set ? *set : none;
}

// The regular files below a converted folder, none of them reached through a link; the reason
// it is not one, in Japanese.
platform::Result<std::vector<std::string>, std::string> convertedFiles(const fs::path& folder) {
  std::error_code error;
  const auto kind = fs::symlink_status(folder, error);
  if (error || !fs::is_directory(fs::status(folder, error))) return platform::fail("選んだフォルダがありません（" + folder.string() + "）");
  (void)kind;
  for (const char* name : kConverted) {
    if (!fs::exists(fs::symlink_status(folder / name, error))) {
      return platform::fail(std::string("選んだフォルダに ") + name + " がありません。convert_pyannote.py が書いた speaker-diarization フォルダを選んでください");
    }
  }
  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The stamp describes an earlier install of this folder, not a model file, so it stays out of
    // the list.
    if (name.starts_with(".") || name == InstallStamp::kFile) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status(error);
    if (fs::is_symlink(status)) return platform::fail("選んだフォルダの " + it->path().lexically_relative(folder).string() + " はリンクです");
    if (!fs::is_regular_file(status)) continue;
    // Paths are relative with forward slashes: a file x inside PldaRho.mlmodelc is listed as
    // PldaRho.mlmodelc/x.
    files.push_back(it->path().lexically_relative(folder).generic_string());
    if (files.size() > kMostFiles) return platform::fail(std::string("選んだフォルダは話者分離モデルのフォルダではありません（ファイルが多すぎます）"));
  }
  if (error) return platform::fail("選んだフォルダを読めません（" + ModelInstallError::systemCause(error.value()) + "）");
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Compares only the field that the kind uses: downloading at 0.4 and at 0.5 differ, while two
// ready statuses are equal whatever their progress or message holds. setStatus relies on this to
// drop repeats.
bool DiarizationModelManager::Status::operator==(const Status& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::downloading) return progress == other.progress;
  if (kind == Kind::failed) return message == other.message;
  return true;
}

DiarizationModelManager::DiarizationModelManager(ModelSetInstalls& installs, platform::DefaultsStore& defaults,
                                                 platform::Clock& clock, platform::ThreadPool& pool, QObject* parent)
    : QObject(parent),
      installs_(installs),
      defaults_(defaults),
      clock_(clock),
      pool_(pool),
      set_(speakerLabelSet(installs)),
      folder_(defaults.stringForKey(kFolderKey).value_or("")) {
  // Runs last because it needs the set and the services above; it may already start the adoption
  // check.
  refreshStatus();
}

ModelSetName DiarizationModelManager::setName() const { return installs_.nameOf(set_); }

const std::string& DiarizationModelManager::folderName() const { return set_.folder; }

fs::path DiarizationModelManager::installFolder() const { return installs_.modelsDirectory() / set_.folder; }

// A chosen folder wins over a manifest. A refused run-time manifest has no manifest to offer, so
// it counts as no source.
DiarizationModelManager::Source DiarizationModelManager::source() const {
  if (!folder_.empty()) return Source::folder;
  if (installs_.overrides().choice(set_.folder).hasManifest()) return Source::manifest;
  return Source::none;
}

void DiarizationModelManager::setStatus(Status status) {
  if (status_ == status) return;
  status_ = std::move(status);
  Q_EMIT statusChanged();
}

void DiarizationModelManager::refreshStatus() {
  // While an install runs, startInstall owns the status; a half-filled folder must not turn it
  // into notDownloaded.
  if (status_.kind == Status::Kind::downloading) return;
  const auto candidate = installs_.candidateOf(set_);
  if (!candidate.pinned) {
    // A folder's install lists what it was installed with.
    setStatus(platform::speech::AssetInventory::isVerifiedInstall(candidate, installFolder()) ? Status::ready()
                                                                                             : Status::notDownloaded());
    return;
  }
  // Matching sizes alone do not give ready: the stamp must also name the pinned revision. They
  // only make the full verification below worth starting.
  const bool sizesMatch = manifestSizesMatch(candidate.pinned->files, installFolder());
  const auto stamp = InstallStamp::read(installFolder());
  if (sizesMatch && stamp && stamp->revision == candidate.pinned->revision) {
    setStatus(Status::ready());
    return;
  }
  setStatus(Status::notDownloaded());
  if (sizesMatch && !didAttemptAdoption_) {
    // Set before the check starts, so further refreshes do not repeat the verification, even when
    // it fails.
    didAttemptAdoption_ = true;
    startAdoptionCheck();
  }
}

// Precondition: the candidate is pinned, since the optional is dereferenced unchecked.
// refreshStatus calls this only after testing it.
void DiarizationModelManager::startAdoptionCheck() {
  const auto manifest = *installs_.candidateOf(set_).pinned;
  adoption_ = platform::spawn(this, [this, manifest](platform::CancellationToken) -> QCoro::Task<void> {
    // Holds its own copies of the file list and folder because it runs on a pool thread and must
    // not touch members.
    auto verify = [files = manifest.files, folder = installFolder()] { return manifestFullyVerified(files, folder); };
    QPointer<DiarizationModelManager> self(this);
    const bool verified = co_await platform::runOn(pool_, std::move(verify));
    if (!self) co_return;
    if (!verified) {
      logger().notice("installed diarization models do not verify; not adopted");
      co_return;
    }
    // A failed stamp is only logged. The files did verify, so the status still becomes ready, but
    // a later manager will find no stamp and verify again.
    if (auto written = InstallStamp{manifest.revision, clock_.date(), {}}.write(installFolder()); !written) {
      logger().warning("adopted diarization models but could not stamp them: " + written.error());
    }
    // An install may have begun during the wait; its downloading or failed status must not be
    // overwritten.
    if (status_.kind == Status::Kind::notDownloaded) setStatus(Status::ready());
  });
}

// Returns an empty handle when an install is already running; otherwise the handle of the new
// task.
platform::TaskHandle DiarizationModelManager::startInstall() {
  if (status_.kind == Status::Kind::downloading) return {};
  // Set before the task is spawned, so a second call or a refresh sees the install at once.
  setStatus(Status::downloading(0));
  return platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
    QPointer<DiarizationModelManager> self(this);
    auto progress = [this] {
      const auto running = installs_.progress(set_.id);
      // The total is zero until sizes are known, and dividing by it must be avoided; 30 of 120
      // gives 0.25.
      if (running && status_.kind == Status::Kind::downloading && running->total > 0) {
        setStatus(Status::downloading(double(running->done) / double(running->total)));
      }
    };
    const auto connection = connect(&installs_, &ModelSetInstalls::changed, this, progress);
    // Starts as the failure for having no source, and stands when neither branch below runs.
    platform::Result<void, std::string> installed = platform::fail(std::string(kNoSource));
    if (source() == Source::folder) {
      // The folder is listed again at each install, since its contents may have changed after it
      // was chosen or the choice may come from saved settings.
      auto listing = platform::runOn(pool_, [folder = folder_] { return convertedFiles(folder); });
      auto files = co_await std::move(listing);
      if (!self) co_return;
      if (!files) {
        installed = platform::fail(files.error());
      } else {
        auto installing = installs_.install(set_, folder_, *files);
        auto outcome = co_await std::move(installing);
        if (!self) co_return;
        installed = outcome ? platform::Result<void, std::string>{} : platform::fail(outcome.error().localizedDescription());
      }
    } else if (source() == Source::manifest) {
      auto installing = installs_.install(set_, {});
      auto outcome = co_await std::move(installing);
      if (!self) co_return;
      installed = outcome ? platform::Result<void, std::string>{} : platform::fail(outcome.error().localizedDescription());
    }
    // Without this every install would leave another progress handler connected. The early returns
    // above can skip it: Qt drops the connection along with the destroyed manager, its context
    // object.
    disconnect(connection);
    if (installed) {
      logger().info("diarization models installed into " + installFolder().string());
      // Set directly, because refreshStatus does nothing while the status is downloading.
      setStatus(Status::ready());
    } else {
      logger().error("diarization model installation failed: " + installed.error());
      setStatus(Status::failed(installed.error()));
    }
  });
}

// The folder is taken by value so that it survives the suspension. It is stored only after its
// listing succeeds, so a bad pick leaves the earlier choice and the saved setting as they were.
QCoro::Task<platform::Result<void, std::string>> DiarizationModelManager::chooseFolder(fs::path folder) {
  QPointer<DiarizationModelManager> self(this);
  auto listing = platform::runOn(pool_, [folder] { return convertedFiles(folder); });
  auto files = co_await std::move(listing);
  if (!self) co_return platform::fail(std::string("the diarization models have gone"));
  if (!files) co_return platform::fail(files.error());
  folder_ = folder;
  defaults_.setString(kFolderKey, folder.string());
  // Emitted directly although the status is unchanged: source() may now answer differently, and
  // setStatus would swallow an equal status.
  Q_EMIT statusChanged();
  co_return platform::Result<void, std::string>{};
}

}  // namespace ostrel
