/*
 * Drives Qt's event loop by hand so that a test can wait for queued work, in rounds that check a
 * condition against a steady-clock deadline. One wait watches the events and the shared thread
 * pools, the other a condition of the caller's.
 */
#include "platform/testing/qt/run_until_idle.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include "platform/clock/manual_clock.h"
#include "platform/concurrency/thread_pool.h"

namespace platform::testing {

bool runUntilIdle(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int quietRounds = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::sendPostedEvents();
    bool worked = QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
    bool poolsIdle = ThreadPool::shared().isIdle() && ThreadPool::background().isIdle() &&
                     ThreadPool::capture().isIdle() && ThreadPool::heavy().isIdle();
    if (!worked && poolsIdle) {
      // Two quiet rounds in a row: a job that just finished may still be posting.
      if (++quietRounds >= 2) return true;
    } else {
      // Work in a round starts the count again: quiet, busy, quiet is not yet idle.
      quietRounds = 0;
    }
    if (!poolsIdle) QThread::usleep(200);
  }
  return false;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::usleep(500);
  }
  // Asked once more, so a condition met in the last round before the deadline still counts.
  return done();
}

void pumpPostedEvents(ManualClock& clock) {
  clock.setPump([] { QCoreApplication::sendPostedEvents(); });
}

}  // namespace platform::testing
