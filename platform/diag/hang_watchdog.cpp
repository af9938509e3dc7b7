#include "platform/diag/hang_watchdog.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/diag/diagnostic_record.h"
#include "platform/diag/stack_capture.h"

namespace platform::diag {

namespace {

// Filled by the SIGUSR2 handler on the main thread, read by the watchdog once gSampled is set.
void* gSample[detail::kMaxFrames];
std::atomic<int> gSampleCount{0};
std::atomic<bool> gSampled{false};

void sampleMainThread(int) {
  const int savedErrno = errno;
  const int count = backtrace(gSample, detail::kMaxFrames);
  gSampleCount.store(count, std::memory_order_relaxed);
  gSampled.store(true, std::memory_order_release);
  errno = savedErrno;
}

}  // namespace

HangWatchdog::HangWatchdog(std::filesystem::path reportsDirectory, Post postToMain, Clock& clock, Options options)
    : directory_(std::move(reportsDirectory)), post_(std::move(postToMain)), clock_(clock), options_(options) {}

HangWatchdog::~HangWatchdog() { stop(); }

void HangWatchdog::start(const std::string& buildVersion) {
  if (thread_.joinable()) return;
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  detail::prepareStackCapture(buildVersion);
  mainThread_ = pthread_self();
  struct sigaction action {};
  action.sa_handler = sampleMainThread;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
  stopSource_ = CancellationSource();
  // The watchdog thread takes no process signals: SIGTERM, SIGINT and the like stay with
  // the threads that handle them. It starts with them blocked, and the caller's mask is
  // restored after.
  sigset_t blocked, previous;
  sigfillset(&blocked);
  for (int synchronous : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) sigdelset(&blocked, synchronous);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void HangWatchdog::stop() {
  if (!thread_.joinable()) return;
  stopSource_.cancel();
  thread_.join();
}

void HangWatchdog::run() {
  const CancellationToken token = stopSource_.token();
  while (!token.isCancelled()) {
    // One ping at a time; the answer carries the uptime at which the loop ran it.
    auto answeredAt = std::make_shared<std::atomic<std::int64_t>>(-1);
    const Nanos sentAt = clock_.now(ClockKind::uptime);
    post_([answeredAt, this] { answeredAt->store(clock_.now(ClockKind::uptime).count()); });
    bool sampled = false;
    while (answeredAt->load() < 0 && !token.isCancelled()) {
      clock_.sleepFor(ClockKind::uptime, options_.pingInterval, token);
      if (!sampled && answeredAt->load() < 0 && clock_.now(ClockKind::uptime) - sentAt >= options_.threshold) {
        gSampled.store(false);
        pthread_kill(mainThread_, SIGUSR2);
        sampled = true;
      }
    }
    const std::int64_t answer = answeredAt->load();
    if (answer < 0) return;
    const Nanos duration = Nanos(answer) - sentAt;
    if (sampled && duration >= options_.threshold) writeRecord(duration);
    if (!sampled) clock_.sleepFor(ClockKind::uptime, options_.pingInterval, token);
  }
}

void HangWatchdog::writeRecord(Nanos duration) {
  // The handler ran while the loop was stuck; give a late one a moment.
  for (int i = 0; i < 100 && !gSampled.load(std::memory_order_acquire); ++i) usleep(1000);
  int count = gSampled.load(std::memory_order_acquire) ? gSampleCount.load() : 0;
  // The handler's own frame and the signal trampoline come first.
  const int skip = count > 2 ? 2 : 0;
  count -= skip;
  const int n = recordsWritten_.load() + 1;
  const std::string name = "hang-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".rec";
  const std::filesystem::path temporary = directory_ / ("." + name + ".partial");
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  detail::writeRecordHeader(fd, "hang");
  detail::writeText(fd, "duration-ms ");
  detail::writeDecimal(fd, duration.count() / 1000000);
  detail::writeText(fd, "\n");
  detail::writeFrames(fd, gSample + skip, count);
  detail::writeText(fd, "end\n");
  close(fd);
  std::error_code error;
  std::filesystem::rename(temporary, directory_ / name, error);
  if (!error) recordsWritten_.fetch_add(1);
}

}  // namespace platform::diag
