/*
 * Sleeps before each check in a coroutine loop, so the first decision falls one interval after the
 * start and giving up happens at most once per watch.
 */
#include "session/recorder/mic_suspend_give_up_watch.h"

namespace ostrel {

platform::TaskHandle MicSuspendGiveUpWatch::start(QObject* context, platform::Clock& clock, Hooks hooks) {
  return platform::spawn(context, [&clock, hooks = std::move(hooks)](platform::CancellationToken token)
                                      -> QCoro::Task<void> {
    while (true) {
      auto pause = platform::sleep(clock, platform::ClockKind::continuous,
                                   platform::seconds(kCheckIntervalSeconds), token);
      const bool slept = co_await pause;
      if (!slept || token.isCancelled()) co_return;
      if (!hooks.stillSuspended()) co_return;
      // Before the comparison, which would otherwise use seconds counted up to an earlier update.
      hooks.updateClock();
      if (hooks.suspendedSeconds() >= kGiveUpSeconds) {
        hooks.giveUp();
        co_return;
      }
    }
  });
}

}  // namespace ostrel
