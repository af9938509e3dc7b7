#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/model/drive_store_error.h"
#include "backend/summary_model.h"
#include "platform/concurrency/completion.h"
#include "platform/json/json_reading.h"
#include "platform/web/url_session.h"

namespace ostrel {

// The meeting document of one recording, as the store call's body.
struct DriveStoreRequest {
  struct WireSegment {
    double t = 0;
    std::string speaker;  // "speaker" for the system-audio channel, "mic" otherwise
    std::string text;
    std::optional<std::string> who;
    bool operator==(const WireSegment&) const = default;
  };

  std::string recordingId;
  std::string title;
  std::string createdAt;                    // ISO 8601 UTC, whole seconds, "Z"
  std::optional<std::string> publishAfter;  // same form
  std::string style;
  std::optional<std::string> meetMeetingCode;
  RecordingSummary summary;
  std::vector<WireSegment> transcript;

  bool operator==(const DriveStoreRequest&) const = default;
  platform::json::Json toJson() const;
};

struct DriveStoreResult {
  std::string docUrl;
  std::string fileId;
  std::string state;
  std::optional<platform::Date> publishAfter;
  bool operator==(const DriveStoreResult&) const = default;
};

struct DrivePublishResult {
  int published = 0;
  int held = 0;
  std::vector<std::string> failedKeys;
  bool operator==(const DrivePublishResult&) const = default;
};

struct DriveDiscardResult {
  int discarded = 0;
  int archived = 0;
  std::vector<std::string> failedKeys;
  bool operator==(const DriveDiscardResult&) const = default;
};

// Transport, encoding and decoding failures reach the caller unchanged.
using DriveFailure =
    std::variant<DriveStoreError, platform::web::UrlError, platform::json::EncodingError, platform::json::DecodingError>;
template <typename T>
using DriveResult = platform::Result<T, DriveFailure>;
// A failure's text for the logs: the error's kind, or the transport's own description.
std::string describeDriveFailure(const DriveFailure& failure);

class DriveStoreService {
 public:
  virtual ~DriveStoreService() = default;
  virtual QCoro::Task<DriveResult<DriveStoreResult>> store(DriveStoreRequest request) = 0;
  // Without `at` the document is published now; with it, held until then.
  virtual QCoro::Task<DriveResult<DrivePublishResult>> publish(std::string recordingId,
                                                               std::optional<platform::Date> at) = 0;
  virtual QCoro::Task<DriveResult<DriveDiscardResult>> discard(std::string recordingId) = 0;
  virtual QCoro::Task<DriveResult<void>> rename(std::string recordingId, std::string title) = 0;
};

// In memory: records every call and answers from its own tables; never fails.
class FakeDriveStore : public DriveStoreService {
 public:
  struct RenameCall {
    std::string recordingId;
    std::string title;
    bool operator==(const RenameCall&) const = default;
  };
  struct PublishCall {
    std::string recordingId;
    std::optional<platform::Date> at;
    bool operator==(const PublishCall&) const = default;
  };

  QCoro::Task<DriveResult<DriveStoreResult>> store(DriveStoreRequest request) override;
  QCoro::Task<DriveResult<DrivePublishResult>> publish(std::string recordingId,
                                                       std::optional<platform::Date> at) override;
  QCoro::Task<DriveResult<DriveDiscardResult>> discard(std::string recordingId) override;
  QCoro::Task<DriveResult<void>> rename(std::string recordingId, std::string title) override;

  void setPublishFailedKeys(const std::string& recordingId, std::vector<std::string> keys);
  void setDiscardResult(const std::string& recordingId, DriveDiscardResult result);
  void setStoreGateEnabled(bool enabled) { storeGateEnabled_ = enabled; }
  // Lets the store calls waiting at the gate go on, in arrival order.
  void resumePendingStores();

  const std::vector<DriveStoreRequest>& requests() const { return requests_; }
  const std::vector<std::string>& discardedRecordingIds() const { return discardedRecordingIds_; }
  const std::vector<RenameCall>& renameCalls() const { return renameCalls_; }
  const std::vector<PublishCall>& publishCalls() const { return publishCalls_; }
  std::size_t pendingStoreCount() const { return pendingStores_.size(); }

 private:
  std::vector<DriveStoreRequest> requests_;
  std::vector<std::string> discardedRecordingIds_;
  std::vector<RenameCall> renameCalls_;
  std::vector<PublishCall> publishCalls_;
  std::map<std::string, std::vector<std::string>> publishFailedKeysByRecordingId_;
  std::map<std::string, DriveDiscardResult> discardResultByRecordingId_;
  bool storeGateEnabled_ = false;
  std::vector<platform::Completion> pendingStores_;
};

}  // namespace ostrel
