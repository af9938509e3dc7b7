#include <gtest/gtest.h>

#include <signal.h>

#include "app/tests/recorder_launch.h"

namespace {

void expectCleanExitOn(int signal) {
  const auto run = ostrel::testing::launchRecorderUntilStarted({}, signal);
  ASSERT_TRUE(run.started) << run.output;
  EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(Executable, StaysUpAndQuitsCleanlyOnSigterm) { expectCleanExitOn(SIGTERM); }
TEST(Executable, QuitsCleanlyOnSigint) { expectCleanExitOn(SIGINT); }

}  // namespace
