/*
 * Tests live assist from the choice of transcript segments up to the text shown in the section.
 * Segments are first cut to a recent window and capped, then sent through a client, and the reply
 * or failure ends up in the store, which also runs the cooldown and which the section turns into
 * status text. The store and section tests use a scripted client that answers on a manual clock;
 * one group uses the real client against a local server and waits in real time. Because a success
 * starts a cooldown, the order of runs and clock advances within a test matters.
 */
#include <gtest/gtest.h>

#include "backend/tests/fake_backend.h"
#include "library/index_store.h"
#include "people/glossary_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "ui/live/live_assist_section.h"
#include "ui/live/live_assist_store.h"
#include "ui/testing/fake_live_recorder.h"

namespace ostrel {
namespace {

using platform::json::Json;

// The two trailing fields, a speaker's name and a confidence, stay unset, and the wire test shows
// that their keys are then left out of the request.
TranscriptSegment segLiveAssist(double start, double end, std::string text = "x") {
  return {start, end, TranscriptChannel::mic, std::move(text), std::nullopt, std::nullopt};
}

// Keeps the order, so comparing the result also checks that segments are not reordered.
std::vector<double> ends(const std::vector<TranscriptSegment>& segments) {
  std::vector<double> out;
  for (const auto& s : segments) out.push_back(s.endSeconds);
  return out;
}

TEST(LiveAssistSegments, TheWindowEndsAtTheLastElementsEnd) {
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> in;
    std::vector<double> sentEnds;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases fix the window at 600 s before the last element's end: with 1000 last, an end of 400
  // stays and 399.9 goes. In the third case the largest end, 2000, would put the limit at 1400 and
  // drop 500 and 1000; the last element's 1000 keeps all three.
  const Case cases[] = {
      {"empty", {}, {}},
      {"399.9 dropped, 400 kept however early it starts", {segLiveAssist(0, 399.9), segLiveAssist(10, 400), segLiveAssist(990, 1000)}, {400, 1000}},
      {"the last element, not the largest end", {segLiveAssist(0, 2000), segLiveAssist(100, 500), segLiveAssist(1, 1000)}, {2000, 500, 1000}},
      {"a NaN end is dropped", {segLiveAssist(0, nan), segLiveAssist(1, 5)}, {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(ends(recentLiveAssistSegments(c.in)), c.sentEnds) << c.name;
}

TEST(LiveAssistSegments, CapsOnCountAndText) {
  std::vector<TranscriptSegment> many;
  // The ends run from 1 to 501, so the time window drops nothing and the count alone decides: the
  // oldest of the 501 goes and the first one left ends at 2.
  for (int i = 0; i < 501; ++i) many.push_back(segLiveAssist(i, i + 1));
  auto capped = recentLiveAssistSegments(many);
  ASSERT_EQ(capped.size(), 500u);
  EXPECT_EQ(capped.front().endSeconds, 2);

  // 8000 + 8000 + 5000 = 21000 is over the limit of 20000. The oldest segment is dropped whole
  // rather than cut to the 7000 that would still fit, which leaves 13000.
  auto three = capLiveAssistSegments({segLiveAssist(0, 1, std::string(8000, 'a')), segLiveAssist(1, 2, std::string(8000, 'b')),
                                      segLiveAssist(2, 3, std::string(5000, 'c'))});
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0].text.size() + three[1].text.size(), 13000u);
  EXPECT_EQ(three[0].text[0], 'b');

  // Characters outside the basic plane count two units each: 15000 of them are 30000 units.
  std::string wide;
  for (int i = 0; i < 15000; ++i) wide += "😀";
  // A single segment over the limit is cut instead of dropped, and from its start: of 4 + 30000
  // units the last 20000 stay, so "head" is gone and 10000 emoji remain.
  auto one = capLiveAssistSegments({segLiveAssist(0, 1, "head" + wide)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(QString::fromStdString(one[0].text).size(), 20000);
  // One emoji is four bytes in UTF-8, so this checks that the cut did not split a character.
  EXPECT_EQ(one[0].text.substr(0, 4), "😀");
}

// A client that answers after `delay` seconds of the manual clock with what the test set.
class ScriptedClient : public LiveAssistAPI {
 public:
  // Lives outside the client because the store creates and owns its clients; through it a test can
  // change the reply and read the calls at any time. The clock is null until a fixture sets it,
  // which must happen before the first call.
  struct Script {
    platform::ManualClock* clock = nullptr;
    double delay = 1;
    // Must hold the result type of the mode being run, or a failure: std::get throws on any other
    // alternative.
    std::variant<CatchupResult, ExplainResult, AssistFailure> reply = CatchupResult{"t", {}, {}};
    int calls = 0;
    std::vector<TranscriptSegment> sent;
  };
  explicit ScriptedClient(Script& script) : script_(script) {}

  // The call is counted and its segments kept before the sleep, so a test sees them at once. The
  // reply is read after the sleep, so what counts is its value when the delay ends.
  QCoro::Task<platform::Result<CatchupResult, AssistFailure>> catchup(std::vector<TranscriptSegment> segments,
                                                                      std::optional<std::string>) override {
    Script& s = script_;
    ++s.calls;
    s.sent = segments;
    auto waiting = platform::sleep(*s.clock, platform::ClockKind::uptime, platform::seconds(s.delay));
    co_await waiting;
    if (auto* f = std::get_if<AssistFailure>(&s.reply)) co_return platform::fail(*f);
    co_return std::get<CatchupResult>(s.reply);
  }
  // Works as catchup does, but needs an ExplainResult in the script, so a test sets one before it
  // runs this mode.
  QCoro::Task<platform::Result<ExplainResult, AssistFailure>> explain(std::vector<TranscriptSegment> segments,
                                                                      std::optional<std::string>) override {
    Script& s = script_;
    ++s.calls;
    s.sent = segments;
    auto waiting = platform::sleep(*s.clock, platform::ClockKind::uptime, platform::seconds(s.delay));
    co_await waiting;
    if (auto* f = std::get_if<AssistFailure>(&s.reply)) co_return platform::fail(*f);
    co_return std::get<ExplainResult>(s.reply);
  }

 private:
  Script& script_;
};

// Runs the store on the scripted client. With the default delay a run finishes when the clock is
// advanced by one second.
class LiveAssistStoreTest : public ::testing::Test {
 protected:
  LiveAssistStoreTest() {
    platform::testing::pumpPostedEvents(clock);
    script.clock = &clock;
  }
  // Sends one segment, since a run with none is refused.
  void run(LiveAssistMode mode = LiveAssistMode::catchup) {
    store.run(mode, {segLiveAssist(0, 5)}, std::string("ja-JP"), [] { return std::optional<std::string>("T"); });
  }
  platform::ManualClock clock;
  ScriptedClient::Script script;
  // Declared last, so the store is destroyed before the clock and the script its clients use.
  LiveAssistStore store{clock, [this](TokenProvider) { return std::make_unique<ScriptedClient>(script); }};
};

TEST_F(LiveAssistStoreTest, ASuccessStartsFifteenSecondsOfCooldown) {
  run();
  EXPECT_TRUE(store.isRunning());
  clock.advanceSeconds(1);
  ASSERT_FALSE(store.isRunning());
  EXPECT_EQ(store.result(), (LiveAssistStore::ResultPayload(CatchupResult{"t", {}, {}})));
  EXPECT_EQ(store.cooldownRemaining(), 15);
  // Half a second is left and is shown as 1: the remaining time is rounded up, so 0 appears once a
  // run is allowed again.
  clock.advanceSeconds(14.5);
  EXPECT_EQ(store.cooldownRemaining(), 1);
  // Refused during the cooldown: the call count stays at 1.
  run();
  EXPECT_FALSE(store.isRunning());
  EXPECT_EQ(script.calls, 1);
  clock.advanceSeconds(0.5);
  EXPECT_EQ(store.cooldownRemaining(), 0);
  run();
  EXPECT_TRUE(store.isRunning());
  EXPECT_EQ(script.calls, 2);
}

TEST_F(LiveAssistStoreTest, RefusalsChangeNothingAndAFailureKeepsTheCardWithoutCooldown) {
  // Without segments there is nothing to send, and the client is not called even though a token is
  // available.
  store.run(LiveAssistMode::catchup, {}, std::nullopt, [] { return std::optional<std::string>("T"); });
  EXPECT_FALSE(store.isRunning());
  EXPECT_EQ(script.calls, 0);
  run();
  run();  // already running
  EXPECT_EQ(script.calls, 1);
  clock.advanceSeconds(1);
  // Waits out the cooldown of the success above; without it the next run would be refused and the
  // failure never seen.
  clock.advanceSeconds(15);

  script.reply = AssistFailure(AssistError{AssistError::Kind::rateLimited, 0});
  run();
  clock.advanceSeconds(1);
  EXPECT_EQ(store.errorMessage(), "しばらく待ってから再実行してください");
  // The result of the earlier success is still there next to the error message.
  EXPECT_TRUE(store.result().has_value());
  EXPECT_EQ(store.cooldownRemaining(), 0);
  // The next request clears the message at once.
  run();
  EXPECT_TRUE(store.isRunning());
  EXPECT_FALSE(store.errorMessage().has_value());
}

// A reply that arrives after a reset belongs to an older generation, and it must leave no result,
// no error and no cooldown.
TEST_F(LiveAssistStoreTest, AResetDropsTheLateReply) {
  run();
  const auto before = store.generation();
  store.reset();
  EXPECT_FALSE(store.isRunning());
  EXPECT_EQ(store.generation(), before + 1);
  // Goes past the 1 s delay, so the reply of the dropped run has had its chance to arrive.
  clock.advanceSeconds(2);
  EXPECT_FALSE(store.result().has_value());
  EXPECT_FALSE(store.errorMessage().has_value());
  EXPECT_EQ(store.cooldownRemaining(), 0);
}

TEST(LiveAssistErrors, EveryFailureHasItsMessage) {
  using K = AssistError::Kind;
  // Two kinds share the sign-in message, and a failure that is not an AssistError, here a decoding
  // error, gets the message for failed communication.
  const std::pair<AssistFailure, const char*> table[] = {
      {AssistError{K::badResponse, 404}, "応答の解析に失敗しました"},
      {AssistError{K::notSignedIn, 0}, "サインインが必要です"},
      {AssistError{K::unauthorized, 0}, "サインインが必要です"},
      {AssistError{K::forbidden, 0}, "権限がありません"},
      {AssistError{K::rateLimited, 0}, "しばらく待ってから再実行してください"},
      {AssistError{K::server, 0}, "サーバでエラーが発生しました"},
      {platform::json::DecodingError{"open"}, "通信に失敗しました"},
  };
  for (const auto& [failure, message] : table) EXPECT_EQ(LiveAssistStore::messageForError(failure), message);
}

// The store over the real client and a local server: what goes out, and how replies end.
class LiveAssistOverTheWire : public ::testing::Test {
 protected:
  LiveAssistOverTheWire() { platform::testing::pumpPostedEvents(clock); }
  // The handler captures copies of the status and body, so it can answer after this call has
  // returned.
  void answer(int status, QByteArray body) {
    backend.setHandler([status, body](const testing::RecordedRequest&) { return testing::FakeReply::json(status, body); });
  }
  // The reply comes through a real local connection, so this waits for the store to finish rather
  // than advancing the clock.
  void runAndWait(LiveAssistMode mode, std::vector<TranscriptSegment> segments) {
    store.run(mode, segments, std::string("ja-JP"), [] { return std::optional<std::string>("T0K"); });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !store.isRunning(); }));
  }
  platform::ManualClock clock;
  testing::FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  // The real client receives the store's token provider, which is how the token given to run gets
  // into the request header.
  LiveAssistStore store{clock, [this](TokenProvider token) {
                          return std::make_unique<BackendLiveAssistClient>(std::move(token), urlSession);
                        }};
};

TEST_F(LiveAssistOverTheWire, SendsTheRecentSegmentsWithTheTokenAndMapsTheReplies) {
  answer(200, R"({"terms":[{"term":"KPI","explanation":"指標"}]})");
  TranscriptSegment speaker{990, 1000, TranscriptChannel::speaker, "y", std::string("佐藤"), 0.5};
  // The last segment ends at 1000, so the one ending at 399.9 falls outside the window and must be
  // missing from the request.
  runAndWait(LiveAssistMode::explain, {segLiveAssist(0, 399.9, "old"), segLiveAssist(1, 400, "a"), speaker});
  ASSERT_EQ(backend.requests().size(), 1u);
  const auto& request = backend.requests().back();
  EXPECT_EQ(request.path, "/x/api/live-assist");
  EXPECT_EQ(testing::FakeBackend::bearer(request), "Bearer T0K");
  EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
  // Both sides are parsed, so spacing and key order do not matter. "t" is a segment's start time;
  // its end is not sent.
  EXPECT_EQ(Json::parse(request.body.toStdString()),
            Json::parse(R"({"mode":"explain","locale":"ja-JP","segments":[{"t":1,"speaker":"mic","text":"a"},
                          {"t":990,"speaker":"speaker","text":"y","who":"佐藤","c":0.5}]})"));
  // A term that comes without a reading is stored with none, not with an empty one.
  EXPECT_EQ(store.result(), (LiveAssistStore::ResultPayload(ExplainResult{{{"KPI", std::nullopt, "指標"}}, std::nullopt})));

