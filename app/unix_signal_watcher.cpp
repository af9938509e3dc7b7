/*
 * Turns Unix signals into Qt signals: the handler writes the signal's number to a pipe, and a
 * socket notifier has `drain()` read and emit it in the event loop.
 */
#include "app/unix_signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace ostrel {
namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signal) {
  // `write` may change `errno`, which the interrupted code may be about to read.
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signals, QObject* parent) : QObject(parent) {
  // Non-blocking ends keep the handler from stalling on a full pipe and let `drain()` stop at an
  // empty one.
  if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixSignalWatcher::drain);
  for (int signal : signals) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

UnixSignalWatcher::~UnixSignalWatcher() = default;

void UnixSignalWatcher::drain() {
  unsigned char byte;
  while (::read(pipeFds[0], &byte, 1) == 1) Q_EMIT received(byte);
}

}  // namespace ostrel
