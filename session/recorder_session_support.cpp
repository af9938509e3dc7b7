#include <QPointer>

#include <atomic>
#include <memory>

#include "platform/concurrency/completion.h"
#include "platform/log/logger.h"
#include "platform/permissions/capture_authorization.h"
#include "platform/qt/awaitables.h"
#include "session/recorder_view_model.h"

// The two waits of the start: the microphone permission and the end of an earlier
// microphone engine tear-down.
namespace ostrel {
namespace {

constexpr double kTeardownWaitSeconds = 3.0;
constexpr double kTeardownPollSeconds = 0.25;

}  // namespace

QCoro::Task<bool> RecorderViewModel::ensureMicrophoneAccess() {
  auto authorization = captureAuthorization;
  if (!authorization) co_return true;
  using Status = platform::permissions::CaptureAuthorizationStatus;
  switch (authorization->status()) {
    case Status::authorized: co_return true;
    case Status::denied:
    case Status::restricted: co_return false;
    case Status::notDetermined: break;
  }
  // The answer may come on any thread, once; it only resumes us on the main thread.
  platform::Completion answered;
  auto granted = std::make_shared<std::atomic<bool>>(false);
  authorization->requestAccess([answered, granted](bool yes) mutable {
    granted->store(yes);
    answered.complete();
  });
  auto waiting = platform::CompletionAwaiter(answered);
  co_await waiting;
  co_return granted->load();
}

QCoro::Task<bool> RecorderViewModel::waitForMicTeardown() {
  static const platform::log::Logger log("RecordingStop");
  const double began = clock().uptimeSeconds();
  QPointer<RecorderViewModel> self(this);
  while (true) {
    if (!self) co_return false;
    const auto pending = micEngineTeardownPending;
    if (!pending || !pending()) co_return true;
    if (clock().uptimeSeconds() - began >= kTeardownWaitSeconds) break;
    auto pause = platform::sleep(clock(), platform::ClockKind::continuous, platform::seconds(kTeardownPollSeconds));
    co_await pause;
  }
  log.error("mic engine teardown still pending; refusing to start");
  co_return false;
}

}  // namespace ostrel
