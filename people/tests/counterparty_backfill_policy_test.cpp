/*
 * Exercises the backfill policy on values built in place, with no library or roster behind it. The
 * candidate helper makes the inputs for selection and progress. The remaining tests are tables of
 * input and expected result for the retry delay, failure classification, status text and saved
 * attempt counts. The same stop reasons link two of them: classification yields them and the
 * status text words them.
 */
#include <gtest/gtest.h>

#include "people/counterparty_backfill_policy.h"

namespace ostrel {
namespace {

using namespace CounterpartyBackfillPolicy;
using platform::Date;
using Reason = CounterpartyBackfillStopReason;

// With counterparty set, the record still has no name, so a test can tell "decided, nobody named"
// from "no record at all".
Candidate candidate(std::string id, double createdAt, bool summary, bool counterparty, int attempts) {
  std::optional<CounterpartyMeta> record;
  if (counterparty) record = CounterpartyMeta{std::nullopt, "llm", std::nullopt, Date()};
  return {std::move(id), Date::fromUnixSeconds(createdAt), summary, record, attempts};
}

TEST(CounterpartyBackfillPolicy, CandidatesAreSummarisedUnnamedAndUnderTheLimitOldestFirst) {
  EXPECT_TRUE(candidateIDs({}).empty());
  // One entry fails each condition: three attempts, an existing record, no summary. "twice" and
  // "same-time" share the creation time 100 and come out in input order, not by name. For
  // progress, five of the six have a summary, one of those has a record, and one has used up its
  // attempts.
  const std::vector<Candidate> all{candidate("late", 300, true, false, 0),    candidate("twice", 100, true, false, 2),
                                   candidate("given-up", 50, true, false, 3), candidate("decided", 10, true, true, 0),
                                   candidate("no-summary", 5, false, false, 0), candidate("same-time", 100, true, false, 1)};
  EXPECT_EQ(candidateIDs(all), (std::vector<std::string>{"twice", "same-time", "late"}));
  // A record without a name counts as done; a recording without a summary counts nowhere.
  EXPECT_EQ(progress(all), (CounterpartyBackfillProgress{1, 5, 1}));
}

TEST(CounterpartyBackfillPolicy, RetryDelayDoublesFromTenMinutesUpToAnHour) {
  // The delay is 600 seconds times 2 to the power n, held at 3600: n = 2 gives 2400, while n = 3
  // would give 4800 and is capped. Negative counts act as 0, and n = 100 shows that the doubling
  // must not overflow.
  for (const auto& [n, seconds] : std::vector<std::pair<int, int>>{
           {-5, 600}, {0, 600}, {1, 1200}, {2, 2400}, {3, 3600}, {4, 3600}, {8, 3600}, {100, 3600}}) {
    EXPECT_EQ(retryDelay(n).count(), seconds) << n;
  }
}

TEST(CounterpartyBackfillPolicy, FailuresAreClassified) {
  using K = CounterpartyExtractionError::Kind;
  // Being signed out, unauthorized or offline stops the run, while a rate limit and a bad request
  // each have an action of their own. The rest become Failed with the kind's name. The status
  // codes 503 and 404 do not show in the result, and an encoding error becomes "other".
  const std::vector<std::pair<CounterpartyExtractionFailure, FailureAction>> cases{
      {CounterpartyExtractionError{K::notSignedIn}, Stop{Reason::notSignedIn}},
      {CounterpartyExtractionError{K::unauthorized}, Stop{Reason::notSignedIn}},
      {CounterpartyExtractionError{K::offline}, Stop{Reason::offline}},
      {CounterpartyExtractionError{K::rateLimited}, RateLimited{}},
      {CounterpartyExtractionError{K::badRequest}, Rejected{"badRequest"}},
      {CounterpartyExtractionError{K::server, 503}, Failed{"server"}},
      {CounterpartyExtractionError{K::badResponse, 404}, Failed{"badResponse"}},
      {CounterpartyExtractionError{K::decode}, Failed{"decode"}},
      {platform::json::EncodingError{"nan"}, Failed{"other"}}};
  for (const auto& [failure, action] : cases) EXPECT_EQ(classify(failure), action) << action.index();
}

TEST(CounterpartyBackfillPolicy, ProgressTexts) {
  using Phase = CounterpartyBackfillPhase;
  const CounterpartyBackfillProgress partial{7, 10, 1};
  // An empty text means that no status line is shown.
  struct Case {
    CounterpartyBackfillProgress progress;
    Phase phase;
    bool waiting;
    std::optional<std::string> text;
  };
  // The retry figure is total minus done minus undecidable: 10 - 7 - 2 = 1. A part whose count is
  // zero is left out, and nothing is shown when the total is 0 or all are done. Waiting changes
  // only the running text, as the interrupted row shows.
  const std::vector<Case> cases{
      {{0, 0, 0}, Phase::running(), true, std::nullopt},
      {{0, 0, 0}, Phase::stopped(Reason::offline), false, std::nullopt},
      {{3, 10, 0}, Phase::running(), false, "過去の録音の相手を判定中 3/10"},
      {{3, 10, 0}, Phase::running(), true, "過去の録音の相手を判定中 3/10（録音が終わると再開）"},
      {{7, 10, 2}, Phase::finished(), false, "相手の判定: 7/10（1 件は後で再試行・2 件は自動判定できませんでした）"},
      {{7, 10, 0}, Phase::finished(), false, "相手の判定: 7/10（3 件は後で再試行）"},
      {{9, 10, 1}, Phase::idle(), false, "相手の判定: 9/10（1 件は自動判定できませんでした）"},
      {{10, 10, 0}, Phase::finished(), false, std::nullopt},
      {partial, Phase::stopped(Reason::notSignedIn), false, "相手の判定: 7/10（サインインが必要）"},
      {partial, Phase::stopped(Reason::offline), false, "相手の判定: 7/10（オフライン・接続後に再開）"},
      {partial, Phase::stopped(Reason::rateLimited), false, "相手の判定: 7/10（サーバー応答が不安定・しばらくして再試行）"},
      {partial, Phase::stopped(Reason::serverFailures), false, "相手の判定: 7/10（サーバー応答が不安定・しばらくして再試行）"},
      {partial, Phase::stopped(Reason::interrupted), true, "相手の判定: 7/10（中断・しばらくして再試行）"}};
  for (const Case& c : cases) EXPECT_EQ(progressText(c.progress, c.phase, c.waiting), c.text) << c.text.value_or("none");
}

TEST(CounterpartyBackfillPolicy, StateFileNeedsBothTables) {
  // The keys arrive out of order, so the compact output below also proves that they are written
  // sorted.
  auto state = CounterpartyBackfillState::decode(R"({"lastFailure":{"b":"server"},"attempts":{"b":2,"a":3}})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->attempts, (std::map<std::string, int>{{"a", 3}, {"b", 2}}));
  EXPECT_EQ(*platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(state->toJson()),
            R"({"attempts":{"a":3,"b":2},"lastFailure":{"b":"server"}})");
  // In turn: a missing table (twice), a count given as a string, a fractional count, a top-level
  // array and a truncated object. One bad part rejects the whole state.
  for (const char* bytes : {R"({"attempts":{"a":1}})", R"({"lastFailure":{}})", R"({"attempts":{"a":"1"},"lastFailure":{}})",
                            R"({"attempts":{"a":1.5},"lastFailure":{}})", "[]", "{"}) {
    EXPECT_FALSE(CounterpartyBackfillState::decode(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace ostrel
