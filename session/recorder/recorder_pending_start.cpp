/*
 * A parked start can be acted on only while the recorder is idle and no start is under way.
 * Resuming takes it from the store before the start is awaited, and passes it on as a user start.
 */
#include <QPointer>

#include "session/recorder/recorder_view_model.h"

namespace ostrel {

bool RecorderViewModel::hasActionablePendingStartRequest() const {
  return pendingStartRequestStore_.request.has_value() && !isStarting_ && phase_ == RecorderPhase::idle;
}

void RecorderViewModel::clearPendingStartRequest() {
  editPendingStartRequestStore([](PendingStartRequestStore& store) { store.request.reset(); });
}

QCoro::Task<void> RecorderViewModel::resumePendingStartRequest() {
  if (!hasActionablePendingStartRequest()) co_return;
  std::optional<PendingStartRequest> request;
  editPendingStartRequestStore([&](PendingStartRequestStore& store) { request = store.take(); });
  if (!request) co_return;
  auto starting = start(request->event, request->systemAudioStart, StartOrigin::user, true, true);
  co_await starting;
}

}  // namespace ostrel
