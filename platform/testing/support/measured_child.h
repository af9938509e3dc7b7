#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>

namespace platform::testing {

// A line of /proc/self/status in megabytes ("VmRSS:", "VmHWM:", "RssAnon:", "RssFile:").
inline double statusMegabytes(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key) + 1) / 1024.0;
  }
  return 0;
}

// Runs `measure` in a forked child, so that its figures carry nothing an earlier measure left in
// this process, and returns what it wrote to the descriptor it is given: a value-initialised
// `Figures` if the child wrote none. `measure` writes one `Figures` and ends the child itself.
template <typename Figures, typename Measure>
Figures figuresFromChild(Measure&& measure) {
  static_assert(std::is_trivially_copyable_v<Figures>);
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    measure(pipe[1]);
    ::_exit(1);
  }
  ::close(pipe[1]);
  Figures figures{};
  if (child < 0 || ::read(pipe[0], &figures, sizeof figures) != sizeof figures) figures = {};
  ::close(pipe[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return figures;
}

}  // namespace platform::testing
