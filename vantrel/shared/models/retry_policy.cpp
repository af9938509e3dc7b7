/*
 * Decides which hub errors deserve another attempt and supplies the wait between attempts. The
 * wait is a replaceable function shared by the whole process and guarded by a mutex.
 */
#include "vantrel/shared/models/retry_policy.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/http/http_client.h"

namespace vantrel {

namespace {

std::mutex& sleeperMutex() {
  static std::mutex mutex;
  return mutex;
}

RetryPolicy::Sleeper& currentSleeper() {
  // Returns true after the full wait and false once cancelled. Sleeping in slices of 20 ms lets a
  // cancellation be noticed early, and the steady clock ignores changes to the system time. With
  // zero or negative seconds the loop is skipped, but the token is still checked.
  static RetryPolicy::Sleeper sleeper = [](double seconds, const platform::CancellationToken& token) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (token.isCancelled()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !token.isCancelled();
  };
  return sleeper;
}

}  // namespace

// Hands out a copy, so the lock is not held while somebody sleeps.
RetryPolicy::Sleeper RetryPolicy::sleeper() {
  std::lock_guard lock(sleeperMutex());
  return currentSleeper();
}

void RetryPolicy::setSleeper(Sleeper sleeper) {
  std::lock_guard lock(sleeperMutex());
  currentSleeper() = std::move(sleeper);
}

bool RetryPolicy::isRetryable(const HubError& error) {
  if (const auto* platformError = std::get_if<platform::Error>(&error)) {
    // Codes have meaning only within their domain, so this test must precede the cast.
    if (platformError->domain != kUrlErrorDomain) return false;
    using Code = platform::http::HttpErrorCode;
    switch (static_cast<Code>(platformError->code)) {
      case Code::timedOut:
      case Code::cannotConnectToHost:
      case Code::cannotFindHost:
      case Code::networkConnectionLost:
      case Code::notConnectedToInternet:
      case Code::dnsLookupFailed:
      case Code::secureConnectionFailed:
      case Code::resourceUnavailable:
        return true;
      default:
        return false;
    }
  }
  const auto& download = std::get<DownloadError>(error);
  switch (download.kind) {
    case DownloadError::Kind::rateLimited:
    case DownloadError::Kind::invalidArtifact:
      return true;
    case DownloadError::Kind::downloadFailed:
      // Only server errors count: 503 is retried, 404 is not.
      return download.underlying.domain == kHttpErrorDomain && download.underlying.code >= 500 &&
             download.underlying.code <= 599;
    default:
      return false;
  }
}

}  // namespace vantrel
