#include "transcription/speech/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Failure = ToolProcess::Failure;

constexpr std::size_t kKeptSaid = 64 * 1024;
constexpr std::size_t kLongestLine = 4096;
// A sanitizer's build reserves terabytes of address space for its shadow memory: its tools
// cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif
// How often the limits and the token are looked at while the tool says nothing.
constexpr int kWatchMilliseconds = 100;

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

platform::Result<void, Failure> ToolProcess::run(platform::Clock& clock, const fs::path& tool,
                                                 const std::vector<std::string>& arguments, const Limits& limits,
                                                 const std::function<void(double)>& progress,
                                                 const platform::CancellationToken& token) {
  int out[2];
  int err[2];
  int exec[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return platform::fail(Failure{Failure::Kind::cannotStart, errno, {}});
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    return platform::fail(Failure{Failure::Kind::cannotStart, error, {}});
  }
  if (::pipe2(exec, O_CLOEXEC) != 0) {
    const int error = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return platform::fail(Failure{Failure::Kind::cannotStart, error, {}});
  }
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
  for (int fd : {out[1], err[1], exec[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {out[0], err[0], exec[0]}) ::close(fd);
    return platform::fail(Failure{Failure::Kind::cannotStart, forkError, {}});
  }
  int execError = 0;
  ssize_t got = 0;
  while ((got = ::read(exec[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  ::close(exec[0]);
  if (got == ssize_t(sizeof execError)) {
    for (int fd : {out[0], err[0]}) ::close(fd);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return platform::fail(Failure{Failure::Kind::cannotStart, execError, {}});
  }

  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const platform::Nanos start = clock.now(platform::ClockKind::uptime);
  platform::Nanos lastProgress = start;
  std::optional<Failure::Kind> stopped;
  std::string said;
  std::string lines;
  bool outOpen = true;
  bool errOpen = true;
  // What the tool wrote so far: its progress lines told, the end of its errors kept.
  const auto readWhatIsThere = [&] {
    if (outOpen) {
      outOpen = drain(out[0], lines);
      for (std::size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
        if (const auto fraction = percentOf(lines.substr(0, end))) {
          lastProgress = clock.now(platform::ClockKind::uptime);
          if (progress) progress(*fraction);
        }
      }
      if (lines.size() > kLongestLine) lines.clear();
    }
    if (errOpen) {
      errOpen = drain(err[0], said);
      if (said.size() > kKeptSaid) said.erase(0, said.size() - kKeptSaid);
    }
  };
  int status = 0;
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outOpen) fds[count++] = {out[0], POLLIN, 0};
    if (errOpen) fds[count++] = {err[0], POLLIN, 0};
    ::poll(count ? fds : nullptr, count, kWatchMilliseconds);
    readWhatIsThere();
    // Once the tool has ended, what it wrote is in its pipes; a process it left behind with
    // them open holds nothing up.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno == ECHILD)) {
      readWhatIsThere();
      // Reaped by someone else: its status is lost, and so is any claim of success.
      if (ended < 0) status = W_EXITCODE(127, 0);
      break;
    }
    if (stopped) continue;
    const platform::Nanos now = clock.now(platform::ClockKind::uptime);
    if (token.isCancelled()) {
      stopped = Failure::Kind::cancelled;
    } else if (limits.whole.count() > 0 && now - start > limits.whole) {
      stopped = Failure::Kind::overran;
    } else if (limits.stall.count() > 0 && now - lastProgress > limits.stall) {
      stopped = Failure::Kind::stalled;
    }
    if (stopped) ::kill(pid, SIGKILL);
  }
  for (int fd : {out[0], err[0]}) ::close(fd);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (stopped) return platform::fail(Failure{*stopped, 0, said});
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return platform::fail(Failure{Failure::Kind::signalled, WTERMSIG(status), said});
  return platform::fail(Failure{Failure::Kind::exited, WEXITSTATUS(status), said});
}

}  // namespace ostrel
