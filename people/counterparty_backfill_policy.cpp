/*
 * Decides what a backfill run works on, how a failed request is handled, how long to wait before a
 * retry and which Japanese status line is shown, and converts the saved state to and from JSON.
 * The selection and the tally read the same candidate list under the same attempt limit, so the
 * recordings left over in the tally are exactly those offered for work. The functions hold no
 * state of their own: the result depends on the arguments alone.
 */
#include "people/counterparty_backfill_policy.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

using platform::json::Json;
using platform::json::DecodingError;

// The switch has no default, so a compiler can warn when a new reason is left out; the final
// return only serves a value outside the enumerators.
std::string_view rawValue(CounterpartyBackfillStopReason reason) {
  switch (reason) {
    case CounterpartyBackfillStopReason::notSignedIn: return "notSignedIn";
    case CounterpartyBackfillStopReason::offline: return "offline";
    case CounterpartyBackfillStopReason::rateLimited: return "rateLimited";
    case CounterpartyBackfillStopReason::serverFailures: return "serverFailures";
    case CounterpartyBackfillStopReason::interrupted: return "interrupted";
  }
  return "interrupted";
}

// Both members are written even when the maps are empty, because decode refuses a state that lacks
// either of them.
Json CounterpartyBackfillState::toJson() const {
  Json attemptsObject = Json::object();
  for (const auto& [id, count] : attempts) attemptsObject[id] = count;
  Json failuresObject = Json::object();
  for (const auto& [id, kind] : lastFailure) failuresObject[id] = kind;
  return Json{{"attempts", attemptsObject}, {"lastFailure", failuresObject}};
}

// All or nothing: one malformed entry fails the whole decode, and no partly filled state is
// returned. Members other than the two read here are ignored.
platform::Result<CounterpartyBackfillState, DecodingError> CounterpartyBackfillState::decode(std::string_view bytes) {
  auto document = platform::json::parseDocument(bytes);
  if (!document) return platform::fail(document.error());
  if (!document->is_object()) return platform::fail(DecodingError{"the state is not an object"});
  const auto attempts = document->find("attempts");
  const auto failures = document->find("lastFailure");
  if (attempts == document->end() || !attempts->is_object()) return platform::fail(DecodingError{"attempts is missing"});
  if (failures == document->end() || !failures->is_object()) return platform::fail(DecodingError{"lastFailure is missing"});
  CounterpartyBackfillState state;
  for (const auto& [id, value] : attempts->items()) {
    if (!value.is_number_integer()) return platform::fail(DecodingError{"attempts of " + id + " is not an integer"});
    const auto count = value.get<long long>();
    // The clamp comes before the narrowing to int, so a stored 5,000,000,000 becomes 1,000,000
    // rather than an overflowed number.
    state.attempts[id] = static_cast<int>(std::clamp<long long>(count, -1'000'000, 1'000'000));
  }
  for (const auto& [id, value] : failures->items()) {
    if (!value.is_string()) return platform::fail(DecodingError{"lastFailure of " + id + " is not a text"});
    state.lastFailure[id] = value.get<std::string>();
  }
  return state;
}

namespace CounterpartyBackfillPolicy {

// Sorts pointers into the caller's list, so no candidate is copied; they stay valid because the
// list is not changed here. With a limit of 3, attempts of 0, 1 and 2 still qualify. Equal dates
// keep their input order.
std::vector<std::string> candidateIDs(const std::vector<Candidate>& candidates) {
  std::vector<const Candidate*> kept;
  for (const Candidate& c : candidates) {
    if (c.hasSummary && !c.counterparty && c.attempts < kAttemptLimit) kept.push_back(&c);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate* a, const Candidate* b) { return a->createdAt < b->createdAt; });
  std::vector<std::string> ids;
  for (const Candidate* c : kept) ids.push_back(c->id);
  return ids;
}

