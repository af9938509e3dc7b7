#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend/live_recording_report.h"
#include "platform/concurrency/strand.h"

namespace ostrel {

// The persistent queue of start, stop and merge reports not yet delivered, mirrored into
// live-recording-reports.json after every change. Its operations run one at a time on its
// own strand; memory is the truth once the file has been read.
class LiveRecordingSpool {
 public:
  struct Entry {
    std::string id;  // upper-case UUID
    platform::Date enqueuedAt;
    LiveRecordingReport report;
    bool operator==(const Entry&) const = default;
  };

  static constexpr const char* kFileName = "live-recording-reports.json";
  static constexpr std::size_t kMaxEntries = 500;
  static constexpr double kMaxAgeSeconds = 604800;

  explicit LiveRecordingSpool(std::filesystem::path fileURL,
                              std::function<std::string()> newId = {});
  ~LiveRecordingSpool();

  // Adds the report, or folds it into the queued one of the same recording and kind.
  QCoro::Task<void> enqueue(LiveRecordingReport report, platform::Date time);
  // The entries to send, in send order, after ageing out and capping.
  QCoro::Task<std::vector<Entry>> pendingEntries(platform::Date now);
  QCoro::Task<void> remove(std::string id);
  QCoro::Task<std::size_t> count();

  // In time order, except that within one recording a start goes before its stop and a
  // stop before its merge.
  static std::vector<Entry> orderedForSending(std::vector<Entry> entries);

  const std::filesystem::path& fileURL() const { return fileURL_; }

 private:
  void load();
  void prune(platform::Date now);
  void save();
  void enqueueNow(LiveRecordingReport report, platform::Date time);

  std::filesystem::path fileURL_;
  std::function<std::string()> newId_;
  std::vector<Entry> entries_;
  bool loaded_ = false;
  platform::Strand strand_{"com.ostrel.recorder.liveRecordingSpool"};
};

}  // namespace ostrel
