/*
 * Keeps track of echo-cancelled copies between the stop that finishes a recording and whoever
 * takes the file. Finishing files a pending entry under the recording's ID, and the canceller's
 * completion fills it in, possibly on another thread. Taking removes the entry and waits for that
 * completion. Where both locks are held, the map's mutex is taken before the entry's.
 */
#include "capture/echo_cancelled_copies.h"

#include <chrono>
#include <condition_variable>

#include "platform/crypto/random.h"

namespace ostrel {

// Shared by the map and the completion, so a completion that arrives after this object is gone
// still has somewhere to write.
struct EchoCancelledCopies::Pending {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // Nobody will take the copy: it goes as soon as it is finished.
  bool abandoned = false;
  std::optional<Copy> copy;
};

namespace {

constexpr std::chrono::seconds kFinishWait{5};

void removeCopy(const std::optional<EchoCancelledCopies::Copy>& copy) {
  if (!copy) return;
  std::error_code ignored;
  std::filesystem::remove(copy->file, ignored);
}

}  // namespace

EchoCancelledCopies::EchoCancelledCopies(std::filesystem::path directory,
                                         StreamingEchoCanceller::ProcessorFactory makeProcessor,
                                         StreamingEchoCanceller::RoomCheck hasRoom)
    : directory_(std::move(directory)), makeProcessor_(std::move(makeProcessor)), hasRoom_(std::move(hasRoom)) {}

EchoCancelledCopies::~EchoCancelledCopies() {
  std::lock_guard lock(mutex_);
  for (auto& [id, pending] : pending_) {
    // A stop's last blocks take a moment; one that takes longer removes its copy when done.
    std::unique_lock held(pending->mutex);
    // Waits up to the limit for each entry in turn, so three unfinished ones can hold the
    // destructor for 15 seconds. The wait lets go of the entry's mutex, which the completion
    // needs.
    pending->finished.wait_for(held, kFinishWait, [&] { return pending->done; });
    pending->abandoned = true;
    if (pending->done) removeCopy(std::exchange(pending->copy, std::nullopt));
  }
}

std::shared_ptr<StreamingEchoCanceller> EchoCancelledCopies::start(const platform::media::AudioFormat& micFormat) {
  return StreamingEchoCanceller::create(
      micFormat, directory_ / ("ostrel-aec-" + platform::crypto::randomUUIDString() + ".m4a"), makeProcessor_,
      hasRoom_);
}

void EchoCancelledCopies::finish(const std::string& recordingID,
                                 const std::shared_ptr<StreamingEchoCanceller>& canceller, std::int64_t micFrames,
                                 std::optional<std::int64_t> speakerFrames, double speakerOffset) {
  if (!canceller) return;
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    // A second stop under the same ID replaces the first: its copy is removed now if done,
    // otherwise by its own completion.
    if (auto earlier = pending_.find(recordingID); earlier != pending_.end()) {
      std::lock_guard held(earlier->second->mutex);
      earlier->second->abandoned = true;
      if (earlier->second->done) removeCopy(std::exchange(earlier->second->copy, std::nullopt));
    }
    pending_[recordingID] = pending;
  }
  // Called with the map's mutex free. The completion captures only the entry, never this object.
  canceller->finish(micFrames, speakerFrames, speakerOffset, [pending](std::optional<Copy> copy) {
    std::lock_guard held(pending->mutex);
    pending->done = true;
    if (pending->abandoned) {
      removeCopy(copy);
    } else {
      pending->copy = std::move(copy);
    }
    pending->finished.notify_all();
  });
}

std::optional<EchoCancelledCopies::Copy> EchoCancelledCopies::take(const std::string& recordingID) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(recordingID);
    if (found == pending_.end()) return std::nullopt;
    pending = found->second;
    // Erased before the wait, so other recordings are not held up, a second take gets nothing and
    // the destructor leaves this copy alone.
    pending_.erase(found);
  }
  std::unique_lock held(pending->mutex);
  pending->finished.wait(held, [&] { return pending->done; });
  return std::exchange(pending->copy, std::nullopt);
}

}  // namespace ostrel