  struct Case {
    int status;
    QByteArray body;
    const char* message;
  };
  // The first case succeeds at HTTP level, but its body does not decode as a catchup result, so it
  // ends with the communication message. The others are decided by their status.
  const Case cases[] = {{200, R"({"topic":"t","flow":[]})", "通信に失敗しました"},
                        {404, "{}", "応答の解析に失敗しました"},
                        {401, "{}", "サインインが必要です"},
                        {503, "{}", "サーバでエラーが発生しました"}};
  for (const auto& c : cases) {
    // Clears the cooldown left by the successful explain, which would refuse the first of these
    // runs, and the message of the case before.
    store.reset();
    answer(c.status, c.body);
    runAndWait(LiveAssistMode::catchup, {segLiveAssist(0, 5)});
    EXPECT_EQ(store.errorMessage(), c.message) << c.status;
  }
}

class LiveAssistSectionTest : public ::testing::Test {
 protected:
  // In SetUp rather than a constructor, because ASSERT_TRUE returns from the function and does not
  // compile in a constructor.
  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    script.clock = &clock;
    auto made = makeIndexModelContainer(dir.path() / "index.store");
    ASSERT_TRUE(made);
    container = std::move(made).value();
    // Works on the container's database, so the container must outlive it; the order of the
    // members ensures that.
    glossary = std::make_unique<GlossaryStore>(container->database(), clock);
    section = std::make_unique<LiveAssistSection>(
        recorder, LiveAssistSection::SignIn{[this] { return signedIn; }, [] { return std::optional<std::string>("T"); }},
        glossary.get(), clock, [this](TokenProvider) { return std::make_unique<ScriptedClient>(script); });
  }
  std::string status() { return section->statusText().toStdString(); }

