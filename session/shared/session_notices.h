#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The notices that the work beside the recorder posts for the user: the last error and the
// word on a continuation that was not merged. The recorder shows them.
class SessionNotices {
 public:
  virtual ~SessionNotices() = default;
  virtual const std::optional<std::string>& lastError() const = 0;
  virtual void setLastError(std::optional<std::string> value) = 0;
  virtual void setContinuationNotice(std::optional<std::string> value) = 0;

 protected:
  SessionNotices() = default;
  SessionNotices(const SessionNotices&) = default;
  SessionNotices& operator=(const SessionNotices&) = default;
};

}  // namespace ostrel
