#include "platform/system/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/concurrency/completion.h"
#include "platform/fs/file_descriptor.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"

extern char** environ;

namespace platform::system {
namespace {

namespace fs = std::filesystem;
using Failure = ToolProcess::Failure;
using platform::fs::FileDescriptor;

constexpr std::size_t kKeptSaid = 64 * 1024;
constexpr std::size_t kLongestLine = 4096;
// A sanitizer's build reserves terabytes of address space for its shadow memory: its tools
// cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif

// The tools copy weights and compile programs: one thread does. OpenMP and OpenBLAS would
// otherwise reserve a buffer per core out of the memory limit, and OpenBLAS spins for ever
// when it cannot map one.
const std::vector<std::string> kOneThread{"OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"};

std::vector<std::string> environmentForTools() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("OMP_NUM_THREADS=", 0) == 0 || variable.rfind("OPENBLAS_NUM_THREADS=", 0) == 0) continue;
    out.push_back(variable);
  }
  out.insert(out.end(), kOneThread.begin(), kOneThread.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void becomeTool(const char* path, char* const* argv, char* const* envp, const ToolProcess::Limits& limits,
                             pid_t parent, int out, int err, int execStatus) {
  // The tool ends with the app, whichever way the app ends.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &fallback, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (limits.memoryBytes > 0 && kAddressSpaceLimits) {
    const rlimit memory{limits.memoryBytes, limits.memoryBytes};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  // A tool that hostile input brings down leaves no core the size of its memory.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  const int nothing = ::open("/dev/null", O_RDONLY);
  if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!::write(execStatus, &error, sizeof error);
    ::_exit(127);
  }
  // None of the app's files reaches the tool (older kernels without the call keep the flags
  // the app's files were opened with).
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, envp);
  const int error = errno;
  (void)!::write(execStatus, &error, sizeof error);
  ::_exit(127);
}

// Reads what is there; false once the tool closed its end.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, std::size_t(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// A "<percent>%" line, as a fraction.
std::optional<double> percentOf(const std::string& line) {
  const auto end = line.find_last_not_of(" \r");
  if (end == std::string::npos || line[end] != '%') return std::nullopt;
  char* parsed = nullptr;
  const double percent = std::strtod(line.c_str(), &parsed);
  if (parsed == line.c_str()) return std::nullopt;
  return std::clamp(percent / 100, 0.0, 1.0);
}

// The system calls themselves: the C library's header of their wrappers declares them without C
// linkage in the release these computers run.
int openProcess(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
void killProcess(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// The child's end, once heard: its status as waitpid gives it, or none while it runs.
std::optional<int> reaped(int pidfd) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PIDFD, id_t(pidfd), &info, WEXITED | WNOHANG) == 0) break;
    if (errno == EINTR) continue;
    // Reaped by someone else: its status is lost, and so is any claim of success.
    return W_EXITCODE(127, 0);
  }
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status, 0);
  return W_EXITCODE(0, info.si_status);
}

// A child whose run was given up is killed and still reaped, from the event loop.
void reapWhenEnded(FileDescriptor pidfd) {
  if (reaped(pidfd.get())) return;
  auto held = std::make_shared<FileDescriptor>(std::move(pidfd));
  auto* notifier = new QSocketNotifier(held->get(), QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, held] {
    if (!reaped(held->get())) return;
    notifier->setEnabled(false);
    notifier->deleteLater();
  });
}

