// A tool for the tests of ToolProcess:
//   tool_process_test_tool progress          three progress lines, then success
//   tool_process_test_tool crash             ends by SIGSEGV
//   tool_process_test_tool exit N            says why on its standard error and exits with N
//   tool_process_test_tool hang PID_FILE     one progress line, its pid in PID_FILE, then waits
//   tool_process_test_tool chatter           a progress line every 10 ms, for ever
//   tool_process_test_tool leave PID_FILE    leaves a process holding its output open, its pid in
//                                            PID_FILE, and exits at once
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void writePid(const char* file, pid_t pid) {
  if (FILE* out = std::fopen(file, "w")) {
    std::fprintf(out, "%d\n", int(pid));
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "progress") {
    for (int percent : {10, 50, 100}) std::printf("%d%%\n", percent);
    return 0;
  }
  if (mode == "crash") {
    std::fprintf(stderr, "about to crash\n");
    // Past any handler a sanitizer's build installs.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (mode == "exit" && argc == 3) {
    std::fprintf(stderr, "cannot go on\n");
    return std::atoi(argv[2]);
  }
  if (mode == "hang" && argc == 3) {
    std::printf("5%%\n");
    std::fflush(stdout);
    writePid(argv[2], getpid());
    for (;;) pause();
  }
  if (mode == "chatter") {
    for (;;) {
      std::printf("50%%\n");
      std::fflush(stdout);
      usleep(10000);
    }
  }
  if (mode == "leave" && argc == 3) {
    const pid_t child = fork();
    if (child == 0) {
      for (;;) pause();
    }
    writePid(argv[2], child);
    return 0;
  }
  std::fprintf(stderr, "usage: %s progress|crash|exit N|hang PID_FILE|chatter|leave PID_FILE\n", argv[0]);
  return 2;
}
