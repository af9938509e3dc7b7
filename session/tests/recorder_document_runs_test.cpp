/*
 * Checks how a recorder tracks a document run and reports its end. Beginning a run gives a token
 * and leaves a mark in the recording's meta file; closing it with that token returns the run and
 * clears the mark. The outcome is then recorded as an event in the telemetry spool, which the
 * tests read back as JSON, and some outcomes also lead to a live-recording report. Later tests
 * cover continuation plans and the upload pass that empties the spool. The fake APIs live on the
 * test's stack, while the recorder holds plain pointers to the objects that use them, so those
 * pointers are reset before a test ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/live_recording_reporter.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/telemetry_upload.h"
#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "platform/json/json_reading.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

namespace dot = DocumentOutcomeTelemetry;
using dot::Outcome;
using dot::Reason;
using dot::Stage;
using dot::Trigger;

// Keeps every live-recording report it is given and accepts it.
class KeepingLiveRecordingAPI : public LiveRecordingAPI {
 public:
  // The report arrives by value, so it can be moved into the list. The default result stands for a
  // send that succeeded.
  QCoro::Task<LiveRecordingSendResult> send(LiveRecordingReport report) override {
    sent.push_back(std::move(report));
    co_return LiveRecordingSendResult();
  }
  std::vector<LiveRecordingReport> sent;
};

// Adds to the recorder fixture the means to write a recording's files in a chosen state and to
// read spooled events back. A test first shapes the files, then calls the recorder, then looks at
// the event or the meta file.
class DocumentRunsTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // Runs what was posted while the base class set up the recorder, so that it can't mix with the
    // work a test starts.
    platform::testing::pumpPostedEvents(clock);
  }

  std::vector<platform::json::Json> spooled(const std::string& type) const {
    // Spool work runs on the store's strand. Syncing first lets writes already queued there
    // finish, or an event just recorded could be missing from the lines read below.
    recorder->telemetry().spoolStore->strand().sync();
    std::vector<platform::json::Json> found;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      auto parsed = platform::json::parseDocument(line);
      // A line that doesn't parse is skipped, and one without a type reads as an empty type, so
      // neither fails the search for a named type.
      if (parsed && parsed.value().value("type", std::string()) == type) found.push_back(parsed.value());
    }
    return found;
  }

  // The event of the one outcome recorded now.
  platform::json::Json recordOne(const DocumentOutcomeRecord& record) {
    // Counting before and after allows several records in one test: with 3 events present, exactly
    // 4 must follow. The newest is the last one, since the lines are read in spool order.
    const auto before = spooled("document-outcome").size();
    recorder->documentRuns().recordDocumentOutcome(record);
    const auto after = spooled("document-outcome");
    // EXPECT is used because gtest's ASSERT macros only work in functions that return void. The
    // empty check below keeps back() valid when nothing was spooled.
    EXPECT_EQ(after.size(), before + 1);
    return after.empty() ? platform::json::Json() : after.back();
  }

  // Lays the texts end to end, one second each, so two texts cover 0 to 1 and 1 to 2. An empty
  // list still writes a file, which gives a transcript that exists but has no segments.
  static void writeTranscript(const std::string& id, const std::vector<std::string>& texts) {
    Transcript transcript;
    transcript.locale = "ja-JP";
    double at = 0;
    for (const auto& text : texts) {
      TranscriptSegment segment;
      segment.startSeconds = at;
      segment.endSeconds = at + 1;
      segment.text = text;
      transcript.segments.push_back(segment);
      at += 1;
    }
    ASSERT_TRUE(writeTranscriptFile(transcript, id));
  }

  static void writeSummary(const std::string& id) {
    RecordingSummary summary;
    summary.markdown = "# 要約";
    summary.title = "要約";
    summary.style = "general";
    summary.counterparty = CounterpartyDecision::absent();
    ASSERT_TRUE(writeSummaryFile(summary, id));
  }

  static void writeGarbage(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on file before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{not json";
  }

  static std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so the text is compared byte for byte. A file
    // that can't be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DocumentRunsTest, ASecondBeginKeepsTheFirstRunAndWritesNothing) {
  writeMeta("A");
  writeMeta("B");
  // Taken before the clock moves, to show later that the run keeps its first opening time.
  const platform::Date opened = clock.date();
  EXPECT_EQ(recorder->documentRuns().beginDocumentRun("A", Trigger::stop), 1u);
  EXPECT_EQ(readRecordingMeta("A")->pendingDocumentOutcome, "stop");

  // The mark is taken away behind the recorder's back: a second begin must not put it back.
  updateRecordingMeta("A", [](RecordingMeta& meta) { meta.pendingDocumentOutcome.reset(); });
  clock.advanceSeconds(30);
  // The second begin returns the first run's token, 1, and ignores the new trigger. The run still
  // says stop and still carries the time from before the 30 seconds passed.
  EXPECT_EQ(recorder->documentRuns().beginDocumentRun("A", Trigger::manual), 1u);
  EXPECT_EQ(readRecordingMeta("A")->pendingDocumentOutcome, std::nullopt);
  EXPECT_EQ(recorder->documentRuns().openRuns().at("A"), (DocumentRun{Trigger::stop, 1, opened}));

  // Tokens are numbered across recordings, not per recording. B gets 2, which also shows that the
  // repeated begin for A used up no number.
  EXPECT_EQ(recorder->documentRuns().beginDocumentRun("B", Trigger::postMerge), 2u);
  EXPECT_EQ(readRecordingMeta("B")->pendingDocumentOutcome, "postMerge");
}

TEST_F(DocumentRunsTest, OnlyTheOpenRunsTokenClosesItAndClosingClearsTheMark) {
  writeMeta("A");
  const auto token = recorder->documentRuns().beginDocumentRun("A", Trigger::manual);

  // A token that doesn't match changes nothing: the run stays open in memory and its mark stays in
  // the meta file. A late caller holding another run's token therefore can't end this one.
  EXPECT_EQ(recorder->documentRuns().closeDocumentRun("A", token + 1), std::nullopt);
  EXPECT_EQ(recorder->documentRuns().openRuns().count("A"), 1u);
  EXPECT_EQ(readRecordingMeta("A")->pendingDocumentOutcome, "manual");

  const auto closed = recorder->documentRuns().closeDocumentRun("A", token);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->trigger, Trigger::manual);
  EXPECT_EQ(recorder->documentRuns().openRuns().count("A"), 0u);
  EXPECT_EQ(readRecordingMeta("A")->pendingDocumentOutcome, std::nullopt);
  // Once no run is open, the call without a token has nothing to return either.
  EXPECT_EQ(recorder->documentRuns().closeDocumentRun("A"), std::nullopt);
}

TEST_F(DocumentRunsTest, AnUnreadableMetaKeepsTheRunInMemoryAndTheOutcomeIsRecordedWithoutIt) {
  writeMeta("A");
  writeTranscript("A", {"こんにちは"});
  const auto meta = recordingFileURL("A", recording_files::kMeta);
  // The garbage has to come after writeMeta, which writes the same file, and before the run
  // begins, so that both begin and close meet a meta file they can't parse.
  writeGarbage(meta);

  const auto token = recorder->documentRuns().beginDocumentRun("A", Trigger::stop);
  // The mark can't be added to a file that doesn't parse, and the file must not be replaced by a
  // fresh one just to hold it. Closing keeps to the same rule below.
  EXPECT_EQ(fileText(meta), "{not json");
  clock.advanceSeconds(12);
  const auto run = recorder->documentRuns().closeDocumentRun("A", token);
  ASSERT_TRUE(run);
  EXPECT_EQ(fileText(meta), "{not json");

  DocumentOutcomeRecord record;
  record.recordingID = "A";
  record.trigger = run->trigger;
  record.reason = Reason::transcriptTooShort;
  // The caller works out the elapsed time from the run that close returned. The clock moved 12
  // seconds after the begin, so the payload says 12.0 even though the meta file was of no help.
  record.elapsedSeconds = clock.date().secondsSince(run->openedAt);
  const auto event = recordOne(record);
  const auto& payload = event["payload"];
  EXPECT_EQ(payload["transcriptChars"], 5);
  EXPECT_EQ(payload["transcriptSegments"], 1);
  EXPECT_EQ(payload["elapsedSeconds"], 12.0);
  // These values come from the meta file. When it can't be read they are null, meaning unknown, so
  // eventLinked is not reported as false. The transcript counts come from their own file and are
  // still filled in.
  for (const char* key : {"transcriptionOutcome", "eventLinked", "eventLinkSource", "titleSource", "counterpartyState",
                          "counterpartySource"}) {
    EXPECT_TRUE(payload[key].is_null()) << key;
  }
  EXPECT_FALSE(event.contains("meetingCode"));
}

TEST_F(DocumentRunsTest, ThePayloadCarriesTheRecordingsFilesSettingAndSignIn) {
  defaults.setBool("com.ostrel.autoSummarize", true);
  writeMeta("A", [](RecordingMeta& meta) {
    meta.transcriptionOutcome = "partial";
    meta.titleSource = RecordingTitleSource::calendar;
    meta.eventLinkSource = "auto";
    meta.meetMeetingCode = "abc-defg-hij";
    LinkedEventSnapshot event;
    event.title = "定例";
    meta.linkedEvent = event;
    CounterpartyMeta counterparty;
    counterparty.source = "llm";
    meta.counterparty = counterparty;
  });
  // Spaces count for nothing; a skin-toned thumb is one character.
  writeTranscript("A", {" a b ", "   ", "日本語 テキスト", "👍🏽"});

  DocumentOutcomeRecord record;
  record.recordingID = "A";
  record.trigger = Trigger::holdReleased;
  record.reason = Reason::storeFailed;
  record.failureKind = "server";
  record.httpStatus = 503;
  record.attempts = 4;
  auto event = recordOne(record);
  EXPECT_EQ(event["recordingId"], "A");
  EXPECT_EQ(event["meetingCode"], "abc-defg-hij");
  // The whole payload is compared, so a key added or dropped fails the test as well. Values the
  // record leaves unset appear as null, and the stage is store because the reason is storeFailed
  // and no stage was given.
  const platform::json::Json expected = {
      {"trigger", "holdReleased"},  {"outcome", "none"},          {"reason", "storeFailed"},
      {"stage", "store"},           {"transcriptChars", 10},       {"transcriptSegments", 4},
      {"transcriptionOutcome", "partial"}, {"autoSummaryEnabled", true}, {"signedIn", false},
      {"failureKind", "server"},    {"httpStatus", 503},          {"attempts", 4},
      {"driveState", nullptr},      {"mergedIntoRecordingId", nullptr}, {"heldByRecordingId", nullptr},
      {"elapsedSeconds", nullptr},  {"eventLinked", true},        {"eventLinkSource", "auto"},
      {"titleSource", "calendar"},  {"counterpartyState", "none"}, {"counterpartySource", "llm"},
  };
  EXPECT_EQ(event["payload"], expected);

  // A meeting code given by the caller wins over the stored one.
  record.meetingCode = "xyz-abcd-efg";
  EXPECT_EQ(recordOne(record)["meetingCode"], "xyz-abcd-efg");
}

TEST_F(DocumentRunsTest, ARecordingWhoseFolderIsGoneStillGetsItsEvent) {
  // No meta or transcript is written for this id, so what would be read from them is null, while
  // the event itself is still spooled. The only possible source of a meeting code is then the
  // caller.
  DocumentOutcomeRecord record;
  record.recordingID = "GONE";
  record.reason = Reason::recordingDeleted;
  auto event = recordOne(record);
  EXPECT_FALSE(event.contains("meetingCode"));
  EXPECT_EQ(event["payload"]["stage"], "transcript");
  for (const char* key : {"transcriptChars", "transcriptSegments", "eventLinked", "counterpartyState", "titleSource"}) {
    EXPECT_TRUE(event["payload"][key].is_null()) << key;
  }
  record.meetingCode = "abc-defg-hij";
  EXPECT_EQ(recordOne(record)["meetingCode"], "abc-defg-hij");
}

TEST_F(DocumentRunsTest, TheStageFollowsTheOutcomeTheReasonAndWhatAnInterruptedRunReached) {
  writeMeta("NOTHING");
  writeMeta("TRANSCRIBED");
  writeTranscript("TRANSCRIBED", {"議事"});
  writeMeta("SUMMARIZED");
  writeTranscript("SUMMARIZED", {"議事"});
  writeSummary("SUMMARIZED");
  writeMeta("EMPTY");
  writeTranscript("EMPTY", {});
  // The given field is the stage the caller puts in the record, and the stage field is the one
  // expected in the payload. They differ where the outcome, trigger or reason overrules the
  // caller.
  struct Case {
    const char* id;
    Trigger trigger;
    Outcome outcome;
    std::optional<Reason> reason;
    std::optional<Stage> given;
    const char* stage;
  };
  // An interrupted run without a given stage is placed by its files: no transcript or an empty one
  // gives transcript, a transcript gives summary, and a summary as well gives store. A given stage
  // wins there, but not over a stored outcome or recordingFailed. For notSignedIn the publish
  // trigger gives publish even when store was passed in; other triggers keep the given stage, or
  // fall back to summary.
  const Case cases[] = {
      {"NOTHING", Trigger::stop, Outcome::none, Reason::interrupted, std::nullopt, "transcript"},
      {"EMPTY", Trigger::stop, Outcome::none, Reason::interrupted, std::nullopt, "transcript"},
      {"TRANSCRIBED", Trigger::stop, Outcome::none, Reason::interrupted, std::nullopt, "summary"},
      {"SUMMARIZED", Trigger::stop, Outcome::none, Reason::interrupted, std::nullopt, "store"},
      {"SUMMARIZED", Trigger::stop, Outcome::none, Reason::interrupted, Stage::continuation, "continuation"},
      {"NOTHING", Trigger::publish, Outcome::none, Reason::notSignedIn, Stage::store, "publish"},
      {"NOTHING", Trigger::holdReleased, Outcome::none, Reason::notSignedIn, Stage::store, "store"},
      {"NOTHING", Trigger::stop, Outcome::none, Reason::notSignedIn, std::nullopt, "summary"},
      {"NOTHING", Trigger::stop, Outcome::stored, std::nullopt, Stage::summary, "store"},
      {"NOTHING", Trigger::publish, Outcome::published, std::nullopt, std::nullopt, "publish"},
      {"NOTHING", Trigger::stop, Outcome::none, std::nullopt, Stage::store, "store"},
      {"NOTHING", Trigger::stop, Outcome::none, std::nullopt, std::nullopt, "summary"},
      {"NOTHING", Trigger::stop, Outcome::none, Reason::recordingFailed, Stage::summary, "recording"},
      {"NOTHING", Trigger::merge, Outcome::none, Reason::mergedInto, std::nullopt, "continuation"},
      {"NOTHING", Trigger::manual, Outcome::none, Reason::summaryCancelled, std::nullopt, "summary"},
      {"NOTHING", Trigger::publish, Outcome::none, Reason::publishPartial, std::nullopt, "publish"},
  };
  for (const Case& c : cases) {
    DocumentOutcomeRecord record;
    record.recordingID = c.id;
    record.trigger = c.trigger;
    record.outcome = c.outcome;
    record.reason = c.reason;
    record.stage = c.given;
    SCOPED_TRACE(std::string(c.id) + " " + std::string(dot::rawValue(c.outcome)) + " " +
                 (c.reason ? std::string(dot::rawValue(*c.reason)) : "-"));
    EXPECT_EQ(recordOne(record)["payload"]["stage"], c.stage);
  }
}

TEST_F(DocumentRunsTest, NoOutputIsReportedOnlyWhenNothingCameOfTheRecording) {
  platform::testing::TemporaryDirectory spoolDir;
  LiveRecordingSpool spool(spoolDir.path() / LiveRecordingSpool::kFileName);
  KeepingLiveRecordingAPI api;
  // The lookup passed as the last argument makes up a meta for whatever id it is asked about, so
  // the ids used below need no files on disk.
  LiveRecordingReporter reporter(api, spool, clock, [] { return std::optional<std::string>("1.0"); },
                                 [](const std::string& id) {
                                   RecordingMeta meta;
                                   meta.id = id;
                                   meta.title = id;
                                   meta.createdAt = platform::Date::fromUnixSeconds(1750000000);
                                   meta.duration = 60;
                                   return std::optional<RecordingMeta>(meta);
                                 });
  struct Case {
    Trigger trigger;
    Outcome outcome;
    std::optional<Reason> reason;
    bool stored;
    bool reported;
  };
  // A report needs an outcome of none, a reason that ends the work, and no stored document. The
  // two interrupted rows differ only in the stored flag, and notSignedIn is reported for
  // holdReleased but not for publish. Being held, merged or left with a failed publish doesn't
  // count as no output.
  const Case cases[] = {
      {Trigger::stop, Outcome::none, Reason::recordingFailed, false, true},
      {Trigger::stop, Outcome::none, Reason::transcriptEmpty, false, true},
      {Trigger::manual, Outcome::none, Reason::summaryFailed, false, true},
      {Trigger::holdReleased, Outcome::none, Reason::notSignedIn, false, true},
      {Trigger::stop, Outcome::none, Reason::storeCancelled, false, true},
      {Trigger::stop, Outcome::none, Reason::interrupted, false, true},
      {Trigger::stop, Outcome::none, Reason::interrupted, true, false},
      {Trigger::stop, Outcome::stored, std::nullopt, false, false},
      {Trigger::publish, Outcome::published, std::nullopt, false, false},
      {Trigger::publish, Outcome::none, Reason::notSignedIn, false, false},
      {Trigger::stop, Outcome::none, Reason::heldForContinuation, false, false},
      {Trigger::merge, Outcome::none, Reason::mergedInto, false, false},
      {Trigger::stop, Outcome::none, Reason::publishFailed, false, false},
      {Trigger::stop, Outcome::none, std::nullopt, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "R" + std::to_string(n++);
    SCOPED_TRACE(id);
    DocumentOutcomeRecord record;
    record.recordingID = id;
    record.trigger = c.trigger;
    record.outcome = c.outcome;
    record.reason = c.reason;
    record.documentStored = c.stored;
    // Without a reporter nothing is sent, and nothing breaks.
    recorder->hooks.liveRecordingReporter = nullptr;
    // The same record goes in twice, first without and then with a reporter, so the one report
    // expected below can only come from the second call.
    recorder->documentRuns().recordDocumentOutcome(record);
    recorder->hooks.liveRecordingReporter = &reporter;
    recorder->documentRuns().recordDocumentOutcome(record);
    ASSERT_TRUE(platform::testing::runUntilIdle());
    int noOutput = 0;
    // The list keeps growing over the cases, so reports are matched by the id that is unique to
    // each case.
    for (const auto& report : api.sent) noOutput += report.recordingId == id && report.outcome == "no_output";
    EXPECT_EQ(noOutput, c.reported ? 1 : 0);
  }
  // The reporter is a local of this test and the recorder belongs to the fixture, which outlives
  // it, so the pointer must not stay behind.
  recorder->hooks.liveRecordingReporter = nullptr;
}

TEST_F(DocumentRunsTest, TheContinuingRecordingIsTheFirstPlanThatTargetsTheRecording) {
  EXPECT_EQ(recorder->continuation().continuationPlanTarget("T"), std::nullopt);
  // Each pair holds the continuing recording and then its target. T is targeted by both B and A,
  // and A is the answer although it is written second, so first goes by the order of the ids and
  // not by the order here. Asking for A finds nothing, since A is never a target.
  recorder->continuation().setContinuationPlans({{"B", "T"}, {"A", "T"}, {"C", "U"}});
  EXPECT_EQ(recorder->continuation().continuationPlanTarget("T"), "A");
  EXPECT_EQ(recorder->continuation().continuationPlanTarget("U"), "C");
  EXPECT_EQ(recorder->continuation().continuationPlanTarget("A"), std::nullopt);
}

// Keeps the events every upload pass sends.
class KeepingTelemetryAPI : public TelemetryAPI {
 public:
  QCoro::Task<TelemetrySendResult> send(TelemetryUploadRequest request) override {
    for (auto& event : request.events) events.push_back(std::move(event));
    co_return TelemetrySendResult{};
  }
  std::vector<TelemetryEvent> events;
};

TEST_F(DocumentRunsTest, EveryEventIsSpooledAndThenAnUploadPassIsAskedFor) {
  KeepingTelemetryAPI api;
  UploadGate gate;
  TelemetryController controller(TelemetryUploader(api, *recorder->telemetry().spoolStore, gate), clock);
  // The recorder keeps a bare pointer to this local controller, so it has to be reset before the
  // test returns.
  recorder->telemetry().controller = &controller;
  recorder->telemetry().sendStopFalsePositive("P", std::string("abc-defg-hij"), "meetLeave", -3);
  // The upload runs on the event loop after the call returns, so the test waits for the event to
  // reach the API.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return api.events.size() == 1; }));
  const TelemetryEvent& event = api.events[0];
  EXPECT_EQ(event.type, "stop-false-positive-suspected");
  EXPECT_EQ(event.source, "app");
  EXPECT_EQ(event.recordingId, "P");
  EXPECT_EQ(event.meetingCode, "abc-defg-hij");
  // A negative gap is raised to zero: -3 goes in and 0.0 comes out. The positive 42.5 further down
  // passes unchanged.
  EXPECT_EQ(event.payload, (JSONValue::Object{{"previousRecordingId", "P"},
                                              {"gapSeconds", 0.0},
                                              {"previousStopReason", "meetLeave"}}));

  // Without a controller the event waits in the spool.
  recorder->telemetry().controller = nullptr;
  recorder->telemetry().sendStopFalsePositive("P", std::nullopt, "awayAutoStop", 42.5);
  // Gives the loop 100 milliseconds in which an upload would show up, so the unchanged count below
  // means that none was started.
  platform::testing::runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_EQ(api.events.size(), 1u);
  const auto waiting = spooled("stop-false-positive-suspected");
  // Only the second event is left, because the first went out of the spool once its upload was
  // accepted.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_FALSE(waiting[0].contains("meetingCode"));
  EXPECT_EQ(waiting[0]["payload"]["gapSeconds"], 42.5);
}

}  // namespace
}  // namespace ostrel
