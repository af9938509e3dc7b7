/*
 * Tests AppLogger's two outlets, the log sinks and the text mirrored to standard error, and the
 * records that Signposter writes. The fixture installs a CaptureSink and points the mirror at
 * temporary files, so its tests log first and then compare the captured records or the files'
 * contents. The mirror target and the default subsystem are static state of AppLogger, so
 * MirrorFiles and the subsystem test put the old values back.
 */
#include "vantrel/shared/app_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/signposter.h"

namespace vantrel {
namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points the mirror at two files for the test's lifetime.
class MirrorFiles {
 public:
  // The old target is read before the body replaces it. dir_ is declared first, so the directory
  // exists when the files are opened and goes away last.
  MirrorFiles() : previous_(AppLogger::mirrorTarget()) {
    errorFd_ = ::open((dir_.path() / "err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    outputFd_ = ::open((dir_.path() / "out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    AppLogger::setMirrorTarget({errorFd_, outputFd_});
  }
  ~MirrorFiles() {
    // Restored before the descriptors close, so that no message is mirrored to a closed one.
    AppLogger::setMirrorTarget(previous_);
    ::close(errorFd_);
    ::close(outputFd_);
  }
  std::string err() const { return readAll(dir_.path() / "err"); }
  std::string out() const { return readAll(dir_.path() / "out"); }
  int errorFd() const { return errorFd_; }
  int outputFd() const { return outputFd_; }

 private:
  platform::testing::TemporaryDirectory dir_;
  AppLogger::MirrorTarget previous_;
  int errorFd_ = -1;
  int outputFd_ = -1;
};

class AppLoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  // Members are built in this order and destroyed in reverse: the sink must exist before it is
  // installed, and the mirror is restored before scoped_ ends.
  platform::log::ScopedSink scoped_{capture_};
  MirrorFiles mirror_;
};

TEST_F(AppLoggerTest, MirrorsWarningsAndAboveWithTheirLabels) {
  AppLogger logger("OfflineDiarizer");
  logger.warning("low memory");
  logger.error("model failed");
  logger.fault("gone");
  std::string err = mirror_.err();
  std::regex line(
      R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[WARN\] \[Vantrel\.OfflineDiarizer\] low memory\n)"
      R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[ERROR\] \[Vantrel\.OfflineDiarizer\] model failed\n)"
      R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[FAULT\] \[Vantrel\.OfflineDiarizer\] gone\n)");
  // regex_match must cover the whole text, so an extra line or a missing line feed fails too.
  EXPECT_TRUE(std::regex_match(err, line)) << err;
  EXPECT_EQ(mirror_.out(), "");
}

TEST_F(AppLoggerTest, LevelsBelowWarningPrintNothingButReachTheLog) {
  AppLogger logger("VadManager");
  logger.debug("d");
  logger.info("i");
  logger.notice("n");
  EXPECT_EQ(mirror_.err(), "");
  auto records = capture_->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, platform::log::Level::debug);
  EXPECT_EQ(records[1].level, platform::log::Level::info);
  EXPECT_EQ(records[2].level, platform::log::Level::notice);
  for (const auto& record : records) {
    EXPECT_EQ(record.category, "VadManager");
    EXPECT_EQ(record.subsystem, "com.korvath");
    EXPECT_FALSE(record.mirroredToStderr);
  }
}

TEST_F(AppLoggerTest, WarningTravelsAsErrorAndIsMarkedMirrored) {
  AppLogger logger("com.vantrel.tts", "G2PModel");
  logger.warning("w");
  auto records = capture_->records();
  ASSERT_EQ(records.size(), 1u);
  // A warning is recorded at level error, although its mirrored label is WARN.
  EXPECT_EQ(records[0].level, platform::log::Level::error);
  EXPECT_EQ(records[0].subsystem, "com.vantrel.tts");
  EXPECT_TRUE(records[0].mirroredToStderr);
  // The platform's stderr fallback leaves mirrored records alone, so nothing is doubled.
  platform::testing::TemporaryDirectory dir;
  std::FILE* file = std::fopen((dir.path() / "fallback").c_str(), "w");
  platform::log::StderrSink(file).write(records[0]);
  // Closing flushes the stream; before that, an empty file would prove nothing.
  std::fclose(file);
  EXPECT_EQ(readAll(dir.path() / "fallback"), "");
}

