/*
 * Carries a failure from code that throws to callers that work with Error values. The catcher runs
 * a block and translates this one exception type; the free function wraps that outcome in a
 * Result.
 */
#include "platform/core/platform_exception.h"

#include <execinfo.h>

#include <cstdlib>

namespace platform {

// The parameters are already moved from when what_ is built, so it reads the members, which must
// stay declared before it.
PlatformException::PlatformException(std::string name, std::optional<std::string> reason,
                                     std::vector<std::string> callStackSymbols)
    : name_(std::move(name)),
      reason_(std::move(reason)),
      callStackSymbols_(std::move(callStackSymbols)),
      what_(name_ + ": " + reason_.value_or("(no reason)")) {}

PlatformException PlatformException::withCallStack(std::string name,
                                                   std::optional<std::string> reason) {
  void* frames[64];
  int count = backtrace(frames, 64);
  std::vector<std::string> symbols;
  // The names arrive as one malloc'd block, so they are copied and then released by a single free.
  // On null the list stays empty.
  if (char** names = backtrace_symbols(frames, count)) {
    symbols.assign(names, names + count);
    std::free(names);
  }
  return PlatformException(std::move(name), std::move(reason), std::move(symbols));
}

bool PlatformExceptionCatcher::catchException(const std::function<void()>& block, Error* error) {
  try {
    block();
    return true;
  } catch (const PlatformException& exception) {
    // Without a place for the details the exception is still absorbed, and false is the only sign
    // of it.
    if (error == nullptr) return false;
    Error bridged;
    bridged.domain = kPlatformExceptionDomain;
    bridged.code = 0;
    bridged.description = exception.name() + ": " + exception.reason().value_or("(no reason)");
    bridged.userInfo["ExceptionName"] = exception.name();
    // Set only when a reason exists, so readers can tell a missing one from the description's
    // placeholder.
    if (exception.reason()) bridged.userInfo["ExceptionReason"] = *exception.reason();
    if (!exception.callStackSymbols().empty()) {
      bridged.userInfo["ExceptionCallStackSymbols"] = exception.callStackSymbols();
    }
    *error = std::move(bridged);
    return false;
  }
}

Result<void, Error> catchPlatformException(const std::function<void()>& block) {
  Error error;
  if (PlatformExceptionCatcher::catchException(block, &error)) return {};
  return fail(std::move(error));
}

}  // namespace platform
