/*
 * Packs the oldest spool lines into one upload within an event count and a body size, and writes
 * the body in the same form the size was reckoned for.
 */
#include "diagnostics/core/telemetry_upload_batch.h"

#include <limits>

namespace ostrel {
namespace {

constexpr std::string_view kOpening = "{\"events\":[";
constexpr std::string_view kClosing = "]}";

}  // namespace

platform::Result<std::string, platform::json::EncodingError> TelemetryUploadRequest::encoded() const {
  std::string body(kOpening);
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto event = encodeTelemetryEvent(events[i]);
    if (!event) return platform::fail(event.error());
    if (i > 0) body += ',';
    body += *event;
  }
  body += kClosing;
  return body;
}

TelemetryBatch makeTelemetryBatch(const std::vector<std::string>& lines, std::size_t maxBatch,
                                  std::size_t maxBodyBytes) {
  TelemetryBatch batch;
  // The body's length grows by each event's encoding and a comma, so the candidate's size
  // is known without encoding the whole list again.
  std::size_t bodyBytes = kOpening.size() + kClosing.size();
  for (const std::string& line : lines) {
    if (batch.events.size() >= maxBatch) break;
    // Recorded before decoding, so a line that cannot be decoded still leaves the spool with its
    // batch.
    batch.used.push_back(line);
    auto event = decodeTelemetryEvent(line);
    if (!event) continue;
    auto encoded = encodeTelemetryEvent(*event);
    // An event that cannot be encoded counts as larger than any practical limit and takes the
    // oversized path below.
    std::size_t size = std::numeric_limits<std::size_t>::max();
    if (encoded) size = bodyBytes + encoded->size() + (batch.events.empty() ? 0 : 1);
    // The empty body is 13 bytes. Two events of 40 bytes give 53, then 53 + 1 + 40 = 94; with a
    // limit of 90 the second is taken out of used again and waits for the next batch.
    if (size > maxBodyBytes) {
      if (!batch.events.empty()) {
        batch.used.pop_back();
        return batch;
      }
      batch.events.push_back(std::move(*event));
      return batch;
    }
    bodyBytes = size;
    batch.events.push_back(std::move(*event));
  }
  return batch;
}

}  // namespace ostrel
