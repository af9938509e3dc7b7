#include "transcription/models/speech_models.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QPointer>

#include <algorithm>
#include <system_error>

#include "platform/concurrency/thread_pool.h"
#include "platform/core/host_info.h"
#include "platform/fs/confined_open.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/text/byte_count_format.h"
#include "transcription/models/converted_folder.h"

namespace ostrel {

namespace speech = platform::speech;
namespace fs = std::filesystem;
using Kind = SpeechJobStatus::Kind;

namespace {

std::string bytesText(std::int64_t bytes) { return platform::text::ByteCountFormat::file(std::max<std::int64_t>(0, bytes)); }

// The size of a file of a folder the user chose, reached without following a link (a snapshot
// folder of the hub's cache read as the cache is); none when it is not there.
std::optional<std::int64_t> sizeInFolder(const fs::path& folder, const std::string& path) {
  platform::fs::FileDescriptor fd = platform::fs::openConfined(folder, folder / path, O_RDONLY);
  if (!fd) {
    auto snapshot = HubCache::snapshotFileIn(folder, path);
    if (!snapshot) return std::nullopt;
    return snapshot->size;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::int64_t(info.st_size);
}

// Every file at its pinned size in the set's own folder, none reached through a link.
bool heldAtTheirSizes(const std::vector<speech::ModelFile>& files, const fs::path& folder) {
  for (const auto& file : files) {
    const platform::fs::FileDescriptor fd = platform::fs::openConfined(folder, folder / file.path, O_RDONLY);
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || std::int64_t(info.st_size) != file.size) return false;
  }
  return !files.empty();
}

constexpr const char* kNoSource = "話者分離モデルの入手元がありません。変換済みのフォルダを選ぶか、マニフェストを置いてください";

void showProgress(SpeechJobStatus& status, const ModelSetInstalls::Progress& progress) {
  status.bytesDone = progress.done;
  status.bytesTotal = progress.total;
  status.preparing = progress.preparing;
  status.step = progress.step == ModelSetInstalls::Progress::Step::checking      ? SpeechJobStatus::Step::checking
                : progress.step == ModelSetInstalls::Progress::Step::downloading ? SpeechJobStatus::Step::downloading
                                                                                 : SpeechJobStatus::Step::starting;
}

// The first of the set's pinned files that the folder does not hold at its size.
std::optional<std::string> firstMismatch(const ModelSet& set, const fs::path& folder) {
  for (const auto& file : set.files) {
    const auto size = sizeInFolder(folder, file.path);
    if (!size) return file.path + " がありません";
    if (file.isPinned() && *size != file.size) return file.path + " の大きさが違います";
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<speech::DecodeScheduler> makeDecodeScheduler() {
  const int cores = platform::HostInfo::activeProcessorCount();
  return std::make_shared<speech::DecodeScheduler>(cores, speech::DecodeScheduler::slotsFor(cores));
}

SpeechModels::SpeechModels(Dependencies dependencies, QObject* parent)
    : SpeechJobs(parent),
      plan_(std::make_shared<Plan>(dependencies.installs.catalogue(), dependencies.installs.sources(), dependencies.host)),
      installs_(dependencies.installs),
      defaults_(dependencies.defaults),
      pool_(dependencies.pool) {
  for (const SpeechJob job : kJobs) {
    Choice choice{defaults_.stringForKey(setKey(job)).value_or(""), defaults_.stringForKey(folderKey(job)).value_or("")};
    // An earlier launch kept the speaker labels' folder alone, for the one set of their chain.
    if (const auto& chain = plan_->catalogue.chain(speech::speechJobName(job)); choice.set.empty() && !choice.folder.empty() && !chain.empty()) {
      choice.set = chain.front().set;
    }
    if (!choice.set.empty()) plan_->choices[job] = std::move(choice);
  }
  QPointer<SpeechModels> self(this);
  // Asked from the decode threads: the plan keeps the choices under its lock.
  auto candidates = [plan = std::shared_ptr<const Plan>(plan_)](SpeechJob job) { return plan->candidates(job); };
  // Heard on a decode thread; the models are looked at on the main thread alone.
  auto unusable = [self](const std::string& folder) {
    platform::MainExecutor::post([self, folder] {
      if (self) self->heardUnusable(folder);
    });
  };
  inventory_ = std::make_shared<speech::AssetInventory>(
      speech::AssetInventory::Configuration{installs_.modelsDirectory(), std::move(candidates), std::move(unusable)});
  // A folder installed anew may run again.
  connect(&installs_, &ModelSetInstalls::folderInstalled, this,
          [inventory = inventory_](const std::string& folder) { inventory->clearUnusable(folder); });
  connect(&installs_, &ModelSetInstalls::changed, this, &SpeechModels::reevaluate);
  connect(&installs_, &ModelSetInstalls::progressed, this, [this] {
    // Every chunk posts its bytes; the statuses take them once they have all come.
    if (std::exchange(progressPending_, true)) return;
    QPointer<SpeechModels> self(this);
    platform::MainExecutor::post([self] {
      if (!self) return;
      self->progressPending_ = false;
      self->progressed();
    });
  });
  for (const SpeechJob job : kJobs) jobs_[job].now = evaluate(job);
  adoptUnstamped();
}

void SpeechModels::reevaluate() {
  bool any = false;
  for (const SpeechJob job : kJobs) {
    Evaluation next = evaluate(job);
    Job& held = jobs_[job];
    const bool same = next.status == held.now.status;
    held.now = std::move(next);
    if (same) continue;
    any = true;
    Q_EMIT jobChanged(job);
  }
  if (any) Q_EMIT changed();
}

void SpeechModels::progressed() {
  bool any = false;
  for (const SpeechJob job : kJobs) {
    Evaluation& now = jobs_[job].now;
    if (now.status.kind != Kind::installing || !now.target) continue;
    const auto progress = installs_.progress(now.target->id);
    if (!progress) continue;
    SpeechJobStatus next = now.status;
    showProgress(next, *progress);
    if (next == now.status) continue;
    now.status = std::move(next);
    any = true;
    Q_EMIT jobChanged(job);
  }
  if (any) Q_EMIT changed();
}

bool SpeechModels::withoutSource(const ModelSet& set, const Choice& choice) const {
  const bool fromFolder = set.id == choice.set && !choice.folder.empty();
  return set.gated && !fromFolder && !installs_.sources()->pinned(set);
}

void SpeechModels::adoptUnstamped() {
  for (const SpeechJob job : kJobs) {
    for (const ModelSet* set : plan_->chainOf(job)) {
      if (!set->gated || adopting_.count(set->id) || installs_.isInstalled(*set)) continue;
      const auto pinned = installs_.sources()->pinned(*set);
      const fs::path folder = installs_.modelsDirectory() / set->folder;
      if (!pinned || !heldAtTheirSizes(pinned->files, folder)) continue;
      adopting_.insert(set->id);
      log_.info("the folder of " + set->id + " holds its files without the stamp of an install; checking them");
      QPointer<SpeechModels> self(this);
      platform::spawn(this, [self, installs = &installs_, set, folder](platform::CancellationToken) -> QCoro::Task<void> {
        auto installing = installs->install(*set, folder);
        const auto installed = co_await std::move(installing);
        if (self && !installed) {
          self->log_.notice("the files in the folder of " + set->id + " do not verify; not adopted: " +
                            installed.error().localizedDescription());
        }
      });
    }
  }
}

std::string SpeechModels::setKey(SpeechJob job) { return std::string("com.ostrel.modelSet.") + speech::speechJobName(job); }

std::string SpeechModels::folderKey(SpeechJob job) { return std::string("com.ostrel.modelFolder.") + speech::speechJobName(job); }

SpeechModels::Choice SpeechModels::Plan::choice(SpeechJob job) const {
  std::lock_guard lock(mutex);
  const auto found = choices.find(job);
  return found == choices.end() ? Choice{} : found->second;
}

std::optional<std::string> SpeechModels::Plan::hostShortfall(const ModelChainEntry& entry) const {
  if (host.cores >= entry.minCores && host.memoryMB >= entry.minMemoryMB) return std::nullopt;
  return "このコンピューターには重すぎます（コア " + std::to_string(entry.minCores) + " 以上・メモリ " +
         bytesText(entry.minMemoryMB * 1024 * 1024) + " 以上が必要です）";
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
  for (const ModelSet* set : chainOf(job)) out.push_back(sources->candidateOf(*set));
  return out;
}

void SpeechModels::heardUnusable(const std::string& folder) {
  const auto reason = inventory_->unusableReason(folder).value_or("");
  log_.error("speech models of " + folder + " do not run: " + reason);
  reevaluate();
}

ModelSetName SpeechModels::nameOf(const ModelSet& set) const {
  return installs_.nameOf(set);
}

bool SpeechModels::usable(const ModelSet& set) const {
  return installs_.isInstalled(set) && !inventory_->unusableReason(set.folder);
}

bool SpeechModels::mayInstall(const ModelSet& set, const Choice& choice) const {
  bool askedNow = false;
  if (installs_.refusal(set.id, &askedNow) && askedNow) return false;
  const bool fromFolder = set.id == choice.set && !choice.folder.empty();
  if (!fromFolder && installs_.unreachable(set)) return false;
  return !(installs_.isInstalled(set) && reinstalled_.count(set.id));
}

SpeechModels::Evaluation SpeechModels::evaluate(SpeechJob job) const {
  Evaluation result;
  SpeechJobStatus& status = result.status;
  const ModelCatalogue& catalogue = plan_->catalogue;
  const Choice choice = plan_->choice(job);
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& entry : catalogue.chain(speech::speechJobName(job))) {
    const ModelSet* set = catalogue.set(entry.set);
    if (const auto shortfall = plan_->hostShortfall(entry); shortfall && set) before.emplace_back(set->displayName, *shortfall);
  }
  std::optional<std::string> lastUnusable;
  // The last set that found too little room: with nothing else to install, the one the job
  // would install once room is made, the least to free.
  const ModelSet* lastRoomless = nullptr;
  std::size_t lastRoomlessAt = 0;
  const ModelSet* firstUnreachable = nullptr;
  std::size_t firstUnreachableAt = 0;
  for (const ModelSet* set : plan_->chainOf(job)) {
    const bool installed = installs_.isInstalled(*set);
    const auto unusable = installed ? inventory_->unusableReason(set->folder) : std::nullopt;
    if (result.target) {
      // Past the set the job will use: the first installed one serves until then.
      if (installed && !unusable) {
        status.serving = nameOf(*set);
        break;
      }
      continue;
    }
    const bool chosen = set->id == choice.set;
    const bool fromFolder = chosen && !choice.folder.empty();
    const bool adopting = adopting_.count(set->id) > 0;
    if (const auto progress = installs_.progress(set->id); progress && !adopting) {
      result.target = set;
      status.kind = Kind::installing;
      showProgress(status, *progress);
      continue;
    }
    if (installed && !unusable) {
      result.target = set;
      status.kind = Kind::installed;
      break;
    }
    if (installed) {
      lastUnusable = *unusable;
      if (!reinstalled_.count(set->id) && (fromFolder || !installs_.unreachable(*set))) {
        result.target = set;
        result.reinstall = true;
        result.unusable = *unusable;
        status.kind = Kind::unusable;
        status.why = "使えません（" + *unusable + "）。次に使うときに入れ直します";
        status.failed = true;
        continue;
      }
      before.emplace_back(set->displayName, "使えません（" + *unusable + "）");
      continue;
    }
    if (withoutSource(*set, choice)) {
      result.target = set;
      status.why = kNoSource;
      status.installable = false;
      continue;
    }
    bool askedNow = false;
    const auto refusal = fromFolder ? std::nullopt : installs_.refusal(set->id, &askedNow);
    if (refusal && askedNow) {
      before.emplace_back(set->displayName, *refusal);
      continue;
    }
    std::error_code error;
    if (fromFolder && !fs::is_directory(choice.folder, error)) {
      result.target = set;
      status.why = "選んだフォルダがありません（" + choice.folder.string() + "）。設定でフォルダを選び直してください";
      status.failed = true;
      continue;
    }
    if (const auto unreachable = installs_.unreachable(*set); unreachable && !fromFolder) {
      if (!chosen) {
        if (!firstUnreachable) {
          firstUnreachable = set;
          firstUnreachableAt = before.size();
        }
        before.emplace_back(set->displayName, *unreachable);
        continue;
      }
      result.target = set;
      status.why = *unreachable;
      status.failed = true;
      continue;
    }
    const auto failure = adopting ? std::nullopt : installs_.failure(set->id);
    if (failure && installs_.lacksRoom(set->id)) {
      // The job goes on to a lesser set that fits; the row names this one's shortfall.
      lastRoomless = set;
      lastRoomlessAt = before.size();
      before.emplace_back(set->displayName, *failure);
      continue;
    }
    result.target = set;
    if (failure) {
      // Each install error says what failed and why in a sentence of its own.
      status.why = *failure;
      status.failed = true;
    } else if (fromFolder) {
      status.why = "次に使うときに選んだフォルダから入れます";
    } else if (refusal) {
      // An earlier launch's answer: shown, and asked again at the next need.
      status.why = "前回の確認では" + *refusal + "。次に使うときにもう一度ハブに確かめます";
    } else if (const auto bytes = installs_.downloadBytes(*set)) {
      status.why = "次に使うときに " + bytesText(*bytes) + " をダウンロードします";
    } else {
      status.why = "次に使うときにハブに確かめ、配布されていればダウンロードします";
    }
  }
  if (result.target) {
    status.set = nameOf(*result.target);
    if (status.kind == Kind::installed || status.kind == Kind::installing) {
      status.why.clear();
      status.failed = false;
    }
  } else if (lastRoomless) {
    result.target = lastRoomless;
    status.set = nameOf(*lastRoomless);
    status.why = installs_.failure(lastRoomless->id).value_or("");
    status.failed = true;
    before.erase(before.begin() + std::ptrdiff_t(lastRoomlessAt));
  } else if (lastUnusable) {
    status.kind = Kind::unusable;
    status.why = "使えません（" + *lastUnusable + "）";
    status.failed = true;
  } else if (firstUnreachable) {
    // Nothing can come now: the row names the best set and why it cannot.
    result.target = firstUnreachable;
    status.set = nameOf(*firstUnreachable);
    status.why = installs_.unreachable(*firstUnreachable).value_or("");
    status.failed = true;
    before.resize(firstUnreachableAt);
  } else {
    status.why = "このコンピューターで使えるモデルがありません";
    status.failed = true;
  }
  status.passedOver = std::move(before);
  for (const auto& id : catalogue.offers(speech::speechJobName(job))) {
    if (const ModelSet* set = catalogue.set(id)) status.options.emplace_back(id, set->displayName);
  }
  status.chosenSet = choice.set;
  status.chosenFolder = choice.folder.string();
  return result;
}

const SpeechJobStatus& SpeechModels::status(SpeechJob job) const { return jobs_.at(job).now.status; }

std::string SpeechModels::unavailableReason(SpeechJob job) const {
  const Evaluation& now = jobs_.at(job).now;
  if (now.status.serving || now.reinstall) return {};
  if (now.status.kind == Kind::unusable) return "文字起こしモデルを読み込めません（" + now.status.why + "）";
  if (now.status.kind != Kind::notInstalled || !now.status.failed) return {};
  return "文字起こしモデルが未インストールです。" + now.status.why;
}

std::string SpeechModels::transcriptionNote(SpeechJob job) const {
  if (std::string reason = unavailableReason(job); !reason.empty()) return reason;
  const Evaluation& now = jobs_.at(job).now;
  if (!now.reinstall || now.status.serving) return {};
  return "文字起こしモデル（" + now.status.set->name + "）を使えません（" + now.unusable + "）。次の文字起こしで入れ直します";
}

std::string SpeechModels::installNote(SpeechJob job) const {
  const SpeechJobStatus& now = status(job);
  if (now.kind != Kind::installing || !now.set) return {};
  std::string note;
  const std::string bytes = platform::text::ByteCountFormat::progress(now.bytesDone, now.bytesTotal);
  if (now.preparing) {
    note = "文字起こしモデル（" + now.set->name + "）を変換しています（" + std::to_string(int(*now.preparing * 100)) + "%）";
  } else if (now.step == SpeechJobStatus::Step::starting) {
    note = "文字起こしモデル（" + now.set->name + "）のダウンロードを準備しています";
  } else if (now.step == SpeechJobStatus::Step::checking) {
    note = "文字起こしモデル（" + now.set->name + "）のファイルを確かめています（" + bytes + "）";
  } else {
    note = "文字起こしモデル（" + now.set->name + "）をダウンロードしています（" + bytes + "）";
  }
  if (now.serving) note += "。それまでは " + now.serving->name + " を使います";
  return note;
}

ModelProvisioner::Install SpeechModels::install() {
  QPointer<SpeechModels> self(this);
  return [self](SpeechJob job) -> QCoro::Task<platform::Result<void, std::string>> {
    if (!self) co_return platform::fail(std::string("the speech models have gone"));
    auto installing = self->installJob(job);
    co_return co_await std::move(installing);
  };
}

bool SpeechModels::upgradeBehind(SpeechJob job) {
  const auto serving = inventory_->installedSet(job);
  if (!serving) return false;
  const Evaluation& now = jobs_.at(job).now;
  // A better set that found no room is tried again at each need: room may have been made.
  bool roomless = false;
  const Choice choice = plan_->choice(job);
  for (const ModelSet* set : plan_->chainOf(job)) {
    if (set->id == serving->id) break;
    roomless = roomless || (installs_.lacksRoom(set->id) && mayInstall(*set, choice));
  }
  if (((now.target && now.target->id != serving->id) || roomless) && !jobs_.at(job).run) {
    auto run = std::make_shared<Run>();
    run->behind = true;
    jobs_[job].run = run;
    QPointer<SpeechModels> self(this);
    platform::spawn(this, [self, job, run, serving = serving->id](platform::CancellationToken) -> QCoro::Task<void> {
      if (self) {
        auto upgrading = self->upgrade(job, serving);
        co_await std::move(upgrading);
      }
      if (self && self->jobs_[job].run == run) self->jobs_[job].run.reset();
      run->done.complete();
    });
  }
  return true;
}

void SpeechModels::askHubAboutBestSets(SpeechJob job) {
  // Each other job's best set pinned by name only: whether the hub serves it shows on its row
  // before a job of its own asks (the English row, before an English recording).
  const auto own = plan_->chainOf(job);
  for (const SpeechJob other : kJobs) {
    const auto chain = plan_->chainOf(other);
    // A gated set is never asked for: it comes from what the user converted.
    if (chain.empty() || chain.front()->gated || usable(*chain.front())) continue;
    if (std::find(own.begin(), own.end(), chain.front()) != own.end()) continue;
    platform::spawn(this, [installs = &installs_, set = chain.front()](platform::CancellationToken) -> QCoro::Task<void> {
      auto asking = installs->askHubAbout(*set);
      co_await std::move(asking);
    });
  }
}

QCoro::Task<platform::Result<void, std::string>> SpeechModels::installJob(SpeechJob job) {
  QPointer<SpeechModels> self(this);
  // One install of a job at a time: a second caller waits for the first one's outcome.
  if (const std::shared_ptr<Run> running = jobs_.at(job).run; running && !running->behind) {
    platform::CompletionAwaiter finished(running->done);
    co_await finished;
    co_return running->outcome;
  }
  // The speaker labels' install is the user's alone: it asks the hub nothing of the recognisers.
  if (job != SpeechJob::speakerLabels) askHubAboutBestSets(job);
  // A set serves now; a better one of the chain installs behind the job.
  if (upgradeBehind(job)) {
    // A recording's stored transcript is made at its stop: its set comes during the recording.
    if (job == SpeechJob::japaneseLive || job == SpeechJob::english) upgradeBehind(SpeechJob::japaneseStored);
    co_return platform::Result<void, std::string>{};
  }
  auto run = std::make_shared<Run>();
  jobs_[job].run = run;
  auto installing = installChain(job);
  run->outcome = co_await std::move(installing);
  if (self && self->jobs_[job].run == run) self->jobs_[job].run.reset();
  run->done.complete();
  co_return run->outcome;
}

QCoro::Task<platform::Result<void, std::string>> SpeechModels::installChain(SpeechJob job) {
  QPointer<SpeechModels> self(this);
  const Choice choice = plan_->choice(job);
  const bool live = job == SpeechJob::japaneseLive || job == SpeechJob::english;
  std::optional<std::string> failure;
  for (const ModelSet* set : plan_->chainOf(job)) {
    if (!self) co_return platform::fail(std::string("the speech models have gone"));
    if (usable(*set)) co_return platform::Result<void, std::string>{};
    if (withoutSource(*set, choice)) {
      failure = kNoSource;
      continue;
    }
    if (!mayInstall(*set, choice)) continue;
    // Asked for now: what its install does is shown, though it began as a check of its folder.
    adopting_.erase(set->id);
    const bool again = installs_.isInstalled(*set);
    if (again) reinstalled_.insert(set->id);
    const fs::path folder = set->id == choice.set ? choice.folder : fs::path{};
    auto installing = installs_.install(*set, folder);
    auto installed = co_await std::move(installing);
    if (!self) co_return platform::fail(std::string("the speech models have gone"));
    if (installed) {
      if (live) upgradeBehind(SpeechJob::japaneseStored);
      co_return platform::Result<void, std::string>{};
    }
    if (installed.error().isRefusal() && folder.empty() && !set->gated) {
      log_.notice("the hub refuses " + set->repository + "; " + speech::speechJobName(job) + " moves on");
      continue;
    }
    failure = installed.error().localizedDescription();
    // A lesser set may fit where this one does not; the last shortfall is the least to free.
    if (std::holds_alternative<ModelInstallError::InsufficientSpace>(installed.error().value)) {
      log_.notice("no room for " + set->id + "; " + speech::speechJobName(job) + " moves on");
      continue;
    }
    break;
  }
  co_return platform::fail(failure.value_or("このコンピューターで使えるモデルがありません"));
}

QCoro::Task<void> SpeechModels::upgrade(SpeechJob job, std::string serving) {
  QPointer<SpeechModels> self(this);
  const Choice choice = plan_->choice(job);
  for (const ModelSet* set : plan_->chainOf(job)) {
    if (set->id == serving || usable(*set)) break;
    if (!mayInstall(*set, choice)) continue;
    if (installs_.isInstalled(*set)) reinstalled_.insert(set->id);
    const fs::path folder = set->id == choice.set ? choice.folder : fs::path{};
    log_.info(std::string(speech::speechJobName(job)) + " installs " + set->id + " while " + serving + " serves");
    auto installing = installs_.install(*set, folder);
    auto installed = co_await std::move(installing);
    if (!self) co_return;
    if (installed) break;
    const bool roomless = std::holds_alternative<ModelInstallError::InsufficientSpace>(installed.error().value);
    if (!roomless && !(installed.error().isRefusal() && folder.empty() && !set->gated)) break;
  }
}

void SpeechModels::install(SpeechJob job) {
  platform::spawn(this, [install = install(), job](platform::CancellationToken) -> QCoro::Task<void> {
    auto installing = install(job);
    (void)co_await std::move(installing);
  });
}

void SpeechModels::choose(SpeechJob job, std::string set) {
  if (set.empty()) {
    defaults_.removeObject(setKey(job));
  } else {
    defaults_.setString(setKey(job), set);
  }
  defaults_.removeObject(folderKey(job));
  // A set the user chooses is asked of the hub again, whatever it answered before.
  if (!set.empty()) installs_.askAgain(set);
  {
    std::lock_guard lock(plan_->mutex);
    plan_->choices[job] = {std::move(set), {}};
  }
  reevaluate();
}

QCoro::Task<platform::Result<void, std::string>> SpeechModels::chooseFolder(SpeechJob job, fs::path folder) {
  QPointer<SpeechModels> self(this);
  // The folder is for the set the row shows: the one chosen, else the one the job will use.
  const Choice choice = plan_->choice(job);
  const ModelSet* set = plan_->catalogue.set(choice.set);
  if (!set) set = jobs_.at(job).now.target;
  if (!set) co_return platform::fail(std::string("このジョブに使えるモデルがありません"));
  const ModelCatalogue* catalogue = &plan_->catalogue;
  auto checking = platform::runOn(pool_, [set, catalogue, folder]() -> std::optional<std::string> {
    // A gated set's folder holds what the user converted, not its makers' files.
    if (set->gated) {
      auto converted = convertedFiles(folder);
      return converted ? std::nullopt : std::optional<std::string>(converted.error());
    }
    const auto mismatch = firstMismatch(*set, folder);
    if (!mismatch) return std::nullopt;
    // A folder of another set is named as such, and never bound to this one.
    for (const ModelSet& other : catalogue->sets()) {
      if (&other != set && other.isPinned() && other.family == set->family && !firstMismatch(other, folder)) {
        return "選んだフォルダは " + other.displayName + " のものです。" + set->displayName + " のフォルダを選んでください";
      }
    }
    return "選んだフォルダは " + set->displayName + " のものではありません（" + *mismatch + "）";
  });
  const auto refused = co_await std::move(checking);
  if (!self) co_return platform::fail(std::string("the speech models have gone"));
  if (refused) {
    log_.notice("a folder refused for " + set->id + ": " + folder.string());
    co_return platform::fail(*refused);
  }
  log_.info("the folder of " + set->id + " for " + speech::speechJobName(job) + " is " + folder.string());
  defaults_.setString(setKey(job), set->id);
  defaults_.setString(folderKey(job), folder.string());
  {
    std::lock_guard lock(plan_->mutex);
    plan_->choices[job] = {set->id, folder};
  }
  reevaluate();
  co_return platform::Result<void, std::string>{};
}

bool SpeechModels::hubTokenKept() const { return installs_.fetcher().hub().token.has_value(); }

void SpeechModels::useKeptHubToken(std::optional<std::string> token) {
  installs_.fetcher().useKeptToken(std::move(token));
  // What the hub refused was asked with another token: the statuses say so before the installs
  // behind the sets serving are decided on them.
  reevaluate();
  // A set the hub refused may come with the new token: asked at once behind the set serving.
  for (const SpeechJob job : kJobs) {
    const auto chain = plan_->chainOf(job);
    if (std::any_of(chain.begin(), chain.end(), [&](const ModelSet* set) { return installs_.refusal(set->id).has_value(); })) {
      upgradeBehind(job);
    }
  }
  Q_EMIT changed();
}

}  // namespace ostrel
