#include "platform/core/thread_settings.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {
namespace {

// What the OpenMP runtime says of its settings (it writes them to the standard error).
std::string openMpSettings() {
  void* runtime = ::dlopen("libgomp.so.1", RTLD_NOW);
  if (runtime == nullptr) return "";
  auto* display = reinterpret_cast<void (*)(int)>(::dlsym(runtime, "omp_display_env"));
  if (display == nullptr) return "";
  std::FILE* captured = std::tmpfile();
  std::fflush(stderr);
  const int standardError = ::dup(2);
  ::dup2(::fileno(captured), 2);
  display(1);
  std::fflush(stderr);
  ::dup2(standardError, 2);
  ::close(standardError);
  std::string text;
  std::rewind(captured);
  for (int c; (c = std::fgetc(captured)) != EOF;) text.push_back(char(c));
  std::fclose(captured);
  return text;
}

// The test program's main sets the settings as the recorder's does, and the runtime, loaded with
// the program here (Qt brings it), has its threads sleep rather than spin while they wait.
TEST(ProcessThreadSettings, TheOpenMpRuntimeOfTheProcessNeverSpinsWhileItWaits) {
  const std::string settings = openMpSettings();
  ASSERT_THAT(settings, ::testing::HasSubstr("GOMP_SPINCOUNT"));
  EXPECT_THAT(settings, ::testing::HasSubstr("GOMP_SPINCOUNT = '0'"));
}

}  // namespace
}  // namespace platform