// One run, watched from the main thread: the notifiers of its pipes and of its end, and the
// timers of its limits.
class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(Clock& clock, ToolProcess::Limits limits, std::function<void(double)> progress, FileDescriptor pidfd,
        FileDescriptor out, FileDescriptor err)
      : clock_(clock),
        limits_(limits),
        progress_(std::move(progress)),
        pidfd_(std::move(pidfd)),
        out_(std::move(out)),
        err_(std::move(err)) {}

  ~Watch() {
    stopTimers();
    if (status_) return;
    killProcess(pidfd_.get());
    endNotifier_.reset();
    reapWhenEnded(std::move(pidfd_));
  }

  void start(const CancellationToken& token) {
    for (int fd : {out_.get(), err_.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    outNotifier_ = std::make_unique<QSocketNotifier>(out_.get(), QSocketNotifier::Read);
    errNotifier_ = std::make_unique<QSocketNotifier>(err_.get(), QSocketNotifier::Read);
    endNotifier_ = std::make_unique<QSocketNotifier>(pidfd_.get(), QSocketNotifier::Read);
    QObject::connect(outNotifier_.get(), &QSocketNotifier::activated, [this] { readWhatIsThere(); });
    QObject::connect(errNotifier_.get(), &QSocketNotifier::activated, [this] { readWhatIsThere(); });
    QObject::connect(endNotifier_.get(), &QSocketNotifier::activated, [this] { heardEnd(); });
    const std::weak_ptr<Watch> weak = weak_from_this();
    const Nanos now = clock_.now(ClockKind::uptime);
    if (limits_.whole.count() > 0) {
      wholeTimer_ = clock_.schedule(ClockKind::uptime, now + limits_.whole, [weak] {
        if (auto self = weak.lock()) self->stop(Failure::Kind::overran);
      });
    }
    restartStall();
    // Cancelled on any thread; the run is looked at on the main thread alone.
    cancelled_ = token.onCancel([weak] {
      MainExecutor::post([weak] {
        if (auto self = weak.lock()) self->stop(Failure::Kind::cancelled);
      });
    });
  }

  const Completion& ended() const { return ended_; }

  Result<void, Failure> outcome() {
    while (!said_.empty() && (said_.back() == '\n' || said_.back() == '\r')) said_.pop_back();
    if (stopped_) return fail(Failure{*stopped_, 0, said_});
    const int status = status_.value_or(W_EXITCODE(127, 0));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFSIGNALED(status)) return fail(Failure{Failure::Kind::signalled, WTERMSIG(status), said_});
    return fail(Failure{Failure::Kind::exited, WEXITSTATUS(status), said_});
  }

 private:
  void stopTimers() {
    if (wholeTimer_) clock_.cancel(std::exchange(wholeTimer_, 0));
    if (stallTimer_) clock_.cancel(std::exchange(stallTimer_, 0));
  }

  void restartStall() {
    if (limits_.stall.count() <= 0 || stopped_ || status_) return;
    if (stallTimer_) clock_.cancel(stallTimer_);
    const std::weak_ptr<Watch> weak = weak_from_this();
    stallTimer_ = clock_.schedule(ClockKind::uptime, clock_.now(ClockKind::uptime) + limits_.stall, [weak] {
      if (auto self = weak.lock()) self->stop(Failure::Kind::stalled);
    });
  }

  void stop(Failure::Kind kind) {
    if (stopped_ || status_) return;
    stopped_ = kind;
    stopTimers();
    killProcess(pidfd_.get());
  }

  // What the tool wrote so far: its progress lines told, the end of its errors kept.
  void readWhatIsThere() {
    if (outOpen_) {
      outOpen_ = drain(out_.get(), lines_);
      bool progressed = false;
      for (std::size_t end; (end = lines_.find('\n')) != std::string::npos; lines_.erase(0, end + 1)) {
        if (const auto fraction = percentOf(lines_.substr(0, end))) {
          progressed = true;
          if (progress_ && !stopped_) progress_(*fraction);
        }
      }
      if (lines_.size() > kLongestLine) lines_.clear();
      if (progressed) restartStall();
      if (!outOpen_) outNotifier_->setEnabled(false);
    }
    if (errOpen_) {
      errOpen_ = drain(err_.get(), said_);
      if (said_.size() > kKeptSaid) said_.erase(0, said_.size() - kKeptSaid);
      if (!errOpen_) errNotifier_->setEnabled(false);
    }
  }

  // Once the tool has ended, what it wrote is in its pipes; a process it left behind with
  // them open holds nothing up.
  void heardEnd() {
    const auto status = reaped(pidfd_.get());
    if (!status) return;
    status_ = status;
    readWhatIsThere();
    stopTimers();
    cancelled_.reset();
    for (auto* notifier : {outNotifier_.get(), errNotifier_.get(), endNotifier_.get()}) notifier->setEnabled(false);
    ended_.complete();
  }

  Clock& clock_;
  const ToolProcess::Limits limits_;
  const std::function<void(double)> progress_;
  FileDescriptor pidfd_;
  FileDescriptor out_;
  FileDescriptor err_;
  std::unique_ptr<QSocketNotifier> outNotifier_;
  std::unique_ptr<QSocketNotifier> errNotifier_;
  std::unique_ptr<QSocketNotifier> endNotifier_;
  TimerId wholeTimer_ = 0;
  TimerId stallTimer_ = 0;
  CancellationRegistration cancelled_;
  std::optional<Failure::Kind> stopped_;
  std::optional<int> status_;
  std::string said_;
  std::string lines_;
  bool outOpen_ = true;
  bool errOpen_ = true;
  Completion ended_;
};

