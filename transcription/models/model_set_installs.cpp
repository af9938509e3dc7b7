/*
 * Turns a set of the catalogue into a manifest of files, brings those files in from the hub, its
 * cache or a folder, and has them prepared, stamped and swapped into place. An install names its
 * files through sourceOf, checks the manifest and the disk room, gives the installer a fetch and a
 * prepare callback, and ends in one finish step that records the outcome and wakes the waiters.
 * The maps of runs, failures and refusals are keyed by set id and belong to the main thread; bytes
 * read elsewhere are reported by posting back to it. install and askHubAbout look at a QPointer
 * after suspending, before they touch the object again.
 */
#include "transcription/models/model_set_installs.h"

#include <fcntl.h>

#include <QPointer>

#include <nlohmann/json.hpp>

#include <system_error>

#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/confined_open.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/zip/archive_member.h"
#include "transcription/models/converted_folder.h"

namespace ostrel {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using InstallResult = platform::Result<void, ModelInstallError>;

namespace {

// Given both by unreachable, before an install, and by sourceOf, during one, so the user reads the
// same reason either way.
constexpr const char* kOffline =
    "HF_HUB_OFFLINE が設定されているためダウンロードしません。モデルハブのキャッシュにもありません。設定を外すか、モデルのフォルダを選んでください";
// A JSON object in the models folder from set id to HTTP status, such as {"some-set": 403}.
constexpr const char* kRefusalsFile = ".hub-refusals.json";

// Built from the status alone, since that is all the refusals file keeps across launches. A 404
// says the set is not there; another status, such as 403, is shown with its number and a hint
// about tokens and terms of use.
std::string refusalText(int status) {
  if (status == 404) return "ハブにありません（HTTP 404）";
  return "ハブが配布を断りました（HTTP " + std::to_string(status) + "）。トークンや利用条件への同意が必要な場合があります";
}

// A file of a folder the user chose, opened without following a link; a snapshot folder of the
// hub's cache is read as the cache is.
platform::Result<PlacedFile, ModelInstallError> copyFromFolder(const fs::path& folder, const platform::speech::ModelFile& file,
                                                               const fs::path& into,
                                                               const std::function<void(std::int64_t)>& received) {
  platform::fs::FileDescriptor fd = platform::fs::openConfined(folder, folder / file.path, O_RDONLY);
  if (!fd) {
    // Read at once: the snapshot lookup below makes calls of its own that may change errno, and
    // the ELOOP case would then be missed.
    const int why = errno;
    if (auto snapshot = HubCache::snapshotFileIn(folder, file.path)) {
      fd = std::move(snapshot->fd);
    } else if (why == ELOOP) {
      return platform::fail(ModelInstallError::described("選んだフォルダの " + file.path +
                                                         " はリンクです。リンクではないファイルを置いてください（" +
                                                         folder.string() + "）"));
    } else {
      return platform::fail(ModelInstallError::described("選んだフォルダに " + file.path + " がありません（" + folder.string() + "）"));
    }
  }
  // The open descriptor is handed over rather than the path, so a file put at that path meanwhile
  // does not change which file is read. fd stays its owner and closes it on return.
  return placeChecked(fd.get(), file, into, Check::digest, received);
}

// What an install makes of its complete files before the stamp: an archive's members taken out
// and checked, then the family's preparation.
struct StagingWork {
  // Empty for a set that does not come as an archive; the extraction is then skipped and `archive`
  // is not read.
  std::vector<ModelSetMember> members;
  std::string archive;
  // May be empty: the family then has no preparation, and the complete files are stamped as they
  // are.
  ModelPreparation prepare;
  PreparedSet target;
  platform::CancellationToken token;
};

// The member taken out is at `path` with its size and digest; what is checked is the file that
// was written, not one a link names.
bool holdsMember(const fs::path& staging, const fs::path& path, const ModelSetMember& member) {
  // A file that cannot be opened or read counts as not held, the same as a wrong size or digest.
  // Digests are compared as text, so the catalogue must write them in the form hexText gives.
  const platform::fs::FileDescriptor fd = platform::fs::openConfined(staging, path, O_RDONLY);
  if (!fd) return false;
  const auto hashed = platform::crypto::sha256OfFile(fd.get());
  return hashed && hashed->bytes == std::uint64_t(member.size) && platform::crypto::hexText(hashed->digest) == member.sha256;
}

// Runs on a pool thread with copies of what it needs. It stops at the first member that fails and
// leaves what it has written, because the error makes the installer drop the whole staging folder.
platform::Result<void, std::string> extractMembers(const fs::path& staging, const std::vector<ModelSetMember>& members,
                                                   const std::string& archive) {
  for (const auto& member : members) {
    const fs::path path = staging / member.path;
    std::error_code error;
    // A member's path may lie in a subfolder of the staging folder. An error here is not reported
    // by itself, as the extraction into the missing folder reports it.
    fs::create_directories(path.parent_path(), error);
    auto extracted = platform::zip::ArchiveMember::extract(staging / archive, member.member, path, member.size);
    if (!extracted) return platform::fail("展開できません（" + member.member + "）");
    if (!holdsMember(staging, path, member)) return platform::fail("モデルの検証に失敗しました（" + member.member + "）");
  }
  std::error_code ignored;
  // Removed only after the last member is checked, so that the installed folder holds the members
  // that `held` lists and not the archive as well. A failed removal does not fail the install.
  fs::remove(staging / archive, ignored);
  return {};
}

// Parameters are taken by value because the coroutine outlives the call that starts it; `pool` is
// a reference and must live until it ends. Extraction comes first, since the family's preparation
// expects the members to be in place.
QCoro::Task<platform::Result<void, std::string>> prepareStaging(StagingWork work, platform::ThreadPool& pool,
                                                                fs::path staging, std::function<void(double)> step) {
  if (!work.members.empty()) {
    auto extracting = platform::runOn(pool, [members = work.members, archive = work.archive, staging] {
      return extractMembers(staging, members, archive);
    });
    auto extracted = co_await std::move(extracting);
    if (!extracted) co_return extracted;
  }
  if (!work.prepare) co_return platform::Result<void, std::string>{};
  // Gives the progress its preparing fraction before the preparation has reported anything, so the
  // card can leave the download stage at once.
  step(0);
  auto preparing = work.prepare(std::move(staging), std::move(work.target), std::move(step), std::move(work.token));
  co_return co_await std::move(preparing);
}

}  // namespace

// The catalogue, fetcher, clock and pool are kept as references and must outlive this object. The
// overrides are moved into a shared, constant ModelSetSources, which its holders can go on reading
// after this object is gone.
ModelSetInstalls::ModelSetInstalls(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      catalogue_(dependencies.catalogue),
      sources_(std::make_shared<const ModelSetSources>(
          ModelSetSources{std::move(dependencies.overrides), dependencies.fetcher.hub().endpoint})),
      modelsDirectory_(std::move(dependencies.modelsDirectory)),
      fetcher_(dependencies.fetcher),
      clock_(dependencies.clock),
      pool_(dependencies.pool),
      api_(dependencies.session, dependencies.clock, dependencies.fetcher.hub()),
      installer_(dependencies.clock, dependencies.pool),
      preparations_(std::move(dependencies.preparations)) {
  // What the hub refused at an earlier launch stays said until the hub is asked again.
  auto bytes = platform::fs::AtomicFile::read(refusalsFile(), {.followLinks = false, .maxBytes = 64 * 1024});
  // Parsing without exceptions gives a discarded value for damaged text, which is not an object,
  // so a missing or broken file simply means no refusals.
  const auto document = bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json();
  if (document.is_object()) {
    for (const auto& [id, status] : document.items()) {
      // An id the catalogue no longer has is dropped. askedNow starts false, so a refusal from an
      // earlier launch is shown but does not keep this launch from asking.
      if (catalogue_.set(id) && status.is_number_integer()) refusals_[id] = {status.get<int>(), {}, false};
    }
  }
}

// The token given to each preparation comes from stop_, so this asks a running one to end.
ModelSetInstalls::~ModelSetInstalls() { stop_.cancel(); }

fs::path ModelSetInstalls::refusalsFile() const { return modelsDirectory_ / kRefusalsFile; }

// Writes the whole map anew each time. Only the status is kept: askedWith and askedNow describe
// this launch alone. When the write fails, the refusals still hold until the program ends.
void ModelSetInstalls::keepRefusals() const {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [id, refusal] : refusals_) document[id] = refusal.status;
  std::error_code ignored;
  fs::create_directories(modelsDirectory_, ignored);
  if (auto written = platform::fs::AtomicFile::write(refusalsFile(), document.dump()); !written) {
    log_.warning("the hub's refusals cannot be kept: " + written.error().description());
  }
}

bool ModelSetSources::fromCatalogue(const ModelSet& set) const { return !overrides.choice(set.folder).hasManifest(); }

// With a packager's manifest the folder holds the files that manifest names, so the catalogue's
// list of members does not apply.
bool ModelSetSources::fromArchive(const ModelSet& set) const { return !set.extract.empty() && fromCatalogue(set); }

// The override wins over the catalogue. isPinned must be asked before the last line, which
// dereferences the revision. A PyPI set puts its package and version where a hub set has
// repository and revision.
std::optional<platform::speech::ModelSetManifest> ModelSetSources::pinned(const ModelSet& set) const {
  const auto& override = overrides.choice(set.folder);
  if (override.hasManifest()) return override.manifest;
  if (!set.isPinned()) return std::nullopt;
  if (set.source == ModelSet::Source::pypi) return platform::speech::ModelSetManifest{"https://pypi.org", set.package, set.version, set.files};
  return platform::speech::ModelSetManifest{hub, set.repository, *set.revision, set.files};
}

// Differs from `pinned` only for archives: for one archive with two members, `pinned` names the
// single file to download and `held` the two files left in the folder. Checking an installed
// folder against `pinned` would look for the archive that extraction removed.
std::optional<platform::speech::ModelSetManifest> ModelSetSources::held(const ModelSet& set) const {
  auto source = pinned(set);
  if (!source || !fromArchive(set)) return source;
  // An archive's set holds what was taken out of it.
  source->files.clear();
  for (const auto& member : set.extract) source->files.push_back({member.path, member.size, member.sha256, {}});
  return source;
}

speech::ModelSetCandidate ModelSetSources::candidateOf(const ModelSet& set) const {
  return {set.id, set.family, set.folder, held(set)};
}

ModelSetName ModelSetInstalls::nameOf(const ModelSet& set) const {
  return {set.id, set.displayName, set.maker, set.licence, set.attribution, set.repository, downloadBytes(set).value_or(0)};
}

bool ModelSetInstalls::isInstalled(const ModelSet& set) const {
  return speech::AssetInventory::isVerifiedInstall(candidateOf(set), modelsDirectory_ / set.folder);
}

// For an archive this is the size of the archive, not of its members. Without a manifest the size
// is unknown, which nameOf and the first progress show as 0.
std::optional<std::int64_t> ModelSetInstalls::downloadBytes(const ModelSet& set) const {
  const auto source = sources_->pinned(set);
  if (!source) return std::nullopt;
  return source->totalBytes();
}

// True only when the cache has every file. A pinned set is looked up at its own revision, a set
// pinned by name at the revision the cache has for the repository. The catalogue's files are asked
// about, not an override's, so callers check fromCatalogue where that matters.
bool ModelSetInstalls::inCache(const ModelSet& set) const {
  if (set.source != ModelSet::Source::hub) return false;
  const HubCache& cache = fetcher_.cache();
  if (set.isPinned()) {
    const platform::speech::ModelSetManifest origin{fetcher_.hub().endpoint, set.repository, *set.revision, set.files};
    return std::all_of(set.files.begin(), set.files.end(), [&](const platform::speech::ModelFile& file) { return fetcher_.holds(origin, file); });
  }
  const auto revision = cache.revisionOf(set.repository);
  return revision && std::all_of(set.files.begin(), set.files.end(), [&](const platform::speech::ModelFile& file) {
           return cache.find(set.repository, *revision, file).has_value();
         });
}

// A set with a packager's manifest is not judged here and gives none. A PyPI set counts as
// unreachable offline, since inCache is false for it.
std::optional<std::string> ModelSetInstalls::unreachable(const ModelSet& set) const {
  if (!fetcher_.hub().offline || !sources_->fromCatalogue(set) || inCache(set)) return std::nullopt;
  return std::string(kOffline);
}

// Has a value only while the install runs: finish takes the run out of the map before it emits
// changed.
std::optional<ModelSetInstalls::Progress> ModelSetInstalls::progress(const std::string& id) const {
  const auto found = runs_.find(id);
  if (found == runs_.end()) return std::nullopt;
  return found->second->progress;
}

std::optional<std::string> ModelSetInstalls::failure(const std::string& id) const {
  const auto found = failures_.find(id);
  if (found == failures_.end()) return std::nullopt;
  return found->second.text;
}

bool ModelSetInstalls::lacksRoom(const std::string& id) const {
  const auto found = failures_.find(id);
  return found != failures_.end() && found->second.room;
}

// The line breaks keep neighbouring fields apart: without them "ab" then "c" would give the same
// digest as "a" then "bc". A new token, another endpoint or one changed file digest each give a
// different result, which lets `refusal` see that an old answer no longer applies.
std::string ModelSetInstalls::askedWith(const ModelSet& set) const {
  const HubEnvironment& hub = fetcher_.hub();
  std::string asked = hub.endpoint + '\n' + hub.token.value_or("") + '\n';
  if (const auto source = sources_->pinned(set)) {
    asked += source->hubRoot + '\n' + source->repository + '\n' + source->revision + '\n';
    for (const auto& file : source->files) asked += file.path + ' ' + file.sha256 + '\n';
  } else {
    asked += set.repository + '\n';
  }
  // Held as a digest, never the token itself.
  return platform::crypto::Sha256::hexDigest(asked);
}

// `askedNow` is written only when there is a refusal, so the caller must set it beforehand. If the
// hub refused in this launch and the token has changed since, the text is still returned but
// askedNow becomes false.
std::optional<std::string> ModelSetInstalls::refusal(const std::string& id, bool* askedNow) const {
  const auto found = refusals_.find(id);
  if (found == refusals_.end()) return std::nullopt;
  if (askedNow) {
    const ModelSet* set = catalogue_.set(id);
    *askedNow = found->second.askedNow && set && found->second.askedWith == askedWith(*set);
  }
  return refusalText(found->second.status);
}

// The refusal stays shown until an outcome replaces it. askedAbout_ is left alone, so askHubAbout
// does not repeat a question it has already put.
void ModelSetInstalls::askAgain(const std::string& id) {
  if (const auto found = refusals_.find(id); found != refusals_.end()) found->second.askedNow = false;
}

QCoro::Task<void> ModelSetInstalls::askHubAbout(const ModelSet& set) {
  if (set.source != ModelSet::Source::hub || sources_->pinned(set) || fetcher_.hub().offline) co_return;
  bool askedNow = false;
  if (runs_.count(set.id) || isInstalled(set) || (refusal(set.id, &askedNow) && askedNow)) co_return;
  // Entered before the request is sent, so a second call during the wait returns here. The entry
  // stays when the request fails for another reason, such as a lost connection, and the set is
  // then not asked about again in this launch.
  if (!askedAbout_.insert(set.id).second) co_return;
  QPointer<ModelSetInstalls> self(this);
  const std::string id = set.id;
  std::vector<std::string> wanted;
  for (const auto& file : set.files) wanted.push_back(file.path);
  auto asking = api_.manifestOf(set.repository, std::move(wanted));
  auto answer = co_await std::move(asking);
  // An install begun meanwhile says for itself what the hub answers.
  if (!self || answer || !answer.error().isRefusal() || self->runs_.count(id)) co_return;
  log_.notice("the hub refuses " + set.repository + ", asked before it is needed");
  remember(id, platform::fail(answer.error()));
  Q_EMIT changed();
}

// The order of the cases decides the source: a gated set's converted folder, a pinned manifest, a
// folder for a set pinned by name, the offline cache, and last the hub's API. `set` is used after
// suspending, so it must outlive the task.
QCoro::Task<platform::Result<platform::speech::ModelSetManifest, ModelInstallError>> ModelSetInstalls::sourceOf(
    const ModelSet& set, const fs::path& folder) {
  std::vector<platform::speech::ModelFile> named;
  if (set.gated && !folder.empty() && folder != modelsDirectory_ / set.folder) {
    // What its makers keep behind their conditions comes converted by the user: the folder's
    // files as they are, stamped with what they were. Its own folder, filled by a packager, holds
    // what its manifest names.
    auto listing = platform::runOn(pool_, [folder] { return convertedFiles(folder); });
    auto paths = co_await std::move(listing);
    if (!paths) co_return platform::fail(ModelInstallError::described(paths.error()));
    // Size 0 and an empty digest mark a file about which nothing is known beforehand.
    for (const auto& path : *paths) named.push_back({path, 0, {}, {}});
    co_return platform::speech::ModelSetManifest{"https://localhost", set.id, {}, named};
  }
  // Comes before the plain folder case, so a folder chosen for a pinned set must hold the files
  // with the pinned digests.
  if (auto pinned = sources_->pinned(set)) co_return *pinned;
  for (const auto& file : set.files) named.push_back({file.path, 0, {}, {}});
  // A folder of the user's for a set the hub named no digests for: its files as they are,
  // stamped with what they were.
  if (!folder.empty()) co_return platform::speech::ModelSetManifest{"https://localhost", set.repository.empty() ? set.id : set.repository, {}, named};
  if (fetcher_.hub().offline) {
    // Offline, the hub's cache names the revision its main ref points at.
    if (const auto revision = fetcher_.cache().revisionOf(set.repository); revision && inCache(set)) {
      co_return platform::speech::ModelSetManifest{fetcher_.hub().endpoint, set.repository, *revision, named};
    }
    co_return platform::fail(ModelInstallError::described(kOffline));
  }
  std::vector<std::string> wanted;
  for (const auto& file : set.files) wanted.push_back(file.path);
  // Pinned by name only: the hub's own API names the revision and its files' digests, and the
  // install is verified against those.
  auto asking = api_.manifestOf(set.repository, std::move(wanted));
  co_return co_await std::move(asking);
}

// A success clears both records. A refusal replaces the failure, so the two are not shown for the
// same attempt; any other error leaves an earlier refusal standing.
void ModelSetInstalls::remember(const std::string& id, const InstallResult& outcome) {
  if (outcome) {
    failures_.erase(id);
    if (refusals_.erase(id)) keepRefusals();
    return;
  }
  const ModelSet* set = catalogue_.set(id);
  // A gated set comes from a packager's manifest or a folder, never asked of the hub again: its
  // refusal is its install's failure.
  if (outcome.error().isRefusal() && !(set && set->gated)) {
    // isRefusal must have been checked first, as std::get throws when the error is not a
    // BadStatus.
    refusals_[id] = {std::get<ModelInstallError::BadStatus>(outcome.error().value).statusCode,
                     set ? askedWith(*set) : std::string(), true};
    failures_.erase(id);
    keepRefusals();
    return;
  }
  failures_[id] = {outcome.error().localizedDescription(),
                   std::holds_alternative<ModelInstallError::InsufficientSpace>(outcome.error().value)};
}

QCoro::Task<InstallResult> ModelSetInstalls::install(const ModelSet& set, fs::path folder) {
  if (const auto found = runs_.find(set.id); found != runs_.end()) {
    // The shared pointer keeps the run readable after finish has erased it from runs_. The waiter
    // gets the running install's outcome, and its own `folder` is not used.
    const std::shared_ptr<Run> running = found->second;
    platform::CompletionAwaiter finished(running->done);
    co_await finished;
    co_return running->outcome;
  }
  QPointer<ModelSetInstalls> self(this);
  auto run = std::make_shared<Run>();
  // Entered before the first suspension, so a second call for the same set finds it and waits
  // instead of starting another install.
  runs_[set.id] = run;
  const std::string id = set.id;
  run->progress = {0, downloadBytes(set).value_or(0), std::nullopt, Progress::Step::starting};
  Q_EMIT changed();
  // The order matters: the run is erased and the outcome remembered before `changed`, so listeners
  // read the final state, and the waiters wake last. Each later return must go through here, or
  // the waiters would never resume and the set would seem to be installing for good.
  auto finish = [self, run, id](InstallResult outcome) {
    run->outcome = outcome;
    if (self) {
      self->runs_.erase(id);
      self->remember(id, outcome);
      Q_EMIT self->changed();
    }
    run->done.complete();
    return outcome;
  };

  auto resolving = sourceOf(set, folder);
  auto source = co_await std::move(resolving);
  if (!self) co_return finish(platform::fail(ModelInstallError::described("the model sets have gone")));
  if (!source) {
    log_.error("the files of " + id + " cannot be named: " + source.error().localizedDescription());
    co_return finish(platform::fail(source.error()));
  }
  // Checked before anything is fetched: a manifest may come from a mirror's build.
  const bool pinned = std::all_of(source->files.begin(), source->files.end(), [](const platform::speech::ModelFile& file) { return file.isPinned(); });
  // Validated only when each file has its digest: manifests made for a user's folder or from names
  // alone lack them and would have nothing to check against.
  if (auto valid = source->validate(); pinned && !valid) {
    co_return finish(platform::fail(ModelInstallError{ModelInstallError::StagingFailed{valid.error()}}));
  }
  run->progress.total = source->totalBytes();
  Q_EMIT changed();

  // The bytes a preparation writes beside the files: an archive's members, a checkpoint's export.
  std::int64_t prepared = 0;
  // Archive and members lie in staging together until extraction ends, so an archive of 100 MB
  // with members of 250 MB needs room for 350 MB.
  if (sources_->fromArchive(set) && folder.empty()) {
    for (const auto& member : set.extract) prepared += member.size;
  }
  if (preparations_.count(set.family) && set.extract.empty() && sources_->fromCatalogue(set)) prepared += source->totalBytes();
  // For a folder on another disk the files' bytes count in full: 3 GB of files and 1 GB of
  // preparation ask for 4 GB. On the same disk only the 1 GB is asked for.
  auto room = folder.empty() ? fetcher_.checkSpace(*source, prepared)
                             : fetcher_.checkRoom((onSameDisk(folder, modelsDirectory_) ? 0 : source->totalBytes()) + prepared);
  if (!room) {
    log_.error("no room for model set " + id + ": " + room.error().localizedDescription());
    co_return finish(platform::fail(room.error()));
  }

  // Bytes on disk or checked, by file, for the card's progress: a downloaded file's check
  // reads what already counts.
  auto received = std::make_shared<std::map<std::string, std::int64_t>>();
  // Heard on the thread that reads the bytes; the installs are looked at on the main thread
  // alone, where they may have gone meanwhile.
  auto heard = [self, id, run, received](const std::string& path, std::int64_t bytes, Progress::Step step) {
    // `received` is touched only inside this posted call, so it needs no lock.
    platform::MainExecutor::post([self, id, run, received, path, bytes, step] {
      std::int64_t& count = (*received)[path];
      // Checking starts again from 0 for a file just downloaded: with 500 bytes received, a check
      // at 100 leaves the count at 500. A file that was not downloaded climbs with its check. A
      // download sets the count outright, so one that starts over can lower it.
      count = step == Progress::Step::checking ? std::max(count, bytes) : bytes;
      // A report may arrive after the install has ended; its progress is no longer shown and must
      // not be emitted.
      if (!self || run->done.isComplete()) return;
      std::int64_t done = 0;
      for (const auto& [file, bytesOfFile] : *received) done += bytesOfFile;
      run->progress.done = done;
      run->progress.step = step;
      Q_EMIT self->progressed(id);
    });
  };
  // Local references let the lambda capture the fetcher and the pool without `this`, as it may run
  // after this object is gone.
  ModelFileFetcher& fetcher = fetcher_;
  platform::ThreadPool& pool = pool_;
  const bool fromCatalogue = sources_->fromCatalogue(set);
  // The captures live in the lambda object, not in the coroutine's frame, so the installer must
  // keep the function alive until the task it returned has finished.
  auto fetch = [&fetcher, &pool, origin = *source, folder, fromCatalogue, heard](
                   platform::speech::ModelFile file, fs::path into) -> QCoro::Task<platform::Result<PlacedFile, ModelInstallError>> {
    auto hear = [heard, path = file.path](std::int64_t bytes) { heard(path, bytes, Progress::Step::downloading); };
    auto check = [heard, path = file.path](std::int64_t bytes) { heard(path, bytes, Progress::Step::checking); };
    if (folder.empty()) {
      auto fetching = fetcher.fetch(origin, file, std::move(into), fromCatalogue, hear, check);
      co_return co_await std::move(fetching);
    }
    auto copying = platform::runOn(pool, [folder, file, into, check] { return copyFromFolder(folder, file, into, check); });
    co_return co_await std::move(copying);
  };

  ModelSetInstaller::Options options;
  // True when the sources give no list to compare the folder with, and for a gated set from a
  // folder, whose converted files may differ from those the sources name.
  options.stampFiles = !sources_->held(set) || (set.gated && !folder.empty());
  const auto family = preparations_.find(set.family);
  // The first file of the set is taken as the archive. front() is called for sets without an
  // archive too, so set.files must not be empty.
  StagingWork work{sources_->fromArchive(set) ? set.extract : std::vector<ModelSetMember>{}, set.files.front().path,
                   family == preparations_.end() ? ModelPreparation{} : family->second,
                   PreparedSet{set.id, set.family, set.languages}, stop_.token()};
  // The step's progress reaches the card; the installs may have gone meanwhile.
  auto step = [self, id, run](double fraction) {
    // Unlike `heard`, this changes the run and emits directly, so a preparation must call it on
    // the main thread.
    if (!self || run->done.isComplete()) return;
    run->progress.preparing = fraction;
    Q_EMIT self->progressed(id);
  };
  options.prepare = [work = std::move(work), &pool, step](fs::path staging) {
    return prepareStaging(work, pool, std::move(staging), step);
  };
  // The installer's own progress callback is left empty, because `heard` already follows the bytes
  // within each file.
  auto installing = installer_.install(*source, modelsDirectory_ / set.folder, std::move(fetch), {}, std::move(options));
  auto installed = co_await std::move(installing);
  if (!self) co_return finish(platform::fail(ModelInstallError::described("the model sets have gone")));
  if (installed) {
    // Emitted before finish, so whoever holds the old folder's models can react before the waiters
    // go on to use the new ones.
    Q_EMIT folderInstalled(set.folder);
    log_.info("model set " + id + " installed at revision " + source->revision);
  } else {
    log_.error("model set " + id + " was not installed: " + installed.error().localizedDescription());
  }
  co_return finish(std::move(installed));
}

}  // namespace ostrel
