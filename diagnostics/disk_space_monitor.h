#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/disk_space_policy.h"
#include "library/model/stop_reason.h"
#include "platform/clock/clock.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

// What the disk-space monitor reads and calls of the recorder.
class DiskSpaceRecorder {
 public:
  virtual ~DiskSpaceRecorder() = default;
  // Only the recording phase counts; idle and finalizing do not.
  virtual bool isRecording() const = 0;
  virtual std::optional<std::string> currentID() const = 0;
  virtual std::optional<std::string> diskSpaceNotice() const = 0;
  virtual void setDiskSpaceNotice(std::optional<std::string> notice) = 0;
  // Stops the running recording with no meeting-leave source and returns once it is
  // finalised.
  virtual QCoro::Task<void> stop(StopReason reason) = 0;
  // Whether the recording's stop kept its audio: saved whole, or up to a failed write. The
  // stop's own verdict, which a record that could not be written does not change.
  virtual bool stopKeptAudio(const std::string& recordingID) const = 0;
  // Told at each check that finds the volume above the critical level: what a full disk kept
  // from being written may be written now.
  virtual void diskHasRoom() = 0;
};

// Watches the free space of the recordings volume for the whole process: warns once per
// recording when it runs low and stops the recording before the volume fills. Main thread.
class DiskSpaceMonitor : public QObject {
  Q_OBJECT

 public:
  using AvailableBytesProvider = std::function<std::optional<std::int64_t>()>;

  static constexpr double kTickIntervalSeconds = 5.0;

  // The default provider reads the recordings folder's volume.
  DiskSpaceMonitor(DiskSpaceRecorder& recorder, platform::Clock& clock,
                   AvailableBytesProvider availableBytesProvider = defaultProvider(), QObject* parent = nullptr);
  ~DiskSpaceMonitor() override;

  static std::optional<std::int64_t> availableBytes(const std::filesystem::path& url);
  static AvailableBytesProvider defaultProvider();
  static std::string warningText(std::int64_t availableBytes);
  static constexpr const char* kStoppedSavedText =
      "ディスク残量が少ないため録音を停止し、そこまでの音声を保存しました。";
  static constexpr const char* kStoppedNotSavedText =
      "ディスク残量が少ないため録音を停止しましたが、音声を保存できませんでした。";

  // Checks at once, then 5 s after the end of each check; a running loop is replaced.
  void start();
  QCoro::Task<void> checkOnce();

  std::optional<std::int64_t> lastAvailableBytes() const { return lastAvailableBytes_; }
  DiskSpacePolicy::Level level() const { return level_; }

 Q_SIGNALS:
  void lastAvailableBytesChanged();
  void levelChanged();

 private:
  void setNotice(std::optional<std::string> notice);

  DiskSpaceRecorder& recorder_;
  platform::Clock& clock_;
  AvailableBytesProvider availableBytesProvider_;
  std::optional<platform::TaskHandle> loopTask_;
  // The recording the flags below are about: every recording is guarded afresh, also one
  // that starts between two checks.
  bool wasRecording_ = false;
  std::optional<std::string> guardedID_;
  bool alreadyStopped_ = false;
  bool warned_ = false;
  std::optional<std::int64_t> lastAvailableBytes_;
  DiskSpacePolicy::Level level_ = DiskSpacePolicy::Level::ok;
  platform::log::Logger log_{"DiskSpace"};
};

}  // namespace ostrel
