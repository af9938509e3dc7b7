/*
 * Checks the way of a record from Logger through the installed sink, the text StderrSink prints,
 * and what RecentLog keeps in memory and on disk. The logger tests install a CaptureSink through
 * ScopedSink and look at what reached it. The RecentLog tests go through the public open and read
 * calls by way of keptMessages, so they cover the bound, the order and the query filters together.
 * The disk test runs two logs one after the other on the same file to stand for two runs of the
 * program.
 */
#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
  // Three records, so the debug one is expected to reach the sink as well.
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
  // The quarter second is exact in binary, so the expected .250 does not hang on rounding.
  LogRecord record{Date::fromUnixSeconds(1748770200.25), Level::warning, "com.ostrel.recorder",
                   "AutoStop", "away for 600 s", false};
  sink.write(record);
  // The same record again with only the flag changed: a single line in the file shows that the
  // flag alone suppressed it.
  record.mirroredToStderr = true;
  sink.write(record);
  // A C stream needs repositioning between writing and reading; this also goes back to the first
  // byte.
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
    // Destroyed at the end of the block, before `first`, which is what puts `outer` back in place.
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
  // EXPECT_TRUE does not end the function, and ASSERT_TRUE cannot be used where a value is
  // returned, so the failed case leaves here before the reader is dereferenced.
  if (!reader) return messages;
  // The name is cut to 15 characters, the length Linux keeps of a process name; the query only
  // finds records whose process field has the same cut.
  LogStoreQuery query{since, std::move(subsystem), std::string(program_invocation_short_name).substr(0, 15)};
  EXPECT_TRUE((*reader)->read(query, [&](const LogStoreEntry& entry) { messages.push_back(entry.message); }));
  return messages;
}

TEST(RecentLog, KeepsWhatTheSinkPassesOnAndDropsTheOldestPastItsBound) {
  const std::string filler(200, 'x');
  // Room for two and a half records of this size: each is its entry and its texts.
  const std::size_t recordSize = sizeof(LogStoreEntry) + std::strlen("com.ostrel.recorder") + 3 + 1 + filler.size();
  // With room for 2.5 records, the third to arrive already pushes out the oldest, so six writes
  // leave numbers 4 and 5.
  auto recent = std::make_shared<RecentLog>(recordSize * 5 / 2);
  auto next = std::make_shared<CaptureSink>();
  RecentLogSink sink(recent, next);
  for (int i = 0; i < 6; ++i)
    sink.write(LogRecord{Date::fromUnixSeconds(1000 + i), Level::notice, "com.ostrel.recorder", "Cat",
                         std::to_string(i) + filler, false});

  EXPECT_EQ(next->records().size(), 6u);
  EXPECT_EQ(keptMessages(*recent, Date::fromUnixSeconds(0), std::string("com.ostrel.recorder")),
            (std::vector<std::string>{"4" + filler, "5" + filler}));
  // 1005 is the very date of record 5, so this also checks that `since` is inclusive.
  EXPECT_EQ(keptMessages(*recent, Date::fromUnixSeconds(1005)), std::vector<std::string>{"5" + filler});
  EXPECT_TRUE(keptMessages(*recent, Date::fromUnixSeconds(0), std::string("other.subsystem")).empty());
}

// The lines of a file.
std::vector<std::string> fileLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RecentLog, ALaterRunReadsWhatAnEarlierOneKeptOnDiskWithinTheBoundOfItsTwoFiles) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("recent-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // The folders do not exist at this point, so persistTo has to create them.
  const std::filesystem::path file = folder / "logs" / "recent.log";
  const std::string filler(200, 'x');
  // The tab in the category and the .125 in the date are there for the round trip: the one must
  // not split a field, the other is exact in binary.
  const auto entryOf = [&](int i, std::string message) {
    return LogStoreEntry{.date = Date::fromUnixSeconds(1000.125 + i), .level = 4, .subsystem = "com.ostrel.recorder",
                         .category = "Cat\tA", .message = std::move(message),
                         .process = std::string(program_invocation_short_name).substr(0, 15)};
  };
  const auto keep = [&](RecentLog& log, int i, const std::string& message) {
    const LogStoreEntry e = entryOf(i, message);
    log.keep(LogRecord{e.date, Level::error, e.subsystem, e.category, e.message, false});
  };
  // Each file takes four of these records: the fifth starts the file anew.
  const std::size_t line = RecentLog::encodeLine(entryOf(1, "1" + filler)).size();
  // Half the bound is four full lines and 4 bytes, so a fifth line cannot fit.
  const std::size_t bound = 2 * (4 * line + 4);
  {
    RecentLog earlier(bound);
    // Kept before persistTo, yet it takes one of the first file's four places. Were it not
    // written, the files would end up with 1-4, 5-8 and 9, and the last would hold one line
    // instead of two.
    keep(earlier, 0, "before the file, \\ kept as it was\nwith its second line");
    ASSERT_TRUE(earlier.persistTo(file));
    for (int i = 1; i < 10; ++i) keep(earlier, i, std::to_string(i) + filler);
  }
  EXPECT_EQ(std::filesystem::status(folder / "logs").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Records 0-3 fill the first file, 4-7 the second and 8-9 the third. Only one older file stays,
  // so 4-7 are in it and 0-3 are gone.
  EXPECT_EQ(fileLines(file.string() + ".1").size(), 4u);
  EXPECT_EQ(fileLines(file).size(), 2u);
  EXPECT_LE(std::filesystem::file_size(file) + std::filesystem::file_size(file.string() + ".1"), bound);
  std::ofstream(file, std::ios::app) << "not a record\n";

  RecentLog later;
  // Kept before persistTo but expected last, since records read from disk go ahead of it.
  keep(later, 20, "this run");
  ASSERT_TRUE(later.persistTo(file));
  // The first four records went with the first file; a line that is no record is passed over.
  std::vector<std::string> expected;
  for (int i = 4; i < 10; ++i) expected.push_back(std::to_string(i) + filler);
  expected.push_back("this run");
  EXPECT_EQ(keptMessages(later, Date::fromUnixSeconds(0)), expected);

  // Backslash, line feed, carriage return and tab in one message: each must come back unchanged
  // although a record takes a single line.
  const LogStoreEntry odd = entryOf(0, "a \\ b\nc\rd\te");
  const auto decoded = RecentLog::decodeLine(RecentLog::encodeLine(odd));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->message, odd.message);
  EXPECT_EQ(decoded->category, odd.category);
  EXPECT_DOUBLE_EQ(decoded->date.unixSeconds(), 1000.125);
  EXPECT_EQ(decoded->level, 4);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform::log
