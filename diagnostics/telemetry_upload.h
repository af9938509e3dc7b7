#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <variant>

#include "backend/backend_session.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/core/telemetry_upload_batch.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/web/url_session.h"

namespace ostrel {

using TelemetrySendFailure =
    std::variant<TelemetryUploadError, platform::web::UrlError, platform::json::EncodingError>;
using TelemetrySendResult = platform::Result<void, TelemetrySendFailure>;

class TelemetryAPI {
 public:
  virtual ~TelemetryAPI() = default;
  virtual QCoro::Task<TelemetrySendResult> send(TelemetryUploadRequest request) = 0;
};

// POST "api/telemetry" with the session's bearer token. No retries: the spool keeps what
// was not accepted.
class BackendTelemetryClient : public TelemetryAPI {
 public:
  BackendTelemetryClient(TokenProvider tokenProvider, std::function<void()> unauthorizedHandler,
                         platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)),
        unauthorizedHandler_(std::move(unauthorizedHandler)),
        urlSession_(urlSession) {}

  QCoro::Task<TelemetrySendResult> send(TelemetryUploadRequest request) override;

 private:
  TokenProvider tokenProvider_;
  std::function<void()> unauthorizedHandler_;
  platform::web::UrlSession& urlSession_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Lets one upload run at a time; main thread only.
class UploadGate {
 public:
  // True when the caller may upload; false while another upload runs.
  bool enter() {
    if (inFlight_) return false;
    inFlight_ = true;
    return true;
  }
  void leave() { inFlight_ = false; }
  bool inFlight() const { return inFlight_; }

 private:
  bool inFlight_ = false;
};

// One pass: the head of the spool as one batch, removed once the backend accepted it or
// refused it for good.
class TelemetryUploader {
 public:
  static constexpr std::size_t kMaxBatch = 50;
  static constexpr std::size_t kMaxBodyBytes = 200 * 1024;

  TelemetryUploader(TelemetryAPI& api, TelemetrySpoolStore& spool, UploadGate& gate,
                    std::size_t maxBatch = kMaxBatch, std::size_t maxBodyBytes = kMaxBodyBytes)
      : api_(api), spool_(spool), gate_(gate), maxBatch_(maxBatch), maxBodyBytes_(maxBodyBytes) {}

  // Never fails: what was not accepted stays in the spool for the next pass. The pass first
  // prunes the spool as of `now`. Once `token` is cancelled the pass touches nothing more of
  // this uploader.
  QCoro::Task<void> upload(platform::Date now, platform::CancellationToken token = {});
  UploadGate& gate() { return gate_; }

 private:
  TelemetryAPI& api_;
  TelemetrySpoolStore& spool_;
  UploadGate& gate_;
  std::size_t maxBatch_;
  std::size_t maxBodyBytes_;
};

// Owns the uploader and its repeating timer; every producer asks it for an upload after
// an append. A request while an upload runs is dropped, not queued.
class TelemetryController : public QObject {
  Q_OBJECT

 public:
  TelemetryController(TelemetryUploader uploader, platform::Clock& clock,
                      platform::Nanos interval = platform::seconds(60), QObject* parent = nullptr);
  ~TelemetryController() override;

  // Starts the timer once; the first tick comes one interval later.
  void start();
  bool isStarted() const { return timer_ != 0; }
  // One gated upload; a cancelled token ends it at its next step.
  QCoro::Task<void> uploadNow(platform::CancellationToken token = {});
  // Starts an upload in a task of its own and returns at once.
  void uploadSoon();

 private:
  void armTimer();

  TelemetryUploader uploader_;
  platform::Clock& clock_;
  platform::Nanos interval_;
  platform::TimerId timer_ = 0;
};

// Appends `event` to the spool at the clock's current date, then asks for an upload
// whether or not the append succeeded (telemetry is best effort).
void spoolAndUpload(TelemetrySpoolStore& spool, TelemetryController& controller, platform::Clock& clock,
                    TelemetryEvent event);

}  // namespace ostrel
