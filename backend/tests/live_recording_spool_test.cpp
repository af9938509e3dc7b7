/*
 * Checks the file-backed report queue by enqueuing reports at chosen times and reading back either
 * the pending entries or the raw bytes of the file. Times are passed in as arguments, so
 * replacement, ageing and ordering can be tested without a clock. A spool opened later on the same
 * path takes up the stored queue, which the relaunch and malformed-file tests rely on.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "backend/live_recording_spool.h"
#include "platform/fs/atomic_file.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using Entry = LiveRecordingSpool::Entry;
using LiveRecordingSpoolKind = LiveRecordingReport::Kind;

// The reason is used for stops and ignored for other kinds; tests rely on it to tell two stops of
// one recording apart.
LiveRecordingReport report(LiveRecordingSpoolKind kind, std::string id, std::string reason = "manual") {
  LiveRecordingReport r;
  r.kind = kind;
  r.recordingId = std::move(id);
  if (kind == LiveRecordingSpoolKind::stop) r.stopReason = std::move(reason);
  return r;
}

// Turns small offsets such as 1 or 6.5 into dates from one fixed base, so the tests can be read in
// plain seconds.
platform::Date atLiveRecordingSpool(double seconds) { return platform::Date::fromReferenceSeconds(770000000 + seconds); }

class LiveRecordingSpoolTest : public ::testing::Test {
 protected:
  std::unique_ptr<LiveRecordingSpool> open() { return std::make_unique<LiveRecordingSpool>(file); }

  void enqueue(LiveRecordingSpool& spool, LiveRecordingReport r, platform::Date time) {
    platform::testing::awaitTask(spool.enqueue(std::move(r), time));
  }
  std::vector<Entry> pending(LiveRecordingSpool& spool, platform::Date now) {
    return platform::testing::awaitTask(spool.pendingEntries(now));
  }
  // A file that cannot be read gives "(none)", so a comparison fails with readable text.
  std::string bytes() { return platform::fs::AtomicFile::read(file).valueOr(std::string("(none)")); }

  platform::testing::TemporaryDirectory dir;
  // The fixture does not create the "base" directory, so the spool has to make it on its first
  // write.
  std::filesystem::path file = dir.path() / "base" / LiveRecordingSpool::kFileName;
};

TEST_F(LiveRecordingSpoolTest, DuplicatesCollapseByKind) {
  auto spool = open();
  enqueue(*spool, report(LiveRecordingSpoolKind::heartbeat, "A"), atLiveRecordingSpool(0));
  // A heartbeat is not stored, so not even an empty file appears.
  EXPECT_FALSE(std::filesystem::exists(file));

  enqueue(*spool, report(LiveRecordingSpoolKind::start, "A"), atLiveRecordingSpool(1));
  std::string afterStart = bytes();
  auto first = pending(*spool, atLiveRecordingSpool(2));
  enqueue(*spool, report(LiveRecordingSpoolKind::start, "A"), atLiveRecordingSpool(3));  // a second start is dropped
  // Equal bytes mean the first start kept its id and its time, not merely that the count stayed
  // the same.
  EXPECT_EQ(bytes(), afterStart);

  enqueue(*spool, report(LiveRecordingSpoolKind::stop, "A", "manual"), atLiveRecordingSpool(4));
  enqueue(*spool, report(LiveRecordingSpoolKind::start, "B"), atLiveRecordingSpool(5));
  auto before = pending(*spool, atLiveRecordingSpool(6));
  enqueue(*spool, report(LiveRecordingSpoolKind::stop, "A", "appQuit"), atLiveRecordingSpool(7));  // replaces in place
  enqueue(*spool, report(LiveRecordingSpoolKind::stop, "A", "split"), atLiveRecordingSpool(6.5));  // older than the queued one: dropped
  auto entries = pending(*spool, atLiveRecordingSpool(8));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], first[0]);
  EXPECT_EQ(entries[1].report.recordingId, "B");  // time order: B (5) before the replaced stop (7)
  EXPECT_EQ(entries[2].report.stopReason, "appQuit");
  // The replacing stop gets a new id, so removing the old stop by its id, for instance after it
  // was sent, cannot take the newer one away.
  EXPECT_NE(entries[2].id, before[1].id);
  EXPECT_EQ(entries[2].enqueuedAt, atLiveRecordingSpool(7));
}

TEST_F(LiveRecordingSpoolTest, AgeAndCapacity) {
  auto spool = open();
  // Fills the queue to its limit of 500 with times 0 to 499, so the next entry pushes out R0.
  for (int i = 0; i < 500; ++i) enqueue(*spool, report(LiveRecordingSpoolKind::start, "R" + std::to_string(i)), atLiveRecordingSpool(i));
  enqueue(*spool, report(LiveRecordingSpoolKind::start, "new"), atLiveRecordingSpool(600));
  auto entries = pending(*spool, atLiveRecordingSpool(600));
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().report.recordingId, "R1");  // the earliest went
  EXPECT_EQ(entries.back().report.recordingId, "new");

  // R1 was enqueued at 1: exactly 7 days later it stays, a moment later it goes.
  EXPECT_EQ(pending(*spool, atLiveRecordingSpool(1 + 604800)).front().report.recordingId, "R1");
  // R1 is now 604800.001 seconds old and expires, while R2, enqueued at 2, is 604799.001 seconds
  // old and stays: 500 - 1 = 499.
  auto older = pending(*spool, atLiveRecordingSpool(1 + 604800.001));
  EXPECT_EQ(older.front().report.recordingId, "R2");
  EXPECT_EQ(older.size(), 499u);
  // count() is given no time, so 499 shows that reading the pending entries removed R1 from the
  // queue itself, not just from the answer.
  EXPECT_EQ(platform::testing::awaitTask(spool->count()), 499u);
}

TEST_F(LiveRecordingSpoolTest, SendOrderPutsAStartBeforeItsStopAndAStopBeforeItsMerge) {
  std::vector<Entry> entries = {
      {"1", atLiveRecordingSpool(1), report(LiveRecordingSpoolKind::merge, "A")}, {"2", atLiveRecordingSpool(2), report(LiveRecordingSpoolKind::start, "B")},
      {"3", atLiveRecordingSpool(3), report(LiveRecordingSpoolKind::stop, "A")},  {"4", atLiveRecordingSpool(4), report(LiveRecordingSpoolKind::start, "A")},
      {"5", atLiveRecordingSpool(0), report(LiveRecordingSpoolKind::stop, "C")},
  };
  auto ordered = LiveRecordingSpool::orderedForSending(entries);
  std::vector<std::string> ids;
  for (const auto& e : ordered) ids.push_back(e.id);
  // By time the order is 5, 1, 2, 3, 4. A's entries hold the second, fourth and fifth places and
  // are rearranged within them as start (4), stop (3), merge (1), while B and C keep their places.
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "4", "2", "3", "1"}));
}

TEST_F(LiveRecordingSpoolTest, TheQueueSurvivesARelaunch) {
  std::vector<Entry> written;
  {
    auto spool = open();
    // The long fraction checks that a time comes back from the file exactly, since whole entries
    // are compared at the end.
    enqueue(*spool, report(LiveRecordingSpoolKind::start, "A"), atLiveRecordingSpool(0.123456789));
    LiveRecordingReport stop = report(LiveRecordingSpoolKind::stop, "A");
    stop.durationSeconds = 12.5;
    stop.endedAt = atLiveRecordingSpool(13);
    enqueue(*spool, stop, atLiveRecordingSpool(20));
    written = pending(*spool, atLiveRecordingSpool(21));
  }
  std::string text = bytes();
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The id is written before enqueuedAt, so the stored keys are not in alphabetical order, unlike
  // those of the wire body.
  EXPECT_NE(text.find(R"({"id":")" + written[0].id + R"(","enqueuedAt":)"), std::string::npos) << text;
  EXPECT_EQ(written[0].id.size(), 36u);
  // The id is a 36-character UUID in upper case; upper-casing it again must change nothing.
  EXPECT_EQ(written[0].id, [&] { std::string s = written[0].id; for (auto& c : s) c = std::toupper(c); return s; }());

  auto relaunched = open();
  EXPECT_EQ(pending(*relaunched, atLiveRecordingSpool(21)), written);
}

TEST_F(LiveRecordingSpoolTest, AMalformedFileGivesAnEmptyQueueAndIsReplaced) {
  // The files fail in different ways: text that is not JSON, an id that is not a UUID, an unknown
  // kind, and an object where an array is expected.
  for (const char* bad : {"not json", R"([{"id":"x","enqueuedAt":1,"report":{"kind":"start","recordingId":"A"}}])",
                          R"([{"id":"6F9619FF-8B86-4D01-B42D-00CF4FC964FF","enqueuedAt":1,"report":{"kind":"pause","recordingId":"A"}}])",
                          R"({"entries":[]})"}) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the spool opens it. It also overwrites what the previous round left.
    std::ofstream(file) << bad;
    auto spool = open();
    EXPECT_TRUE(pending(*spool, atLiveRecordingSpool(0)).empty()) << bad;
    platform::testing::awaitTask(spool->remove("nothing"));
    EXPECT_EQ(bytes(), bad);  // nothing changed, nothing written
    enqueue(*spool, report(LiveRecordingSpoolKind::start, "A"), atLiveRecordingSpool(1));
    auto entries = pending(*spool, atLiveRecordingSpool(1));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(open().get() != nullptr, true);
    // Reads through a newly opened spool, so the match proves the malformed file was replaced on
    // disk and not just in memory.
    EXPECT_EQ(pending(*open(), atLiveRecordingSpool(1)), entries);
  }
}

}  // namespace
}  // namespace ostrel
