#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"

namespace platform::log {

// One record read back from a log store. Levels are numbered as the stored records are:
// 0 undefined, 1 debug, 2 info, 3 notice, 4 error (warnings included), 5 fault.
struct LogStoreEntry {
  enum class Kind { logMessage, activity, signpost, other };
  Kind kind = Kind::logMessage;
  Date date;
  int level = 3;
  std::string subsystem;
  std::string category;
  std::string message;
  std::string process;
};

struct LogStoreError {
  std::string description;
};

// Which records to read: from `since` on, of one subsystem and/or one process.
struct LogStoreQuery {
  Date since;
  std::optional<std::string> subsystem;
  std::optional<std::string> process;
};

class LogStoreReader {
 public:
  virtual ~LogStoreReader() = default;
  // Calls `visit` for each matching record in the store's order, while reading.
  virtual Result<void, LogStoreError> read(const LogStoreQuery& query,
                                           const std::function<void(const LogStoreEntry&)>& visit) = 0;
};

class LogStore {
 public:
  virtual ~LogStore() = default;
  // The store of the whole machine, including earlier runs.
  virtual Result<std::unique_ptr<LogStoreReader>, LogStoreError> open() = 0;

  // The systemd journal of this machine (local files only).
  static std::shared_ptr<LogStore> journal();
};

int storedLevelNumber(Level level);
// syslog priority (0 emergency … 7 debug) as a stored level number.
int storedLevelForPriority(int priority);

}  // namespace platform::log
