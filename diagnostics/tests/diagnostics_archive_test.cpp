/*
 * Checks the diagnostics bundle from source files to finished archive: build() gathers a data
 * folder into a plain folder with redacted metadata, a log and a snapshot, and zip() packs that
 * folder. The fixture supplies the data folder, a separate output folder, a fake log store shared
 * with the builder and a fixed moment in Tokyo time, so expected texts can be exact. Tests write
 * their input first, then call build(), and inspect either the folder or the zip read back from
 * disk. The last test works without the fixture and checks the snapshot's JSON and the helpers
 * that fill it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "diagnostics/core/diagnostics_bundle_builder.h"
#include "diagnostics/tests/archive_test_support.h"
#include "platform/core/host_info.h"
#include "platform/log/testing/fake_log_store.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/testing/support/untouched_folder.h"

namespace ostrel {
namespace {

using testing::readArchive;
using testing::readFile;
using testing::writeFile;

namespace fs = std::filesystem;
using Json = platform::json::Json;

// The default subsystem is the one whose entries reach log.txt; a test passes another to see an
// entry dropped. The kind keeps its default, which a test overrides for an activity.
platform::log::LogStoreEntry record(double unixSeconds, int level, std::string category, std::string message,
                                    std::string subsystem = "com.ostrel.recorder") {
  platform::log::LogStoreEntry e;
  e.date = platform::Date::fromUnixSeconds(unixSeconds);
  e.level = level;
  e.category = std::move(category);
  e.message = std::move(message);
  e.subsystem = std::move(subsystem);
  return e;
}

class DiagnosticsArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines and archive names are written in local time, so the zone is pinned. The C library
    // takes up the changed variable through tzset, here and in TearDown.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    builder_.recordingsRoot = base_.path() / "recordings";
    builder_.appSupportRoot = base_.path();
    builder_.logStore = store_;
    snapshot_.generatedAt = now_;
    snapshot_.osVersion = "Debian GNU/Linux 12";
    snapshot_.architecture = diagnosticsArchitecture();
  }
  // The zone belongs to the whole process, so it is cleared again before other tests run.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  platform::testing::TemporaryDirectory base_;
  // Output goes here, apart from base_, so a build never finds its own results among its input.
  platform::testing::TemporaryDirectory work_;
  // Shared with the builder, so entries or failures a test sets after SetUp are still seen by
  // build().
  std::shared_ptr<platform::log::FakeLogStore> store_ = std::make_shared<platform::log::FakeLogStore>();
  DiagnosticsBundleBuilder builder_;
  DiagnosticsSnapshot snapshot_;
  platform::Date now_ = platform::Date::fromUnixSeconds(1750000000);  // 2025-06-16 00:06:40 in Tokyo
};

TEST_F(DiagnosticsArchive, TheArchiveHoldsTheRedactedFolderAndTheDaysLog) {
  writeFile(base_.path() / "recording-breadcrumb.json", R"({"phase":"idle"})");
  writeFile(builder_.recordingsRoot / "r1" / "meta.json",
            R"({"meetingNotes":"会議メモ","contextNotes":"","summaryMeetingNotes":null,"title":"定例",
                "attendeeNames":["A"],"linkedEvent":{"title":"x","participants":["a@b"],"organizer":"o@b"}})");
  writeFile(builder_.recordingsRoot / "r1" / "transcript.json", R"({"segments":[]})");
  writeFile(builder_.recordingsRoot / "r1" / "mic.m4a", "audio");
  writeFile(builder_.recordingsRoot / "r2" / "transcript.json", R"({"segments":[1]})");
  builder_.includeTranscripts = true;
  // Only the first two entries may reach the log: the third has a foreign subsystem and the fourth
  // lies 1,000,000 seconds, over eleven days, before now_. Level 9 has no name and must come out
  // as unknown instead of being dropped.
  store_->setEntries({
      record(1749990000.5, 5, "CrashDiagnostics", "diagnostics received: payloads=1 appended=1"),
      record(1749990001.25, 9, "DiskSpace", "odd level"),
      record(1749990002, 2, "Other", "not ours", "com.example"),
      record(1749000000, 3, "Old", "a day and more ago"),
  });
  auto activity = record(1749990003, 3, "Span", "an activity");
  // Right in time and subsystem, this entry can be left out only because of its kind.
  activity.kind = platform::log::LogStoreEntry::Kind::activity;
  store_->add(activity);

  auto folder = builder_.build(snapshot_, {"r1", "r2"}, work_.path(), "support", now_);
  ASSERT_TRUE(folder) << folder.error().description;
  const fs::path archive = work_.path() / "support.zip";
  ASSERT_TRUE(DiagnosticsBundleBuilder::zip(*folder, archive));

  const auto entries = readArchive(archive);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) names.push_back(name);
  // The exact list also proves what is absent: mic.m4a was in r1 but is not packed. r2 has no
  // meta.json and still gets a folder, because its transcript is included.
  EXPECT_EQ(names, (std::vector<std::string>{"support/", "support/log.txt", "support/recording-breadcrumb.json",
                                             "support/recordings/", "support/recordings/r1/",
                                             "support/recordings/r1/meta.json", "support/recordings/r1/transcript.json",
                                             "support/recordings/r2/", "support/recordings/r2/transcript.json",
                                             "support/snapshot.json"}));
  const Json meta = Json::parse(entries.at("support/recordings/r1/meta.json"));
  // The length counts characters, not bytes: the four Japanese characters take 12 bytes in UTF-8.
  // An empty note is still replaced, with a count of 0, while null stays null.
  EXPECT_EQ(meta["meetingNotes"], "<redacted 4 chars>");
  EXPECT_EQ(meta["contextNotes"], "<redacted 0 chars>");
  EXPECT_TRUE(meta["summaryMeetingNotes"].is_null());
  EXPECT_EQ(meta["title"], "定例");
  EXPECT_EQ(meta["attendeeNames"], Json::array({"A"}));
  // Of the linked event only the title survives; participants and organizer, which hold addresses,
  // are removed.
  EXPECT_EQ(meta["linkedEvent"], (Json{{"title", "x"}}));
  EXPECT_EQ(entries.at("support/recordings/r2/transcript.json"), R"({"segments":[1]})");
  EXPECT_EQ(entries.at("support/recording-breadcrumb.json"), R"({"phase":"idle"})");
  // 1749990000.5 is 10,000 seconds, or 2:46:40, before the half second past now_, which gives
  // 21:20:00.500 on the previous day in Tokyo.
  EXPECT_EQ(entries.at("support/log.txt"),
            "2025-06-15 21:20:00.500 [fault] CrashDiagnostics: diagnostics received: payloads=1 appended=1\n"
            "2025-06-15 21:20:01.250 [unknown] DiskSpace: odd level\n");
  const Json snapshot = Json::parse(entries.at("support/snapshot.json"));
  EXPECT_EQ(snapshot["architecture"], platform::HostInfo::compiledArchitecture());
  // The key appears only when something had to be left out, so a build without problems has none.
  EXPECT_FALSE(snapshot.contains("archiveProblems"));
}

// Unpacked, the folder is as open as it was on disk: libzip alone stored folders as 0777.
TEST_F(DiagnosticsArchive, EachEntryKeepsTheModeItHadOnDisk) {
  writeFile(builder_.recordingsRoot / "r1" / "meta.json", R"({"title":"定例"})");
  auto folder = builder_.build(snapshot_, {"r1"}, work_.path(), "support", now_);
  ASSERT_TRUE(folder) << folder.error().description;
  // Set between build() and zip(), and different from one another, so the archive can match only
  // if zip() reads the modes from disk.
  fs::permissions(*folder, fs::perms(0700));
  fs::permissions(*folder / "recordings", fs::perms(0750));
  fs::permissions(*folder / "log.txt", fs::perms(0600));
  const fs::path archive = work_.path() / "support.zip";
  ASSERT_TRUE(DiagnosticsBundleBuilder::zip(*folder, archive));
  const auto modes = testing::readModes(archive);
  EXPECT_EQ(modes.at("support/"), std::uint32_t(S_IFDIR | 0700));
  EXPECT_EQ(modes.at("support/recordings/"), std::uint32_t(S_IFDIR | 0750));
  EXPECT_EQ(modes.at("support/log.txt"), std::uint32_t(S_IFREG | 0600));
  // This folder's mode was not set by the test and depends on the umask, so the expectation is
  // read from disk.
  const auto onDisk = std::uint32_t(fs::status(*folder / "recordings" / "r1").permissions());
  EXPECT_EQ(modes.at("support/recordings/r1/"), std::uint32_t(S_IFDIR) | onDisk);
  for (const auto& [name, mode] : modes) EXPECT_NE(mode & 0777, 0777u) << name;
}

// Links in the data folder lead out of it: the archive takes nothing through them, neither a
// linked recording folder, record or transcript, nor a linked breadcrumb.
TEST_F(DiagnosticsArchive, NothingIsTakenThroughALink) {
  platform::testing::UntouchedFolder outside(work_.path() / "outside");
  writeFile(outside.root() / "linked" / "meta.json", R"({"title":"外"})");
  writeFile(outside.root() / "linked" / "transcript.json", R"({"segments":["外"]})");
  writeFile(outside.root() / "recording-breadcrumb.json", R"({"phase":"recording"})");
  fs::create_directories(builder_.recordingsRoot / "own");
  // The two recordings cover different cases: "folder" is itself a link, while "own" is a real
  // folder whose record and transcript are links.
  fs::create_directory_symlink(outside.root() / "linked", builder_.recordingsRoot / "folder");
  fs::create_symlink(outside.root() / "linked" / "meta.json", builder_.recordingsRoot / "own" / "meta.json");
  fs::create_symlink(outside.root() / "linked" / "transcript.json", builder_.recordingsRoot / "own" / "transcript.json");
  fs::create_symlink(outside.root() / "recording-breadcrumb.json", base_.path() / "recording-breadcrumb.json");
  // Sealed only after its files have been written and the links to them made.
  outside.seal();
  // Without this, a transcript could be absent merely because transcripts were not asked for.
  builder_.includeTranscripts = true;

  auto folder = builder_.build(snapshot_, {"folder", "own"}, work_.path(), "support", now_);
  ASSERT_TRUE(folder) << folder.error().description;
  EXPECT_FALSE(fs::exists(*folder / "recordings" / "folder"));
  // With both of its files refused, nothing is left to copy, so not even an empty folder is made
  // for it.
  EXPECT_FALSE(fs::exists(*folder / "recordings" / "own"));
  EXPECT_FALSE(fs::exists(*folder / "recording-breadcrumb.json"));
  EXPECT_EQ(outside.touches(), std::vector<std::string>{});
}

TEST_F(DiagnosticsArchive, NoIdentifiersMeansNoRecordingsFolderAndElevenGiveTen) {
  // The data folder is still empty here: the snapshot and log are written regardless, and an
  // absent breadcrumb is no error.
  auto empty = builder_.build(snapshot_, {}, work_.path(), "empty", now_);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(fs::exists(*empty / "recordings"));
  EXPECT_TRUE(fs::exists(*empty / "snapshot.json"));
  EXPECT_TRUE(fs::exists(*empty / "log.txt"));
  EXPECT_FALSE(fs::exists(*empty / "recording-breadcrumb.json"));

  std::vector<std::string> ids;
  // Identifiers run from id0 to id10, and all eleven have a record, so only the limit can keep one
  // out.
  for (int i = 0; i < 11; ++i) {
    ids.push_back("id" + std::to_string(i));
    writeFile(builder_.recordingsRoot / ids.back() / "meta.json", "{}");
  }
  auto eleven = builder_.build(snapshot_, ids, work_.path(), "eleven", now_);
  ASSERT_TRUE(eleven);
  int folders = 0;
  for (const auto& entry : fs::directory_iterator(*eleven / "recordings")) folders += entry.is_directory();
  EXPECT_EQ(folders, 10);
  // The first ten in the order given are taken; the last one is dropped.
  EXPECT_FALSE(fs::exists(*eleven / "recordings" / "id10"));
}

// An unreadable log does not fail the build: the reason takes the place of the entries in log.txt,
// with no newline after it.
TEST_F(DiagnosticsArchive, ALogStoreThatCannotBeOpenedLeavesOneLineOfText) {
  store_->failOpen("The journal could not be read (open: Permission denied)");
  auto folder = builder_.build(snapshot_, {}, work_.path(), "nolog", now_);
  ASSERT_TRUE(folder);
  EXPECT_EQ(readFile(*folder / "log.txt"),
            "ログの取得に失敗しました: The journal could not be read (open: Permission denied)");
}

TEST_F(DiagnosticsArchive, MetadataThatCannotBeRedactedIsLeftOutAndListedWithItsSizeAndTheBuildGoesOn) {
  // Cut off inside a string, so parsing fails at the end of the input.
  const std::string secret = "{\"meetingNotes\": \"役員の山田さん yamada@example.com";
  // Well-formed JSON, but 300 nested arrays inside an object make 301 levels, over the limit of
  // 256.
  const std::string deep = "{\"meetingNotes\":\"秘密\",\"x\":" + std::string(300, '[') + std::string(300, ']') + "}";
  writeFile(builder_.recordingsRoot / "broken" / "meta.json", secret);
  writeFile(builder_.recordingsRoot / "deep" / "meta.json", deep);
  // An array has no named fields to redact, so it is copied as it stands.
  writeFile(builder_.recordingsRoot / "fine" / "meta.json", "[1,2]");
  auto folder = builder_.build(snapshot_, {"broken", "deep", "fine"}, work_.path(), "support", now_);
  ASSERT_TRUE(folder) << folder.error().description;
  EXPECT_FALSE(fs::exists(*folder / "recordings" / "broken")) << "nothing of it is copied";
  EXPECT_FALSE(fs::exists(*folder / "recordings" / "deep"));
  EXPECT_EQ(readFile(*folder / "recordings" / "fine" / "meta.json"), "[1,2]") << "JSON that is not an object stays";
  // Walks the whole folder, not just the recordings, because the snapshot quotes the parse errors
  // and must not carry any of the private text with them.
  for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = readFile(entry.path());
    EXPECT_EQ(bytes.find("yamada"), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("秘密"), std::string::npos) << entry.path();
  }
  const Json snapshot = Json::parse(readFile(*folder / "snapshot.json"));
  ASSERT_EQ(snapshot["archiveProblems"].size(), 2u);
  // Problems are listed in the order of the identifiers. The size is in bytes, and the error
  // position is one past the last byte, where the closing quote was still expected.
  EXPECT_EQ(snapshot["archiveProblems"][0].get<std::string>(),
            "recordings/broken/meta.json: left out, " + std::to_string(secret.size()) +
                " bytes: The data couldn’t be read because it isn’t in the correct format (at byte " +
                std::to_string(secret.size() + 1) + ").");
  EXPECT_EQ(snapshot["archiveProblems"][1].get<std::string>(),
            "recordings/deep/meta.json: left out, " + std::to_string(deep.size()) +
                " bytes: The data couldn’t be read because it isn’t in the correct format (nested deeper than 256 "
                "levels).");
}

TEST_F(DiagnosticsArchive, AFailedZipLeavesTheFileThatWasThere) {
  const fs::path destination = work_.path() / "old.zip";
  writeFile(destination, "the earlier archive");
  // The source folder does not exist, so zip() fails, and the earlier archive must keep its
  // content.
  EXPECT_FALSE(DiagnosticsBundleBuilder::zip(work_.path() / "missing", destination));
  EXPECT_EQ(readFile(destination), "the earlier archive");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work_.path())) ++files;
  // The earlier archive is the only entry the test has put in work_, so a second one would be a
  // leftover of the failed attempt.
  EXPECT_EQ(files, 1) << "no temporary file left";

  // A successful zip replaces it.
  writeFile(work_.path() / "diag" / "snapshot.json", "{}");
  ASSERT_TRUE(DiagnosticsBundleBuilder::zip(work_.path() / "diag", destination));
  // Entries are prefixed with the name of the packed folder, here diag, whatever the archive
  // itself is called.
  EXPECT_EQ(readArchive(destination).count("diag/snapshot.json"), 1u);
}

TEST_F(DiagnosticsArchive, TheArchiveNameIsPaddedLocalTimeOnTheTwentyFourHourClock) {
  // 2025-01-02 03:04 and 2025-11-12 21:45 in Tokyo.
  EXPECT_EQ(DiagnosticsBundleBuilder::archiveFileName(platform::Date::fromUnixSeconds(1735754640)),
            "ostrel-recorder-diagnostics-20250102-0304.zip");
  // A twelve-hour clock would give 0945 here.
  EXPECT_EQ(DiagnosticsBundleBuilder::archiveFileName(platform::Date::fromUnixSeconds(1762951500)),
            "ostrel-recorder-diagnostics-20251112-2145.zip");
}

TEST(DiagnosticsSnapshot, OptionalFieldsAreLeftOutAndSettingsKeepTheirTypes) {
  platform::testing::TemporaryDirectory base;
  // Created out of order and mixed with two names that are not backups: the live store and an
  // unrelated file. The result must be filtered and sorted.
  for (const char* name : {"index.store.bak-2-wal", "index.store.bak-2", "index.store", "other"}) {
    writeFile(base.path() / name, "");
  }
  DiagnosticsSnapshot snapshot;
  // The fraction is cut off, not rounded: 40.7 seconds is written as 40. The time is in UTC, so
  // this test needs no fixed zone.
  snapshot.generatedAt = platform::Date::fromUnixSeconds(1750000000.7);
  snapshot.architecture = diagnosticsArchitecture();
  snapshot.activityLog.uploadLastFailureAt = platform::Date::fromUnixSeconds(1750000000);
  snapshot.activityLog.uploadLastFailureMessage = "offline";
  snapshot.indexStoreBackups = indexStoreBackupNames(base.path());
  // Holds a value for only some of the known keys; those without one must not appear in the
  // snapshot's settings.
  const std::map<std::string, Json> stored = {{"autoStopWhenAway", true},
                                              {"com.ostrel.summaryStyle", "minutes"},
                                              {"showRecordingHUD", 0},
                                              {"detectBrowsers", 2.5},
                                              {"autoOpenMeet", Json::array()}};
  snapshot.settings = readDiagnosticsSettings(
      [&](const std::string& key) -> std::optional<Json> {
        auto found = stored.find(key);
        // A key that is not stored gives nullopt, which is distinct from a stored false or 0.
        return found == stored.end() ? std::nullopt : std::optional<Json>(found->second);
      },
      diagnosticsSettingsKeys());
  auto text = encodeDiagnosticsSnapshot(snapshot);
  ASSERT_TRUE(text);
  const Json json = Json::parse(*text);
  EXPECT_EQ(json["generatedAt"], "2025-06-15T15:06:40Z");
  EXPECT_EQ(json["architecture"], platform::HostInfo::compiledArchitecture());
  EXPECT_FALSE(json.contains("appVersion"));
  EXPECT_EQ(json["indexStoreBackups"], Json::array({"index.store.bak-2", "index.store.bak-2-wal"}));
  // The stored 0 comes out as the boolean false, and the comparison would fail for a number. 2.5
  // stays a number, and the array is left out altogether.
  EXPECT_EQ(json["settings"], (Json{{"autoStopWhenAway", true}, {"com.ostrel.summaryStyle", "minutes"},
                                    {"showRecordingHUD", false}, {"detectBrowsers", 2.5}}));
  const Json& log = json["activityLog"];
  // A count is written even when it is zero, unlike the optional fields, which vanish when unset.
  EXPECT_EQ(log["todayBlockCount"], 0);
  EXPECT_FALSE(log.contains("lastAppendedAt"));
  EXPECT_TRUE(log.contains("uploadLastFailureAt"));
  EXPECT_TRUE(log.contains("uploadLastFailureMessage"));
  EXPECT_FALSE(log.contains("uploadLastFailureStatus"));
  EXPECT_EQ(screenRecordingName(true, true), "grantedButIneffective");
  // A value outside the known range maps to a name of its own instead of failing.
  EXPECT_EQ(microphoneAuthorizationName(7), "unknown");
  EXPECT_EQ(notificationAuthorizationName(4), "ephemeral");
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(indexStoreBackupNames(base.path() / "missing").empty());
}

}  // namespace
}  // namespace ostrel
