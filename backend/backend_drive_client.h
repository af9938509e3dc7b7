/*
 * Declares the drive store service that talks to the backend over HTTP, its four commands sharing
 * one private post.
 */
#pragma once

#include "backend/backend_session.h"
#include "backend/drive_store_service.h"

namespace ostrel {

// "api/drive/store", "publish", "discard" and "rename". No state, no retries.
class BackendDriveClient : public DriveStoreService {
 public:
  // Takes a function for the token and not the token itself, so each command uses the one that is
  // valid when it starts.
  BackendDriveClient(TokenProvider tokenProvider, platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)), urlSession_(urlSession) {}

  QCoro::Task<DriveResult<DriveStoreResult>> store(DriveStoreRequest request) override;
  QCoro::Task<DriveResult<DrivePublishResult>> publish(std::string recordingId,
                                                       std::optional<platform::Date> at) override;
  QCoro::Task<DriveResult<DriveDiscardResult>> discard(std::string recordingId) override;
  QCoro::Task<DriveResult<void>> rename(std::string recordingId, std::string title) override;

 private:
  // The body of a 200 answer.
  QCoro::Task<DriveResult<QByteArray>> post(QString path, platform::json::Json body);

  TokenProvider tokenProvider_;
  // Not owned: it must outlive the client and the commands still awaiting an answer.
  platform::web::UrlSession& urlSession_;
};

}  // namespace ostrel
