/*
 * Drives summary runs against a faked backend: a test queues the event streams or error replies
 * the summariser will meet, starts a run through RecorderSummaries and then reads what the run
 * left behind. SummaryRunTest signs in and lays down one recording with a transcript, and the
 * results are read from the index status, meta.json, summary.json, the live texts and the outcomes
 * recorded for document runs. AutoSummaryTest reuses that fixture to check when a summary starts
 * by itself and how merges, the post-merge journal and the chosen style bear on it. Replies have
 * to be queued before the run starts, and a document run that is already open is taken over by the
 * summary instead of a new one being opened.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/backend_summarizer.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_summary.h"
#include "library/recording_holds.h"
#include "session/finishing/recorder_summaries.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_run.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using platform::json::Json;
using testing::FakeReply;
using testing::PublishingTest;

constexpr const char* kSummarize = "/x/api/summarize";
// The message expected wherever a failure has no wording of its own: a 503, an error event, a
// stream without a done event and a summary.json that cannot be written.
constexpr const char* kTranscribedError = "要約に失敗しました。時間を置いて再試行してください。";

// A file that cannot be opened reads as an empty string, so a summary.json that is absent both
// before and after a run compares as unchanged.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// An answer of the summariser: the events given as (name, data), streamed in one piece each.
FakeReply stream(const std::vector<std::pair<std::string, std::string>>& events, bool keepOpen = false) {
  FakeReply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  for (const auto& [name, data] : events) {
    // The blank line ends an event in the text/event-stream format; without it the data would run
    // on into the next event.
    reply.chunks.push_back(QByteArray::fromStdString("event: " + name + "\ndata: " + data + "\n\n"));
  }
  reply.keepOpen = keepOpen;
  return reply;
}

// `counterparty` is pasted in as raw JSON, so a name has to bring its own quotes, as in
// R"("ABC")", while the default is a JSON null.
std::string doneEvent(const std::string& counterparty = "null") {
  // In the raw string the \n stays a backslash and an n, which the JSON parser later turns into a
  // newline. A real newline here would break the event's single data line.
  return R"({"summary":{"markdown":"# 定例\n- 決定事項","title":"定例の要約","counterparty":)" + counterparty +
         R"(},"model":"m1"})";
}

class SummaryRunTest : public PublishingTest {
 protected:
  // Puts the real summariser behind the runs, so the tests see the request bodies it builds and
  // its reading of the reply stream; just the HTTP answers are faked.
  SummarizationService& summarizationService() override { return backendSummarizer; }

  void SetUp() override {
    PublishingTest::SetUp();
    defaults.registerDefaults({{"com.ostrel.autoSummarize", true}});
    // Built over the base fixture's store, recorder and publishing, so it can only be made after
    // the base SetUp.
    summaries = std::make_unique<RecorderSummaries>(
        testing::summariesOver(*store, *recorder, surroundings, *publishing));
    signIn();
    addRecording(id, [](RecordingMeta& meta) {
      meta.title = "週次定例";
      meta.createdAt = platform::Date::fromUnixSeconds(1748858400);
      meta.duration = 3600;
    });
    writeTranscript(id, {segment(0.5, "おはようございます"), segment(2, "よろしく", TranscriptChannel::speaker, "佐藤")});
  }

  void TearDown() override {
    // Goes first because it works on objects of the base fixture, which the base TearDown may take
    // apart.
    summaries.reset();
    PublishingTest::TearDown();
  }

  // Starts a run and waits until it has ended.
  std::optional<std::string> summarizeToTheEnd(std::optional<SummaryStyle> style = std::nullopt) {
    // The refusal code comes back at once, nullopt meaning that a run has started; the work itself
    // goes on while until() waits. Both the task list and the hold are waited for, as a new
    // summarize() is refused for as long as the hold is set. The settle() afterwards lets
    // follow-up work, such as storing the document, get under way.
    auto refusal = summaries->summarize(id, style);
    EXPECT_TRUE(until([&] {
      return summaries->summaryTasks().empty() && recorder->busy().ids(HoldKind::summarizing).empty();
    }));
    settle();
    return refusal;
  }

  std::optional<RecordingStatus> status() const { return store->index().statusOfRecording(id); }
  // Needs a readable meta.json, since the result is dereferenced unchecked. A test that deletes
  // the recording cannot use it.
  std::optional<std::string> summaryOutcome() const { return readRecordingMeta(id)->summaryOutcome; }
  // nullopt means there is no entry for the recording, which is what a cancelled run must leave.
  // The iterator is compared with the end() of a second call, so summaryError() has to hand out
  // the same map both times.
  std::optional<std::string> errorText() const {
    auto it = recorder->summaryTexts().summaryError().find(id);
    return it == recorder->summaryTexts().summaryError().end() ? std::nullopt : std::optional(it->second);
  }

  // The pointer leads into the list of outcomes and can go stale once another one is added, so the
  // tests fetch it anew for each check.
  const DocumentOutcomeRecord* lastOutcome() const { return steps.outcomes.empty() ? nullptr : &steps.outcomes.back(); }

  // The time zone is fixed instead of taken from the machine, so the request compared with
  // summarize_request.json does not depend on where the test runs.
  BackendSummarizer backendSummarizer{session.tokenProvider(), urlSession, QTimeZone("Asia/Tokyo")};
  std::unique_ptr<RecorderSummaries> summaries;
  const std::string id = folderID(11);
};

TEST_F(SummaryRunTest, RefusalsComeInTheirOrderAndChangeNothing) {
  // Every condition holds at first; each row lifts the one that refused before.
  std::filesystem::remove(recordingFileURL(id, recording_files::kTranscript));
  recorder->busy().edit(HoldKind::summarizing, [&](auto& ids) { ids.insert(id); });
  recorder->busy().edit(HoldKind::trimming, [&](auto& ids) { ids.insert(id); });
  recorder->busy().edit(HoldKind::transcribing, [&](auto& ids) { ids.insert(id); });
  recorder->busy().edit(HoldKind::diarizing, [&](auto& ids) { ids.insert(id); });
  const struct {
    const char* code;
    std::function<void()> lift;
  } rows[] = {
      {"alreadySummarizing", [&] { recorder->busy().edit(HoldKind::summarizing, [&](auto& ids) { ids.erase(id); }); }},
      {"trimming", [&] { recorder->busy().edit(HoldKind::trimming, [&](auto& ids) { ids.erase(id); }); }},
      {"transcribing", [&] { recorder->busy().edit(HoldKind::transcribing, [&](auto& ids) { ids.erase(id); }); }},
      {"diarizing", [&] { recorder->busy().edit(HoldKind::diarizing, [&](auto& ids) { ids.erase(id); }); }},
      {"transcriptMissing", [] {}},
  };
  // The code is checked before the row lifts its hold, so a call meets its own condition and those
  // of the rows below. The third call, for example, finds transcribing, diarizing and the missing
  // transcript together and has to answer "transcribing". The last row lifts nothing, as the
  // transcript stays missing.
  for (const auto& row : rows) {
    EXPECT_EQ(summaries->summarize(id), std::optional<std::string>(row.code));
    row.lift();
  }
  // A refusal has to come before the status changes, a document run is opened or a live text is
  // begun; otherwise a refused call would leave traces that no run ever clears up.
  EXPECT_EQ(status(), RecordingStatus::transcribed);
  EXPECT_TRUE(recorder->documentRuns().openRuns().empty());
  EXPECT_TRUE(recorder->summaryTexts().liveSummaryText().empty());
  // Gives a request sent by mistake the time to reach the backend before the calls are counted.
  settle();
  EXPECT_EQ(callsTo(kSummarize), 0u);
}

TEST_F(SummaryRunTest, TheRequestCarriesTheRecordingAndItsContext) {
  writeText(recordingFileURL(id, recording_files::kTranscript),
            R"({"version":4,"locale":"","partial":false,"startedAtSeconds":0,"segments":[
                {"startSeconds":0.5,"endSeconds":1.5,"channel":"mic","text":"おはようございます","confidence":0.875},
                {"startSeconds":2,"endSeconds":3,"channel":"speaker","text":"よろしく","who":"佐藤"},
                {"startSeconds":4,"endSeconds":5,"channel":"mixed","text":"はい"}]})");
  // The padded terms, notes and names, and the term that equals a glossary entry once trimmed,
  // show how the request cleans its context. The expected result stands in summarize_request.json.
  writeMeta(id, [](RecordingMeta& meta) {
    meta.title = "週次定例";
    meta.titleSource = RecordingTitleSource::user;
    meta.createdAt = platform::Date::fromUnixSeconds(1748858400);
    meta.duration = 3600;
    meta.status = "transcribed";
    meta.summaryStyle = "minutes";
    meta.contextTerms = std::vector<std::string>{"議事録", " 定例 "};
    meta.meetingNotes = "  \n 予算の件を確認 \n";
    meta.attendeeNames = std::vector<std::string>{" 佐藤 ", "鈴木"};
  });
  glossaryTerms = {"Ostrel", "定例"};
  // Two names that differ only in their spacing, a blank one and one with a tab, to exercise the
  // clean-up of the known names.
  knownCounterparties = {"株式会社  ABC", "株式会社 ABC", "  ", "XYZ\tLtd"};
  queue(kSummarize, {stream({{"done", doneEvent()}})});

  EXPECT_EQ(summarizeToTheEnd(), std::nullopt);
  ASSERT_EQ(callsTo(kSummarize), 1u);
  const Json expected = Json::parse(fileText(std::filesystem::path(OSTREL_SESSION_TEST_DATA) / "summarize_request.json"));
  Json sent = bodyOf(kSummarize, 0);
  // The expected file holds a placeholder for the id. The rest of the body is compared whole, so a
  // field added to the request has to be added to that file too.
  sent["recordingId"] = "<id>";
  EXPECT_EQ(sent, expected) << sent.dump(2);
}

TEST_F(SummaryRunTest, NotesAreTrimmedAndCutAndAMissingMetaSendsTheGlossaryAlone) {
  glossaryTerms = {"Ostrel"};
  // Supplies the request's style in the last row, where there is no meta.json to name one.
  defaults.setString("com.ostrel.summaryStyle", "followup");
  // 3,999 letters and an emoji of two UTF-16 units: the emoji does not fit.
  const std::string long_notes = std::string(3999, 'a') + "\xF0\x9F\x98\x80" + std::string(1000, 'b');
  // In the row with long notes the emoji is dropped whole instead of being cut between its two
  // units, and none of the letters after it move up into its place. What is sent is therefore
  // exactly the 3,999 letters before it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json notes;
  } cases[] = {
      {"blank notes", [&] { writeMeta(id, [](RecordingMeta& meta) { meta.meetingNotes = " \n\t "; }); }, Json()},
      {"long notes", [&] { writeMeta(id, [&](RecordingMeta& meta) { meta.meetingNotes = long_notes; }); },
       Json(std::string(3999, 'a'))},
      {"no meta.json", [&] { std::filesystem::remove(recordingFileURL(id, recording_files::kMeta)); }, Json()},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    cases[i].arrange();
    queue(kSummarize, {stream({{"done", doneEvent()}})});
    summarizeToTheEnd();
    // The rows share one backend, so the request of row i is number i. The count is asserted first
    // because the next line reads that request.
    ASSERT_EQ(callsTo(kSummarize), i + 1);
    const Json body = bodyOf(kSummarize, i);
    // A missing key and a null both count as no notes.
    EXPECT_EQ(body.contains("notes") ? body["notes"] : Json(), cases[i].notes);
    if (std::string(cases[i].name) == "no meta.json") {
      EXPECT_EQ(body["style"], "followup");
      EXPECT_FALSE(body.contains("meeting"));
      EXPECT_EQ(body["context"], "## 表記辞書（読み・表記の統一のみに使用。ここの語を要約へ無理に登場させない）\n- Ostrel");
    }
  }
}

TEST_F(SummaryRunTest, ASuccessfulRunWritesTheSummaryTakesTheCounterpartyAndStoresTheDocument) {
  // The model answers ABC商事, and this entry maps it to the full name. The summary, meta.json and
  // the list of used names are all expected to hold the mapped form.
  canonical["ABC商事"] = "株式会社ABC商事";
  writeMeta(id, [](RecordingMeta& meta) {
    meta.title = "週次定例";
    meta.status = "transcribed";
    meta.meetingNotes = "予算";
  });
  queue(kSummarize, {stream({{"chunk", "# 定例"}, {"chunk", "、決定"}, {"done", doneEvent(R"("ABC商事")")}})});
  // Opened as a stop would do it, so that the outcome at the end can be told by its trigger: a run
  // that the summary opens for itself is recorded as manual.
  recorder->documentRuns().beginDocumentRun(id, Trigger::stop);

  EXPECT_EQ(summarizeToTheEnd(SummaryStyle::success), std::nullopt);
  // The live text is the two chunks joined. It outlives the run, and the markdown of the done
  // event does not replace it.
  EXPECT_EQ(recorder->summaryTexts().liveSummaryText().at(id), "# 定例、決定");
  const auto written = RecordingSummary::load(id);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->style, "success");
  EXPECT_EQ(written->counterparty, CounterpartyDecision::named("株式会社ABC商事"));
  const auto meta = readRecordingMeta(id);
  EXPECT_EQ(meta->status, "summarized");
  // An outcome is kept in meta.json for a failure; a run that succeeds or is cancelled leaves
  // none.
  EXPECT_EQ(meta->summaryOutcome, std::nullopt);
  // No glossary and no context terms: no context sent, and an empty list kept.
  EXPECT_FALSE(bodyOf(kSummarize, 0).contains("context"));
  EXPECT_EQ(meta->summaryContextTerms, std::vector<std::string>{});
  EXPECT_EQ(meta->summaryMeetingNotes, "予算");
  ASSERT_TRUE(meta->counterparty);
  EXPECT_EQ(meta->counterparty->name, "株式会社ABC商事");
  EXPECT_EQ(meta->counterparty->source, "llm");
  EXPECT_EQ(usedCounterparties, std::vector<std::string>{"株式会社ABC商事"});
  EXPECT_EQ(status(), RecordingStatus::summarized);
  // Storing took over the run the stop had opened and closed it.
  ASSERT_TRUE(until([&] { return callsTo(kStore) == 1; }));
  // The style passed to summarize() reaches the stored document as well as summary.json.
  EXPECT_EQ(bodyOf(kStore, 0)["summary"]["style"], "success");
  ASSERT_TRUE(until([&] { return recorder->documentRuns().openRuns().count(id) == 0; }));
  // The stop's run ends with the stored document (a publish may follow as a run of its own).
  const auto stopRun = std::find_if(steps.outcomes.begin(), steps.outcomes.end(),
                                    [](const DocumentOutcomeRecord& record) { return record.trigger == Trigger::stop; });
  ASSERT_NE(stopRun, steps.outcomes.end());
  EXPECT_EQ(stopRun->outcome, Outcome::stored);
}

TEST_F(SummaryRunTest, TheUsersCounterpartyStaysAndAnAbsentOneIsRecordedWithoutAName) {
  // `delivered` is the model's answer as raw JSON, `stored` is what summary.json must hold, and
  // the two meta fields are what meta.json must hold. They part in the first row: the model says
  // 他社 and summary.json keeps that, while meta.json stays at the user's 自社. In the second row the
  // null becomes a decision in its own right, with source "llm" and no name.
  struct Case {
    const char* name;
    std::optional<CounterpartyMeta> before;
    std::string delivered;
    std::optional<CounterpartyDecision> stored;
    std::optional<std::string> metaName;
    std::string metaSource;
  } cases[] = {
      {"user's choice", CounterpartyMeta{std::string("自社"), "user", std::nullopt, clock.date()}, R"("他社")",
       CounterpartyDecision::named("他社"), std::string("自社"), "user"},
      {"absent", std::nullopt, "null", CounterpartyDecision::absent(), std::nullopt, "llm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeMeta(id, [&](RecordingMeta& meta) {
      meta.status = "transcribed";
      // Assigned even when it is nullopt, so that the user's choice of the first row does not
      // carry over into the second.
      meta.counterparty = c.before;
    });
    queue(kSummarize, {stream({{"done", doneEvent(c.delivered)}})});
    summarizeToTheEnd();
    EXPECT_EQ(RecordingSummary::load(id)->counterparty, c.stored);
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta->counterparty);
    EXPECT_EQ(meta->counterparty->name, c.metaName);
    EXPECT_EQ(meta->counterparty->source, c.metaSource);
    // A name counts as used only when it is taken from the model's answer into meta.json, and
    // neither row does that.
    EXPECT_TRUE(usedCounterparties.empty());
  }
}

TEST_F(SummaryRunTest, AFailedRunRestoresTheStatusAndKeepsEveryFile) {
  // Present only to show that a failed run leaves the speakers file alone.
  writeText(recordingFileURL(id, recording_files::kSpeakers), R"({"version":1})");
  FakeReply server = FakeReply::json(503, "{}");
  struct Case {
    const char* name;
    FakeReply reply;
    // Decides both whether an older summary.json exists and which status the run has to go back
    // to.
    bool hadSummary;
    std::string message;
    std::string kind;
    // Filled for the replies that have a kind of their own. A 503 is recorded as "server" without
    // its number, and the two stream failures have none to give.
    std::optional<int> httpStatus;
  } cases[] = {
      {"401", FakeReply::json(401, "{}"), false, "サインインの有効期限が切れました。もう一度サインインしてください。",
       "unauthorized", 401},
      {"403", FakeReply::json(403, "{}"), true, "このアカウントは要約を利用できません（許可ドメイン外）。", "forbidden", 403},
      {"429", FakeReply::json(429, "{}"), false, "混雑しています。少し時間を置いて再試行してください。", "rateLimited", 429},
      {"409", FakeReply::json(409, "{}"), true, "要約が競合しました。少し待って再試行してください。", "conflict", 409},
      {"400", FakeReply::json(400, "{}"), false,
       "要約リクエストが不正です。会議メモが上限文字数を超えていないかご確認ください。", "badRequest", 400},
      {"503", server, true, kTranscribedError, "server", std::nullopt},
      {"error event", stream({{"chunk", "途中"}, {"error", "x"}}), false, kTranscribedError, "streamError", std::nullopt},
      {"no done twice", stream({{"chunk", "途中"}}), true, kTranscribedError, "noDoneEvent", std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row queues its reply twice because a run may try again. If it asked just once, the second
    // copy would otherwise answer the next row's request.
    queued.clear();
    // The 401 row ends with the user signed out, so the row after it has to sign in again.
    if (!session.state().isSignedIn()) signIn();
    std::filesystem::remove(recordingFileURL(id, recording_files::kSummary));
    if (c.hadSummary) writeSummary(id);
    // Set before the run starts, as this is the status the run finds and must return to when it
    // fails.
    store->edits().restoreStatus(id, c.hadSummary ? RecordingStatus::summarized : RecordingStatus::transcribed);
    const std::string transcriptBefore = fileText(recordingFileURL(id, recording_files::kTranscript));
    const std::string summaryBefore = fileText(recordingFileURL(id, recording_files::kSummary));
    recorder->documentRuns().beginDocumentRun(id, Trigger::stop);
    queue(kSummarize, {c.reply, c.reply});

    summarizeToTheEnd();
    EXPECT_EQ(status(), c.hadSummary ? RecordingStatus::summarized : RecordingStatus::transcribed);
    EXPECT_EQ(summaryOutcome(), "failed");
    EXPECT_EQ(errorText(), c.message);
    ASSERT_TRUE(lastOutcome());
    EXPECT_EQ(lastOutcome()->reason, Reason::summaryFailed);
    EXPECT_EQ(lastOutcome()->failureKind, c.kind);
    EXPECT_EQ(lastOutcome()->httpStatus, c.httpStatus);
    EXPECT_EQ(recorder->documentRuns().openRuns().count(id), 0u);
    EXPECT_EQ(fileText(recordingFileURL(id, recording_files::kTranscript)), transcriptBefore);
    EXPECT_EQ(fileText(recordingFileURL(id, recording_files::kSummary)), summaryBefore);
    EXPECT_EQ(fileText(recordingFileURL(id, recording_files::kSpeakers)), R"({"version":1})");
    // Only an expired sign-in ends the session; a 403 leaves the user signed in.
    EXPECT_EQ(session.state().isSignedIn(), std::string(c.name) != "401");
  }
  // Holds for the rows with an older summary too: a failed run does not send that one to the store
  // again.
  EXPECT_EQ(callsTo(kStore), 0u);
}

TEST_F(SummaryRunTest, ASummaryThatCannotBeWrittenFailsTheRun) {
  // A folder where summary.json belongs: the write fails.
  writeText(recordingFileURL(id, recording_files::kSummary) / "kept", "x");
  // The file inside keeps the folder from being empty, so it cannot simply be removed or renamed
  // over, and the end of the test checks that it is still there.
  writeMeta(id, [](RecordingMeta& meta) { meta.status = "transcribed"; });
  recorder->documentRuns().beginDocumentRun(id, Trigger::stop);
  queue(kSummarize, {stream({{"chunk", "# 定例"}, {"done", doneEvent(R"("ABC")")}})});

  summarizeToTheEnd();
  EXPECT_EQ(status(), RecordingStatus::transcribed);
  EXPECT_EQ(summaryOutcome(), "failed");
  EXPECT_EQ(errorText(), kTranscribedError);
  // nullopt, not the empty list that a successful run without terms keeps. Together with the next
  // checks it shows that the summary is written before anything about it is recorded: the done
  // event did name a counterparty, yet meta.json and the used names know nothing of it.
  EXPECT_EQ(readRecordingMeta(id)->summaryContextTerms, std::nullopt);
  EXPECT_EQ(readRecordingMeta(id)->counterparty, std::nullopt);
  EXPECT_TRUE(usedCounterparties.empty());
  ASSERT_TRUE(lastOutcome());
  EXPECT_EQ(lastOutcome()->reason, Reason::summaryFailed);
  EXPECT_EQ(lastOutcome()->failureKind, "unknown");
  settle();
  EXPECT_EQ(callsTo(kStore), 0u);
  EXPECT_TRUE(std::filesystem::exists(recordingFileURL(id, recording_files::kSummary) / "kept"));
}

TEST_F(SummaryRunTest, ASecondAttemptReplacesTheLiveTextOfTheFirst) {
  // The first stream ends without a done event, which makes the run ask again by itself. The text
  // of the second attempt must start from nothing, giving "# 全文" and not "途中まで# 全文".
  queue(kSummarize, {stream({{"chunk", "途中まで"}}), stream({{"chunk", "# 全文"}, {"done", doneEvent()}})});
  summarizeToTheEnd();
  EXPECT_EQ(callsTo(kSummarize), 2u);
  EXPECT_EQ(recorder->summaryTexts().liveSummaryText().at(id), "# 全文");
  EXPECT_EQ(status(), RecordingStatus::summarized);
}

TEST_F(SummaryRunTest, CancellingRestoresTheStatusSilentlyAndKeepsTheOldSummary) {
  for (bool hadSummary : {false, true}) {
    SCOPED_TRACE(hadSummary ? "new summary of a summarized recording" : "first summary");
    std::filesystem::remove(recordingFileURL(id, recording_files::kSummary));
    if (hadSummary) writeSummary(id);
    store->edits().restoreStatus(id, hadSummary ? RecordingStatus::summarized : RecordingStatus::transcribed);
    const std::string summaryBefore = fileText(recordingFileURL(id, recording_files::kSummary));
    // The reply is left open after its one chunk, so the run stays in the middle of its stream
    // until it is cancelled.
    queue(kSummarize, {stream({{"chunk", "途中"}}, true)});

    EXPECT_EQ(summaries->summarize(id), std::nullopt);
    EXPECT_EQ(status(), RecordingStatus::summarizing);
    // at() throws for a missing entry, so the live text has to exist by the time of the first
    // poll.
    ASSERT_TRUE(until([&] { return recorder->summaryTexts().liveSummaryText().at(id) == "途中"; }));
    EXPECT_EQ(summaries->summarize(id), std::optional<std::string>("alreadySummarizing"));
    summaries->cancelSummary(id);
    ASSERT_TRUE(until([&] {
      return summaries->summaryTasks().empty() && recorder->busy().ids(HoldKind::summarizing).empty();
    }));

    EXPECT_EQ(status(), hadSummary ? RecordingStatus::summarized : RecordingStatus::transcribed);
    // Unlike a failure, a cancel leaves neither an outcome in meta.json nor an error text; it
    // shows only in the document run's reason.
    EXPECT_EQ(summaryOutcome(), std::nullopt);
    EXPECT_EQ(errorText(), std::nullopt);
    EXPECT_EQ(fileText(recordingFileURL(id, recording_files::kSummary)), summaryBefore);
    ASSERT_TRUE(lastOutcome());
    EXPECT_EQ(lastOutcome()->reason, Reason::summaryCancelled);
    // No document run was open beforehand, so summarize() opened one for itself, and that one
    // carries the manual trigger.
    EXPECT_EQ(lastOutcome()->trigger, Trigger::manual);
  }
}

TEST_F(SummaryRunTest, ARecordingRemovedWhileItsSummaryStreamsGetsNothingWritten) {
  FakeReply late = stream({{"chunk", "# 定例"}, {"done", doneEvent()}});
  // Holds the answer back long enough for the folder to be deleted while the run is still waiting
  // for it.
  late.delayMs = 300;
  queue(kSummarize, {late});
  recorder->documentRuns().beginDocumentRun(id, Trigger::stop);
  EXPECT_EQ(summaries->summarize(id), std::nullopt);
  // Its folder goes from under the run: a deletion of the library waits for the work.
  ASSERT_TRUE(store->deletion().deleteRecordingFiles(store->index().recording(id)));
  // Saved and read again before the wait below, so that the late answer finds the index already
  // brought up to date with the deletion.
  store->edits().saveIndex();
  store->index().reload();
  ASSERT_TRUE(until([&] {
    return summaries->summaryTasks().empty() && recorder->busy().ids(HoldKind::summarizing).empty();
  }));
  settle();
  // Writing the late summary would bring the deleted folder back.
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(id, recording_files::kSummary)));
  ASSERT_TRUE(lastOutcome());
  // The vanished recording has a reason of its own and is not reported as a failed summary.
  EXPECT_EQ(lastOutcome()->reason, Reason::recordingDeleted);
  EXPECT_EQ(callsTo(kStore), 0u);
  EXPECT_TRUE(usedCounterparties.empty());
}

// ---- The automatic summary.

class AutoSummaryTest : public SummaryRunTest {
 protected:
  // A transcript of `visible` characters that are not white space, among spaces and newlines.
  void writeTranscriptOf(int visible) {
    std::string text;
    // The white space is there to be left out of the count. For 99 visible characters the loop
    // adds nine pairs of a space and a newline, 117 characters in all, so a count that included
    // them would wrongly reach 100.
    for (int i = 0; i < visible; ++i) text += i % 10 == 9 ? "字 \n" : "字";
    writeTranscript(id, {segment(0, text), segment(5, " \n ")});
  }
  void writePostMergeJournal() {
    PostMergeJournal journal;
    journal.sourceID = folderID(12);
    journal.needsResummarize = true;
    // The qualifier is needed because the member function hides the free function of the same
    // name. A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(ostrel::writePostMergeJournal(journal, id));
  }
  bool hasJournal() const { return std::filesystem::exists(recordingFileURL(id, recording_files::kPostMergeJournal)); }
};

TEST_F(AutoSummaryTest, TheFirstRuleThatHoldsDecides) {
  // The first row is both switched off and signed out, and has to report the switch. The rows with
  // 99 and 100 characters stand on either side of the limit, so 100 is the smallest length that
  // starts a summary. The journal is removed where one of the first four reasons applies, while a
  // refusal by summarize() keeps it.
  struct Case {
    const char* name;
    bool autoSummarize;
    bool signedIn;
    int characters;  // -1: transcript.json unreadable
    std::function<void()> arrange;
    std::optional<Reason> reason;  // none: a summary was started
    std::optional<std::string> failureKind;
    bool journalKept;  // for a started summary: until its document goes to Drive
  } cases[] = {
      {"off before signed out", false, false, 200, {}, Reason::autoSummaryOff, std::nullopt, false},
      {"signed out", true, false, 200, {}, Reason::notSignedIn, std::nullopt, false},
      {"unreadable transcript", true, true, -1, {}, Reason::transcriptUnreadable, std::nullopt, false},
      {"99 characters", true, true, 99, {}, Reason::transcriptTooShort, std::nullopt, false},
      {"100 characters", true, true, 100, {}, std::nullopt, std::nullopt, true},
      {"refused", true, true, 100, [&] { recorder->busy().edit(HoldKind::trimming, [&](auto& ids) { ids.insert(id); }); },
       Reason::summaryBlocked, std::string("trimming"), true},
  };
  // The store removes the journal once it is done, so a started summary's journal is looked
  // at when its document reaches the backend.
  std::optional<bool> journalAtStore;
  // Looks at the journal when the first store request of a row arrives, then passes the request on
  // to the usual answers, so queued replies still work.
  backend.setHandler([&](const testing::RecordedRequest& request) {
    if (request.path == kStore && !journalAtStore) journalAtStore = hasJournal();
    return answer(request);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps.outcomes.clear();
    journalAtStore.reset();
    recorder->busy().set(HoldKind::trimming, {});
    defaults.setBool("com.ostrel.autoSummarize", c.autoSummarize);
    if (c.signedIn && !session.state().isSignedIn()) signIn();
    if (!c.signedIn) session.signOut();
    // An unfinished JSON object, which no parser accepts.
    if (c.characters < 0) writeText(recordingFileURL(id, recording_files::kTranscript), "{");
    else writeTranscriptOf(c.characters);
    if (c.arrange) c.arrange();
    writePostMergeJournal();
    const std::size_t requests = callsTo(kSummarize);
    // Rows that start no summary leave their reply in the queue. As the replies are all alike, it
    // makes no difference which one a later row gets.
    queue(kSummarize, {stream({{"done", doneEvent()}})});
    recorder->documentRuns().beginDocumentRun(id, Trigger::postMerge);

    summaries->autoSummarizeIfEnabled(id);
    // The task list can also be empty because nothing has started yet, so this waits first for a
    // sign of the decision: either the document run is closed, as after a skip, or a request has
    // gone out.
    ASSERT_TRUE(until([&] { return recorder->documentRuns().openRuns().count(id) == 0 || callsTo(kSummarize) > requests; }));
    ASSERT_TRUE(until([&] { return summaries->summaryTasks().empty(); }));
    settle();
    if (c.reason) {
      // A skip closes the open run with exactly one outcome, which keeps the trigger the run was
      // opened with.
      ASSERT_EQ(steps.outcomes.size(), 1u);
      EXPECT_EQ(steps.outcomes[0].reason, c.reason);
      EXPECT_EQ(steps.outcomes[0].trigger, Trigger::postMerge);
      EXPECT_EQ(steps.outcomes[0].failureKind, c.failureKind);
      EXPECT_EQ(callsTo(kSummarize), requests);
      EXPECT_EQ(hasJournal(), c.journalKept);
    } else {
      EXPECT_EQ(callsTo(kSummarize), requests + 1);
      EXPECT_EQ(status(), RecordingStatus::summarized);
    }
    // A started summary ends with its store, which closes the run.
    ASSERT_TRUE(until([&] { return recorder->documentRuns().openRuns().count(id) == 0; }));
    if (!c.reason) {
      EXPECT_EQ(journalAtStore, c.journalKept);
      EXPECT_FALSE(hasJournal());  // the store is done with it
    }
    // The refused row leaves its journal behind, so it is cleared here.
    std::filesystem::remove(recordingFileURL(id, recording_files::kPostMergeJournal));
  }
}

TEST_F(AutoSummaryTest, WithoutAnOpenRunASkipRecordsNothingAndASummaryStillRuns) {
  for (bool autoSummarize : {false, true}) {
    defaults.setBool("com.ostrel.autoSummarize", autoSummarize);
    writeTranscriptOf(150);
    queue(kSummarize, {stream({{"done", doneEvent()}})});
    summaries->autoSummarizeIfEnabled(id);
    // Settles before looking at the task list, since an empty list right after the call may only
    // mean that the summary has not started.
    settle();
    ASSERT_TRUE(until([&] { return summaries->summaryTasks().empty(); }));
    settle();
  }
  EXPECT_EQ(callsTo(kSummarize), 1u);
  // Only the run the summary opened for itself was recorded, by the store that closed it
  // (a publish may follow as a run of its own).
  ASSERT_TRUE(until([&] { return !steps.outcomes.empty(); }));
  std::vector<DocumentOutcomeRecord> runs;
  std::copy_if(steps.outcomes.begin(), steps.outcomes.end(), std::back_inserter(runs),
               [](const DocumentOutcomeRecord& record) { return record.trigger != Trigger::publish; });
  ASSERT_EQ(runs.size(), 1u);
  // The pass with the setting off had no run to close and so recorded nothing; this one comes from
  // the second pass.
  EXPECT_EQ(runs[0].trigger, Trigger::manual);
  EXPECT_EQ(runs[0].outcome, Outcome::stored);
}

TEST_F(AutoSummaryTest, ASuppressedRecordingIsHeldOrLeftToItsMerge) {
  const std::string holder = folderID(13);
  recorder->marks().editBackendSuppressedIDs([&](auto& ids) { ids.insert(id); });
  recorder->documentRuns().beginDocumentRun(id, Trigger::stop);

  // Planned to be merged into another recording: its merge reports it.
  recorder->continuation().editContinuationPlans([&](auto& plans) { plans[id] = folderID(10); });
  // A plan maps a recording to the one it will be merged into. Here `id` is the key, so nothing is
  // recorded and its run stays open for the merge to close.
  summaries->autoSummarizeIfEnabled(id);
  EXPECT_TRUE(steps.outcomes.empty());
  EXPECT_EQ(recorder->documentRuns().openRuns().count(id), 1u);

  // Another recording is planned to be merged into it: held for that one.
  recorder->continuation().setContinuationPlans({{holder, id}});
  // The call above replaced the earlier plan, and now `id` is the value. It is the recording that
  // waits, so its run is closed as held, naming the one it waits for.
  summaries->autoSummarizeIfEnabled(id);
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::heldForContinuation);
  EXPECT_EQ(steps.outcomes[0].heldByRecordingId, holder);
  EXPECT_EQ(recorder->documentRuns().openRuns().count(id), 0u);
  EXPECT_EQ(readRecordingMeta(id)->pendingDocumentOutcome, std::nullopt);
  settle();
  EXPECT_EQ(callsTo(kSummarize), 0u);
}

TEST_F(AutoSummaryTest, ReSummariesRunOncePerRecordingTheyNowLiveIn) {
  const std::string merged = folderID(14);
  const std::string target = folderID(15);
  publishing->queueResummarize(id);
  publishing->queueResummarize(merged);
  publishing->queueResummarize(id);
  publishing->recordMergedRedirect(merged, target);
  publishing->queueResummarize(target);
  // The second request for `id` is dropped, but `merged` is still listed under its own name: the
  // redirect is not applied until the queue is run.
  EXPECT_EQ(publishing->pendingResummarizeIDs, (std::vector<std::string>{id, merged, target}));

  publishing->runPendingResummarizes();
  EXPECT_TRUE(publishing->pendingResummarizeIDs.empty());
  // `merged` now leads to `target`, which was queued as well, and the two become a single summary.
  // Three entries thus give two runs, in the order of the queue.
  EXPECT_EQ(steps.autoSummarized, (std::vector<std::string>{id, target}));
  ASSERT_EQ(recorder->documentRuns().openRuns().count(target), 1u);
  EXPECT_EQ(recorder->documentRuns().openRuns().at(target).trigger, Trigger::postMerge);
  EXPECT_EQ(recorder->documentRuns().openRuns().at(id).trigger, Trigger::postMerge);
}

TEST_F(AutoSummaryTest, TheStyleChosenWhileRecordingIsKeptInMetaJson) {
  summaries->setSummaryStyle(SummaryStyle::minutes);
  // With no recording in progress, the choice leaves the meta.json of an existing recording alone.
  EXPECT_EQ(readRecordingMeta(id)->summaryStyle, std::nullopt);

  recorder->setCurrentID(id);
  recorder->edits().setCurrentSummaryStyle(SummaryStyle::followup);
  // As a start leaves it: the run holds the record it wrote.
  ASSERT_TRUE(recorder->run().beginRecord(writeMeta(id, [](RecordingMeta& meta) { meta.summaryStyle = "general"; })));
  // The current style is already followup while meta.json still says "general". The choice must be
  // written all the same, so an unchanged value in memory is no reason to skip it.
  summaries->setSummaryStyle(SummaryStyle::followup);
  EXPECT_EQ(readRecordingMeta(id)->summaryStyle, "followup");
  summaries->setSummaryStyle(SummaryStyle::minutes);
  EXPECT_EQ(recorder->edits().currentSummaryStyle(), SummaryStyle::minutes);
  EXPECT_EQ(readRecordingMeta(id)->summaryStyle, "minutes");
  // The stop builds the final record from the held one.
  ASSERT_TRUE(recorder->run().record());
  EXPECT_EQ(recorder->run().record()->summaryStyle, "minutes");
  recorder->setCurrentID(std::nullopt);
}

}  // namespace
}  // namespace ostrel