  platform::ManualClock clock;
  platform::testing::TemporaryDirectory dir;
  std::unique_ptr<IndexModelContainer> container;
  std::unique_ptr<GlossaryStore> glossary;
  testing::FakeLiveRecorder recorder;
  bool signedIn = false;
  ScriptedClient::Script script;
  std::unique_ptr<LiveAssistSection> section;
};

// With neither a sign-in nor a transcript, the missing sign-in is named first. Once both are there
// the status is empty and a run is allowed.
TEST_F(LiveAssistSectionTest, TheReasonTheCooldownAndTheProgress) {
  EXPECT_FALSE(section->canRun());
  EXPECT_EQ(status(), "サインインすると使えます");
  signedIn = true;
  EXPECT_EQ(status(), "文字起こしが確定してから使えます");
  recorder.live().commit(segLiveAssist(0, 5));
  EXPECT_TRUE(section->canRun());
  EXPECT_EQ(status(), "");

  section->runCatchup();
  EXPECT_FALSE(section->canRun());
  EXPECT_TRUE(section->isRunning());
  // No text during a run: canRun and isRunning tell the two states apart.
  EXPECT_EQ(status(), "");
  clock.advanceSeconds(1);
  EXPECT_EQ(section->cardTitle(), "今の話題");
  EXPECT_EQ(status(), "(あと15秒)");
  // 15 s of cooldown less 14 s leaves 1; one second more empties the text and allows a run again.
  clock.advanceSeconds(14);
  EXPECT_EQ(status(), "(あと1秒)");
  EXPECT_FALSE(section->canRun());
  clock.advanceSeconds(1);
  EXPECT_EQ(status(), "");
  EXPECT_TRUE(section->canRun());

  // Closing the card keeps the cooldown; a new recording clears both.
  script.reply = ExplainResult{{{"KPI", std::nullopt, "指標"}}, std::nullopt};
  section->runExplain();
  clock.advanceSeconds(1);
  section->closeCard();
  EXPECT_EQ(section->resultKind(), "");
  EXPECT_EQ(status(), "(あと15秒)");
  // Still refused, since closing the card did not end the cooldown.
  section->runCatchup();
  // A changed recording id is what resets the section. The committed segment is still there, so a
  // run is allowed at once.
  recorder.setID("rec-2");
  EXPECT_EQ(status(), "");
  EXPECT_TRUE(section->canRun());
}

