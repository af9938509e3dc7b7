#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "platform/log/log_sinks.h"

namespace platform::log {
namespace {

TEST(Logger, RecordsCarrySubsystemCategoryAndLevel) {
  auto capture = std::make_shared<CaptureSink>();
  ScopedSink scoped(capture);
  Logger logger("AudioPipeline");
  logger.debug("d");
  logger.notice("started");
  logger.fault("boom");
  auto records = capture->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].subsystem, "com.ostrel.recorder");
  EXPECT_EQ(records[1].category, "AudioPipeline");
  EXPECT_EQ(records[1].level, Level::notice);
  EXPECT_EQ(records[2].level, Level::fault);
  EXPECT_TRUE(capture->contains("started"));
}

TEST(StderrSink, WritesOneFormattedLineAndSkipsMirroredRecords) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StderrSink sink(file);
  LogRecord record{Date::fromUnixSeconds(1748770200.25), Level::warning, "com.ostrel.recorder",
                   "AutoStop", "away for 600 s", false};
  sink.write(record);
  record.mirroredToStderr = true;
  sink.write(record);
  std::rewind(file);
  char buffer[256] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buffer, n),
            "2025-06-01T09:30:00.250Z warning [com.ostrel.recorder:AutoStop] away for 600 s\n");
}

TEST(ScopedSink, RestoresThePreviousSink) {
  auto outer = std::make_shared<CaptureSink>();
  ScopedSink first(outer);
  {
    auto inner = std::make_shared<CaptureSink>();
    ScopedSink second(inner);
    Logger("X").info("inner");
    EXPECT_TRUE(inner->contains("inner"));
  }
  Logger("X").info("outer");
  EXPECT_TRUE(outer->contains("outer"));
  EXPECT_FALSE(outer->contains("inner"));
}

}  // namespace
}  // namespace platform::log
