/*
 * Runs diagnostics exports from the save panel's answer to the finished zip against scripted and
 * fake collaborators, then checks how application readings turn into snapshot JSON. The fixture
 * seeds one readable recording and one with broken metadata, and gives the controller a manual
 * clock, a scripted panel, a fake log store and temporary folders. A test sets the panel's answer,
 * calls exportNow, lets the work settle, and then looks at the archive, the last message, the
 * revealed paths and the captured log lines. The answer has to be set before exportNow, and
 * results are read after the export has ended, because it goes on after the call returns.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sstream>
#include <stdexcept>

#include "diagnostics/export/diagnostics_export_controller.h"
#include "diagnostics/tests/archive_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/core/host_info.h"
#include "platform/log/log_sinks.h"
#include "platform/log/testing/fake_log_store.h"
#include "platform/system/workspace.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/save_panel.h"

namespace ostrel {
namespace {

using testing::readArchive;
using testing::readFile;
using testing::writeFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = platform::json::Json;

// Three separate temporary folders keep the roles apart: base holds the recordings, temporary is
// the controller's scratch space, and saved receives the archives. A leftover in one therefore
// cannot be mistaken for content of another.
class DiagnosticsExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The suggested file name uses local time, so the zone is pinned before anything formats a
    // date. At UTC+9 the instant below falls on the day after its UTC date, so a name built from
    // UTC would show 20250615-1506 instead.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    platform::testing::pumpPostedEvents(clock);
    clock.setWall(platform::Date::fromUnixSeconds(1750000000));  // 2025-06-16 00:06 in Tokyo
    writeFile(base.path() / "recordings" / "r1" / "meta.json", R"({"id":"r1","meetingNotes":"秘密"})");
    writeFile(base.path() / "recordings" / "r1" / "transcript.json", R"({"segments":[]})");
    // Eight bytes that are not JSON; the archive listing later reports exactly this size.
    writeFile(base.path() / "recordings" / "r2" / "meta.json", "{ broken");
    makeController(logs);
    platform::log::setSink(sink);
  }
  // Builds a fresh controller around the given log store while keeping the same panel, workspace,
  // clock and folders. Tests call it a second time to swap in a special store; the old controller
  // is destroyed by the assignment, so this is done with no export running.
  void makeController(std::shared_ptr<platform::log::LogStore> logStore) {
    DiagnosticsExportController::Dependencies dependencies;
    // A plain pointer: the fixture keeps ownership, and the clock has to outlive the controller.
    dependencies.clock = &clock;
    dependencies.savePanel = panel;
    dependencies.workspace = workspace;
    dependencies.logStore = std::move(logStore);
    dependencies.recordingsRoot = base.path() / "recordings";
    dependencies.appSupportRoot = base.path();
    dependencies.temporaryDirectory = temporary.path();
    controller = std::make_unique<DiagnosticsExportController>(std::move(dependencies));
  }
  // The log sink and TZ belong to the whole process, so leaving them set would affect later tests
  // in the same binary. The second tzset makes the C library notice that TZ is gone.
  void TearDown() override {
    platform::log::setSink(previousSink);
    unsetenv("TZ");
    tzset();
  }

  // Starts an export and returns without waiting for it. The snapshot callback is a coroutine that
  // counts its runs in captures, and the second callback names both seeded recordings, the broken
  // one included. Both the count and the clock are reached through this, so the fixture must
  // outlive the export.
  void exportNow(bool includeTranscripts) {
    controller->exportDiagnostics(
        includeTranscripts,
        [this]() -> QCoro::Task<DiagnosticsSnapshot> {
          ++captures;
          DiagnosticsSnapshot snapshot;
          snapshot.generatedAt = clock.date();
          snapshot.recordingCount = 2;
          co_return snapshot;
        },
        [] { return std::vector<std::string>{"r1", "r2"}; });
  }
  // Runs until the controller stops exporting, and gives false if that has not happened within 10
  // s. Callers assert on it, since the checks that follow mean nothing while the export is still
  // under way.
  bool finish() {
    return platform::testing::waitUntil([this] { return !controller->isExporting(); }, 10s);
  }
  bool temporaryIsEmpty() const { return fs::is_empty(temporary.path()); }
  // Counts captured messages containing the text. A message counts once however often the text
  // occurs in it, and its level is not looked at.
  int errorLines(const std::string& text) const {
    int count = 0;
    for (const auto& message : sink->messages()) count += message.find(text) != std::string::npos;
    return count;
  }

  platform::ManualClock clock;
  platform::testing::TemporaryDirectory base;
  platform::testing::TemporaryDirectory temporary;
  platform::testing::TemporaryDirectory saved;
  std::shared_ptr<platform::ui::ScriptedSavePanel> panel = std::make_shared<platform::ui::ScriptedSavePanel>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<platform::log::FakeLogStore> logs = std::make_shared<platform::log::FakeLogStore>();
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Initialised while the fixture is constructed, so before SetUp installs the capturing sink;
  // TearDown can then put back the sink that was there.
  std::shared_ptr<platform::log::LogSink> previousSink = platform::log::currentSink();
  // Declared after the clock, folders and fakes, so it is destroyed before them and its pointer to
  // the clock never dangles.
  std::unique_ptr<DiagnosticsExportController> controller;
  int captures = 0;
};

TEST_F(DiagnosticsExport, ACancelledPanelChangesNothingAndMakesNoFolder) {
  // No answer stands for a panel the user cancelled.
  panel->answer = std::nullopt;
  exportNow(true);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_EQ(panel->presented.size(), 1u);
  EXPECT_EQ(panel->presented[0].suggestedFileName, "ostrel-recorder-diagnostics-20250616-0006.zip");
  EXPECT_EQ(panel->presented[0].allowedExtensions, std::vector<std::string>{"zip"});
  EXPECT_FALSE(panel->presented[0].extensionHidden);
  EXPECT_TRUE(panel->presented[0].canCreateDirectories);
  // The snapshot callback ran once although the export was cancelled, so cancelling does not mean
  // that nothing was captured.
  EXPECT_EQ(captures, 1);
  EXPECT_FALSE(controller->isExporting());
  // Cancelling is neither success nor failure, so no message appears for it.
  EXPECT_FALSE(controller->lastMessage());
  EXPECT_TRUE(temporaryIsEmpty());
  EXPECT_TRUE(workspace->revealed.empty());
}

// Both passes share one controller and one destination, so whatever the first leaves behind is
// reset at the top of the loop.
TEST_F(DiagnosticsExport, AChosenFileIsReplacedByTheArchiveWhichIsShown) {
  struct Case {
    const char* name;
    bool includeTranscripts;
    bool hasTranscript;
  };
  for (const Case& c : {Case{"settings card, transcripts on", true, true},
                        Case{"repair notice, never transcripts", false, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path destination = saved.path() / "support.zip";
    // Puts plain text where the archive will go. In the second pass this also overwrites the first
    // pass's zip, so the transcript check cannot be answered by an old archive.
    writeFile(destination, "the old archive");
    panel->answer = destination;
    // Revealed paths pile up across exports; without clearing, the second pass would find two.
    workspace->revealed.clear();
    exportNow(c.includeTranscripts);
    EXPECT_TRUE(controller->isExporting()) << "from the choice until the background stage ends";
    exportNow(c.includeTranscripts);  // ignored while exporting
    ASSERT_TRUE(finish());
    EXPECT_EQ(controller->lastMessage(), std::optional<std::string>("書き出しました: support.zip"));
    ASSERT_EQ(workspace->revealed.size(), 1u);
    EXPECT_EQ(workspace->revealed[0], std::vector<fs::path>{destination});
    EXPECT_TRUE(temporaryIsEmpty()) << "the temporary folder is removed";

    const auto entries = readArchive(destination);
    ASSERT_FALSE(entries.empty()) << readFile(destination);
    // Entries sit in a folder named after the chosen file without its extension, so support.zip
    // holds support/. Calling rfind with position 0 tests for a prefix.
    for (const auto& [name, bytes] : entries) EXPECT_EQ(name.rfind("support/", 0), 0u) << name;
    EXPECT_TRUE(entries.count("support/snapshot.json"));
    EXPECT_TRUE(entries.count("support/log.txt"));
    EXPECT_EQ(entries.count("support/recordings/r1/transcript.json"), c.hasTranscript ? 1u : 0u);
    ASSERT_TRUE(entries.count("support/recordings/r1/meta.json"));
    // The seeded note is two characters but six bytes in UTF-8, so this also shows that the
    // redaction counts characters.
    EXPECT_EQ(Json::parse(entries.at("support/recordings/r1/meta.json"))["meetingNotes"], "<redacted 2 chars>");
    // Broken metadata does not fail the export, and none of it travels: the listing tells.
    for (const auto& [name, bytes] : entries) EXPECT_EQ(name.find("support/recordings/r2"), std::string::npos) << name;
    // Problems are reported inside the archive's own snapshot, so whoever receives it can see what
    // is absent and why.
    const Json listed = Json::parse(entries.at("support/snapshot.json"))["archiveProblems"];
    ASSERT_EQ(listed.size(), 1u);
    // Only the start is compared, up to the byte count of the broken file; the parser's
    // explanation follows it.
    EXPECT_EQ(listed[0].get<std::string>().rfind("recordings/r2/meta.json: left out, 8 bytes: ", 0), 0u) << listed;
  }
  // Four exportNow calls led to two panels: the repeated call in each pass was dropped before a
  // panel was shown.
  EXPECT_EQ(panel->presented.size(), 2u);
}

// Opened while the archive is put together: what the temporary folder holds then.
class PeekingLogStore : public platform::log::FakeLogStore {
 public:
  explicit PeekingLogStore(fs::path temporary) : temporary_(std::move(temporary)) {}
  // Notes the mode of each entry in the temporary folder at the moment the log is opened, then
  // hands over to the ordinary fake so that the export carries on as usual. This is the test's one
  // chance to see the working folder, which is gone once the export ends.
  platform::Result<std::unique_ptr<platform::log::LogStoreReader>, platform::log::LogStoreError> open() override {
    // Guards modes_, which this method fills during the export and the test reads through modes().
    std::lock_guard lock(mutex_);
    for (const auto& entry : fs::directory_iterator(temporary_)) {
      // Using lstat gives the mode of the entry itself, so a symbolic link would show up as a link
      // and fail the directory check.
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      modes_.push_back(info.st_mode);
    }
    return FakeLogStore::open();
  }
  // Returns a copy made under the lock, so the caller can iterate without holding it.
  std::vector<mode_t> modes() const {
    std::lock_guard lock(mutex_);
    return modes_;
  }

 private:
  fs::path temporary_;
  mutable std::mutex mutex_;
  std::vector<mode_t> modes_;
};

// Covers one export that succeeds and one that fails, since the cleanup has to happen on both
// paths.
TEST_F(DiagnosticsExport, TheWorkingFolderIsTheUsersAloneAndGoneAfterEveryOutcome) {
  auto peeking = std::make_shared<PeekingLogStore>(temporary.path());
  makeController(peeking);
  // With no mask, a folder created with default permissions would come out as 0777, so 0700 can
  // only be the result of asking for it. Under a mask of 077 the check would pass by accident.
  const mode_t mask = ::umask(0);  // the widest a default folder could be
  for (const fs::path& destination : {saved.path() / "ok.zip", saved.path() / "taken.zip"}) {
    SCOPED_TRACE(destination.filename().string());
    // Makes the destination a folder with content, which cannot be replaced by a file, so this
    // pass ends in failure.
    if (destination.filename() == "taken.zip") writeFile(destination / "keep.txt", "kept");
    panel->answer = destination;
    exportNow(false);
    ASSERT_TRUE(finish());
    EXPECT_TRUE(temporaryIsEmpty());
  }
  ::umask(mask);
  // Two exports gave two entries, so each had exactly one item in the temporary folder when the
  // log was opened.
  ASSERT_EQ(peeking->modes().size(), 2u);
  for (mode_t mode : peeking->modes()) {
    EXPECT_TRUE(S_ISDIR(mode));
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 040700 becomes 0700.
    EXPECT_EQ(mode & 07777, 0700u);
  }
}

TEST_F(DiagnosticsExport, ALogStoreThatCannotBeReadDoesNotFailTheExport) {
  logs->failOpen("journal unavailable");
  panel->answer = saved.path() / "x.zip";
  exportNow(false);
  ASSERT_TRUE(finish());
  EXPECT_EQ(controller->lastMessage(), std::optional<std::string>("書き出しました: x.zip"));
  // The log's place in the archive is taken by the error text, so the reader learns why there is
  // no log.
  EXPECT_EQ(readArchive(saved.path() / "x.zip").at("x/log.txt"), "ログの取得に失敗しました: journal unavailable");
}

TEST_F(DiagnosticsExport, AFailedZipGivesTheFailureMessageAndLeavesWhatWasAtTheDestination) {
  // A destination that cannot be replaced: a folder with something in it.
  const fs::path destination = saved.path() / "taken.zip";
  writeFile(destination / "keep.txt", "kept");
  panel->answer = destination;
  exportNow(false);
  ASSERT_TRUE(finish());
  ASSERT_TRUE(controller->lastMessage());
  EXPECT_EQ(controller->lastMessage()->rfind("書き出しに失敗しました: ", 0), 0u) << *controller->lastMessage();
  // The detail after the prefix depends on the system, so the test asks only that there is some.
  EXPECT_GT(controller->lastMessage()->size(), std::string("書き出しに失敗しました: ").size());
  EXPECT_EQ(errorLines("diagnostics export failed: "), 1);
  EXPECT_EQ(readFile(destination / "keep.txt"), "kept");
  EXPECT_TRUE(workspace->revealed.empty());
  EXPECT_TRUE(temporaryIsEmpty());
  // One entry remains, the taken.zip folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(saved.path()), fs::directory_iterator()), 1)
      << "no partial file is left beside the destination";
}

// A log store whose reader throws, as a library under it may.
class ThrowingLogStore : public platform::log::FakeLogStore {
 public:
  // Throws instead of returning an error result. The two differ in outcome: a returned error is
  // written into log.txt and the export succeeds, while an exception fails the export.
  platform::Result<std::unique_ptr<platform::log::LogStoreReader>, platform::log::LogStoreError> open() override {
    throw std::runtime_error("journal reader threw");
  }
};

// Two exports: one where bad metadata is merely left out and one where an exception ends the run.
// Both must leave the exporting state, or finish would time out.
TEST_F(DiagnosticsExport, EveryFailureEndsTheExportWithItsMessage) {
  // A number no double holds is no JSON to the parser, and its explanation must not escape.
  const std::string huge = R"({"id":"r2","duration":1e999})";
  // Replaces the fixture's broken file with well-formed text whose number is beyond the largest
  // double, about 1.8e308.
  writeFile(base.path() / "recordings" / "r2" / "meta.json", huge);
  panel->answer = saved.path() / "big.zip";
  exportNow(false);
  ASSERT_TRUE(finish());
  EXPECT_EQ(controller->lastMessage(), std::optional<std::string>("書き出しました: big.zip"));
  const Json listed = Json::parse(readArchive(saved.path() / "big.zip").at("big/snapshot.json"))["archiveProblems"];
  ASSERT_EQ(listed.size(), 1u);
  // Compared in full, unlike the earlier prefix check, so any extra parser wording would show. The
  // text is 28 bytes long.
  EXPECT_EQ(listed[0].get<std::string>(),
            "recordings/r2/meta.json: left out, " + std::to_string(huge.size()) +
                " bytes: The data couldn’t be read because it isn’t in the correct format (a number out of range).");

  makeController(std::make_shared<ThrowingLogStore>());
  panel->answer = saved.path() / "thrown.zip";
  exportNow(false);
  ASSERT_TRUE(finish());
  // The exception's own text follows the usual failure prefix.
  EXPECT_EQ(controller->lastMessage(), std::optional<std::string>("書き出しに失敗しました: journal reader threw"));
  EXPECT_FALSE(fs::exists(saved.path() / "thrown.zip"));
  EXPECT_TRUE(temporaryIsEmpty());
}

// First checks the sign-in state alone in a table, then fills most of the readings at once and
// inspects the encoded JSON.
TEST(DiagnosticsSnapshotReadings, TheSnapshotMapsWhatTheApplicationReports) {
  platform::testing::TemporaryDirectory base;
  // An empty file will do here; the listing is checked by name.
  writeFile(base.path() / "index.store.bak-1", "");
  using SignIn = DiagnosticsSnapshotReadings::SignIn;
  struct Case {
    const char* name;
    SignIn signIn;
    bool signedIn;
    bool signingIn;
  };
  // Signing in does not yet count as signed in, and no state sets both flags.
  for (const Case& c : {Case{"signed out", SignIn::signedOut, false, false},
                        Case{"signing in", SignIn::signingIn, false, true},
                        Case{"signed in", SignIn::signedIn, true, false}}) {
    SCOPED_TRACE(c.name);
    DiagnosticsSnapshotReadings readings;
    readings.signIn = c.signIn;
    readings.baseDirectory = base.path();
    const auto snapshot = makeDiagnosticsSnapshot(readings);
    EXPECT_EQ(snapshot.backend.signedIn, c.signedIn);
    EXPECT_EQ(snapshot.backend.signingIn, c.signingIn);
  }

  DiagnosticsSnapshotReadings readings;
  readings.now = platform::Date::fromUnixSeconds(1750000000);
  readings.osVersion = diagnosticsOSVersion();
  // The same number 3 means different things on the two scales: authorized for the microphone,
  // provisional for notifications.
  readings.microphoneAuthorization = 3;
  readings.notificationAuthorization = 3;
  readings.screenRecordingGranted = true;
  // Both screen recording flags are true, and the ineffective one decides the word that is
  // reported.
  readings.screenRecordingIneffective = true;
  // An append time, no upload time and seven blocks: the missing time must lead to a missing key
  // below.
  readings.todayLog = DiagnosticsSnapshotReadings::TodayLog{platform::Date::fromUnixSeconds(1749999000), std::nullopt, 7};
  readings.uploadLastFailure = DiagnosticsSnapshotReadings::UploadFailure{platform::Date::fromUnixSeconds(1749990000),
                                                                          503, "unavailable"};
  // Answers two keys and gives nothing for the rest, so the exact comparison below proves that
  // unanswered settings are left out.
  readings.settings = [](const std::string& key) -> std::optional<Json> {
    if (key == "com.ostrel.summaryStyle") return Json("general");
    if (key == "showRecordingHUD") return Json(true);
    return std::nullopt;
  };
  readings.baseDirectory = base.path();
  auto text = encodeDiagnosticsSnapshot(makeDiagnosticsSnapshot(readings));
  ASSERT_TRUE(text);
  const Json json = Json::parse(*text);
  EXPECT_EQ(json["permissions"], (Json{{"microphone", "authorized"},
                                       {"notifications", "provisional"},
                                       {"screenRecording", "grantedButIneffective"}}));
  EXPECT_EQ(json["activityLog"]["todayBlockCount"], 7);
  EXPECT_TRUE(json["activityLog"].contains("lastAppendedAt"));
  EXPECT_FALSE(json["activityLog"].contains("lastUploadedAt"));
  EXPECT_EQ(json["activityLog"]["uploadLastFailureStatus"], 503);
  EXPECT_EQ(json["activityLog"]["uploadLastFailureMessage"], "unavailable");
  EXPECT_EQ(json["settings"], (Json{{"com.ostrel.summaryStyle", "general"}, {"showRecordingHUD", true}}));
  EXPECT_EQ(json["indexStoreBackups"], Json::array({"index.store.bak-1"}));
  EXPECT_EQ(json["recordingCount"], 0);
  // Only the kernel release is looked for, since the rest of the text varies with the host.
  EXPECT_NE(json["osVersion"].get<std::string>().find(platform::HostInfo::kernelRelease()), std::string::npos);
  EXPECT_EQ(json["architecture"], platform::HostInfo::compiledArchitecture());
}

}  // namespace
}  // namespace ostrel
