/*
 * Declares the vocabulary of the counterparty backfill: its phase, tally, saved state and the
 * actions a failure can lead to. A list of candidates goes into the selection and the tally, an
 * extraction failure goes into classify, and the tally and phase together go into the status text.
 */
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/assist_clients.h"
#include "library/model/counterparty_meta.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// A new reason also needs its case in rawValue and in progressText, which both switch over these
// values.
enum class CounterpartyBackfillStopReason { notSignedIn, offline, rateLimited, serverFailures, interrupted };
std::string_view rawValue(CounterpartyBackfillStopReason reason);

struct CounterpartyBackfillProgress {
  int done = 0;
  int total = 0;
  int gaveUp = 0;
  // Not below zero for a tally from progress(), which counts a recording as done or given up but
  // not both: 10 − 6 − 1 leaves 3.
  int remaining() const { return total - done - gaveUp; }
  bool operator==(const CounterpartyBackfillProgress&) const = default;
};

// Build values through the factories below: only stopped takes a reason, and the others leave the
// default in place.
struct CounterpartyBackfillPhase {
  enum class Kind { idle, running, finished, stopped };
  Kind kind = Kind::idle;
  CounterpartyBackfillStopReason reason = CounterpartyBackfillStopReason::interrupted;  // when stopped

  static CounterpartyBackfillPhase idle() { return {Kind::idle}; }
  static CounterpartyBackfillPhase running() { return {Kind::running}; }
  static CounterpartyBackfillPhase finished() { return {Kind::finished}; }
  static CounterpartyBackfillPhase stopped(CounterpartyBackfillStopReason why) { return {Kind::stopped, why}; }
  // The reason counts only between two stopped phases, so a leftover reason does not make two
  // running phases differ.
  bool operator==(const CounterpartyBackfillPhase& other) const {
    return kind == other.kind && (kind != Kind::stopped || reason == other.reason);
  }
};

// The per-recording attempt counts and last failures between runs,
// "counterparty-backfill.json".
struct CounterpartyBackfillState {
  // Keyed by recording id; decode limits each count to ±1,000,000.
  std::map<std::string, int> attempts;
  std::map<std::string, std::string> lastFailure;

  bool operator==(const CounterpartyBackfillState&) const = default;
  platform::json::Json toJson() const;
  // Both keys are required.
  static platform::Result<CounterpartyBackfillState, platform::json::DecodingError> decode(std::string_view bytes);
};

namespace CounterpartyBackfillPolicy {

// A recording is offered while its count is below this, and counts as given up from this value on.
inline constexpr int kAttemptLimit = 3;

struct Candidate {
  std::string id;
  platform::Date createdAt;
  bool hasSummary = false;
  // Its mere presence settles the recording: a record without a name also counts as done and is
  // not asked about again.
  std::optional<CounterpartyMeta> counterparty;
  int attempts = 0;
  bool operator==(const Candidate&) const = default;
};

struct Stop {
  CounterpartyBackfillStopReason reason;
  bool operator==(const Stop&) const = default;
};
// Kinds given by classify are "server", "badResponse", "decode" and "other".
struct Failed {
  std::string kind;
  bool operator==(const Failed&) const = default;
};
// Kept apart from Failed so that a caller can treat a refused request differently; classify gives
// it the kind "badRequest".
struct Rejected {
  std::string kind;
  bool operator==(const Rejected&) const = default;
};
struct RateLimited {
  bool operator==(const RateLimited&) const = default;
};
using FailureAction = std::variant<Stop, Failed, Rejected, RateLimited>;

// Summarised, without a counterparty record, under the attempt limit; oldest first.
std::vector<std::string> candidateIDs(const std::vector<Candidate>& candidates);
CounterpartyBackfillProgress progress(const std::vector<Candidate>& candidates);
// 600 s × 2^n (n clamped to 0…8), at most 3600 s.
std::chrono::seconds retryDelay(int retry);
FailureAction classify(const CounterpartyExtractionFailure& failure);
// Empty when there is nothing to show; `waitingForRecording` changes the text only while running.
std::optional<std::string> progressText(const CounterpartyBackfillProgress& progress,
                                        const CounterpartyBackfillPhase& phase, bool waitingForRecording);

}  // namespace CounterpartyBackfillPolicy

}  // namespace ostrel
