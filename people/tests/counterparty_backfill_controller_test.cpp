/*
 * Runs the counterparty backfill controller against a manual clock, a fake HTTP server and real
 * files in a test data folder. The fixture's recording() writes recordings and lists them for the
 * controller, whose requests go through an extractor that notes their time and content and then
 * asks the server or takes a scripted answer. driveUntil moves the event loop and the clock
 * forward by turns until a condition holds. Tests then check the request times, the metadata and
 * state files, and what the hooks gathered in the fixture's vectors.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <deque>

#include "backend/summary_model.h"
#include "library/model/recording_meta.h"
#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "people/counterparty_backfill_controller.h"
#include "people/customer_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/testing/support/untouched_folder.h"
#include "platform/web/testing/fake_http_server.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::Date;
using platform::web::testing::FakeHttpServer;
using platform::web::testing::FakeReply;
using platform::web::testing::RecordedRequest;
using Reason = CounterpartyBackfillStopReason;
using Answer = platform::Result<CounterpartyExtractionResult, CounterpartyExtractionFailure>;

// The backend's extractor, with the time each request was made and, when `scripted` holds
// answers, those instead of a request.
class RecordingExtractor : public CounterpartyExtracting {
 public:
  RecordingExtractor(CounterpartyExtracting& backend, platform::ManualClock& clock) : backend_(backend), clock_(clock) {}

  // Time and request are noted before anything is awaited, so times holds the moment of the call,
  // and a scripted answer counts as a request too although it never reaches the server.
  QCoro::Task<Answer> extract(CounterpartyExtractionRequest request) override {
    times.push_back(platform::toSeconds(clock_.now(platform::ClockKind::continuous)));
    sent.push_back(request);
    if (!scripted.empty()) {
      Answer answer = scripted.front();
      scripted.pop_front();
      co_return answer;
    }
    // Set for the whole wait on the server: driveUntil reads it and holds the clock still
    // meanwhile, so a slow reply can't shift the times of later requests.
    inFlight = true;
    auto pending = backend_.extract(std::move(request));
    Answer answer = co_await pending;
    inFlight = false;
    co_return answer;
  }

  std::vector<double> times;
  std::vector<CounterpartyExtractionRequest> sent;
  std::deque<Answer> scripted;
  bool inFlight = false;

 private:
  CounterpartyExtracting& backend_;
  platform::ManualClock& clock_;
};

// The members are declared in the order they need one another: the server before the variable
// holding its address, the session before the extractor, the recorder before the controller. The
// hooks point back into this fixture, so the controller comes last and is destroyed first.
class BackfillTest : public testing::LibraryFolderTest {
 protected:
  BackfillTest() {
    platform::testing::pumpPostedEvents(clock);
    ensureStorageDirectories();
    // Replies are used in order, but the last one is never removed and answers every later
    // request: a single 429 in replies means 429 each time. With no replies at all the server
    // answers 500.
    backend.setHandler([this](const RecordedRequest&) {
      if (replies.empty()) return FakeReply::json(500, "{}");
      FakeReply reply = replies.front();
      if (replies.size() > 1) replies.pop_front();
      return reply;
    });
  }

  // A summarised recording created `n` minutes after the start, without a counterparty.
  std::string recording(int n, std::string markdown = "要約です") {
    char id[32];
    std::snprintf(id, sizeof id, "20250601-10%02d00-BKFL", n);
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例";
    meta.createdAt = Date::fromUnixSeconds(1748768400 + 60.0 * n);
    meta.status = "summarized";
    (void)createRecordingFolder(id);
    EXPECT_TRUE(writeRecordingMeta(meta));
    RecordingSummary summary;
    summary.markdown = std::move(markdown);
    EXPECT_TRUE(writeSummaryFile(summary, id));
    // The list keeps the order of the calls, not of the creation times, so a test can check that
    // the controller goes by age itself.
    listed.emplace_back(id, meta.createdAt);
    return id;
  }

  // Hooks that read a flag or a list do so when called, not when made, so a test can flip signedIn
  // or recordingNow in the middle of a run.
  CounterpartyBackfillController::Hooks hooks() {
    CounterpartyBackfillController::Hooks h;
    h.recordingsProvider = [this] { return listed; };
    h.tokenAvailable = [this] { return signedIn; };
    h.onUnauthorized = [this] { ++unauthorized; };
    h.knownNames = [this] { return customers.knownNames(); };
    // The name is normalised first and then looked up in the roster; nullopt means either that
    // nothing usable is left of it or that no customer matches.
    h.canonicalize = [this](const std::string& name) -> std::optional<std::string> {
      const auto normal = normalizedCounterpartyName(name);
      if (!normal) return std::nullopt;
      const auto customer = customers.customerMatching(*normal);
      if (!customer) return std::nullopt;
      return customer->name;
    };
    // Only noted down: the customer store isn't touched, so this hook doesn't change the known
    // names or their order.
    h.noteUsed = [this](const std::string& name, Date at) { noted.emplace_back(name, at); };
    h.isBusy = [](const std::string&) { return false; };
    h.isRecording = [this] { return recordingNow; };
    h.appendTelemetry = [this](TelemetryEvent event) { events.push_back(std::move(event)); };
    h.onApplied = [this](const std::string& id) { applied.push_back(id); };
    return h;
  }

  // Runs the event loop and the clock, one second at a time, until `done` holds; never
  // while a request is out, so the request times are exact.
  bool driveUntil(const std::function<bool()>& done, double limitSeconds = 20000) {
    const double end = platform::toSeconds(clock.now(platform::ClockKind::continuous)) + limitSeconds;
    while (!done()) {
      if (recorder.inFlight) {
        if (!platform::testing::waitUntil([&] { return !recorder.inFlight; })) return false;
        continue;
      }
      // Work due at the present second runs before the clock moves, and done is asked again so
      // that the loop ends at that exact second. If the work has just started a request, the loop
      // goes back to wait for the reply first.
      platform::testing::runUntilIdle();
      if (done()) break;
      if (recorder.inFlight) continue;
      if (platform::toSeconds(clock.now(platform::ClockKind::continuous)) >= end) return false;
      clock.advanceSeconds(1);
    }
    return true;
  }
  bool runOnce() {
    bool finished = false;
    // A coroutine reaches a lambda's captures through the lambda object, so wrapper is a named
    // local that lives until the drive is over. finished is set only after run() has ended.
    auto wrapper = [&]() -> QCoro::Task<void> {
      auto running = controller.run();
      co_await running;
      finished = true;
    };
    auto task = wrapper();
    return driveUntil([&] { return finished; });
  }
  double now() const { return platform::toSeconds(clock.now(platform::ClockKind::continuous)); }
  static FakeReply reply(int status, const char* body) { return FakeReply::json(status, body); }
  // A missing or undecodable file reads as the default state, so a comparison with
  // CounterpartyBackfillState{} also holds when no file was written.
  CounterpartyBackfillState state() const {
    auto bytes = platform::fs::AtomicFile::read(appBaseDirectory() / "counterparty-backfill.json");
    if (!bytes) return {};
    return CounterpartyBackfillState::decode(*bytes).valueOr(CounterpartyBackfillState{});
  }

  // Later than the creation dates of the recordings, so a use dated now can be told from one dated
  // by its recording.
  platform::ManualClock clock{Date::fromUnixSeconds(1750000000)};
  FakeHttpServer backend;
  platform::testing::ScopedEnv backendURL{"OSTREL_BACKEND_BASE_URL", backend.url("/x").toString().toUtf8().constData()};
  std::deque<FakeReply> replies;
  platform::web::UrlSession urlSession{clock};
  BackendCounterpartyExtractor extractor{[] { return std::optional<std::string>("T"); }, urlSession};
  RecordingExtractor recorder{extractor, clock};
  CustomerStore customers{appBaseDirectory() / "customers.json", clock};
  std::vector<std::pair<std::string, Date>> listed;
  bool signedIn = true;
  bool recordingNow = false;
  int unauthorized = 0;
  std::vector<std::pair<std::string, Date>> noted;
  std::vector<TelemetryEvent> events;
  std::vector<std::string> applied;
  CounterpartyBackfillController controller{recorder, clock, hooks(), appBaseDirectory() / "counterparty-backfill.json"};
};

std::vector<std::string> keysOf(const JSONValue::Object& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object) keys.push_back(key);
  return keys;
}

TEST_F(BackfillTest, APassPacesItsRequestsAndWritesTheAnswersInTheRosterSpelling) {
  customers.noteUsed("ACME Inc", Date::fromUnixSeconds(1700000000));
  const std::string second = recording(1), third = recording(2), blank = recording(3);
  // The oldest goes first; the long summary is cut whole-character at 40,000 UTF-16 units.
  const std::string longSummary = std::string(39999, 'a') + "\U0001F600tail";
  const std::string cut = recording(0, longSummary);
  // The replies match the recordings by age, not by the order they were made in: cut (0), second
  // (1), third (2), blank (3). The first answer is full-width, lower case and padded, yet must
  // come out as the roster's "ACME Inc".
  replies = {reply(200, R"({"counterparty":"  ａｃｍｅ   inc ","confidence":"high"})"), reply(200, "{}"),
             reply(200, R"({"counterparty":"ACME Inc"})"), reply(200, R"({"counterparty":" \u3000 ","confidence":"low"})")};

  ASSERT_TRUE(runOnce());
  ASSERT_EQ(recorder.times.size(), 4u);
  for (std::size_t i = 1; i < recorder.times.size(); ++i) EXPECT_DOUBLE_EQ(recorder.times[i] - recorder.times[i - 1], 3) << i;
  // The emoji takes two UTF-16 units, so 39,999 + 2 = 40,001 passes the limit and it is dropped
  // whole; half of it would be a lone surrogate.
  EXPECT_EQ(recorder.sent[0].summary, std::string(39999, 'a'));
  EXPECT_EQ(recorder.sent[0].knownCounterparties, std::vector<std::string>{"ACME Inc"});

  EXPECT_EQ(readRecordingMeta(cut)->counterparty->name, "ACME Inc");
  EXPECT_EQ(readRecordingMeta(cut)->counterparty->confidence, "high");
  EXPECT_EQ(readRecordingMeta(cut)->counterparty->source, "llm");
  EXPECT_EQ(readRecordingMeta(second)->counterparty->name, std::nullopt);
  EXPECT_EQ(readRecordingMeta(third)->counterparty->name, "ACME Inc");
  // A blank name is no counterparty: written as a decision without a name.
  ASSERT_TRUE(readRecordingMeta(blank)->counterparty);
  EXPECT_EQ(readRecordingMeta(blank)->counterparty->name, std::nullopt);
  EXPECT_EQ(readRecordingMeta(blank)->counterparty->confidence, "low");
  // Marked as used at the recordings' creation times, not now.
  ASSERT_EQ(noted.size(), 2u);
  // listed is in call order, so [3] is cut, the oldest, and [1] is third. The two answers without
  // a name mark nobody as used.
  EXPECT_EQ(noted[0], std::make_pair(std::string("ACME Inc"), listed[3].second));
  EXPECT_EQ(noted[1], std::make_pair(std::string("ACME Inc"), listed[1].second));
  // A decision without a name is applied as well: two named and two absent make four.
  EXPECT_EQ(applied.size(), 4u);

  EXPECT_EQ(controller.phase(), CounterpartyBackfillPhase::finished());
  EXPECT_EQ(controller.progress(), (CounterpartyBackfillProgress{4, 4, 0}));
  EXPECT_FALSE(controller.canResume());
  EXPECT_EQ(state(), CounterpartyBackfillState{});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "counterparty-backfill");
  EXPECT_EQ(keysOf(events[0].payload),
            (std::vector<std::string>{"absent", "attempted", "done", "failed", "failureReasons", "gaveUp", "gaveUpTotal",
                                      "named", "outcome", "remaining", "skipped", "total"}));
  EXPECT_EQ(events[0].payload.at("outcome"), JSONValue("finished"));
  EXPECT_EQ(events[0].payload.at("named"), JSONValue(2));
  EXPECT_EQ(events[0].payload.at("absent"), JSONValue(2));
  EXPECT_EQ(events[0].payload.at("attempted"), JSONValue(4));

  // Nothing left: the next run finishes without a request or a report.
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(recorder.times.size(), 4u);
  EXPECT_EQ(events.size(), 1u);
}

// The summaries sent to the backend are the library's own: one that is a link to a file
// outside the data folder is neither opened nor sent, nor is one larger than any record.
TEST_F(BackfillTest, OnlySummariesTheLibraryReadsAreSent) {
  platform::testing::TemporaryDirectory elsewhere;
  platform::testing::UntouchedFolder outside(elsewhere.path() / "outside");
  ASSERT_TRUE(platform::fs::AtomicFile::write(outside.root() / "notes.json", R"({"markdown":"社外秘のメモ"})"));
  const std::string linked = recording(1);
  stdfs::remove(recordingFileURL(linked, recording_files::kSummary));
  stdfs::create_symlink(outside.root() / "notes.json", recordingFileURL(linked, recording_files::kSummary));
  // The markdown alone fills kMaxRecordBytes, so the file with the JSON around it is larger than
  // that.
  recording(2, std::string(kMaxRecordBytes, 'x'));
  recording(3, "本物の要約");
  // Sealed after the file and the link are in place, so that only what the run does is held
  // against the folder.
  outside.seal();
  replies = {reply(200, "{}")};

  ASSERT_TRUE(runOnce());
  ASSERT_EQ(recorder.sent.size(), 1u);
  EXPECT_EQ(recorder.sent[0].summary, "本物の要約");
  EXPECT_FALSE(readRecordingMeta(linked)->counterparty);
  EXPECT_EQ(outside.touches(), std::vector<std::string>{});
  EXPECT_EQ(outside.contents(), outside.sealedContents());
}

TEST_F(BackfillTest, RateLimitedAnswersWaitTwiceAndThenStop) {
  recording(1);
  replies = {reply(429, "{}")};
  ASSERT_TRUE(runOnce());
  // The single 429 is repeated for each request: the first try and two more, 18 seconds apart,
  // then the run stops. None of them counts as an attempt, so the state stays at its default.
  ASSERT_EQ(recorder.times.size(), 3u);
  EXPECT_DOUBLE_EQ(recorder.times[1] - recorder.times[0], 18);
  EXPECT_DOUBLE_EQ(recorder.times[2] - recorder.times[1], 18);
  EXPECT_EQ(controller.phase(), CounterpartyBackfillPhase::stopped(Reason::rateLimited));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(state(), CounterpartyBackfillState{});
  EXPECT_EQ(controller.statusText(), "相手の判定: 0/1（サーバー応答が不安定・しばらくして再試行）");
}

TEST_F(BackfillTest, AnUnauthorisedAnswerSignsOutAndStopsWithoutCountingAnAttempt) {
  const std::string first = recording(1);
  recording(2);
  replies = {reply(401, "{}")};
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(unauthorized, 1);
  // The second recording is never asked about: one 401 ends the run.
  EXPECT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].path, "/x/api/extract-counterparty");
  EXPECT_EQ(controller.phase(), CounterpartyBackfillPhase::stopped(Reason::notSignedIn));
  EXPECT_EQ(state(), CounterpartyBackfillState{});
  EXPECT_FALSE(readRecordingMeta(first)->counterparty);
  EXPECT_TRUE(events.empty());
}

TEST_F(BackfillTest, FiveFailuresInARowStopAndTheThirdFailureOverallGivesUp) {
  const std::string tried = recording(1);
  for (int n = 2; n <= 6; ++n) recording(n);
  const std::string empty = recording(0, " \n ");
  ASSERT_TRUE(platform::fs::AtomicFile::write(appBaseDirectory() / "counterparty-backfill.json",
                                              R"({"attempts":{")" + tried + R"(":2,"20250101-000000-GONE":1},"lastFailure":{"20250101-000000-GONE":"server"}})"));
  // The blank summary of minute 0 comes first and goes straight to three attempts without a
  // request. Minutes 1 to 5 then fail with 503, which makes five in a row, and the run stops
  // before minute 6. tried begins with two attempts, so its one failure here makes three and it is
  // given up too.
  replies = {reply(503, "{}")};
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(recorder.times.size(), 5u);
  EXPECT_EQ(controller.phase(), CounterpartyBackfillPhase::stopped(Reason::serverFailures));
  const CounterpartyBackfillState saved = state();
  EXPECT_EQ(saved.attempts.at(tried), 3);
  EXPECT_EQ(saved.attempts.at(empty), 3);
  EXPECT_EQ(saved.lastFailure.at(empty), "emptySummary");
  EXPECT_EQ(saved.lastFailure.at(tried), "server");
  // An id that is no longer listed is dropped from the state. Left are empty, tried and minutes 2
  // to 5, which makes six.
  EXPECT_EQ(saved.attempts.count("20250101-000000-GONE"), 0u);
  EXPECT_EQ(saved.attempts.size(), 6u);
  // Seven recordings, none decided, two given up: empty and tried. That leaves 7 - 2 = 5 remaining
  // in the report, minute 6 among them.
  EXPECT_EQ(controller.progress(), (CounterpartyBackfillProgress{0, 7, 2}));
  ASSERT_EQ(events.size(), 1u);
  const JSONValue::Object& payload = events[0].payload;
  EXPECT_EQ(payload.at("outcome"), JSONValue("stopped"));
  EXPECT_EQ(payload.at("stopReason"), JSONValue("serverFailures"));
  EXPECT_EQ(payload.at("failed"), JSONValue(5));
  EXPECT_EQ(payload.at("gaveUp"), JSONValue(2));
  EXPECT_EQ(payload.at("remaining"), JSONValue(5));
  EXPECT_EQ(payload.at("failureReasons"), JSONValue(JSONValue::Object{{"emptySummary", 1}, {"server", 5}}));
}

TEST_F(BackfillTest, ARecordingInProgressHoldsThePass) {
  const std::string id = recording(1);
  recordingNow = true;
  replies = {reply(200, "{}")};
  bool finished = false;
  // runOnce would drive the pass to its end, and this test must clear recordingNow while the pass
  // is held, so it starts the coroutine itself.
  auto wrapper = [&]() -> QCoro::Task<void> {
    auto running = controller.run();
    co_await running;
    finished = true;
  };
  auto task = wrapper();
  const double start = now();
  ASSERT_TRUE(driveUntil([&] { return controller.waitingForRecording() && now() >= start + 9; }));
  EXPECT_TRUE(recorder.times.empty());
  EXPECT_EQ(controller.statusText(), "過去の録音の相手を判定中 0/1（録音が終わると再開）");
  recordingNow = false;
  ASSERT_TRUE(driveUntil([&] { return finished; }));
  EXPECT_FALSE(controller.waitingForRecording());
  EXPECT_EQ(recorder.times.size(), 1u);
  EXPECT_TRUE(readRecordingMeta(id)->counterparty);
}

TEST_F(BackfillTest, TheFirstRunWaitsThirtySecondsAndRetriesBackOff) {
  recording(1);
  {
    platform::testing::ScopedEnv testRunner("XCTestConfigurationFilePath", "");
    CounterpartyBackfillController underTests{recorder, clock, hooks(), appBaseDirectory() / "counterparty-backfill.json"};
    // start() is called twice and 100 seconds pass, well beyond the 30 after which a first request
    // is otherwise due, yet none is made while the variable is set. driveUntil giving up at its
    // limit is the outcome wanted here.
    underTests.start();
    underTests.start();
    ASSERT_FALSE(driveUntil([&] { return !recorder.times.empty(); }, 100));
  }
  platform::testing::ScopedEnv noRunner("XCTestConfigurationFilePath", nullptr);
  const auto offline = [] { return Answer(platform::fail(CounterpartyExtractionError{CounterpartyExtractionError::Kind::offline})); };
  // These answers take the place of a missing network, so the fake server gets no request. The
  // three tries come 30, 630 and 1,830 seconds after start(), as the wait doubles from 600 to
  // 1,200.
  recorder.scripted = {offline(), offline(), offline()};
  const double start = now();
  controller.start();
  ASSERT_TRUE(driveUntil([&] { return recorder.times.size() == 2; }));
  EXPECT_DOUBLE_EQ(recorder.times[0] - start, 30);
  EXPECT_DOUBLE_EQ(recorder.times[1] - recorder.times[0], 600);
  ASSERT_TRUE(driveUntil([&] { return recorder.times.size() == 3; }));
  EXPECT_DOUBLE_EQ(recorder.times[2] - recorder.times[1], 1200);
  ASSERT_TRUE(driveUntil([&] { return controller.phase() == CounterpartyBackfillPhase::stopped(Reason::offline); }));
  EXPECT_TRUE(controller.canResume());

  // Resuming cancels the pending retry and starts the back-off again at 600 s.
  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink(capture);
  recorder.scripted = {offline(), offline()};
  const double resumed = now();
  controller.resume("manual");
  ASSERT_TRUE(driveUntil([&] { return recorder.times.size() == 5; }));
  // A resume doesn't repeat the 30-second wait of start(): its request goes out in the same
  // second.
  EXPECT_DOUBLE_EQ(recorder.times[3], resumed);
  EXPECT_DOUBLE_EQ(recorder.times[4] - recorder.times[3], 600);
  EXPECT_TRUE(capture->contains("backfill resume (manual)"));
}

TEST_F(BackfillTest, ASignInAfterASignOutResumesAStoppedRun) {
  recording(1);
  signedIn = false;
  ASSERT_TRUE(runOnce());
  // Without a token the run stops before its first request, yet the recording still counts in the
  // total of the status text.
  EXPECT_EQ(controller.phase(), CounterpartyBackfillPhase::stopped(Reason::notSignedIn));
  EXPECT_TRUE(recorder.times.empty());
  EXPECT_EQ(controller.statusText(), "相手の判定: 0/1（サインインが必要）");

  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink(capture);
  // Handed over while signedIn is false, so the later flip to true is a change from signed out to
  // signed in. The flag is a plain bool that announces nothing, hence the call to
  // signInMayHaveChanged after it is set.
  controller.observeSignIn([this] { return signedIn; });
  replies = {reply(200, R"({"counterparty":"Globex"})")};
  signedIn = true;
  controller.signInMayHaveChanged();
  ASSERT_TRUE(driveUntil([&] { return controller.phase() == CounterpartyBackfillPhase::finished(); }));
  EXPECT_TRUE(capture->contains("backfill resume (signedIn)"));
  EXPECT_EQ(recorder.times.size(), 1u);
  EXPECT_FALSE(controller.canResume());
}

}  // namespace
}  // namespace ostrel
