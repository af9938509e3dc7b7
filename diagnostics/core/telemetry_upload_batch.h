#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "library/model/telemetry_event.h"
#include "platform/core/result.h"

namespace ostrel {

// The body of one upload: {"events":[…]}, the events' compact JSON in spool order.
struct TelemetryUploadRequest {
  std::vector<TelemetryEvent> events;
  bool operator==(const TelemetryUploadRequest&) const = default;

  platform::Result<std::string, platform::json::EncodingError> encoded() const;
};

// What a send can fail with besides the transport.
struct TelemetryUploadError {
  enum class Kind { badResponse, notSignedIn, unauthorized };
  Kind kind = Kind::badResponse;
  int status = 0;  // badResponse: the HTTP status, -1 when the reply was not HTTP

  static TelemetryUploadError badResponse(int status) { return {Kind::badResponse, status}; }
  static TelemetryUploadError notSignedIn() { return {Kind::notSignedIn, 0}; }
  static TelemetryUploadError unauthorized() { return {Kind::unauthorized, 0}; }
  bool operator==(const TelemetryUploadError&) const = default;

  // A refusal of the batch itself: a 4xx other than 401 and other than the transient 408
  // (request time-out) and 429 (rate limited), which a busy server answers to a good batch.
  bool dropsBatch() const {
    return kind == Kind::badResponse && status >= 400 && status <= 499 && status != 401 && status != 408 &&
           status != 429;
  }
};

struct TelemetryBatch {
  std::vector<TelemetryEvent> events;
  // The spool lines the batch stands for, undecodable ones among them; removed from the
  // spool's head once the batch is done with.
  std::vector<std::string> used;
};

// Takes lines from the head while the batch holds fewer than `maxBatch` events and its
// encoded body stays within `maxBodyBytes`; a first event that alone is larger is sent
// alone. Lines that do not decode are passed over but stay in `used`.
TelemetryBatch makeTelemetryBatch(const std::vector<std::string>& lines, std::size_t maxBatch,
                                  std::size_t maxBodyBytes);

}  // namespace ostrel
