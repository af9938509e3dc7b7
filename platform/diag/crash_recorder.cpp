/*
 * Installs handlers for fatal signals that write a stack record into a folder opened in advance,
 * then hand the signal back to its default action. install() sets up the directory descriptor, the
 * stack capture and the alternate stack before it registers the handler, which depends on that
 * process-wide state. The handling flag is set once and never cleared, so at most one fault is
 * recorded per process.
 */
#include "platform/diag/crash_recorder.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/diag/diagnostic_record.h"
#include "platform/diag/stack_capture.h"

namespace platform::diag {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kAltStackSize = 64 * 1024;

int gDirectoryFd = -1;
std::atomic<bool> gHandling{false};
alignas(16) char gAltStack[kAltStackSize];

// Gives 0 for a null context or another architecture; when no frame equals the result, the record
// keeps the whole backtrace.
std::uintptr_t faultingAddress(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (uc == nullptr) return 0;
#if defined(__x86_64__)
  return std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return std::uintptr_t(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

void endWithDefaultAction(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // A signal is blocked while its own handler runs, so without this the raise below would stay
  // pending instead of ending the process here.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

void handleFatalSignal(int signal, siginfo_t* info, void* context) {
  // A second fault while recording (or in another thread) just ends the process.
  if (gHandling.exchange(true)) {
    endWithDefaultAction(signal);
    return;
  }
  const int savedErrno = errno;
  void* frames[detail::kMaxFrames];
  int count = backtrace(frames, detail::kMaxFrames);
  // Start at the faulting instruction, leaving out the handler and the signal trampoline.
  const std::uintptr_t pc = faultingAddress(context);
  int first = 0;
  // If the frames are handler, trampoline, fault and caller, first becomes 2 and two of the four
  // are written; without a match it stays 0 and all are kept.
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
      first = i;
      break;
    }
  }

  char name[48] = "crash-";
  {
    char digits[24];
    int n = 0;
    // Digits come out lowest first, so pid 4321 is stored as 1, 2, 3, 4 and copied back in reverse
    // to give crash-4321.rec.
    for (pid_t pid = getpid(); pid > 0 && n < 23; pid /= 10) digits[n++] = char('0' + pid % 10);
    std::size_t at = 6;
    while (n > 0) name[at++] = digits[--n];
    std::memcpy(name + at, ".rec", 5);
  }
  // A record left under a reused pid is overwritten. A symbolic link at that name makes the open
  // fail, which skips the record but still ends the process.
  const int fd = openat(gDirectoryFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    detail::writeRecordHeader(fd, "crash");
    detail::writeText(fd, "signal ");
    detail::writeDecimal(fd, signal);
    detail::writeText(fd, "\ncode ");
    detail::writeDecimal(fd, info ? info->si_code : 0);
    detail::writeText(fd, "\n");
    detail::writeFrames(fd, frames + first, count - first);
    detail::writeText(fd, "end\n");
    close(fd);
  }
  errno = savedErrno;
  endWithDefaultAction(signal);
}

}  // namespace

std::filesystem::path diagnosticReportsDirectory(const std::filesystem::path& baseDirectory) {
  return baseDirectory / "crash-reports";
}

Result<void, CrashRecorderError> CrashRecorder::install(const std::filesystem::path& reportsDirectory,
                                                        const std::string& buildVersion) {
  std::error_code error;
  std::filesystem::create_directories(reportsDirectory, error);
  if (error) return platform::fail(CrashRecorderError{"cannot create " + reportsDirectory.string() + ": " + error.message()});
  const int fd = open(reportsDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::fail(CrashRecorderError{"cannot open " + reportsDirectory.string() + ": " + std::strerror(errno)});
  // A repeated call replaces the earlier folder without leaking its descriptor.
  if (gDirectoryFd >= 0) close(gDirectoryFd);
  gDirectoryFd = fd;
  detail::prepareStackCapture(buildVersion);

  stack_t stack{};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof gAltStack;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    return platform::fail(CrashRecorderError{std::string("sigaltstack failed: ") + std::strerror(errno)});
  }
  for (int signal : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) {
      return platform::fail(CrashRecorderError{std::string("sigaction failed: ") + std::strerror(errno)});
    }
  }
  return {};
}

}  // namespace platform::diag
