/*
 * Runs timer callbacks on the Qt main thread, whichever thread schedules them. Callbacks wait in a
 * map under the mutex, while the Qt objects that time them live in armed_, which arm, fire and
 * cancel's disarm step touch on the main thread only. Removing a callback from the map decides
 * whether it fires or is cancelled.
 */
#include "platform/qt/qt_clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "platform/clock/system_clock.h"
#include "platform/qt/main_executor.h"

namespace platform {

struct QtClock::Armed {
  std::unique_ptr<QTimer> timer;
  std::unique_ptr<QSocketNotifier> notifier;
  int fd = -1;
  ~Armed() {
    // The notifier must stop watching before the descriptor is closed; members would otherwise be
    // destroyed only after this body.
    notifier.reset();
    if (fd >= 0) ::close(fd);
  }
};

QtClock::QtClock() = default;

// Posted steps hold a copy of this flag and check it before touching the clock.
QtClock::~QtClock() { *alive_ = false; }

Nanos QtClock::now(ClockKind kind) const { return SystemClock::shared().now(kind); }

bool QtClock::sleepFor(ClockKind kind, Nanos delay, const CancellationToken& token) {
  return SystemClock::shared().sleepFor(kind, delay, token);
}

TimerId QtClock::schedule(ClockKind kind, Nanos deadline, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    // Stored before arming, so a cancel can already find it.
    callbacks_.emplace(id, std::move(fn));
  }
  if (MainExecutor::isMainThread()) {
    arm(id, kind, deadline);
  } else {
    MainExecutor::post([this, alive = alive_, id, kind, deadline] {
      if (*alive) arm(id, kind, deadline);
    });
  }
  return id;
}

void QtClock::arm(TimerId id, ClockKind kind, Nanos deadline) {
  {
    std::lock_guard lock(mutex_);
    if (!callbacks_.count(id)) return;  // cancelled before it was armed
  }
  auto armed = std::make_unique<Armed>();
  if (kind == ClockKind::continuous) {
    armed->fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    itimerspec spec{};
    // A zero value would disarm the timer, so deadlines of 0 or less become 1 ns, which is already
    // past and fires at once.
    Nanos at = std::max(deadline, Nanos(1));
    spec.it_value.tv_sec = at.count() / 1000000000LL;
    spec.it_value.tv_nsec = at.count() % 1000000000LL;
    ::timerfd_settime(armed->fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    armed->notifier = std::make_unique<QSocketNotifier>(armed->fd, QSocketNotifier::Read);
    QObject::connect(armed->notifier.get(), &QSocketNotifier::activated, [this, id] { fire(id); });
  } else {
    Nanos left = std::max(Nanos::zero(), deadline - now(kind));
    // Rounds up so that truncation does not shorten the wait: 1,500,000 ns becomes 2 ms.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + Nanos(999999));
    armed->timer = std::make_unique<QTimer>();
    armed->timer->setSingleShot(true);
    armed->timer->setTimerType(ms.count() <= 1000 ? Qt::PreciseTimer : Qt::CoarseTimer);
    QObject::connect(armed->timer.get(), &QTimer::timeout, [this, id] { fire(id); });
    armed->timer->start(std::chrono::milliseconds(ms));
  }
  armed_[id] = std::move(armed);
}

void QtClock::fire(TimerId id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    auto it = callbacks_.find(id);
    // The descriptor is not read, so its notifier may signal again before the posted delete; that
    // second call ends here.
    if (it == callbacks_.end()) return;
    fn = std::move(it->second);
    callbacks_.erase(it);
  }
  // The armed objects are deleted later: this runs inside one of their signals.
  if (auto it = armed_.find(id); it != armed_.end()) {
    Armed* raw = it->second.release();
    armed_.erase(it);
    MainExecutor::post([raw] { delete raw; });
  }
  // Called without the lock, so the callback may schedule or cancel on this clock.
  fn();
}

void QtClock::cancel(TimerId id) {
  {
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
  }
  auto disarm = [this, alive = alive_, id] {
    if (!*alive) return;
    armed_.erase(id);
  };
  if (MainExecutor::isMainThread()) disarm();
  else MainExecutor::post(disarm);
}

}  // namespace platform
