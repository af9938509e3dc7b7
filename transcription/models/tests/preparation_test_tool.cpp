// A stand-in for the speech package's preparation tools, for the tests of how the app runs them:
//   preparation_test_tool progress          three progress lines, then success
//   preparation_test_tool crash             ends by SIGSEGV
//   preparation_test_tool allocate BYTES    fills BYTES of memory; an allocation that fails exits
//                                           as the export tool does when out of memory
//   preparation_test_tool hang PID_FILE     one progress line, its pid in PID_FILE, then waits
//   preparation_test_tool chatter           a progress line every 10 ms, for ever
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vantrel/asr/nemo/nemo_export_error.h"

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
  if (mode == "allocate" && argc == 3) {
    try {
      const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
      const std::vector<char> memory(bytes, 'x');
      return memory.size() == bytes ? 0 : 1;
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "out of memory\n");
      return vantrel::exitStatusOf(vantrel::NemoExportError::Kind::outOfMemory);
    }
  }
  if (mode == "hang" && argc == 3) {
    std::printf("5%%\n");
    std::fflush(stdout);
    if (FILE* file = std::fopen(argv[2], "w")) {
      std::fprintf(file, "%d\n", int(getpid()));
      std::fclose(file);
    }
    for (;;) pause();
  }
  if (mode == "chatter") {
    for (;;) {
      std::printf("50%%\n");
      std::fflush(stdout);
      usleep(10000);
    }
  }
  std::fprintf(stderr, "usage: %s progress|crash|allocate BYTES|hang PID_FILE|chatter\n", argv[0]);
  return 2;
}
