#include "library/launch_repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <cmath>
#include <functional>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>

#include "library/model/audio_duration_probe.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "library/model/sidecar_reads.h"
#include "library/model/storage_locations.h"
#include "library/record_edits.h"
#include "library/recording_deletion.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/confined_open.h"
#include "platform/fs/file_info.h"
#include "platform/fs/remove.h"
#include "platform/media/media_probe.h"
#include "platform/media/remuxer.h"
#include "platform/qt/main_executor.h"

namespace ostrel {

namespace stdfs = std::filesystem;
namespace files = recording_files;

namespace {

constexpr const char* kRepairSaveFailed = "保存に失敗しました: ";

// Launch recovery touches every recording folder, so it lists and reads them with
// descriptors relative to the recordings folder and one reused buffer per kind,
// instead of building paths and allocating for each entry.
class DirectoryListing {
 public:
  // Calls `visit(name, type)` for each entry but "." and ".."; false when the folder
  // cannot be opened or read to its end.
  template <typename Visit>
  bool list(int base, const char* relative, Visit&& visit) {
    const int fd = ::openat(base, relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool complete = true;
    for (;;) {
      const ssize_t n = ::getdents64(fd, buffer_.data(), buffer_.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        complete = false;
        break;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + at);
        at += entry->d_reclen;
        const std::string_view file = entry->d_name;
        if (file != "." && file != "..") visit(file, entry->d_type);
      }
    }
    ::close(fd);
    return complete;
  }

 private:
  std::vector<char> buffer_ = std::vector<char>(32768);
};

enum class FileRead { read, failed, tooLarge };

// The whole file at `relative`, into a buffer kept across calls. A link is not followed; a
// file larger than any record is not read.
FileRead readFileAt(int base, const std::string& relative, std::string& bytes) {
  const int fd = platform::fs::openConfinedAt(base, relative, O_RDONLY).release();
  if (fd < 0) return FileRead::failed;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && std::uintmax_t(info.st_size) > kMaxRecordBytes) {
    ::close(fd);
    return FileRead::tooLarge;
  }
  bytes.clear();
  char chunk[65536];
  bool complete = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      complete = false;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return complete ? FileRead::read : FileRead::failed;
}

// The buffers one thread of a recovery pass reuses from folder to folder.
struct ScanBuffers {
  DirectoryListing listing;
  std::string bytes;
};

// What one recovery pass shares between folders: the recordings folder's descriptor
// and the main thread's buffers.
struct RecoveryFiles {
  int base = -1;
  // The recordings folder is a link: it leads out of the data folder and holds no recording.
  bool linked = false;
  ScanBuffers buffers;

  RecoveryFiles()
      : base(openInBaseDirectory(recordingsDirectory(), O_RDONLY | O_DIRECTORY).release()), linked(base < 0 && errno == ELOOP) {}
  ~RecoveryFiles() {
    if (base >= 0) ::close(base);
  }
  RecoveryFiles(const RecoveryFiles&) = delete;
  RecoveryFiles& operator=(const RecoveryFiles&) = delete;
};

// Runs `work(item, buffers)` for every item, spread over up to `threads` threads: the
// calling one and the shared pool's, each thread with buffers of its own. The caller takes slices too, so the
// work ends even when every worker is busy elsewhere (or the caller is one of them); it
// waits only for the slices a worker has taken. The items are independent of each other.
template <typename Item, typename Work>
void forEachScanInParallel(std::vector<Item>& items, unsigned threads, Work work) {
  constexpr std::size_t kSlice = 64;
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
  };
  const std::size_t slices = (items.size() + kSlice - 1) / kSlice;
  auto shared = std::make_shared<Shared>();
  const auto runSlices = [&items, &work, slices](Shared& state) {
    ScanBuffers buffers;
    for (std::size_t slice = state.next++; slice < slices; slice = state.next++) {
      const std::size_t end = std::min(items.size(), (slice + 1) * kSlice);
      for (std::size_t at = slice * kSlice; at < end; ++at) work(items[at], buffers);
    }
  };
  const unsigned helpers = unsigned(std::min<std::size_t>(slices > 0 ? slices - 1 : 0, threads > 0 ? threads - 1 : 0));
  for (unsigned n = 0; n < helpers; ++n) {
    // A helper that starts after every slice is taken finds nothing to do; one that takes a
    // slice is waited for, so `items` and `work` outlive it.
    platform::ThreadPool::shared().post([shared, runSlices, slices] {
      {
        std::lock_guard lock(shared->mutex);
        if (shared->next.load() >= slices) return;
        ++shared->running;
      }
      runSlices(*shared);
      std::lock_guard lock(shared->mutex);
      if (--shared->running == 0) shared->done.notify_all();
    });
  }
  runSlices(*shared);
  std::unique_lock lock(shared->mutex);
  shared->done.wait(lock, [&] { return shared->running == 0; });
}

