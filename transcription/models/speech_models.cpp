#include "transcription/models/speech_models.h"

#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "platform/core/host_info.h"
#include "platform/crypto/sha256.h"
#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/text/byte_count_format.h"
#include "platform/web/url_session.h"
#include "platform/zip/archive_member.h"
#include "transcription/speech/speech_engine_provider.h"

namespace ostrel {

namespace speech = platform::speech;
namespace fs = std::filesystem;
using InstallError = DiarizationModelInstallError;
using Kind = SpeechModels::JobStatus::Kind;

namespace {

constexpr const char* kOffline =
    "HF_HUB_OFFLINE が設定されているためダウンロードしません。設定を外すか、モデルのフォルダを選んでください";

bool isRefusal(const InstallError& error) {
  const auto* status = std::get_if<InstallError::BadStatus>(&error.value);
  return status && (status->statusCode == 401 || status->statusCode == 403 || status->statusCode == 404);
}

std::string refusalText(const InstallError& error) {
  const int status = std::get<InstallError::BadStatus>(error.value).statusCode;
  if (status == 404) return "ハブにありません（HTTP 404）";
  return "ハブが配布を断りました（HTTP " + std::to_string(status) + "）。トークンや利用条件への同意が必要な場合があります";
}

std::string megabytes(std::int64_t bytes) { return platform::text::ByteCountFormat::file(std::max<std::int64_t>(0, bytes)); }

InstallError platformError(std::string description) { return {InstallError::Platform{std::move(description)}}; }

}  // namespace

std::shared_ptr<speech::DecodeScheduler> makeDecodeScheduler() {
  const int cores = platform::HostInfo::activeProcessorCount();
  return std::make_shared<speech::DecodeScheduler>(cores, speech::DecodeScheduler::slotsFor(cores));
}

void configureSpeechAssets(const fs::path& modelsDirectory,
                           std::function<std::vector<speech::ModelSetCandidate>(speech::SpeechJob)> candidates,
                           std::shared_ptr<speech::DecodeScheduler> scheduler,
                           std::function<void(const std::string& folder)> unusableReported) {
  speech::AssetInventory::configure({modelsDirectory, std::move(candidates), std::move(unusableReported)});
  speech::setEngineProvider(makeSpeechEngineProvider(std::move(scheduler)));
}

SpeechModels::SpeechModels(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      plan_(std::make_shared<Plan>(dependencies.catalogue, std::move(dependencies.overrides), dependencies.host,
                                   dependencies.fetcher.hub().endpoint)),
      modelsDirectory_(std::move(dependencies.modelsDirectory)),
      installer_(dependencies.installer),
      fetcher_(dependencies.fetcher),
      session_(dependencies.session),
      preparations_(std::move(dependencies.preparations)) {
  plan_->choices = std::move(dependencies.choices);
}

SpeechModels::~SpeechModels() { stopInstalls_.cancel(); }

std::string SpeechModels::setKey(SpeechJob job) { return std::string("com.ostrel.modelSet.") + speech::speechJobName(job); }

std::string SpeechModels::folderKey(SpeechJob job) {
  return std::string("com.ostrel.modelFolder.") + speech::speechJobName(job);
}

std::map<SpeechModels::SpeechJob, SpeechModels::Choice> SpeechModels::choicesIn(const platform::DefaultsStore& defaults) {
  std::map<SpeechJob, Choice> choices;
  for (const SpeechJob job : kJobs) {
    Choice choice{defaults.stringForKey(setKey(job)).value_or(""), defaults.stringForKey(folderKey(job)).value_or("")};
    if (!choice.set.empty()) choices[job] = std::move(choice);
  }
  return choices;
}

SpeechModels::Choice SpeechModels::Plan::choice(SpeechJob job) const {
  std::lock_guard lock(mutex);
  const auto found = choices.find(job);
  return found == choices.end() ? Choice{} : found->second;
}

void SpeechModels::setChoice(SpeechJob job, Choice choice) {
  {
    std::lock_guard lock(plan_->mutex);
    plan_->choices[job] = std::move(choice);
  }
  Q_EMIT changed();
}

bool SpeechModels::Plan::fromArchive(const ModelSet& set) const {
  return !set.extract.empty() && !overrides.choice(set.folder).hasManifest();
}

std::optional<DiarizationModelManifest> SpeechModels::Plan::pinnedManifest(const ModelSet& set) const {
  const auto& override = overrides.choice(set.folder);
  if (override.hasManifest()) return override.manifest;
  if (!set.isPinned()) return std::nullopt;
  DiarizationModelManifest manifest;
  if (set.source == ModelSet::Source::pypi) {
    manifest = {"https://pypi.org", set.package, set.version, {}};
  } else {
    manifest = {hub, set.repository, *set.revision, {}};
  }
  for (const auto& file : set.files) manifest.files.push_back({file.path, *file.sha256, *file.size, file.url});
  return manifest;
}

speech::ModelSetCandidate SpeechModels::Plan::candidateOf(const ModelSet& set) const {
  speech::ModelSetCandidate candidate{set.id, set.family, set.folder, std::nullopt};
  const auto manifest = pinnedManifest(set);
  if (!manifest) return candidate;
  speech::EngineManifest pinned{manifest->hubRoot, manifest->repository, manifest->revision, {}};
  // An archive's set holds what was taken out of it.
  if (fromArchive(set)) {
    for (const auto& member : set.extract) pinned.files.push_back({member.path, member.size, member.sha256});
  } else {
    for (const auto& file : manifest->files) pinned.files.push_back({file.path, file.size, file.sha256});
  }
  candidate.pinned = std::move(pinned);
  return candidate;
}

std::vector<const ModelSet*> SpeechModels::Plan::chainOf(SpeechJob job) const {
  std::vector<const ModelSet*> out;
  auto add = [&](const ModelSet* set) {
    if (set && std::find(out.begin(), out.end(), set) == out.end()) out.push_back(set);
  };
  add(catalogue.set(choice(job).set));
  for (const auto& entry : catalogue.chain(speech::speechJobName(job))) {
    if (!hostShortfall(entry)) add(catalogue.set(entry.set));
  }
  return out;
}

std::vector<speech::ModelSetCandidate> SpeechModels::Plan::candidates(SpeechJob job) const {
  std::vector<speech::ModelSetCandidate> out;
  for (const ModelSet* set : chainOf(job)) out.push_back(candidateOf(*set));
  return out;
}

std::optional<std::string> SpeechModels::Plan::hostShortfall(const ModelChainEntry& entry) const {
  if (host.cores >= entry.minCores && host.memoryMB >= entry.minMemoryMB) return std::nullopt;
  return "このコンピューターには重すぎます（コア " + std::to_string(entry.minCores) + " 以上・メモリ " +
         megabytes(entry.minMemoryMB * 1024 * 1024) + " 以上が必要です）";
}

bool SpeechModels::inCache(const ModelSet& set) const {
  const auto manifest = plan_->pinnedManifest(set);
  if (!manifest || set.source != ModelSet::Source::hub) return false;
  for (const auto& file : manifest->files) {
    ModelFileFetcher::Source source{manifest->repository, manifest->revision, file.path, file.size, file.sha256, {}, true};
    if (!fetcher_.holds(source)) return false;
  }
  return true;
}

bool SpeechModels::isInstalled(const ModelSet& set) const {
  return speech::AssetInventory::isVerifiedInstall(plan_->candidateOf(set), modelsDirectory_ / set.folder);
}

void SpeechModels::configureAssets(std::shared_ptr<speech::DecodeScheduler> scheduler) {
  QPointer<SpeechModels> self(this);
  // Asked from the decode threads: the plan keeps the choices under its lock.
  auto candidates = [plan = std::shared_ptr<const Plan>(plan_)](SpeechJob job) { return plan->candidates(job); };
  auto unusable = [self](const std::string& folder) {
    QMetaObject::invokeMethod(
        self.data(), [self, folder] { if (self) self->heardUnusable(folder); }, Qt::QueuedConnection);
  };
  configureSpeechAssets(modelsDirectory_, std::move(candidates), std::move(scheduler), std::move(unusable));
}

void SpeechModels::heardUnusable(const std::string& folder) {
  const auto reason = speech::AssetInventory::unusableReason(folder).value_or("");
  log_.error("speech models of " + folder + " do not run: " + reason);
  Q_EMIT changed();
}

ModelProvisioner::Install SpeechModels::install() {
  QPointer<SpeechModels> self(this);
  return [self](SpeechJob job) -> QCoro::Task<platform::Result<void, std::string>> {
    if (!self) co_return platform::fail(std::string("the speech models have gone"));
    auto installing = self->installJob(job);
    co_return co_await std::move(installing);
  };
}

QCoro::Task<platform::Result<void, std::string>> SpeechModels::installJob(SpeechJob job) {
  QPointer<SpeechModels> self(this);
  const Choice choice = plan_->choice(job);
  std::optional<std::string> failure;
  for (const ModelSet* set : plan_->chainOf(job)) {
    if (!self) co_return platform::fail(std::string("the speech models have gone"));
    if (isInstalled(*set) && !speech::AssetInventory::unusableReason(set->folder)) co_return platform::Result<void, std::string>{};
    // After a failure that was no refusal only a set already here may serve.
    if (failure || refused_.count(set->id)) continue;
    const fs::path source = set->id == choice.set ? choice.folder : fs::path{};
    auto installing = installSet(*set, source);
    auto installed = co_await std::move(installing);
    if (!self) co_return platform::fail(std::string("the speech models have gone"));
    if (installed) co_return platform::Result<void, std::string>{};
    if (isRefusal(installed.error()) && source.empty()) {
      refused_[set->id] = refusalText(installed.error());
      log_.notice("the hub refuses " + set->repository + "; " + speech::speechJobName(job) + " moves on");
      Q_EMIT changed();
      continue;
    }
    failure = failures_[set->id];
  }
  co_return platform::fail(failure.value_or("このコンピューターで使えるモデルがありません"));
}

QCoro::Task<platform::Result<void, InstallError>> SpeechModels::installSet(const ModelSet& set, fs::path source) {
  if (const auto found = running_.find(set.id); found != running_.end()) {
    const std::shared_ptr<RunningSet> running = found->second;
    platform::CompletionAwaiter finished(running->done);
    co_await finished;
    co_return running->outcome;
  }
  QPointer<SpeechModels> self(this);
  auto running = std::make_shared<RunningSet>();
  running_[set.id] = running;
  const std::string id = set.id;
  installs_[id] = {true, 0, set.downloadBytes(), std::nullopt};
  Q_EMIT changed();

  auto finish = [self, running, id](platform::Result<void, InstallError> outcome) {
    running->outcome = outcome;
    if (self) {
      self->running_.erase(id);
      self->installs_[id].running = false;
      if (outcome) {
        self->failures_.erase(id);
      } else if (!isRefusal(outcome.error())) {
        self->failures_[id] = outcome.error().localizedDescription();
      }
      Q_EMIT self->changed();
    }
    running->done.complete();
    return outcome;
  };

  auto resolving = manifestOf(set, source);
  auto manifest = co_await std::move(resolving);
  if (!self) co_return finish(platform::fail(platformError("the speech models have gone")));
  if (!manifest) {
    log_.error("the files of " + id + " cannot be named: " + manifest.error().localizedDescription());
    co_return finish(platform::fail(manifest.error()));
  }
  std::int64_t total = 0;
  for (const auto& file : manifest->files) total += file.size;
  installs_[id].total = total;

  // Each file by the address the protocol asks for: the user's folder's copy, else the
  // fetcher's source for it.
  std::map<std::string, fs::path> local;
  std::map<std::string, ModelFileFetcher::Source> remote;
  std::vector<ModelFileFetcher::Source> sources;
  const bool fromCatalogue = !plan_->overrides.choice(set.folder).hasManifest();
  for (const auto& file : manifest->files) {
    const QUrl address = file.url.empty() ? DiarizationModelManager::resolveURL(manifest->hubRoot, manifest->repository,
                                                                                 manifest->revision, file.path)
                                          : QUrl(QString::fromStdString(file.url));
    const std::string key = address.toString().toStdString();
    if (!source.empty()) {
      local[key] = source / file.path;
      continue;
    }
    ModelFileFetcher::Source fetched{file.url.empty() ? manifest->repository : std::string(), manifest->revision,
                                     file.path, file.size, file.sha256, address, fromCatalogue};
    remote[key] = fetched;
    sources.push_back(std::move(fetched));
  }
  if (auto room = fetcher_.checkSpace(sources); !room) {
    log_.error("no room for model set " + id + ": " + room.error().localizedDescription());
    co_return finish(platform::fail(room.error()));
  }
  // Bytes on disk, by file, for the card's progress.
  auto received = std::make_shared<std::map<std::string, std::int64_t>>();
  auto heard = [self, id, received](const std::string& key, std::int64_t bytes) {
    (*received)[key] = bytes;
    if (!self) return;
    std::int64_t done = 0;
    for (const auto& [file, count] : *received) done += count;
    self->installs_[id].done = done;
    Q_EMIT self->changed();
  };
  ModelFileFetcher& fetcher = fetcher_;
  auto download = [&fetcher, local, remote, heard](DiarizationModelFile, QUrl url,
                                                   fs::path into) -> QCoro::Task<DiarizationModelManager::DownloadResult> {
    const std::string key = url.toString().toStdString();
    if (const auto found = remote.find(key); found != remote.end()) {
      auto fetching = fetcher.fetch(found->second, std::move(into), [heard, key](std::int64_t bytes) { heard(key, bytes); });
      co_return co_await std::move(fetching);
    }
    // A folder of the user's: its files are copied and checked like downloaded ones.
    auto copy = [from = local.at(key), into]() -> DiarizationModelManager::DownloadResult {
      const fs::path target = into / ("download-" + platform::crypto::Sha256::hexDigest(from.string()).substr(0, 16));
      std::error_code error;
      fs::copy_file(from, target, fs::copy_options::overwrite_existing, error);
      if (error) return platform::fail(platformError("選んだフォルダのファイルを読めません（" + from.string() + "）"));
      return target;
    };
    auto copied = co_await platform::runOn(platform::ThreadPool::background(), std::move(copy));
    if (copied) heard(key, std::int64_t(fs::file_size(*copied)));
    co_return copied;
  };
  auto progress = [](double) {};

  DiarizationModelManager::InstallOptions options;
  options.stampFiles = !plan_->pinnedManifest(set);
  const bool fromArchive = plan_->fromArchive(set);
  const auto family = preparations_.find(set.family);
  options.prepare = [members = fromArchive ? set.extract : std::vector<ModelSetMember>{},
                     archive = set.files.front().path,
                     prepare = family == preparations_.end() ? Preparation{} : family->second, self, id,
                     token = stopInstalls_.token()](const fs::path& staging) -> platform::Result<void, std::string> {
    for (const auto& member : members) {
      const fs::path target = staging / member.path;
      std::error_code error;
      fs::create_directories(target.parent_path(), error);
      auto extracted = platform::zip::ArchiveMember::extract(staging / archive, member.member, target, member.size);
      if (!extracted) return platform::fail("展開できません（" + extracted.error().description + "）");
      auto digest = sha256HexOfFile(target);
      if (!digest || *digest != member.sha256 || fs::file_size(target, error) != std::uintmax_t(member.size)) {
        return platform::fail("モデルの検証に失敗しました（" + member.member + "）");
      }
    }
    if (!members.empty()) {
      std::error_code ignored;
      fs::remove(staging / archive, ignored);
    }
    if (!prepare) return platform::Result<void, std::string>{};
    // The step's progress reaches the card from its thread through the main thread's queue.
    auto step = [self, id](double fraction) {
      QMetaObject::invokeMethod(
          self.data(),
          [self, id, fraction] {
            if (!self) return;
            self->installs_[id].preparing = fraction;
            Q_EMIT self->changed();
          },
          Qt::QueuedConnection);
    };
    step(0);
    return prepare(staging, step, token);
  };
  auto installing = installer_.install(*manifest, modelsDirectory_ / set.folder, std::move(download),
                                      std::move(progress), std::move(options));
  auto installed = co_await std::move(installing);
  // A quit stops the preparation under way and ends the install after the models are gone.
  if (!self) co_return finish(std::move(installed));
  if (installed) {
    speech::AssetInventory::clearUnusable(set.folder);
    log_.info("model set " + id + " installed at revision " + manifest->revision);
  } else {
    log_.error("model set " + id + " was not installed: " + installed.error().localizedDescription());
  }
  co_return finish(std::move(installed));
}

QCoro::Task<platform::Result<DiarizationModelManifest, InstallError>> SpeechModels::manifestOf(const ModelSet& set,
                                                                                             const fs::path& source) {
  if (auto pinned = plan_->pinnedManifest(set)) co_return *pinned;
  if (!source.empty()) {
    // The user's own folder of a set the hub named no digests for: its files as they are.
    auto measure = [set, source]() -> platform::Result<DiarizationModelManifest, InstallError> {
      DiarizationModelManifest manifest{"https://localhost", set.repository.empty() ? set.id : set.repository, {}, {}};
      std::string digests;
      for (const auto& file : set.files) {
        std::error_code error;
        const auto size = fs::file_size(source / file.path, error);
        auto digest = sha256HexOfFile(source / file.path);
        if (error || !digest) {
          return platform::fail(platformError("選んだフォルダに " + file.path + " がありません（" + source.string() + "）"));
        }
        manifest.files.push_back({file.path, *digest, std::int64_t(size), {}});
        digests += *digest;
      }
      manifest.revision = platform::crypto::Sha256::hexDigest(digests).substr(0, 40);
      return manifest;
    };
    auto measuring = platform::runOn(platform::ThreadPool::background(), std::move(measure));
    co_return co_await std::move(measuring);
  }
  if (fetcher_.hub().offline) co_return platform::fail(platformError(kOffline));
  // Pinned by name only: the hub's own API names the revision and its files' digests, and the
  // install is verified against those.
  const std::string api = plan_->hub + "/api/models/" + set.repository;
  auto ask = [this](std::string url) -> QCoro::Task<platform::Result<nlohmann::json, InstallError>> {
    platform::web::UrlRequest request;
    request.url = QUrl(QString::fromStdString(url));
    request.followSecureRedirects = true;
    request.timeout = platform::Nanos(std::int64_t(fetcher_.hub().etagTimeoutSeconds * 1e9));
    if (fetcher_.hub().token) request.setHeader("Authorization", "Bearer " + QByteArray::fromStdString(*fetcher_.hub().token));
    auto fetching = session_.data(request);
    auto answer = co_await std::move(fetching);
    if (!answer) co_return platform::fail(InstallError::ofTransfer(answer.error(), request.url, fetcher_.hub().etagTimeoutSeconds));
    if (answer->status != 200) co_return platform::fail(InstallError{InstallError::BadStatus{url, answer->status.value_or(-1)}});
    auto document = nlohmann::json::parse(answer->body.toStdString(), nullptr, false);
    if (document.is_discarded()) co_return platform::fail(platformError("the hub's answer is not JSON: " + url));
    co_return document;
  };
  auto asking = ask(api + "/revision/main");
  auto info = co_await std::move(asking);
  if (!info) co_return platform::fail(info.error());
  const std::string revision = info->value("sha", std::string());
  auto listing = ask(api + "/tree/" + revision);
  auto tree = co_await std::move(listing);
  if (!tree) co_return platform::fail(tree.error());
  DiarizationModelManifest manifest{plan_->hub, set.repository, revision, {}};
  for (const auto& wanted : set.files) {
    const auto item = std::find_if(tree->begin(), tree->end(), [&](const nlohmann::json& entry) {
      return entry.is_object() && entry.value("path", std::string()) == wanted.path;
    });
    const nlohmann::json* lfs = item == tree->end() ? nullptr : &(*item)["lfs"];
    if (!lfs || !lfs->is_object() || !(*lfs)["oid"].is_string() || !(*lfs)["size"].is_number_integer()) {
      co_return platform::fail(platformError(set.repository + "@" + revision + " に " + wanted.path + " の SHA-256 がありません"));
    }
    manifest.files.push_back({wanted.path, (*lfs)["oid"].get<std::string>(), (*lfs)["size"].get<std::int64_t>(), {}});
  }
  if (auto valid = manifest.validate(); !valid) co_return platform::fail(platformError(valid.error()));
  co_return manifest;
}

SpeechModels::JobStatus SpeechModels::status(SpeechJob job) const {
  JobStatus status;
  std::optional<std::string> unusable;
  for (const auto& entry : plan_->catalogue.chain(speech::speechJobName(job))) {
    if (const auto shortfall = plan_->hostShortfall(entry)) status.passedOver.emplace_back(entry.set, *shortfall);
  }
  std::vector<std::pair<std::string, std::string>> before;
  for (const ModelSet* set : plan_->chainOf(job)) {
    if (const auto found = installs_.find(set->id); found != installs_.end() && found->second.running) {
      status.kind = Kind::installing;
      status.set = set->id;
      status.bytesDone = found->second.done;
      status.bytesTotal = found->second.total;
      status.preparing = found->second.preparing;
      break;
    }
    if (isInstalled(*set)) {
      if (auto reason = speech::AssetInventory::unusableReason(set->folder)) {
        if (!unusable) unusable = *reason;
        before.emplace_back(set->id, "使えません（" + *reason + "）");
        continue;
      }
      status.kind = Kind::installed;
      status.set = set->id;
      break;
    }
    if (const auto refusal = refused_.find(set->id); refusal != refused_.end()) {
      before.emplace_back(set->id, refusal->second);
      continue;
    }
    if (status.set.empty()) {
      status.set = set->id;
      const bool choseFolder = set->id == plan_->choice(job).set && !plan_->choice(job).folder.empty();
      if (const auto failure = failures_.find(set->id); failure != failures_.end()) {
        status.why = "インストールに失敗しました（" + failure->second + "）";
        status.failed = true;
      } else if (std::error_code error; choseFolder && !fs::is_directory(plan_->choice(job).folder, error)) {
        status.why = "選んだフォルダがありません（" + plan_->choice(job).folder.string() + "）。設定でフォルダを選び直してください";
        status.failed = true;
      } else if (fetcher_.hub().offline && !choseFolder && !plan_->overrides.choice(set->folder).hasManifest() &&
                 !inCache(*set)) {
        status.why = kOffline;
        status.failed = true;
      } else if (const auto manifest = plan_->pinnedManifest(*set)) {
        std::int64_t bytes = 0;
        for (const auto& file : manifest->files) bytes += file.size;
        status.why = "最初に使うときに " + megabytes(bytes) + " をダウンロードします";
      } else {
        status.why = "最初に使うときにダウンロードします（大きさはハブに確かめます）";
      }
    }
  }
  if (status.kind == Kind::installed || status.kind == Kind::installing) {
    status.why.clear();
    status.failed = false;
  } else if (status.set.empty() && unusable) {
    status.kind = Kind::unusable;
    status.why = "使えません（" + *unusable + "）";
    status.failed = true;
  } else if (status.set.empty() && status.why.empty()) {
    status.why = "このコンピューターで使えるモデルがありません";
    status.failed = true;
  }
  status.passedOver.insert(status.passedOver.begin(), before.begin(), before.end());
  return status;
}

std::string SpeechModels::unavailableReason(SpeechJob job) const {
  const JobStatus now = status(job);
  if (now.kind == Kind::unusable) return "文字起こしモデルを読み込めません（" + now.why + "）";
  if (now.kind != Kind::notInstalled || !now.failed) return {};
  return "文字起こしモデルが未インストールです。" + now.why;
}

std::string SpeechModels::installNote(SpeechJob job) const {
  const JobStatus now = status(job);
  if (now.kind != Kind::installing) return {};
  const ModelSet* set = plan_->catalogue.set(now.set);
  if (now.preparing) {
    return "文字起こしモデル（" + (set ? set->displayName : now.set) + "）を変換しています（" +
           std::to_string(int(*now.preparing * 100)) + "%）";
  }
  return "文字起こしモデル（" + (set ? set->displayName : now.set) + "）をダウンロードしています（" +
         megabytes(now.bytesDone) + " / " + megabytes(now.bytesTotal) + "）";
}

}  // namespace ostrel