// The mark means that the glossary holds this term with this explanation. A term with a different
// note does not count.
TEST_F(LiveAssistSectionTest, TermLinesAndTheGlossaryMark) {
  EXPECT_EQ(ExplainResultView::termLine({"用語", std::string("ようご"), "説明"}), "用語（ようご）: 説明");
  // An empty reading is treated like a missing one, so no empty brackets appear.
  EXPECT_EQ(ExplainResultView::termLine({"用語", std::string(""), "説明"}), "用語: 説明");
  EXPECT_EQ(ExplainResultView::termLine({"KPI", std::nullopt, "指標"}), "KPI: 指標");

  // The white space around the term and its explanation is there on purpose: it must not affect
  // the match.
  const ExplainTerm kpi{" KPI\n", std::nullopt, "重要業績評価指標 "};
  EXPECT_FALSE(ExplainResultView::isInGlossary(kpi, *glossary));
  glossary->upsert("KPI", std::string_view("別の説明"));
  EXPECT_FALSE(ExplainResultView::isInGlossary(kpi, *glossary));
  // Replaces the note of the existing entry: the term now matches and the glossary still holds
  // one.
  ExplainResultView::addTermToGlossary(kpi, *glossary);
  EXPECT_TRUE(ExplainResultView::isInGlossary(kpi, *glossary));
  EXPECT_EQ(glossary->terms().size(), 1u);

  // An explanation of white space only: stored without a note, so no mark.
  const ExplainTerm blank{"ROI", std::nullopt, " \u3000"};
  ExplainResultView::addTermToGlossary(blank, *glossary);
  EXPECT_EQ(glossary->terms().size(), 2u);
  EXPECT_FALSE(ExplainResultView::isInGlossary(blank, *glossary));
  // Canonically equal texts match.
  EXPECT_TRUE(ExplainResultView::isInGlossary({"KPI", std::nullopt, "重要業績評価指標"}, *glossary));
  // An é can be one character, U+00E9, or an e followed by the combining accent U+0301. A plain
  // byte comparison would treat the two spellings as different terms.
  glossary->upsert("Caf\u00e9", std::string_view("店"));
  EXPECT_TRUE(ExplainResultView::isInGlossary({"Cafe\u0301", std::nullopt, "店"}, *glossary));
}

}  // namespace
}  // namespace ostrel
