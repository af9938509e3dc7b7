#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/log/log_sinks.h"
#include "platform/log/recent_log.h"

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

// The messages a recent log gives back for a query from `since`, in order.
std::vector<std::string> keptMessages(RecentLog& log, Date since, std::optional<std::string> subsystem = {}) {
  std::vector<std::string> messages;
  auto reader = log.open();
  EXPECT_TRUE(reader);
  if (!reader) return messages;
  LogStoreQuery query{since, std::move(subsystem), std::string(program_invocation_short_name).substr(0, 15)};
  EXPECT_TRUE((*reader)->read(query, [&](const LogStoreEntry& entry) { messages.push_back(entry.message); }));
  return messages;
}

TEST(RecentLog, KeepsWhatTheSinkPassesOnAndDropsTheOldestPastItsBound) {
  const std::string filler(200, 'x');
  // Room for two and a half records of this size: each is its entry and its texts.
  const std::size_t recordSize = sizeof(LogStoreEntry) + std::strlen("com.ostrel.recorder") + 3 + 1 + filler.size();
  auto recent = std::make_shared<RecentLog>(recordSize * 5 / 2);
  auto next = std::make_shared<CaptureSink>();
  RecentLogSink sink(recent, next);
  for (int i = 0; i < 6; ++i)
    sink.write(LogRecord{Date::fromUnixSeconds(1000 + i), Level::notice, "com.ostrel.recorder", "Cat",
                         std::to_string(i) + filler, false});

  EXPECT_EQ(next->records().size(), 6u);
  EXPECT_EQ(keptMessages(*recent, Date::fromUnixSeconds(0), std::string("com.ostrel.recorder")),
            (std::vector<std::string>{"4" + filler, "5" + filler}));
  EXPECT_EQ(keptMessages(*recent, Date::fromUnixSeconds(1005)), std::vector<std::string>{"5" + filler});
  EXPECT_TRUE(keptMessages(*recent, Date::fromUnixSeconds(0), std::string("other.subsystem")).empty());
}

}  // namespace
}  // namespace platform::log
