#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/journal_commits.h"
#include "library/library_error_report.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta_fwd.h"
#include "library/recording_index.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/completion.h"
#include "platform/log/logger.h"

namespace ostrel {

// The launch's repair of the library: the journals of unfinished edits committed, every
// folder's record and tracks checked against the index, and the rows and caches made to say
// what the folders hold. Its last step is the index's first reload. Lives on the main thread.
class LaunchRepair {
 public:
  // Dates of folders that tell none come from the clock.
  LaunchRepair(RecordingIndex& index, JournalCommits& journals, platform::Clock& clock, LibraryErrorReport report);
  // Waits for the repair's worker, which ends at once then.
  ~LaunchRepair();
  LaunchRepair(const LaunchRepair&) = delete;
  LaunchRepair& operator=(const LaunchRepair&) = delete;

  // A stop the previous run decided and did not see through leaves its reason in the
  // recording's record.
  void recoverOnLaunch(std::optional<InterruptedStop> interrupted = std::nullopt);
  // The same recovery with the folders' records read, their microphone tracks probed and
  // the repair's file work done on a worker, so that a large library does not hold up the
  // main thread; the repair's rows and caches are put in place on the main thread in one
  // step once they are in. The folders are listed on the worker too; the journals of
  // unfinished trims, merges and transcodes are committed on the main thread once the
  // listing is in, before the records are read. Until the repair has run the rows are not
  // loaded and `isRecovering` is true.
  void recoverOnLaunchInBackground(std::optional<InterruptedStop> interrupted = std::nullopt);
  bool isRecovering() const { return recovering_; }
  // Complete once the recovery started in the background has ended.
  const platform::Completion& recovered() const { return recovered_; }
  // The folders of imports whose conversion a quit, a kill or a crash cut before their records
  // were written, as the last recovery found them: they have no rows, and the first to ask
  // takes them, to convert them again.
  std::vector<std::string> takeCutImports() { return std::exchange(cutImports_, {}); }
  // How long the recovery waits for the repair of a microphone file.
  void setRemuxTimeout(std::chrono::milliseconds timeout) { remuxTimeout_ = timeout; }
  // The re-export of such a file into `destination`; a passthrough remux unless replaced.
  using MicRemux = std::function<bool(const std::filesystem::path& source, const std::filesystem::path& destination)>;
  void setMicRemuxForTesting(MicRemux remux) { micRemux_ = std::move(remux); }

 private:
  // Launch recovery works on what one listing and one read of each folder gave.
  struct FolderScan;
  struct RecoveryPass;
  // What the repair decided for the index and the caches, made with its file work where the
  // folders were read and applied on the main thread in one step.
  struct RepairPlan;
  // The repair's work off the main thread: told to end, and waited for, when the repair goes.
  struct RepairWorker;

  // Commits the journals of unfinished trims, merges and transcodes the listing found, and
  // takes the index's rows.
  void commitJournals(RecoveryPass& pass);
  // Repairs the folders and decides what the index and the caches become. Touches neither,
  // so it may run off the main thread.
  static void planRepair(RecoveryPass& pass, RepairPlan& plan, bool foldersMayHaveGone);
  void applyRepair(RepairPlan& plan);
  // What a pass takes from the repair, so that its work off the main thread never reads it.
  void preparePass(RecoveryPass& pass, std::optional<InterruptedStop> interrupted);
  static bool closeOpenMuteSpansInMeta(const std::string& folder, double micDuration, RecordingMeta& meta);

  RecordingIndex& index_;
  JournalCommits& journals_;
  platform::Clock& clock_;
  LibraryErrorReport report_;
  bool recovering_ = false;
  platform::Completion recovered_;
  std::vector<std::string> cutImports_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<RepairWorker> repairWorker_;
  std::chrono::milliseconds remuxTimeout_{std::chrono::seconds(120)};
  MicRemux micRemux_;
  platform::log::Logger log_{"AudioOnlyDelete"};
};

}  // namespace ostrel
