#include "platform/testing/support/thread_quiescence.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>

namespace platform::testing {

namespace {

struct ThreadState {
  char state = '?';
  // Nanoseconds on a processor, where the kernel keeps scheduler statistics; else -1.
  long long ranFor = -1;
  bool operator==(const ThreadState&) const = default;
};

using Snapshot = std::map<long, ThreadState>;

char stateOf(const std::string& task) {
  std::FILE* file = std::fopen((task + "/stat").c_str(), "r");
  if (file == nullptr) return '?';
  char line[1024];
  const std::size_t read = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[read] = '\0';
  // The command name in parentheses may hold anything; the state follows its last ')'.
  const std::string text(line);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

long long ranFor(const std::string& task) {
  std::FILE* file = std::fopen((task + "/schedstat").c_str(), "r");
  if (file == nullptr) return -1;
  long long running = -1;
  if (std::fscanf(file, "%lld", &running) != 1) running = -1;
  std::fclose(file);
  return running;
}

Snapshot snapshot(long self) {
  Snapshot threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string name = entry.path().filename().string();
    const long tid = std::strtol(name.c_str(), nullptr, 10);
    if (tid <= 0 || tid == self) continue;
    const std::string task = entry.path().string();
    threads[tid] = ThreadState{stateOf(task), ranFor(task)};
  }
  return threads;
}

// Asleep in the kernel: interruptible sleep, stopped or traced, or gone. Running, runnable and
// waiting for a disk ('D') all mean the thread is getting on with something.
bool blocked(const Snapshot& threads) {
  for (const auto& [tid, thread] : threads) {
    const char s = thread.state;
    if (s != 'S' && s != 'T' && s != 't' && s != 'Z' && s != 'X' && s != 'I') return false;
  }
  return true;
}

}  // namespace

bool awaitOtherThreadsBlocked(std::chrono::milliseconds limit) {
  const long self = static_cast<long>(::syscall(SYS_gettid));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A thread read as asleep may be woken by one read after it; two readings a moment apart
  // in which no thread ran and all were asleep leave no one to wake another.
  Snapshot before = snapshot(self);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    Snapshot now = snapshot(self);
    if (blocked(before) && now == before) return true;
    before = std::move(now);
  }
  return false;
}

}  // namespace platform::testing
