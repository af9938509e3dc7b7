#include "transcription/bench/thread_cpu.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::bench {

namespace {

// The name and CPU seconds (user and system) of one task of this process from its stat line,
// whose name sits in parentheses and may hold spaces.
bool readTask(const std::filesystem::path& stat, std::string& name, double& seconds) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  long long user = 0, system = 0;
  rest >> user >> system;
  seconds = double(user + system) / double(::sysconf(_SC_CLK_TCK));
  return bool(rest);
}

// The seconds a task has waited on a run queue, from its schedstat line.
double waitedSeconds(const std::filesystem::path& schedstat) {
  std::ifstream in(schedstat);
  long long running = 0, waiting = 0;
  in >> running >> waiting;
  return double(waiting) * 1e-9;
}

}  // namespace

ThreadCpu::ThreadCpu() {
  sample();
  for (auto& [tid, seen] : threads_) {
    seen.atStart = seen.latest;
    seen.waitedAtStart = seen.waited;
  }
}

void ThreadCpu::sample() {
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::string name;
    double seconds = 0;
    if (!readTask(task.path() / "stat", name, seconds)) continue;
    const int tid = std::stoi(task.path().filename().string());
    auto& seen = threads_[tid];
    seen.name = name;
    seen.latest = seconds;
    seen.waited = waitedSeconds(task.path() / "schedstat");
  }
}

std::map<std::string, double> ThreadCpu::secondsByName() const {
  std::map<std::string, double> byName;
  for (const auto& [tid, seen] : threads_) byName[seen.name] += seen.latest - seen.atStart;
  return byName;
}

std::map<std::string, double> ThreadCpu::waitingByName() const {
  std::map<std::string, double> byName;
  for (const auto& [tid, seen] : threads_) byName[seen.name] += seen.waited - seen.waitedAtStart;
  return byName;
}

}  // namespace ostrel::bench