struct Started {
  FileDescriptor pidfd;
  FileDescriptor out;
  FileDescriptor err;
};

// Forks and executes the tool; its pipes and its process descriptor once it runs.
Result<Started, Failure> startTool(const fs::path& tool, const std::vector<std::string>& arguments,
                                   const ToolProcess::Limits& limits) {
  int out[2];
  int err[2];
  int exec[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(Failure{Failure::Kind::cannotStart, errno, {}});
  FileDescriptor outRead(out[0]), outWrite(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(Failure{Failure::Kind::cannotStart, errno, {}});
  FileDescriptor errRead(err[0]), errWrite(err[1]);
  if (::pipe2(exec, O_CLOEXEC) != 0) return fail(Failure{Failure::Kind::cannotStart, errno, {}});
  FileDescriptor execRead(exec[0]), execWrite(exec[1]);
  // Everything the child needs is made before the fork.
  std::vector<std::string> all{tool.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto argv = pointers(all);
  auto environment = environmentForTools();
  auto envp = pointers(environment);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) becomeTool(tool.c_str(), argv.data(), envp.data(), limits, parent, out[1], err[1], exec[1]);
  const int forkError = errno;
  outWrite = {};
  errWrite = {};
  execWrite = {};
  if (pid < 0) return fail(Failure{Failure::Kind::cannotStart, forkError, {}});
  // The child is not reaped before this, so the pid names it still.
  FileDescriptor pidfd(openProcess(pid));
  const int pidfdError = errno;
  int execError = 0;
  ssize_t got = 0;
  while ((got = ::read(execRead.get(), &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  if (got == ssize_t(sizeof execError) || !pidfd) {
    if (got != ssize_t(sizeof execError)) {
      ::kill(pid, SIGKILL);
      execError = pidfdError;
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(Failure{Failure::Kind::cannotStart, execError, {}});
  }
  return Started{std::move(pidfd), std::move(outRead), std::move(errRead)};
}

}  // namespace

std::string Failure::signalName() const {
  const char* name = kind == Kind::signalled ? ::sigabbrev_np(code) : nullptr;
  return name ? std::string("SIG") + name : std::string();
}

std::string Failure::description(const std::string& tool) const {
  const std::string tail = said.empty() ? std::string() : ": " + said;
  switch (kind) {
    case Kind::cannotStart: return tool + " cannot start: " + std::strerror(code);
    case Kind::exited: return tool + " exited with status " + std::to_string(code) + tail;
    case Kind::signalled: {
      const std::string name = signalName();
      return tool + " was killed by signal " + std::to_string(code) + (name.empty() ? "" : " (" + name + ")") + tail;
    }
    case Kind::stalled: return tool + " reported no progress within its limit and was stopped" + tail;
    case Kind::overran: return tool + " ran past its time limit and was stopped" + tail;
    case Kind::cancelled: return tool + " was stopped: the install was cancelled";
  }
  return tool + " failed" + tail;
}

QCoro::Task<Result<void, Failure>> ToolProcess::run(Clock& clock, fs::path tool, std::vector<std::string> arguments,
                                                    Limits limits, std::function<void(double)> progress,
                                                    CancellationToken token) {
  if (token.isCancelled()) co_return fail(Failure{Failure::Kind::cancelled, 0, {}});
  auto started = startTool(tool, arguments, limits);
  if (!started) co_return fail(std::move(started).error());
  auto watch = std::make_shared<Watch>(clock, limits, std::move(progress), std::move(started->pidfd),
                                       std::move(started->out), std::move(started->err));
  watch->start(token);
  CompletionAwaiter ended(watch->ended());
  co_await ended;
  co_return watch->outcome();
}

}  // namespace platform::system
