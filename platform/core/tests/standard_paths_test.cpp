/*
 * Checks that an absolute XDG_DATA_HOME is returned as it stands, while a relative one gives way
 * to the default under HOME.
 */
#include "platform/core/standard_paths.h"

#include <gtest/gtest.h>

#include "platform/testing/support/temporary_directory.h"

namespace platform {
namespace {

using testing::ScopedEnv;

TEST(StandardPaths, XdgVariablesWinAndRelativeValuesAreIgnored) {
  // A fixed HOME makes the expected fallback paths the same on every machine.
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(StandardPaths::applicationSupport(), "/srv/data");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "relative/dir");
    EXPECT_EQ(StandardPaths::applicationSupport(), "/home/tester/.local/share");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(StandardPaths::configHome(), "/home/tester/.config");
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(StandardPaths::temporary(), "/tmp");
  }
}

}  // namespace
}  // namespace platform