TEST_F(AppLoggerTest, MultiLineMessageIsWrittenUnchangedWithOneMoreLineFeed) {
  AppLogger("ASR").error("first\nsecond\n");
  std::string err = mirror_.err();
  ASSERT_GE(err.size(), 16u);
  // The timestamp, such as "[12:34:56.789] ", takes 15 characters: 12 for the time, two brackets
  // and a space. The message ends in its own line feed and the logger adds another.
  EXPECT_EQ(err.substr(15), "[ERROR] [Vantrel.ASR] first\nsecond\n\n");
}

TEST_F(AppLoggerTest, ClosedStandardErrorIsReportedOnStandardOutput) {
  // Opening and closing yields a descriptor number that is no longer open, so the write fails with
  // EBADF.
  int closed = ::open("/dev/null", O_WRONLY);
  ::close(closed);
  AppLogger::setMirrorTarget({closed, mirror_.outputFd()});
  AppLogger("TDT").warning("lost");
  EXPECT_EQ(mirror_.out(), "Failed to write to stderr: Bad file descriptor\n");
  // The failed mirror does not keep the record from the sink.
  EXPECT_EQ(capture_->records().size(), 1u);
}

TEST_F(AppLoggerTest, DefaultSubsystemIsReadWhenTheLoggerIsCreated) {
  std::string original = AppLogger::defaultSubsystem();
  EXPECT_EQ(original, "com.korvath");
  AppLogger before("ModelRegistry");
  AppLogger::setDefaultSubsystem("com.example.host");
  AppLogger after("ModelRegistry");
  // Put back before the expectations on the two loggers, so a failure there cannot carry the
  // changed default into other tests.
  AppLogger::setDefaultSubsystem(original);
  EXPECT_EQ(before.subsystem(), "com.korvath");
  EXPECT_EQ(after.subsystem(), "com.example.host");
}

TEST(AppLoggerLevel, RawValuesZeroToFiveOnly) {
  for (int raw = 0; raw <= 5; ++raw) {
    auto level = AppLogger::levelFromRawValue(raw);
    // Stops the test here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(level);
    EXPECT_EQ(static_cast<int>(*level), raw);
  }
  EXPECT_FALSE(AppLogger::levelFromRawValue(6));
  EXPECT_FALSE(AppLogger::levelFromRawValue(-1));
}

TEST(Signposter, IntervalsAreDebugRecordsAndASecondEndIsAnError) {
  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(capture);
  Signposter signposter("com.vantrel.diarization");
  auto first = signposter.beginInterval("VBx Clustering Algorithm");
  auto second = signposter.beginInterval("KMeans Clustering");
  EXPECT_NE(first.id(), second.id());
  signposter.endInterval(first);
  signposter.endInterval(first);
  auto records = capture->records();
  // Two begins, one end and one error; index 1 is the begin of the second interval, which this
  // test leaves open.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "begin VBx Clustering Algorithm id=" + std::to_string(first.id()));
  EXPECT_EQ(records[2].message, "end VBx Clustering Algorithm id=" + std::to_string(first.id()));
  EXPECT_EQ(records[2].level, platform::log::Level::debug);
  EXPECT_EQ(records[3].message, "[Error] Interval already ended");
  EXPECT_EQ(records[3].level, platform::log::Level::error);
  EXPECT_EQ(records[3].category, "PointsOfInterest");
  EXPECT_EQ(records[3].subsystem, "com.vantrel.diarization");
}

}  // namespace
}  // namespace vantrel
