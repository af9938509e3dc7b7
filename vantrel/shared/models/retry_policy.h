/*
 * Repeats an operation until it succeeds, fails in a way not worth repeating, or uses up its
 * attempts. A failed attempt comes back as a hint that pairs the error with a server delay; run
 * compares that delay with its own back-off and passes the longer one to the sleeper. The sleeper
 * is shared by all callers of run, so replacing it changes the waits everywhere.
 */
#pragma once

#include <cassert>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// Retries with exponential back-off that honours the server's Retry-After.
class RetryPolicy {
 public:
  // An attempt's failure with the delay the server asked for (0 when none).
  struct RetryAfterHint {
    HubError underlying;
    double retryAfter = 0;
    RetryAfterHint(HubError error, double after = 0) : underlying(std::move(error)), retryAfter(after) {}
    RetryAfterHint(DownloadError error) : underlying(std::move(error)) {}
    RetryAfterHint(platform::Error error) : underlying(std::move(error)) {}
  };

  // Waits the given seconds; false when the wait was cancelled. Tests swap it out.
  using Sleeper = std::function<bool(double seconds, const platform::CancellationToken& token)>;
  static Sleeper sleeper();
  static void setSleeper(Sleeper sleeper);
  // Caps, in seconds, only what the server asks for; the exponential back-off can grow past it.
  static constexpr double kMaximumServerDelay = 30;

  static bool isRetryable(const HubError& error);

  template <typename T>
  static platform::Result<T, HubError> run(
      const std::string& label, int maxAttempts, double baseDelay, const AppLogger& logger,
      const std::function<platform::Result<T, RetryAfterHint>(int attempt)>& operation,
      const platform::CancellationToken& token = {}) {
    assert(maxAttempts >= 1);
    for (int attempt = 1;; ++attempt) {
      auto result = operation(attempt);
      if (result) return std::move(*result);
      auto hint = std::move(result.error());
      // The last attempt reports its own error without sleeping, so maxAttempts of 1 means a
      // single try.
      if (attempt >= maxAttempts || !isRetryable(hint.underlying)) return platform::fail(std::move(hint.underlying));
      // With baseDelay 1 the back-off is 1, 2, then 4 seconds. A server delay of 60 is cut to 30
      // and still wins over 4.
      const double backoff = baseDelay * std::pow(2.0, attempt - 1);
      const double server = std::min(hint.retryAfter, kMaximumServerDelay);
      const double delay = std::max(backoff, server);
      char delayText[32];
      std::snprintf(delayText, sizeof delayText, "%.1f", delay);
      logger.warning("Download attempt " + std::to_string(attempt) + " for " + label + " failed: " +
                     localizedDescription(hint.underlying) + ". Retrying in " + delayText + "s" +
                     (backoff < server ? " (server Retry-After)" : "") + ".");
      if (!sleeper()(delay, token)) return platform::fail(HubError(cancellationError()));
    }
  }
};

}  // namespace vantrel
