/*
 * Starts the real recorder process and checks how it ends: with exit code zero after SIGTERM or
 * SIGINT, and likewise when a second instance finds one already running.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "app/tests/recorder_launch.h"

namespace {

// The ASSERT returns from this helper only, which is enough because nothing follows the call in
// its callers.
void expectCleanExitOn(int signal) {
  const auto run = ostrel::testing::launchRecorderUntilStarted({}, signal);
  ASSERT_TRUE(run.started) << run.output;
  EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(Executable, StaysUpAndQuitsCleanlyOnSigterm) { expectCleanExitOn(SIGTERM); }
TEST(Executable, QuitsCleanlyOnSigint) { expectCleanExitOn(SIGINT); }

TEST(Executable, ASecondLaunchHandsOverToTheFirstAndEndsWithZero) {
  ostrel::testing::RecorderRun second;
  // The second process runs inside the callback, while the first is up, and its result is kept for
  // the checks below.
  const auto first = ostrel::testing::launchRecorderUntilStarted({}, SIGTERM, [&] { second = ostrel::testing::runRecorderToTheEnd(); });
  ASSERT_TRUE(first.started) << first.output;
  EXPECT_EQ(second.exitStatus, QProcess::NormalExit) << second.output;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  // It ended before building anything of its own.
  EXPECT_EQ(second.output.find(") started"), std::string::npos) << second.output;
  EXPECT_EQ(first.exitCode, 0) << first.output;
}

}  // namespace
