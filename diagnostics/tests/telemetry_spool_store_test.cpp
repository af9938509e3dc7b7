/*
 * Checks the file that queues telemetry events, one per line, until they are sent: appending,
 * reading, pruning by age and size, and removing a sent head. The fixture gives each test a store
 * in its own temporary folder. Helpers fill the file either through the store or by writing raw
 * bytes, and tests compare both the lines the store reads and the bytes on disk, because reading
 * hides whether a file was rewritten. Access rights and appends from several threads are covered
 * at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/core/telemetry_spool_store.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::Date;

// Whole milliseconds, so that the cut-off is exact.
const Date kNow = Date::fromUnixSeconds(1765789200.0);
// The same instant as kNow in the unit events use: 1765789200 * 1000. The two have to change
// together, or the age tests lose their exact boundary.
const double kNowMs = 1765789200000.0;

// The note tells events of the same instant apart, which the tests of order and removal rely on.
TelemetryEvent eventAt(double at, std::string note = "x") {
  TelemetryEvent event;
  event.source = "app";
  event.type = "record-suggestion";
  event.at = at;
  event.payload = {{"note", std::move(note)}};
  return event;
}

std::string lineOf(const TelemetryEvent& event) { return encodeTelemetryEvent(event).value(); }

class TelemetrySpoolTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory home;
  // The store is built from the path of the temporary folder, so that member has to be declared
  // first. The path goes two folders down, neither of which exists yet, so the first append has to
  // create both.
  TelemetrySpoolStore spool{home.path() / "base" / "telemetry"};

  std::string fileBytes() const {
    std::ifstream in(spool.fileURL(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The spool's folder exists once anything was appended.
  void seed(const std::vector<std::string>& lines) {
    stdfs::create_directories(spool.root());
    // A failed assertion leaves just this helper, not the test that called it; the test goes on
    // with whatever the file then holds.
    ASSERT_TRUE(spool.rewrite(lines));
  }
  // Goes around the store to put down bytes that a rewrite would not produce, such as other line
  // endings, cut lines or invalid text. An existing file is replaced.
  void writeFile(const std::string& bytes) const {
    stdfs::create_directories(spool.root());
    std::ofstream(spool.fileURL(), std::ios::binary) << bytes;
  }
};

TEST_F(TelemetrySpoolTest, TheFirstAppendCreatesTheFolderAndOneLine) {
  ASSERT_FALSE(stdfs::exists(spool.root()));
  // A spool that does not exist yet reads as empty and is no error.
  EXPECT_TRUE(spool.readLines().empty());
  ASSERT_TRUE(spool.append(eventAt(kNowMs), kNow));
  EXPECT_TRUE(stdfs::is_directory(spool.root()));
  EXPECT_EQ(spool.fileURL(), home.path() / "base" / "telemetry" / "pending.jsonl");
  EXPECT_EQ(fileBytes(), lineOf(eventAt(kNowMs)) + "\n");
  EXPECT_EQ(spool.readLines(), std::vector<std::string>{lineOf(eventAt(kNowMs))});
}

TEST_F(TelemetrySpoolTest, AnEventExactlySevenDaysOldStaysAndOneAMillisecondOlderGoes) {
  // Seven days are 7 * 86,400,000 = 604,800,000 ms, which puts the cut-off at 1765184400000. An
  // event at exactly that time stays and one at 1765184399999 goes.
  const double cutOff = kNowMs - 604'800'000;
  const std::string kept = lineOf(eventAt(cutOff, "kept"));
  const std::string dropped = lineOf(eventAt(cutOff - 1, "dropped"));
  seed({dropped, kept});
  ASSERT_TRUE(spool.append(eventAt(kNowMs), kNow));
  EXPECT_EQ(spool.prunedLines(kNow), (std::vector<std::string>{kept, lineOf(eventAt(kNowMs))}));
  // The pruned result is also written back: a plain read afterwards no longer finds the dropped
  // line.
  EXPECT_EQ(spool.readLines(), (std::vector<std::string>{kept, lineOf(eventAt(kNowMs))}));
}

TEST_F(TelemetrySpoolTest, AnAppendWithinTheSizeLimitOnlyAppendsAndOldEventsWaitForThePrune) {
  const std::string old = lineOf(eventAt(kNowMs - 8.0 * 86'400'000, "old"));
  // Line breaks a rewrite would normalise: the bytes show that the file was not rewritten.
  writeFile(old + "\r\n");
  ASSERT_TRUE(spool.append(eventAt(kNowMs), kNow));
  EXPECT_EQ(fileBytes(), old + "\r\n" + lineOf(eventAt(kNowMs)) + "\n");

  spool.prune(kNow);
  EXPECT_EQ(fileBytes(), lineOf(eventAt(kNowMs)) + "\n");
  // Nothing left to drop: the file keeps its bytes.
  writeFile(lineOf(eventAt(kNowMs)) + "\r\n");
  EXPECT_EQ(spool.prunedLines(kNow), std::vector<std::string>{lineOf(eventAt(kNowMs))});
  // The carriage return is still there, so a prune that drops nothing did not write the file at
  // all.
  EXPECT_EQ(fileBytes(), lineOf(eventAt(kNowMs)) + "\r\n");
}

TEST_F(TelemetrySpoolTest, TheSizeLimitCountsBytesPlusOnePerLine) {
  const std::string fresh = lineOf(eventAt(kNowMs));
  // Lines that are no events are kept at any age, so only the size limit can take them.
  for (std::size_t extra : {0u, 1u}) {
    // Leaves exactly the room the other parts do not take: the fresh line with its newline, the
    // line m with its newline (2) and the oldest line's own newline (1). With a fresh line of 100
    // bytes the oldest gets the limit minus 104, and (limit - 104) + 1 + 2 + 101 is the limit
    // again.
    const std::size_t oldestLength = TelemetrySpoolStore::kMaxBytes - (fresh.size() + 1) - 2 - 1 + extra;
    const std::string oldest(oldestLength, 'o');
    seed({oldest, "m"});
    ASSERT_TRUE(spool.append(eventAt(kNowMs), kNow));
    const auto lines = spool.readLines();
    if (extra == 0) {
      // A spool of exactly the limit is allowed and nothing is dropped.
      EXPECT_EQ(fileBytes().size(), TelemetrySpoolStore::kMaxBytes);
      EXPECT_EQ(lines, (std::vector<std::string>{oldest, "m", fresh}));
    } else {
      // One byte too many costs the whole oldest line, and dropping stops as soon as the rest
      // fits.
      EXPECT_EQ(lines, (std::vector<std::string>{"m", fresh}));
    }
  }
}

TEST_F(TelemetrySpoolTest, LinesThatAreNoEventsSurvivePruning) {
  const double ancient = kNowMs - 30.0 * 86'400'000;
  // The second line is valid JSON but lacks required members, so it has no time to judge its age
  // by and is kept like plain text. The 30-day-old event is the one line that goes, which leaves 2
  // + 3 lines.
  writeFile("not json\n{\"v\":1}\n" + lineOf(eventAt(ancient)) + "\n");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(spool.append(eventAt(kNowMs + i), kNow));
  spool.prune(kNow);
  const auto lines = spool.readLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "not json");
  EXPECT_EQ(lines[1], "{\"v\":1}");
}

TEST_F(TelemetrySpoolTest, ASpoolOfOnlyOldEventsEndsAsAnEmptyFile) {
  seed({lineOf(eventAt(kNowMs - 8.0 * 86'400'000))});
  spool.prune(kNow);
  // The file is emptied, not deleted.
  ASSERT_TRUE(stdfs::exists(spool.fileURL()));
  EXPECT_EQ(stdfs::file_size(spool.fileURL()), 0u);
  EXPECT_TRUE(spool.readLines().empty());
}

TEST_F(TelemetrySpoolTest, RemoveFirstTakesOnlyAMatchingHead) {
  const std::string a = lineOf(eventAt(kNowMs, "a"));
  const std::string b = lineOf(eventAt(kNowMs, "b"));
  const std::string c = lineOf(eventAt(kNowMs, "c"));
  seed({a, b, c});
  const std::string before = fileBytes();

  // In turn: a line that is not at the head, a list that matches at first and then differs, a list
  // longer than the spool, and an empty list. None removes anything, not even the part that
  // matched, and all count as success.
  ASSERT_TRUE(spool.removeFirst({b}));
  ASSERT_TRUE(spool.removeFirst({a, c}));
  ASSERT_TRUE(spool.removeFirst({a, b, c, a}));
  ASSERT_TRUE(spool.removeFirst({}));
  EXPECT_EQ(fileBytes(), before);

  // Lines appended after a batch was read stay behind it.
  ASSERT_TRUE(spool.append(eventAt(kNowMs, "d"), kNow));
  // The head is found by comparing lines, so a newer event behind it cannot be taken by mistake.
  ASSERT_TRUE(spool.removeFirst({a, b}));
  EXPECT_EQ(spool.readLines(), (std::vector<std::string>{c, lineOf(eventAt(kNowMs, "d"))}));
}

TEST_F(TelemetrySpoolTest, EveryUnicodeLineBreakEndsALineAndBlankLinesAreNone) {
  // The last line has no line break and still counts. The literal is split so that letters such as
  // d and e are not read as part of the hex escape before them.
  writeFile("a\r\nb\n\n\nc\x0B" "d\x0C" "e\r" "f\xC2\x85" "g\xE2\x80\xA8" "h\xE2\x80\xA9" "i");
  EXPECT_EQ(spool.readLines(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
}

TEST_F(TelemetrySpoolTest, ALineOfInvalidUTF8CostsOnlyThatLine) {
  const std::string good = lineOf(eventAt(kNowMs, "good"));
  // C3 announces a second byte that the bracket is not, and FF and FE do not occur in UTF-8 at
  // all. The text is checked line by line, so the good event in front survives.
  writeFile(good + "\n{\"v\":1,\"note\":\"\xC3(\"}\n\xFF\xFE\n");
  EXPECT_EQ(spool.readLines(), std::vector<std::string>{good});
  ASSERT_TRUE(spool.append(eventAt(kNowMs, "next"), kNow));
  EXPECT_EQ(spool.readLines(), (std::vector<std::string>{good, lineOf(eventAt(kNowMs, "next"))}));
}

TEST_F(TelemetrySpoolTest, AnAppendAfterALineCutShortStartsALineOfItsOwn) {
  const std::string good = lineOf(eventAt(kNowMs, "good"));
  const std::string cut = good.substr(0, good.size() / 2);
  writeFile(good + "\n" + cut);
  // The file ends without a newline here. Joined to the cut text, the new event would be
  // unreadable too, so the append has to end the broken line first.
  ASSERT_TRUE(spool.append(eventAt(kNowMs, "after"), kNow));
  const auto lines = spool.readLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], cut);
  EXPECT_TRUE(decodeTelemetryEvent(lines[2])) << lines[2];
}

// Root reads and writes any file, so the checks of access run under an ordinary user id.
class AsNobody {
 public:
  // The group changes first, because a process that has given up its root user id may no longer
  // change its group. Only the effective ids change, which is what allows the way back.
  AsNobody() { active_ = ::geteuid() == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0; }
  ~AsNobody() {
    // The reverse order: root must be regained before the group can be set back. If the switch did
    // not succeed, nothing is undone.
    if (active_) {
      (void)::seteuid(0);
      (void)::setegid(0);
    }
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

TEST_F(TelemetrySpoolTest, AnExistingSpoolThatCannotBeReadIsNeverOverwritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  // A folder every user may enter and write, holding spools that belong to root.
  const stdfs::path shared = stdfs::path("/tmp") / ("telemetry-spool-" + std::to_string(::getpid()));
  stdfs::remove_all(shared);
  stdfs::create_directories(shared / "telemetry");
  stdfs::permissions(shared, stdfs::perms::all);
  stdfs::permissions(shared / "telemetry", stdfs::perms::all);
  TelemetrySpoolStore sharedSpool(shared / "telemetry");
  const std::string queued = lineOf(eventAt(kNowMs, "queued")) + "\n";
  // Runs as root, which file modes do not stop, so the second call can replace a spool the first
  // one left read-only.
  auto writeSpool = [&](stdfs::perms mode) {
    std::ofstream(sharedSpool.fileURL(), std::ios::binary | std::ios::trunc) << queued;
    stdfs::permissions(sharedSpool.fileURL(), mode);
  };
  auto spoolBytes = [&] {
    std::ifstream in(sharedSpool.fileURL(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };

  // Neither readable nor writable: the append fails and the file stays.
  writeSpool(stdfs::perms::owner_read);
  {
    // The block ends the switch of user before the bytes are checked, and the destructor also
    // restores root if an assertion leaves the test early.
    AsNobody nobody;
    ASSERT_TRUE(nobody.active());
    EXPECT_FALSE(sharedSpool.append(eventAt(kNowMs, "lost"), kNow));
  }
  EXPECT_EQ(spoolBytes(), queued);

  // Writable but not readable: the line is appended, and the prune that cannot see the
  // queue leaves it in place.
  writeSpool(stdfs::perms::owner_write | stdfs::perms::others_write);
  {
    AsNobody nobody;
    ASSERT_TRUE(nobody.active());
    EXPECT_TRUE(sharedSpool.append(eventAt(kNowMs, "added"), kNow));
    // An unreadable spool looks just like an empty one to a reader. Rewriting the file from that
    // result would wipe the queue, which the byte check below rules out.
    EXPECT_TRUE(sharedSpool.readLines().empty());
  }
  EXPECT_EQ(spoolBytes(), queued + lineOf(eventAt(kNowMs, "added")) + "\n");
  stdfs::remove_all(shared);
}

TEST_F(TelemetrySpoolTest, AppendsPostedFromManyThreadsAllLand) {
  constexpr int kEvents = 40;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEvents / 4; ++i) {
        // The threads only post; the appends themselves run on the store's strand, so they do not
        // race for the file.
        spool.strand().post([&, t, i] { (void)spool.append(eventAt(kNowMs + t * 100 + i), kNow); });
      }
    });
  }
  // Joining comes before the sync: a thread still posting could otherwise add work after the sync
  // has returned, and the count of 4 * 10 lines would fall short.
  for (auto& producer : producers) producer.join();
  spool.strand().sync();
  EXPECT_EQ(spool.readLines().size(), static_cast<std::size_t>(kEvents));
}

}  // namespace
}  // namespace ostrel
