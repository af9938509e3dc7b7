/*
 * Polls the free space of the recordings volume and acts on the recorder when it runs low. Each
 * pass of checkOnce() resets the per-recording flags if it sees a new recording, then publishes
 * the reading and its level, and last sets a notice, clears it or stops the recording. The flags
 * carry over between passes, so a notice follows a change of state and is not repeated at each
 * tick.
 */
#include "diagnostics/disk_space_monitor.h"

#include <QPointer>

#include <algorithm>

#include "platform/qt/observable.h"
#include "platform/text/byte_count_format.h"

namespace ostrel {

DiskSpaceMonitor::DiskSpaceMonitor(DiskSpaceRecorder& recorder, platform::Clock& clock,
                                   AvailableBytesProvider availableBytesProvider, QObject* parent)
    : QObject(parent), recorder_(recorder), clock_(clock), availableBytesProvider_(std::move(availableBytesProvider)) {}

DiskSpaceMonitor::~DiskSpaceMonitor() {
  if (loopTask_) loopTask_->cancel();
}

std::optional<std::int64_t> DiskSpaceMonitor::availableBytes(const std::filesystem::path& url) {
  return DiskSpacePolicy::availableBytes(url);
}

DiskSpaceMonitor::AvailableBytesProvider DiskSpaceMonitor::defaultProvider() {
  return [] { return DiskSpacePolicy::recordingsVolumeAvailableBytes(); };
}

std::string DiskSpaceMonitor::warningText(std::int64_t availableBytes) {
  // A negative count is shown as zero, so -1 gives the same text as 0.
  return "ディスク残量が少なくなっています（空き " + platform::text::ByteCountFormat::file(std::max<std::int64_t>(availableBytes, 0)) +
         "）。";
}

void DiskSpaceMonitor::start() {
  if (loopTask_) loopTask_->cancel();
  QPointer<DiskSpaceMonitor> self(this);
  loopTask_ = platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!token.isCancelled()) {
      if (!self) co_return;
      auto check = self->checkOnce();
      co_await check;
      // The check may have waited for a whole stop, and the monitor can go meanwhile; clock_ below
      // is read after this test.
      if (!self || token.isCancelled()) co_return;
      // Named first: temporaries inside a co_await expression are not safe with this compiler.
      auto pause = platform::sleep(self->clock_, platform::ClockKind::continuous,
                                   platform::seconds(kTickIntervalSeconds), token);
      co_await pause;
    }
  });
}

void DiskSpaceMonitor::setNotice(std::optional<std::string> notice) {
  if (recorder_.diskSpaceNotice() == notice) return;
  recorder_.setDiskSpaceNotice(std::move(notice));
}

QCoro::Task<void> DiskSpaceMonitor::checkOnce() {
  const bool isRecording = recorder_.isRecording();
  // Copied before the wait on stop(), so the verdict is asked for the recording that was stopped,
  // whatever the recorder holds by then.
  const auto id = recorder_.currentID();
  // If one check sees recording A and the next sees B, wasRecording_ is still true, and the
  // changed id alone resets the flags.
  if (isRecording && (!wasRecording_ || id != guardedID_)) {
    guardedID_ = id;
    alreadyStopped_ = false;
    warned_ = false;
  }
  wasRecording_ = isRecording;

  const auto reading = availableBytesProvider_();
  // With no reading, the last published level stays and neither a notice nor a stop follows.
  if (!reading) co_return;
  platform::assignIfChanged(this, lastAvailableBytes_, reading, &DiskSpaceMonitor::lastAvailableBytesChanged);
  const auto level = DiskSpacePolicy::level(*reading);
  platform::assignIfChanged(this, level_, level, &DiskSpaceMonitor::levelChanged);
  // Comes before the alreadyStopped_ exit, so the recorder still hears of regained room after a
  // low-disk stop.
  if (level != DiskSpacePolicy::Level::critical) recorder_.diskHasRoom();
  // The flag holds until another recording is seen, so a later ok reading does not clear the
  // notice that tells how the stop ended.
  if (alreadyStopped_) co_return;

  if (!isRecording) {
    // Nothing is ever stopped or warned about while no recording runs.
    if (level == DiskSpacePolicy::Level::ok && warned_) {
      warned_ = false;
      setNotice(std::nullopt);
    }
    co_return;
  }
  switch (level) {
    case DiskSpacePolicy::Level::warning:
      if (!warned_) {
        warned_ = true;
        setNotice(warningText(*reading));
      }
      co_return;
    case DiskSpacePolicy::Level::ok:
      if (warned_) {
        warned_ = false;
        setNotice(std::nullopt);
      }
      co_return;
    case DiskSpacePolicy::Level::critical: break;
  }

  // Set before the wait: another checkOnce() that runs during the stop leaves early and does not
  // stop the same recording twice.
  alreadyStopped_ = true;
  QPointer<DiskSpaceMonitor> self(this);
  auto stopping = recorder_.stop(StopReason::diskLow);
  co_await stopping;
  if (!self) co_return;
  // The stop's own verdict: the record in meta.json may be what a full disk kept it from
  // writing, and the notification says what the stop decided.
  const bool preserved = id && recorder_.stopKeptAudio(*id);
  log_.notice(preserved ? "disk space stop preserved=true" : "disk space stop preserved=false");
  setNotice(std::string(preserved ? kStoppedSavedText : kStoppedNotSavedText));
}

}  // namespace ostrel
