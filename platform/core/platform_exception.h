#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/result.h"

namespace platform {

// What our platform layers raise for misuse or device trouble that has no error return
// (the audio engine's node and tap operations). Only the exception bridge catches it.
class PlatformException : public std::exception {
 public:
  PlatformException(std::string name, std::optional<std::string> reason,
                    std::vector<std::string> callStackSymbols = {});

  // Builds the exception with the current call stack.
  static PlatformException withCallStack(std::string name, std::optional<std::string> reason);

  const std::string& name() const { return name_; }
  const std::optional<std::string>& reason() const { return reason_; }
  const std::vector<std::string>& callStackSymbols() const { return callStackSymbols_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::optional<std::string> reason_;
  std::vector<std::string> callStackSymbols_;
  std::string what_;
};

inline constexpr const char* kPlatformExceptionDomain = "OstrelRecorder.PlatformException";

class PlatformExceptionCatcher {
 public:
  // Runs `block`. Returns true when it returns normally. When it raises a
  // PlatformException, stores the bridged error in `error` (when given) and returns false.
  // Any other exception passes on.
  static bool catchException(const std::function<void()>& block, Error* error);
};

// Runs `block` under the catcher and turns a raised PlatformException into a failure.
Result<void, Error> catchPlatformException(const std::function<void()>& block);

}  // namespace platform
