#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

// Starts the recorder headless, waits until it has logged its start, then signals it.
void expectCleanExitOn(int signal) {
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(environment);
  process.start(OSTREL_RECORDER_EXECUTABLE, {});
  ASSERT_TRUE(process.waitForStarted(10000));
  QByteArray output;
  for (int i = 0; i < 100 && !output.contains("started"); ++i) {
    process.waitForReadyRead(100);
    output += process.readAllStandardError();
  }
  ASSERT_EQ(process.state(), QProcess::Running) << output.toStdString();
  ::kill(static_cast<pid_t>(process.processId()), signal);
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

TEST(Executable, StaysUpAndQuitsCleanlyOnSigterm) { expectCleanExitOn(SIGTERM); }
TEST(Executable, QuitsCleanlyOnSigint) { expectCleanExitOn(SIGINT); }

}  // namespace
