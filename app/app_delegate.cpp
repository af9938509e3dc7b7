#include "app/app_delegate.h"

#include <chrono>
#include <memory>

#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

using namespace std::chrono_literals;
namespace {

const platform::log::Logger& delegateLogger() {
  static const platform::log::Logger instance("AppDelegate");
  return instance;
}

}  // namespace

using Reply = QuitController::Reply;

AppDelegate::AppDelegate(QuitController& quit, QuitConfirmation& confirmation, platform::Clock& clock, QObject* parent)
    : QObject(parent), quit_(quit), confirmation_(confirmation), clock_(clock) {
  quit_.setDelegate([this](QuitController::Source source) { return terminationReply(source); });
  connect(&quit_, &QuitController::overruled, this, [this] { confirmation_.dismiss(); });
}

void AppDelegate::setOpenMainWindow(std::function<void()> open) {
  openMainWindow_ = std::move(open);
  if (pendingMainWindowOpen_ && openMainWindow_) {
    pendingMainWindowOpen_ = false;
    openMainWindow_();
  }
}

void AppDelegate::requestMainWindow() {
  if (openMainWindow_) {
    openMainWindow_();
  } else {
    pendingMainWindowOpen_ = true;
  }
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (!hasVisibleWindows && openMainWindow_) openMainWindow_();
  return hasVisibleWindows;
}

Reply AppDelegate::terminationReply(QuitController::Source source) {
  QPointer<RecorderControl> recorder = recorder_;
  if (!recorder) return Reply::now;
  auto later = [this, recorder](auto body) {
    // A quit that waits waits only for the live text: the passes over stored recordings end
    // now and are taken up at the next launch, so that the live finals have the cores.
    recorder->leaveStoredPassesToNextLaunch();
    platform::spawn(this, [body](platform::CancellationToken) -> QCoro::Task<void> {
      auto task = body();
      co_await task;
    });
    return Reply::later;
  };
  switch (recorder->phase()) {
    case RecorderPhase::finalizing:
      return later([this, recorder] { return finishThenReply(recorder); });
    case RecorderPhase::recording:
      // A signal or a shutdown cannot be asked: the recording is stopped and saved.
      if (source == QuitController::Source::user) {
        Q_EMIT activationRequested();
        delegateLogger().notice("asking before a quit stops the recording");
        const bool confirmed = confirmation_.confirmStopAndQuit();
        // A signal or the session's end during the question closed it: the recording is
        // stopped and saved all the same.
        if (!confirmed && !quit_.isOverruled()) return Reply::cancel;
        // The question ran a nested loop: the recorder may have gone meanwhile.
        if (!recorder) return Reply::now;
      }
      return later([this, recorder] { return stopThenReply(recorder); });
    case RecorderPhase::idle:
      // A recording stopped a moment ago may still be finishing its transcript.
      if (recorder->savingTranscripts()) return later([this, recorder] { return finishThenReply(recorder); });
      if (!recorder->hasPendingDraftPublishes()) return Reply::now;
      return later([this, recorder] { return publishDraftsThenReply(recorder); });
  }
  return Reply::now;
}

QCoro::Task<void> AppDelegate::waitForFinishing(QPointer<RecorderControl> recorder) {
  for (int polls = 0; polls < kMaxPolls; ++polls) {
    if (!recorder) co_return;
    if (recorder->phase() != RecorderPhase::finalizing && !recorder->continuationMergeTailRunning() &&
        !recorder->savingTranscripts()) {
      co_return;
    }
    // Late enough in the wait for the transcripts to be saved from what has been decoded
    // before the process ends.
    if (polls == kCutShortPoll) recorder->cutFinishingShort();
    // A sleep cut short counts like a completed one.
    auto nap = platform::sleep(clock_, platform::ClockKind::uptime, 100ms);
    co_await nap;
  }
}

QCoro::Task<void> AppDelegate::finishThenReply(QPointer<RecorderControl> recorder) {
  auto wait = waitForFinishing(recorder);
  co_await wait;
  if (recorder) {
    auto drafts = recorder->resumeDraftBackendMutations();
    co_await drafts;
  }
  quit_.replyToApplicationShouldTerminate(true);
}

QCoro::Task<void> AppDelegate::stopThenReply(QPointer<RecorderControl> recorder) {
  if (recorder) {
    auto stop = recorder->stop(StopReason::appQuit);
    co_await stop;
  }
  auto finish = finishThenReply(recorder);
  co_await finish;
}

QCoro::Task<void> AppDelegate::publishDraftsThenReply(QPointer<RecorderControl> recorder) {
  auto done = std::make_shared<bool>(false);
  // The hand-over is not cancelled when the reply comes first.
  platform::spawn(this, [recorder, done](platform::CancellationToken) -> QCoro::Task<void> {
    if (recorder) {
      auto drafts = recorder->resumeDraftBackendMutations();
      co_await drafts;
    }
    *done = true;
  });
  for (int polls = 0; polls < kMaxPolls; ++polls) {
    auto nap = platform::sleep(clock_, platform::ClockKind::uptime, 100ms);
    co_await nap;
    if (*done) break;
  }
  quit_.replyToApplicationShouldTerminate(true);
}

}  // namespace ostrel