// The cores this process may run on.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return unsigned(std::max(1, CPU_COUNT(&set)));
}

// A meta.json that does not decode is still the user's record: before a fresh record takes its
// place it is kept beside it as "meta.json.unreadable" (or "-2", "-3", ... beside earlier
// ones), never overwritten. False when it is there and could not be moved: then nothing may
// be written over it.
bool keepUndecodableMetaAside(const std::string& folder) {
  const stdfs::path meta = recordingFileURL(folder, files::kMeta);
  std::error_code error;
  if (!stdfs::exists(stdfs::symlink_status(meta, error))) return true;
  for (int n = 1; n < 100; ++n) {
    const std::string name = std::string(files::kMeta) + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
    const stdfs::path aside = recordingFileURL(folder, name);
    if (::renameat2(AT_FDCWD, meta.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

// The repair's work off the main thread, and the store's way to end it: a stage runs only
// while the store stands, and a store that goes waits for the stage that runs.
struct LaunchRepair::RepairWorker : std::enable_shared_from_this<RepairWorker> {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  std::atomic<bool> ending{false};

  // Runs `work` unless the store is going; false when it did not run.
  template <typename Work>
  bool run(Work&& work) {
    {
      std::lock_guard lock(mutex);
      if (ending) return false;
      ++running;
    }
    work();
    {
      std::lock_guard lock(mutex);
      --running;
    }
    changed.notify_all();
    return true;
  }
  bool isEnding() const { return ending.load(std::memory_order_relaxed); }
  void end() {
    std::unique_lock lock(mutex);
    ending = true;
    changed.notify_all();
    changed.wait(lock, [&] { return running == 0; });
  }
  void remuxMicAudio(const std::string& folder, std::chrono::milliseconds timeout, const MicRemux& remux);
};

// One listing of a recording folder, and its meta.json decoded once.
struct LaunchRepair::FolderScan {
  std::string name;
  stdfs::path folder;
  RecoveryFiles* io = nullptr;
  std::set<std::string, std::less<>> entries;
  // Entries that are links: kept among the entries, so that what a link stands for counts as
  // there but unreadable, and never followed.
  std::vector<std::string> links;
  bool exists = true;

  bool has(const char* file) const { return entries.find(std::string_view(file)) != entries.end(); }
  void relist() { relist(io->buffers); }
  void relist(ScanBuffers& buffers) {
    entries.clear();
    links.clear();
    bool temporaries = false;
    const bool opened =
        buffers.listing.list(io->base, name.c_str(), [&](std::string_view file, unsigned char type) {
          entries.emplace(file);
          if (type == DT_LNK) links.emplace_back(file);
          temporaries = temporaries || platform::fs::AtomicFile::isTemporaryName(file);
        });
    exists = opened || isDirectory();
    if (temporaries) removeStaleTemporaries();
  }
  // What a write of meta.json or another record left when its process died; a write under
  // way keeps its file.
  void removeStaleTemporaries() {
    const int folder = ::openat(io->base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    std::erase_if(entries, [folder](const std::string& file) {
      return platform::fs::AtomicFile::isTemporaryName(file) &&
             platform::fs::AtomicFile::removeStaleTemporary(folder, file.c_str());
    });
    ::close(folder);
  }
  // Looked up from the recordings folder's descriptor: the repair asks once per folder.
  bool isDirectory() const {
    if (io->base >= 0) {
      struct stat info {};
      return ::fstatat(io->base, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    std::error_code ignored;
    return stdfs::is_directory(stdfs::symlink_status(folder, ignored));
  }
  // Removes the files of `names` that the listing saw.
  void removePresent(std::initializer_list<const char*> names) {
    for (const char* file : names) {
      if (!has(file)) continue;
      platform::fs::removeQuietly(folder / file);
      entries.erase(file);
    }
  }
  std::optional<RecordingMeta> readMeta(ScanBuffers& buffers, bool* repaired) const {
    if (repaired) *repaired = false;
    if (!has(files::kMeta)) return std::nullopt;
    switch (readFileAt(io->base, name + '/' + files::kMeta, buffers.bytes)) {
      case FileRead::read: return decodeRecordingMetaOfFolder(buffers.bytes, name, repaired);
      case FileRead::tooLarge:
        platform::log::Logger("AudioOnlyDelete")
            .warning("recovery: meta.json of " + name + " is larger than any record; kept as unreadable");
        return std::nullopt;
      case FileRead::failed: return std::nullopt;
    }
    return std::nullopt;
  }

  // What the repair reads of the folder before it changes anything: the record and the
  // microphone track's duration; and the one file work of the repair that can take long, the
  // re-export of a microphone track that a crash left without a length. Off the main thread.
  std::optional<RecordingMeta> meta;
  bool metaRepaired = false;
  AudioDurationProbe mic{AudioDurationProbe::Kind::missing, 0};
  void readRecord(ScanBuffers& buffers) { meta = readMeta(buffers, &metaRepaired); }
  void probeTracks(RepairWorker& worker, std::chrono::milliseconds remuxTimeout, const MicRemux& remux) {
    // An audio-deleted recording's track is not looked at, nor the half-made one of a cut import.
    if (meta && meta->isAudioDeleted()) return;
    if (!meta && has(files::kImportJournal) && !has(files::kMeta)) return;
    if (has(files::kMic)) mic = probeAudioDuration(recordingFileURL(name, files::kMic));
    if (mic.kind != AudioDurationProbe::Kind::duration || !meta || meta->status != rawValue(RecordingStatus::recording)) {
      return;
    }
    const platform::fs::FileDescriptor track = openInBaseDirectory(recordingFileURL(name, files::kMic), O_RDONLY);
    if (!track) return;
    const auto asset = platform::media::MediaProbe::containerDuration(platform::fs::descriptorPath(track.get()));
    if (!asset || !std::isfinite(*asset) || !(*asset > 0)) worker.remuxMicAudio(name, remuxTimeout, remux);
  }
};

// One launch recovery: the listing, the rows as the index had them, and the folders.
struct LaunchRepair::RecoveryPass {
  RecoveryFiles io;
  std::shared_ptr<RepairWorker> worker;
  std::chrono::milliseconds remuxTimeout{0};
  MicRemux remux;
  std::optional<InterruptedStop> interrupted;
  std::vector<FolderScan> scans;
  // Folders of the recordings folder that are no recordings' folders, and links to folders.
  std::vector<std::string> otherShapes;
  std::vector<std::string> linkedFolders;
  // The index's rows once the journals are committed, and the same by id.
  std::vector<std::shared_ptr<Recording>> fetched;
  std::map<std::string, std::shared_ptr<Recording>> rows;
  // For a pass whose rows are taken after the launch has returned: the rows the index had
  // at the launch. A row added since (a recording started meanwhile) is not the pass's.
  std::optional<std::set<std::string>> launchRows;

  // Lists the recordings folder and each recording's folder. Reads only, so it may run off
  // the main thread.
  void listFolders();
  // Threads the listing and the reads may use: every core while the caller waits for them,
  // all but one while the main thread goes on beside them.
  unsigned threads = usableCores();

  // The rows by id; only their ids are read, so it may run off the main thread.
  void sortRows() {
    for (auto& row : fetched) {
      if (!launchRows || launchRows->count(row->id()) != 0) rows.emplace(row->id(), std::move(row));
    }
    fetched.clear();
  }

  // Every record first, then every track: a track's probe allocates and frees tens of
  // kilobytes, and a record decoded between two probes would settle in the space the first
  // one freed, so that each folder left the next probe a heap a little higher.
  void readFolders() {
    forEachScanInParallel(scans, threads, [this](FolderScan& scan, ScanBuffers& buffers) {
      if (scan.exists && !worker->isEnding()) scan.readRecord(buffers);
    });
    forEachScanInParallel(scans, threads, [this](FolderScan& scan, ScanBuffers&) {
      if (scan.exists && !worker->isEnding()) scan.probeTracks(*worker, remuxTimeout, remux);
    });
  }
};

namespace {

struct TopLevelEntries {
  std::vector<std::string> folders;
  std::vector<std::string> otherShapes;
  std::vector<std::string> links;
};

// What an entry of the recordings folder is, never following a link.
unsigned char entryType(int base, const std::string& name, unsigned char type) {
  if (type != DT_UNKNOWN) return type;
  struct stat info {};
  if (::fstatat(base, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
}

// The recordings folder's sub-folders, split into recording identifiers and the rest, and
// its links, which lead out of it and are never taken for recordings. An entry that cannot
// be read is skipped.
TopLevelEntries listRecordingFolders(RecoveryFiles& io) {
  TopLevelEntries found;
  if (io.base < 0) return found;
  io.buffers.listing.list(io.base, ".", [&](std::string_view file, unsigned char type) {
    if (file.front() == '.') return;
    std::string name(file);
    switch (entryType(io.base, name, type)) {
      case DT_DIR: (isValidRecordingID(name) ? found.folders : found.otherShapes).push_back(std::move(name)); break;
      case DT_LNK: found.links.push_back(std::move(name)); break;
      default: break;
    }
  });
  return found;
}

// The recording folders that are there now; nothing when the recordings folder cannot be
// listed to its end.
std::optional<std::set<std::string, std::less<>>> listRecordingFoldersAgain(RecoveryFiles& io) {
  if (io.base < 0) return std::nullopt;
  std::set<std::string, std::less<>> found;
  const bool complete = io.buffers.listing.list(io.base, ".", [&](std::string_view file, unsigned char type) {
    const std::string name(file);
    if (entryType(io.base, name, type) == DT_DIR) found.insert(name);
  });
  if (!complete) return std::nullopt;
  return found;
}

// A file of the recording with content; a link is none.
bool nonEmpty(const std::string& id, const char* name) {
  const auto info = platform::fs::FileInfo::of(recordingFileURL(id, name));
  return info && info->isRegularFile && info->size > 0;
}

bool isKeptForRepair(const RecordingMeta& meta) {
  return meta.status == rawValue(RecordingStatus::needsRepair) && meta.recoveryState == "unreadable";
}

RecordingStatus statusFromFiles(const std::string& id) {
  if (RecordingSummary::load(id)) return RecordingStatus::summarized;
  if (readTranscriptHeader(id)) return RecordingStatus::transcribed;
  return RecordingStatus::recorded;
}

}  // namespace

// What the repair changes of the index and the caches. The file work is done while the plan
// is made; the index and the caches are changed only when it is applied.
struct LaunchRepair::RepairPlan {
  // Stands in for the clock where a folder tells no creation date.
  platform::Date now;
  platform::log::Logger log{"AudioOnlyDelete"};
  // Rows the index lacks, made when the plan is applied.
  std::vector<RecordingValues> restored;
  std::vector<std::shared_ptr<Recording>> needingRepair;
  // Rows of recordings whose record still said "recording", with what the repair found.
  std::vector<std::pair<std::shared_ptr<Recording>, RecordingValues>> repairedRows;
  std::vector<std::shared_ptr<Recording>> removed;
  // Folders of imports cut off before their records were written: left as they are, no rows.
  std::vector<std::string> cutImports;
  // The caches of every recording the repair kept, as a reload would fill them.
  RecordingIndex::Repaired caches;
  std::optional<std::string> lastError;

  void index(const std::string& id, const std::optional<RecordingMeta>& meta) {
    caches.indexed.insert(id);
    if (!meta) {
      caches.searchFields.emplace(id, RecordingSearchFields(meta, std::string()));
      return;
    }
    if (meta->counterparty) caches.counterparties.emplace(id, *meta->counterparty);
    if (auto keys = RecordingIndex::eventKeysOf(meta)) caches.eventKeys.emplace(id, *keys);
    caches.searchFields.emplace(id, RecordingSearchFields(meta, meta->title));
  }
  // A recording whose folder went after the plan was made: it gets no row and no caches.
  void forget(const std::string& id) {
    caches.indexed.erase(id);
    caches.counterparties.erase(id);
    caches.eventKeys.erase(id);
    caches.searchFields.erase(id);
  }
  void restore(const std::string& folder, std::string title, platform::Date createdAt, double duration,
               RecordingStatus status) {
    restored.push_back({folder, std::move(title), createdAt, duration, std::string(rawValue(status)), folder});
  }

  // `stopReason`: the stop the previous run decided for this recording and did not see through.
  void recoverFolder(FolderScan& scan, const std::shared_ptr<Recording>& existing, std::set<std::string>& deletedRows,
                     const std::optional<std::string>& stopReason);
  void restoreRowFromMeta(const std::string& folder, const RecordingMeta& meta);
  void restoreMissingRow(const std::string& folder, bool wasRecording, double micDuration, RecordingMeta& meta,
                         bool hadMeta);
  // The record and the row of a recording cut off while recording or stopping, from its files:
  // the status they support, the microphone track's duration, recovery state "recovered".
  RecordingValues recoverRecord(const std::string& folder, bool wasRecording, double micDuration, RecordingMeta& meta,
                                bool hadMeta);
  void markUnreadable(const std::string& folder, const std::shared_ptr<Recording>& existing,
                      std::optional<RecordingMeta>& meta);
};

void LaunchRepair::RecoveryPass::listFolders() {
  // What the atomic writes of the application's own files left when their process died.
  platform::fs::AtomicFile::removeStaleTemporaries(appBaseDirectory());
  TopLevelEntries top = listRecordingFolders(io);
  otherShapes = std::move(top.otherShapes);
  linkedFolders = std::move(top.links);
  scans.reserve(top.folders.size());
  const stdfs::path recordings = recordingsDirectory();
  for (std::string& name : top.folders) {
    stdfs::path folder = recordings / name;
    scans.push_back(FolderScan{std::move(name), std::move(folder), &io, {}, {}, true});
  }
  forEachScanInParallel(scans, threads, [](FolderScan& scan, ScanBuffers& buffers) { scan.relist(buffers); });
}

LaunchRepair::LaunchRepair(RecordingIndex& index, JournalCommits& journals, platform::Clock& clock,
                           LibraryErrorReport report)
    : index_(index),
      journals_(journals),
      clock_(clock),
      report_(std::move(report)),
      alive_(std::make_shared<bool>(true)) {}

LaunchRepair::~LaunchRepair() {
  if (repairWorker_) repairWorker_->end();
}

void LaunchRepair::preparePass(RecoveryPass& pass, std::optional<InterruptedStop> interrupted) {
  if (!repairWorker_) repairWorker_ = std::make_shared<RepairWorker>();
  pass.worker = repairWorker_;
  pass.remuxTimeout = remuxTimeout_;
  pass.remux = micRemux_ ? micRemux_ : MicRemux([](const stdfs::path& source, const stdfs::path& destination) {
    return platform::media::Remuxer::passthrough(source, destination).hasValue();
  });
  pass.interrupted = std::move(interrupted);
}

void LaunchRepair::recoverOnLaunch(std::optional<InterruptedStop> interrupted) {
  auto pass = std::make_unique<RecoveryPass>();
  preparePass(*pass, std::move(interrupted));
  pass->listFolders();
  commitJournals(*pass);
  pass->fetched = index_.fetchRecordings();
  pass->sortRows();
  pass->readFolders();
  RepairPlan plan;
  plan.now = clock_.date();
  planRepair(*pass, plan, false);
  applyRepair(plan);
}

void LaunchRepair::recoverOnLaunchInBackground(std::optional<InterruptedStop> interrupted) {
  if (recovering_) return;
  recovering_ = true;
  auto pass = std::make_shared<RecoveryPass>();
  preparePass(*pass, std::move(interrupted));
  pass->threads = std::max(1u, pass->threads - 1);
  // Only the ids: the rows' objects are made once the listing is in, not before the launch
  // has shown the tray icon.
  auto launchRows = index_.fetchRecordingIDs();
  pass->launchRows = launchRows ? std::move(launchRows).value() : std::set<std::string>();
  std::weak_ptr<bool> alive = alive_;
  const platform::Date now = clock_.date();
  // Listing, reads and the repair's file work on a worker; the journals' commits write the
  // index and the rows' objects are the main thread's, so those run there between the
  // listing and the reads, and the repair's plan is applied there after them. The worker's
  // stages touch only the pass: a store that goes meanwhile ends them and waits for them.
  platform::ThreadPool::shared().post([this, alive, pass, now] {
    pass->worker->run([&] {
      pass->listFolders();
      platform::MainExecutor::post([this, alive, pass, now] {
        if (alive.expired()) return;
        commitJournals(*pass);
        pass->fetched = index_.fetchRecordings();
        platform::ThreadPool::shared().post([this, alive, pass, now] {
          pass->worker->run([&] {
            pass->sortRows();
            pass->readFolders();
            auto plan = std::make_shared<RepairPlan>();
            plan->now = now;
            planRepair(*pass, *plan, true);
            // The folders' listings and records go here rather than on the main thread; the
            // rows the pass took are the index's and go back with it.
            pass->scans.clear();
            pass->scans.shrink_to_fit();
            platform::MainExecutor::post([this, alive, pass, plan] {
              if (alive.expired()) return;
              applyRepair(*plan);
              recovering_ = false;
              recovered_.complete();
            });
          });
        });
      });
    });
  });
}

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

void LaunchRepair::commitJournals(RecoveryPass& pass) {
  if (!pass.otherShapes.empty()) {
    log_.warning("recovery: skipping folders that are not recordings: " + joined(pass.otherShapes));
  }
  // A link leads out of the data folder: neither it nor what it names is read, written or
  // removed, and it is no recording.
  if (pass.io.linked) log_.warning("recovery: the recordings folder is a link; not following it");
  if (!pass.linkedFolders.empty()) {
    log_.warning("recovery: not following links in the recordings folder: " + joined(pass.linkedFolders));
  }
  std::vector<FolderScan>& scans = pass.scans;
  for (const FolderScan& scan : scans) {
    if (!scan.links.empty()) {
      log_.warning("recovery: recording " + scan.name + " holds links, read as unreadable: " + joined(scan.links));
    }
  }
  for (FolderScan& scan : scans) {
    if (!scan.exists) continue;
    // A re-export of an earlier launch that never ended.
    scan.removePresent({files::kMicRemuxTemp});
    if (scan.has(files::kTrimJournal) && readTrimJournal(scan.name)) {
      journals_.applyTrimCommit(scan.name);
      scan.relist();
    } else {
      scan.removePresent({files::kMicTrimTemp, files::kSpeakerTrimTemp});
    }
  }
  std::set<std::string> mergedSources;
  for (FolderScan& scan : scans) {
    if (!scan.exists) continue;
    const auto journal = scan.has(files::kMergeJournal) ? readMergeJournal(scan.name) : std::nullopt;
    if (journal && isValidRecordingID(journal->sourceID) && journal->sourceID != scan.name) {
      journals_.applyMergeCommit(scan.name);
      scan.relist();
      mergedSources.insert(journal->sourceID);
    } else {
      scan.removePresent({files::kMicMergeTemp, files::kSpeakerMergeTemp, files::kTranscriptMergeTemp});
    }
  }
  // A merge removes its source folder.
  if (!mergedSources.empty()) {
    for (FolderScan& scan : scans) {
      if (mergedSources.count(scan.name) != 0) scan.exists = scan.isDirectory();
    }
  }

  for (FolderScan& scan : scans) {
    if (!scan.exists) continue;
    if (scan.has(files::kTranscodeJournal) && readTranscodeJournal(scan.name)) {
      journals_.applyTranscodeCommit(scan.name);
      scan.relist();
    } else {
      scan.removePresent({files::kMicTranscodeTemp, files::kSpeakerTranscodeTemp});
    }
  }
}

void LaunchRepair::planRepair(RecoveryPass& pass, RepairPlan& plan, bool foldersMayHaveGone) {
  std::set<std::string> seen;
  std::set<std::string> deletedRows;
  const auto& rows = pass.rows;
  // A folder deleted while the folders were read is left to its deletion. One more listing
  // of the recordings folder tells which are still there; a listing that fails asks each.
  std::optional<std::set<std::string, std::less<>>> stillThere;
  if (foldersMayHaveGone) stillThere = listRecordingFoldersAgain(pass.io);
  for (FolderScan& scan : pass.scans) {
    // A repair that goes takes no plan: the rest of the file work waits for the next launch.
    if (pass.worker->isEnding()) break;
    if (scan.exists && foldersMayHaveGone) {
      scan.exists = stillThere ? stillThere->count(scan.name) != 0 : scan.isDirectory();
    }
    if (!scan.exists) continue;
    seen.insert(scan.name);
    const auto row = rows.find(scan.name);
    const bool stopInterrupted = pass.interrupted && pass.interrupted->recordingID == scan.name;
    plan.recoverFolder(scan, row == rows.end() ? nullptr : row->second, deletedRows,
                       stopInterrupted ? std::optional<std::string>(pass.interrupted->stopReason) : std::nullopt);
  }
  for (const auto& [id, row] : rows) {
    if (seen.count(id) == 0 && deletedRows.count(id) == 0) plan.removed.push_back(row);
  }
}

void LaunchRepair::applyRepair(RepairPlan& plan) {
  // A folder deleted since the plan was made is left to its deletion: a row the plan would
  // add for it is dropped. The rows the index has already are the deletion's to remove.
  std::erase_if(plan.restored, [&plan](const RecordingValues& values) {
    std::error_code ignored;
    if (stdfs::is_directory(recordingFolderURL(values.folderName), ignored)) return false;
    plan.forget(values.id);
    return true;
  });
  index_.holdSignals();
  for (RecordingValues& values : plan.restored) index_.insertRow(std::make_shared<Recording>(std::move(values)));
  for (const auto& row : plan.needingRepair) row->setStatus(RecordingStatus::needsRepair);
  for (auto& [row, values] : plan.repairedRows) {
    row->setDuration(values.duration);
    row->setStatusRaw(std::move(values.statusRaw));
  }
  for (const auto& row : plan.removed) index_.removeRow(row);
  if (plan.lastError) report_(std::move(plan.lastError));
  cutImports_ = std::move(plan.cutImports);
  index_.takeRepaired(std::move(plan.caches));
  if (auto saved = index_.save(); !saved) report_(std::string(kRepairSaveFailed) + saved.error().description());
  index_.reload();
  index_.releaseSignals();
}

void LaunchRepair::RepairPlan::recoverFolder(FolderScan& scan, const std::shared_ptr<Recording>& existing,
                                             std::set<std::string>& deletedRows,
                                             const std::optional<std::string>& stopReason) {
  const std::string& name = scan.name;
  std::optional<RecordingMeta> meta = std::move(scan.meta);
  const bool undecodableMeta = !meta && scan.has(files::kMeta);
  bool changed = scan.metaRepaired;
  if (meta && stopReason && !meta->stopReason) {
    meta->stopReason = *stopReason;
    changed = true;
  }
  const auto writeOnce = [&] {
    if (!changed || !meta) return;
    if (undecodableMeta && !keepUndecodableMetaAside(name)) return;
    (void)RecordEdits::writeMeta(*meta);
  };

  if (scan.has(files::kImportJournal)) {
    // The record comes after the whole conversion: without one, the track is half made and
    // the import is converted again, not restored from it.
    if (!meta && !undecodableMeta) {
      cutImports.push_back(name);
      if (existing) {
        removed.push_back(existing);
        deletedRows.insert(name);
      }
      return;
    }
    scan.removePresent({files::kImportJournal});
  }

  if (meta && meta->isAudioDeleted()) {
    if (auto failure = RecordingDeletion::removeAudioFiles(name)) lastError = std::move(failure);
    if (!existing) {
      log.info("reconcile: restoring row for audio-deleted recording id=" + name);
      restoreRowFromMeta(name, *meta);
    }
    writeOnce();
    index(name, meta);
    return;
  }
  const AudioDurationProbe mic = scan.mic;
  switch (mic.kind) {
    case AudioDurationProbe::Kind::unreadable:
      markUnreadable(name, existing, meta);
      index(name, meta);
      return;
    case AudioDurationProbe::Kind::missing:
    case AudioDurationProbe::Kind::empty: {
      // A record that cannot be read goes with its folder only when nothing else of
      // the recording is left there; otherwise the recording is kept for repair.
      bool otherContent = false;
      for (const char* file : {files::kSpeaker, files::kTranscript, files::kSummary, files::kSpeakers,
                               files::kSpeakerEdits}) {
        otherContent = otherContent || (scan.has(file) && nonEmpty(name, file));
      }
      if ((!meta && otherContent) || (meta && isKeptForRepair(*meta))) {
        markUnreadable(name, existing, meta);
        index(name, meta);
        return;
      }
      if (existing) {
        removed.push_back(existing);
        deletedRows.insert(name);
      }
      if (meta) {
        writeOnce();
        return;
      }
      std::error_code ignored;
      stdfs::remove_all(recordingFolderURL(name), ignored);
      return;
    }
    case AudioDurationProbe::Kind::duration: {
      const bool wasRecording = meta && meta->status == rawValue(RecordingStatus::recording);
      const bool hadMeta = meta.has_value();
      if (!meta) {
        meta.emplace();
        meta->id = name;
      }
      if (!existing) {
        restoreMissingRow(name, wasRecording, mic.seconds, *meta, hadMeta);
        changed = true;
      } else if (wasRecording) {
        // The stop's final record never reached the disk (it was cut off, or the disk was
        // full): the row is repaired with it, so that neither says more than the files hold.
        // The row keeps the title and start the stop gave it, and the record takes them. The
        // rows are not loaded before the repair has run, so nothing changes them meanwhile.
        meta->title = existing->title();
        meta->createdAt = existing->createdAt();
        repairedRows.emplace_back(existing, recoverRecord(name, true, mic.seconds, *meta, true));
        changed = true;
      }
      changed = closeOpenMuteSpansInMeta(name, mic.seconds, *meta) || changed;
      // A folder without a record has none until a row is restored for it.
      if (!hadMeta && existing) meta.reset();
      writeOnce();
      index(name, meta);
      return;
    }
  }
}

void LaunchRepair::RepairPlan::restoreRowFromMeta(const std::string& folder, const RecordingMeta& meta) {
  auto status = recordingStatusFromRaw(meta.status);
  if (!status || *status == RecordingStatus::recording || *status == RecordingStatus::finalizing ||
      *status == RecordingStatus::summarizing || *status == RecordingStatus::needsRepair) {
    status = statusFromFiles(folder);
  }
  restore(folder, meta.title, meta.createdAt, meta.duration, *status);
}

void LaunchRepair::RepairPlan::restoreMissingRow(const std::string& folder, bool wasRecording, double micDuration,
                                                 RecordingMeta& meta, bool hadMeta) {
  restored.push_back(recoverRecord(folder, wasRecording, micDuration, meta, hadMeta));
}

RecordingValues LaunchRepair::RepairPlan::recoverRecord(const std::string& folder, bool wasRecording,
                                                        double micDuration, RecordingMeta& meta, bool hadMeta) {
  const auto transcript = readTranscriptHeader(folder);
  RecordingStatus status = RecordingStatus::recorded;
  std::optional<std::string> summaryOutcome;
  if (RecordingSummary::load(folder)) {
    status = RecordingStatus::summarized;
  } else {
    status = transcript ? RecordingStatus::transcribed : RecordingStatus::recorded;
    if (hadMeta) summaryOutcome = meta.summaryOutcome;
  }
  const std::optional<std::string> transcriptionOutcome =
      transcript && transcript->partial ? std::optional<std::string>("partial") : std::nullopt;
  const std::string title = hadMeta ? meta.title : RecordEdits::fallbackTitle(folder);
  const platform::Date createdAt = hadMeta ? meta.createdAt : fileCreationDate(recordingFolderURL(folder), now);

  meta.summaryOutcome = summaryOutcome;
  meta.title = title;
  meta.createdAt = createdAt;
  meta.duration = micDuration;
  meta.status = rawValue(status);
  meta.transcriptionOutcome = transcriptionOutcome;
  if (wasRecording) meta.recoveryState = "recovered";
  return {folder, title, createdAt, micDuration, std::string(rawValue(status)), folder};
}

void LaunchRepair::RepairPlan::markUnreadable(const std::string& folder, const std::shared_ptr<Recording>& existing,
                                              std::optional<RecordingMeta>& meta) {
  const platform::Date folderCreated = fileCreationDate(recordingFolderURL(folder), now);
  if (existing) {
    needingRepair.push_back(existing);
  } else {
    restore(folder, meta ? meta->title : RecordEdits::fallbackTitle(folder), meta ? meta->createdAt : folderCreated,
            meta ? meta->duration : 0, RecordingStatus::needsRepair);
  }
  if (!meta) {
    if (!keepUndecodableMetaAside(folder)) return;
    meta.emplace();
    meta->id = folder;
    meta->title = RecordEdits::fallbackTitle(folder);
    meta->createdAt = folderCreated;
  }
  meta->status = rawValue(RecordingStatus::needsRepair);
  meta->recoveryState = "unreadable";
  (void)RecordEdits::writeMeta(*meta);
}

// Rewrites a microphone track whose container tells no length; the frames stay as they are.
// Runs on the launch repair's worker. The export runs on a thread of its own, which a hung
// export (or a repair that goes) leaves behind: it writes only a temporary file of its own name,
// which it removes itself should it end after the repair gave up, and which the next launch
// removes otherwise.
void LaunchRepair::RepairWorker::remuxMicAudio(const std::string& folder, std::chrono::milliseconds timeout,
                                               const MicRemux& remux) {
  const stdfs::path source = recordingFileURL(folder, files::kMic);
  const stdfs::path temporary = recordingFileURL(folder, files::kMicRemuxTemp);
  platform::fs::removeQuietly(temporary);
  // The track is read through the library's guard, by its descriptor's own name, for as long
  // as the export may run.
  auto track = std::make_shared<platform::fs::FileDescriptor>(openInBaseDirectory(source, O_RDONLY | O_NONBLOCK));
  if (!*track) return;
  struct Export {
    bool done = false;
    bool exported = false;
    bool givenUp = false;
  };
  auto state = std::make_shared<Export>();
  std::thread([worker = shared_from_this(), state, track, temporary, remux] {
    const bool exported = remux(platform::fs::descriptorPath(track->get()), temporary);
    bool givenUp = false;
    {
      std::lock_guard lock(worker->mutex);
      state->done = true;
      state->exported = exported;
      givenUp = state->givenUp;
    }
    worker->changed.notify_all();
    if (givenUp) platform::fs::removeQuietly(temporary);
  }).detach();
  bool completed = false;
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return state->done || isEnding(); });
    state->givenUp = !state->done;
    completed = state->done && state->exported;
  }
  std::error_code ignored;
  if (completed && stdfs::exists(temporary, ignored)) stdfs::rename(temporary, source, ignored);
  platform::fs::removeQuietly(temporary);
}

bool LaunchRepair::closeOpenMuteSpansInMeta(const std::string& folder, double micDuration, RecordingMeta& meta) {
  if (!meta.muteSpans || meta.muteSpans->empty()) return false;
  bool anyOpen = false;
  bool speakerOpen = false;
  for (const MuteSpan& span : *meta.muteSpans) {
    if (span.end) continue;
    anyOpen = true;
    speakerOpen = speakerOpen || span.channel == MuteSpan::Channel::speaker;
  }
  if (!anyOpen) return false;
  std::optional<double> speakerEnd;
  if (speakerOpen) {
    const AudioDurationProbe speaker = probeAudioDuration(recordingFileURL(folder, files::kSpeaker));
    if (speaker.kind == AudioDurationProbe::Kind::duration) speakerEnd = speaker.seconds;
  }
  const std::vector<MuteSpan> closed = closeOpenMuteSpans(*meta.muteSpans, micDuration, speakerEnd);
  meta.muteSpans = closed.empty() ? std::nullopt : std::optional<std::vector<MuteSpan>>(closed);
  return true;
}

}  // namespace ostrel
