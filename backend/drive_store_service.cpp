/*
 * Builds the JSON body of a store request, words a drive failure as one short text, and runs an
 * in-memory drive. That drive logs a call before it answers, so a call shows in the lists even
 * while its result is pending. Publish and discard look up their answers by recording id, so the
 * maps must be filled before the call. With the gate on, a store call suspends after logging until
 * resumePendingStores completes its gate.
 */
#include "backend/drive_store_service.h"

#include <nlohmann/json.hpp>

#include "platform/json/json_dates.h"
#include "platform/qt/awaitables.h"

namespace ostrel {

// Only badResponse carries its status into the text: status 502 reads "badResponse(502)". A kind
// outside the enum drops out of the switch, matches no other alternative and ends as "unknown".
std::string describeDriveFailure(const DriveFailure& failure) {
  if (const auto* error = std::get_if<DriveStoreError>(&failure)) {
    switch (error->kind) {
      case DriveStoreError::Kind::badResponse: return "badResponse(" + std::to_string(error->status) + ")";
      case DriveStoreError::Kind::notSignedIn: return "notSignedIn";
      case DriveStoreError::Kind::unauthorized: return "unauthorized";
      case DriveStoreError::Kind::forbidden: return "forbidden";
      case DriveStoreError::Kind::rateLimited: return "rateLimited";
      case DriveStoreError::Kind::server: return "server";
    }
  }
  if (const auto* error = std::get_if<platform::web::UrlError>(&failure)) return "network: " + error->description;
  if (const auto* error = std::get_if<platform::json::DecodingError>(&failure)) return "decode: " + error->message;
  if (const auto* error = std::get_if<platform::json::EncodingError>(&failure)) return "encode: " + error->message;
  return "unknown";
}

platform::json::Json DriveStoreRequest::toJson() const {
  platform::json::Json object = platform::json::Json::object();
  object["recordingId"] = recordingId;
  object["title"] = title;
  object["createdAt"] = createdAt;
  // An absent optional leaves its key out; it is not written as null.
  if (publishAfter) object["publishAfter"] = *publishAfter;
  object["style"] = style;
  if (meetMeetingCode) object["meetMeetingCode"] = *meetMeetingCode;
  object["summary"] = summary.toJson();
  platform::json::Json segments = platform::json::Json::array();
  for (const WireSegment& segment : transcript) {
    // Each inner pair starts with a string, which makes nlohmann build an object and not an array
    // of arrays.
    platform::json::Json wire = {{"t", segment.t}, {"speaker", segment.speaker}, {"text", segment.text}};
    if (segment.who) wire["who"] = *segment.who;
    segments.push_back(std::move(wire));
  }
  object["transcript"] = std::move(segments);
  return object;
}

QCoro::Task<DriveResult<DriveStoreResult>> FakeDriveStore::store(DriveStoreRequest request) {
  requests_.push_back(request);
  // The flag is read once per call, so turning it off later does not release calls already
  // waiting.
  if (storeGateEnabled_) {
    platform::Completion gate;
    pendingStores_.push_back(gate);
    platform::CompletionAwaiter waiting(gate);
    co_await waiting;
  }
  DriveStoreResult result;
  result.docUrl = "file://fake/" + request.recordingId;
  result.fileId = "fake-" + request.recordingId;
  if (request.publishAfter) {
    result.state = "draft";
    result.publishAfter = platform::json::parseIso8601(*request.publishAfter);
  } else {
    result.state = "published";
  }
  co_return result;
}

QCoro::Task<DriveResult<DrivePublishResult>> FakeDriveStore::publish(std::string recordingId,
                                                                     std::optional<platform::Date> at) {
  publishCalls_.push_back({recordingId, at});
  auto it = publishFailedKeysByRecordingId_.find(recordingId);
  std::vector<std::string> failed = it == publishFailedKeysByRecordingId_.end() ? std::vector<std::string>{} : it->second;
  // The counts depend on `at` alone: a recording with failed keys still reports one published or
  // one held.
  co_return at ? DrivePublishResult{0, 1, failed} : DrivePublishResult{1, 0, failed};
}

QCoro::Task<DriveResult<DriveDiscardResult>> FakeDriveStore::discard(std::string recordingId) {
  discardedRecordingIds_.push_back(recordingId);
  auto it = discardResultByRecordingId_.find(recordingId);
  co_return it == discardResultByRecordingId_.end() ? DriveDiscardResult{} : it->second;
}

QCoro::Task<DriveResult<void>> FakeDriveStore::rename(std::string recordingId, std::string title) {
  renameCalls_.push_back({std::move(recordingId), std::move(title)});
  co_return DriveResult<void>();
}

void FakeDriveStore::setPublishFailedKeys(const std::string& recordingId, std::vector<std::string> keys) {
  publishFailedKeysByRecordingId_[recordingId] = std::move(keys);
}

void FakeDriveStore::setDiscardResult(const std::string& recordingId, DriveDiscardResult result) {
  discardResultByRecordingId_[recordingId] = std::move(result);
}

void FakeDriveStore::resumePendingStores() {
  // The list is emptied before any gate completes, because a resumed caller may store again and
  // append to it during the loop. Such a new call waits for the next resume.
  std::vector<platform::Completion> waiting = std::exchange(pendingStores_, {});
  for (const auto& gate : waiting) gate.complete();
}

}  // namespace ostrel