// Recordings without a summary are left out of the total as well.
CounterpartyBackfillProgress progress(const std::vector<Candidate>& candidates) {
  CounterpartyBackfillProgress p;
  for (const Candidate& c : candidates) {
    if (!c.hasSummary) continue;
    ++p.total;
    // Tested before the attempts, so a recording that has both a counterparty record and three
    // attempts counts as done and not as given up. That keeps the two counts disjoint, which
    // remaining() relies on.
    if (c.counterparty) {
      ++p.done;
    } else if (c.attempts >= kAttemptLimit) {
      ++p.gaveUp;
    }
  }
  return p;
}

// Retries 0, 1 and 2 wait 600, 1200 and 2400 s; retry 3 would give 4800 and is cut to 3600.
// Clamping the exponent first keeps the shift defined for a negative or very large retry.
std::chrono::seconds retryDelay(int retry) {
  const int exponent = std::clamp(retry, 0, 8);
  return std::chrono::seconds(std::min<long long>(600LL << exponent, 3600));
}

// A failure that holds something other than a CounterpartyExtractionError becomes Failed "other".
// A missing sign-in and a refused one end in the same stop reason.
FailureAction classify(const CounterpartyExtractionFailure& failure) {
  using K = CounterpartyExtractionError::Kind;
  const auto* error = std::get_if<CounterpartyExtractionError>(&failure);
  if (error == nullptr) return Failed{"other"};
  switch (error->kind) {
    case K::notSignedIn:
    case K::unauthorized: return Stop{CounterpartyBackfillStopReason::notSignedIn};
    case K::offline: return Stop{CounterpartyBackfillStopReason::offline};
    case K::rateLimited: return RateLimited{};
    case K::badRequest: return Rejected{"badRequest"};
    case K::server: return Failed{"server"};
    case K::badResponse: return Failed{"badResponse"};
    case K::decode: return Failed{"decode"};
  }
  return Failed{"other"};
}

std::optional<std::string> progressText(const CounterpartyBackfillProgress& progress,
                                        const CounterpartyBackfillPhase& phase, bool waitingForRecording) {
  // Without a summarised recording there is nothing to report, whatever the phase.
  if (progress.total < 1) return std::nullopt;
  const std::string count = std::to_string(progress.done) + "/" + std::to_string(progress.total);
  const std::string prefix = "相手の判定: " + count;
  using Kind = CounterpartyBackfillPhase::Kind;
  switch (phase.kind) {
    case Kind::running:
      return "過去の録音の相手を判定中 " + count + (waitingForRecording ? "（録音が終わると再開）" : "");
    case Kind::idle:
    case Kind::finished: {
      // With 10 in total, 6 done and 1 given up, the text names 3 for a later retry and 1 that
      // could not be determined, joined by "・". When both numbers are zero there is no text at
      // all, so a completed backfill shows nothing.
      std::vector<std::string> parts;
      if (progress.remaining() > 0) parts.push_back(std::to_string(progress.remaining()) + " 件は後で再試行");
      if (progress.gaveUp > 0) parts.push_back(std::to_string(progress.gaveUp) + " 件は自動判定できませんでした");
      if (parts.empty()) return std::nullopt;
      std::string joined;
      for (const std::string& part : parts) joined += (joined.empty() ? "" : "・") + part;
      return prefix + "（" + joined + "）";
    }
    case Kind::stopped:
      switch (phase.reason) {
        case CounterpartyBackfillStopReason::notSignedIn: return prefix + "（サインインが必要）";
        case CounterpartyBackfillStopReason::offline: return prefix + "（オフライン・接続後に再開）";
        case CounterpartyBackfillStopReason::rateLimited:
        case CounterpartyBackfillStopReason::serverFailures: return prefix + "（サーバー応答が不安定・しばらくして再試行）";
        case CounterpartyBackfillStopReason::interrupted: return prefix + "（中断・しばらくして再試行）";
      }
  }
  return std::nullopt;
}

}  // namespace CounterpartyBackfillPolicy

}  // namespace ostrel
