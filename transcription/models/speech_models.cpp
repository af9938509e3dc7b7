#include "transcription/models/speech_models.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "platform/core/host_info.h"
#include "platform/speech/decode_scheduler.h"
#include "transcription/speech/parakeet_engine_provider.h"

namespace ostrel {

namespace speech = platform::speech;
namespace fs = std::filesystem;
using Kind = SpeechModels::FolderStatus::Kind;
using Reason = SpeechModels::FolderStatus::Reason;

speech::EngineManifest engineManifestOf(const DiarizationModelManifest& manifest) {
  speech::EngineManifest out{manifest.hubRoot, manifest.repository, manifest.revision, {}};
  for (const auto& file : manifest.files) out.files.push_back({file.path, file.size, file.sha256});
  return out;
}

DiarizationModelManifest diarizationManifestOf(const speech::EngineManifest& manifest) {
  DiarizationModelManifest out{manifest.hubRoot, manifest.repository, manifest.revision, {}};
  for (const auto& file : manifest.files) out.files.push_back({file.path, file.sha256, file.size});
  return out;
}

std::shared_ptr<speech::DecodeScheduler> makeDecodeScheduler() {
  const int cores = platform::HostInfo::activeProcessorCount();
  return std::make_shared<speech::DecodeScheduler>(cores, speech::DecodeScheduler::slotsFor(cores));
}

void configureSpeechAssets(const fs::path& modelsDirectory,
                           std::function<std::optional<speech::EngineManifest>(const std::string&)> manifest,
                           std::shared_ptr<speech::DecodeScheduler> scheduler,
                           std::function<void(const std::string& folder)> unusableReported) {
  speech::AssetInventory::configure({modelsDirectory, std::move(manifest), {}, std::move(unusableReported)});
  speech::setEngineProvider(makeParakeetEngineProvider(std::move(scheduler)));
}

std::string SpeechModels::FolderStatus::why() const {
  if (kind == Kind::unusable) return "使えません（" + detail + "）";
  switch (reason) {
    case Reason::noManifest: return "マニフェストがありません（" + detail + " に置いてください）";
    case Reason::manifestRefused: return "マニフェストを使えません（" + detail + "）";
    case Reason::digestMismatch: return "SHA-256 が一致しません（" + detail + "）";
    case Reason::installFailed: return "インストールに失敗しました（" + detail + "）";
    case Reason::filesMissing: return "ファイルが揃っていません（録音の開始時にダウンロードします）";
    case Reason::otherRevision: return "別のリビジョンがインストールされています（録音の開始時にダウンロードします）";
    case Reason::none:
    case Reason::failedToRun: break;
  }
  return {};
}

std::string SpeechModels::FolderStatus::text() const {
  switch (kind) {
    case Kind::installed: return "インストール済み";
    case Kind::installing: return "インストール中（" + percentText(progress) + "）";
    case Kind::unusable: return why();
    case Kind::notInstalled: break;
  }
  return "未インストール: " + why();
}

std::string SpeechModels::FolderStatus::percentText(double fraction) {
  if (!std::isfinite(fraction)) fraction = 0;
  return std::to_string(int(std::trunc(std::clamp(fraction, 0.0, 1.0) * 100))) + "%";
}

SpeechModels::SpeechModels(ModelManifests manifests, fs::path modelsDirectory, DiarizationModelManager& installer,
                           QObject* parent)
    : QObject(parent), manifests_(std::move(manifests)), modelsDirectory_(std::move(modelsDirectory)),
      installer_(installer) {}

void SpeechModels::configureAssets(std::shared_ptr<speech::DecodeScheduler> scheduler) {
  auto manifest = [manifests = manifests_](const std::string& name) -> std::optional<speech::EngineManifest> {
    const std::string folder =
        name == speech::AssetInventory::kVoiceActivityName ? name : speech::AssetInventory::folderName(name);
    const auto& choice = manifests.choice(folder);
    if (!choice.hasManifest()) return std::nullopt;
    return engineManifestOf(choice.manifest);
  };
  // Reports come from the decode threads.
  QPointer<SpeechModels> self(this);
  auto unusable = [self](const std::string& folder) {
    QMetaObject::invokeMethod(
        self.data(), [self, folder] { if (self) self->heardUnusable(folder); }, Qt::QueuedConnection);
  };
  configureSpeechAssets(modelsDirectory_, std::move(manifest), std::move(scheduler), std::move(unusable));
}

void SpeechModels::heardUnusable(const std::string& folder) {
  const auto reason = speech::AssetInventory::unusableReason(folder).value_or("");
  if (folder == speech::AssetInventory::kVoiceActivityName) {
    log_.error("voice-activity model unusable, endpointing falls back to the energy gate: " + reason);
  } else {
    log_.error("speech models of " + folder + " do not load: " + reason);
  }
  Q_EMIT changed();
}

ModelProvisioner::Install SpeechModels::install() {
  QPointer<SpeechModels> self(this);
  return [self](speech::EngineManifest manifest, fs::path folder) -> QCoro::Task<platform::Result<void, std::string>> {
    if (!self) co_return platform::fail(std::string("the speech models have gone"));
    auto installing = self->installFolder(std::move(manifest), std::move(folder));
    co_return co_await std::move(installing);
  };
}

QCoro::Task<platform::Result<void, std::string>> SpeechModels::installFolder(speech::EngineManifest manifest,
                                                                            fs::path folder) {
  QPointer<SpeechModels> self(this);
  const std::string name = folder.filename().string();
  installs_[name] = {true, 0, std::nullopt};
  Q_EMIT changed();
  DiarizationModelManager& installer = installer_;
  auto download = [&installer](QUrl url, fs::path into) { return installer.downloadModelFile(std::move(url), std::move(into)); };
  auto progress = [self, name](double fraction) {
    if (!self) return;
    self->installs_[name].progress = fraction;
    Q_EMIT self->changed();
  };
  auto installing = installer.install(diarizationManifestOf(manifest), folder, std::move(download), std::move(progress));
  auto installed = co_await std::move(installing);
  if (!self) co_return platform::fail(std::string("the speech models have gone"));
  InstallState& state = installs_[name];
  state.running = false;
  if (installed) {
    state.failure.reset();
    speech::AssetInventory::clearUnusable(name);
    log_.info("speech models of " + name + " installed at revision " + manifest.revision);
  } else {
    state.failure = installed.error();
    log_.error("speech model installation of " + name + " failed: " + installed.error().localizedDescription());
  }
  Q_EMIT changed();
  if (!installed) co_return platform::fail(installed.error().localizedDescription());
  co_return platform::Result<void, std::string>{};
}

SpeechModels::FolderStatus SpeechModels::status(const std::string& folder) const {
  const auto& choice = manifests_.choice(folder);
  if (const auto found = installs_.find(folder); found != installs_.end() && found->second.running) {
    return {Kind::installing, Reason::none, found->second.progress, {}};
  }
  switch (choice.source) {
    case ModelManifests::Choice::Source::none: return {Kind::notInstalled, Reason::noManifest, 0, choice.file.string()};
    case ModelManifests::Choice::Source::refused:
      return {Kind::notInstalled, Reason::manifestRefused, 0, choice.file.string() + ": " + choice.problem};
    case ModelManifests::Choice::Source::configured:
    case ModelManifests::Choice::Source::runtime: break;
  }
  if (speech::AssetInventory::isVerifiedInstall(engineManifestOf(choice.manifest), modelsDirectory_ / folder)) {
    if (auto reason = speech::AssetInventory::unusableReason(folder)) {
      return {Kind::unusable, Reason::failedToRun, 0, *reason};
    }
    return {Kind::installed, Reason::none, 0, {}};
  }
  if (const auto found = installs_.find(folder); found != installs_.end() && found->second.failure) {
    const auto& failure = *found->second.failure;
    if (const auto* mismatch = std::get_if<DiarizationModelInstallError::ChecksumMismatch>(&failure.value)) {
      return {Kind::notInstalled, Reason::digestMismatch, 0, mismatch->path};
    }
    return {Kind::notInstalled, Reason::installFailed, 0, failure.localizedDescription()};
  }
  const auto installed = speech::AssetInventory::installedRevision(modelsDirectory_ / folder);
  if (installed && *installed != choice.manifest.revision) return {Kind::notInstalled, Reason::otherRevision, 0, *installed};
  return {Kind::notInstalled, Reason::filesMissing, 0, {}};
}

std::string SpeechModels::unavailableReason(const std::string& locale) const {
  const auto folder = speech::AssetInventory::folderName(locale);
  if (folder.empty()) return {};
  const FolderStatus now = status(folder);
  if (now.kind == Kind::unusable) return "文字起こしモデルを読み込めません（" + now.detail + "）";
  if (now.kind != Kind::notInstalled || now.reason == Reason::filesMissing || now.reason == Reason::otherRevision) {
    return {};
  }
  return "文字起こしモデルが未インストールです。" + now.why();
}

std::string SpeechModels::installNote(const std::string& locale) const {
  const FolderStatus now = status(speech::AssetInventory::folderName(locale));
  if (now.kind != Kind::installing) return {};
  return "文字起こしモデルをダウンロードしています（" + FolderStatus::percentText(now.progress) + "）";
}

}  // namespace ostrel
