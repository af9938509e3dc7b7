#include "diagnostics/telemetry_upload.h"

#include <QPointer>

#include "backend/backend_request.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

QCoro::Task<TelemetrySendResult> BackendTelemetryClient::send(TelemetryUploadRequest request) {
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(TelemetrySendFailure(TelemetryUploadError::notSignedIn()));
  auto body = request.encoded();
  if (!body) co_return platform::fail(TelemetrySendFailure(body.error()));
  // The request outlives a client that goes while it is in flight; the answer is then told
  // without touching the client.
  std::weak_ptr<bool> alive = alive_;
  auto sending = urlSession_.data(backendPost(QStringLiteral("api/telemetry"), *token, std::move(*body)));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(TelemetrySendFailure(response.error()));
  int status = response->status.value_or(-1);
  if (status >= 200 && status <= 299) co_return TelemetrySendResult();
  if (status == 401) {
    if (!alive.expired() && unauthorizedHandler_) unauthorizedHandler_();
    co_return platform::fail(TelemetrySendFailure(TelemetryUploadError::unauthorized()));
  }
  co_return platform::fail(TelemetrySendFailure(TelemetryUploadError::badResponse(status)));
}

QCoro::Task<void> TelemetryUploader::upload(platform::Date now, platform::CancellationToken token) {
  TelemetrySpoolStore& spool = spool_;
  auto reading = platform::runOn(spool.strand(), [&spool, now] { return spool.prunedLines(now); });
  std::vector<std::string> lines = co_await reading;
  // An owner that went meanwhile took this uploader and its client along.
  if (token.isCancelled()) co_return;
  TelemetryBatch batch = makeTelemetryBatch(lines, maxBatch_, maxBodyBytes_);
  // Lines that do not decode stay until a batch of good events carries them out.
  if (batch.events.empty()) co_return;
  auto sending = api_.send(TelemetryUploadRequest{std::move(batch.events)});
  TelemetrySendResult result = co_await sending;
  if (token.isCancelled()) co_return;
  bool done = result.hasValue();
  if (!result) {
    const auto* error = std::get_if<TelemetryUploadError>(&result.error());
    done = error && error->dropsBatch();
  }
  if (!done) co_return;
  auto removing = platform::runOn(spool.strand(), [&spool, used = std::move(batch.used)] {
    // Best effort: a failed removal sends the batch again next time.
    (void)spool.removeFirst(used);
  });
  co_await removing;
}

TelemetryController::TelemetryController(TelemetryUploader uploader, platform::Clock& clock, platform::Nanos interval,
                                         QObject* parent)
    : QObject(parent), uploader_(std::move(uploader)), clock_(clock), interval_(interval) {}

TelemetryController::~TelemetryController() {
  if (timer_) clock_.cancel(timer_);
}

void TelemetryController::start() {
  if (timer_) return;
  armTimer();
}

void TelemetryController::armTimer() {
  QPointer<TelemetryController> self(this);
  timer_ = clock_.scheduleAfter(platform::ClockKind::uptime, interval_, [self] {
    if (!self) return;
    self->armTimer();
    self->uploadSoon();
  });
}

QCoro::Task<void> TelemetryController::uploadNow(platform::CancellationToken token) {
  UploadGate& gate = uploader_.gate();
  if (!gate.enter()) co_return;
  auto uploading = uploader_.upload(clock_.date(), token);
  co_await uploading;
  // Once this controller has gone, its owner is taking the gate down too.
  if (!token.isCancelled()) gate.leave();
}

void TelemetryController::uploadSoon() {
  QPointer<TelemetryController> self(this);
  // The task's token is cancelled when this controller goes, which ends the upload at its
  // next step.
  platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    if (!self) co_return;
    auto uploading = self->uploadNow(token);
    co_await uploading;
  });
}

void spoolAndUpload(TelemetrySpoolStore& spool, TelemetryController& controller, platform::Clock& clock,
                    TelemetryEvent event) {
  QPointer<TelemetryController> target(&controller);
  platform::Date now = clock.date();
  platform::spawn(&controller, [&spool, target, now, event = std::move(event)](platform::CancellationToken)
                                   -> QCoro::Task<void> {
    auto appending = platform::runOn(spool.strand(), [&spool, &event, now] {
      (void)spool.append(event, now);
    });
    co_await appending;
    if (target) target->uploadSoon();
  });
}

}  // namespace ostrel
