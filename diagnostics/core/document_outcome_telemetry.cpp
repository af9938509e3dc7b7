/*
 * Classifies how an attempt to produce a recording's document ended and shapes the result as a
 * flat JSON payload. Enum values and their wire words are tied together by position: the tables
 * below are indexed by the enum's integer value in one direction and searched in the other. stage
 * and marksNoOutput also compare reasons by position, so the order of Reason carries meaning
 * beyond the names. The failure functions reduce backend errors to a short word and, where one is
 * known, an HTTP status. The functions keep no state; only fillFromMeta changes an object, the
 * payload it is called on.
 */
#include "diagnostics/core/document_outcome_telemetry.h"

#include "library/model/recording_meta.h"

#include <array>

namespace ostrel::DocumentOutcomeTelemetry {
namespace {

// Each table must list its words in the order of its enum in the header. Swapping two entries
// still compiles but sends the wrong word. A table with fewer words than its size also compiles
// and leaves empty strings at the end.
constexpr std::array<std::string_view, 6> kTriggers{"stop", "postMerge", "holdReleased", "manual", "merge", "publish"};
constexpr std::array<std::string_view, 6> kStages{"recording", "transcript", "summary",
                                                  "store",     "continuation", "publish"};
constexpr std::array<std::string_view, 3> kOutcomes{"stored", "published", "none"};
constexpr std::array<std::string_view, 3> kCounterpartyStates{"unjudged", "none", "named"};
// Positions matter twice here: for the words, and for the ranges checked with inRange.
// recordingFailed is 0, storeCancelled 14, mergedInto 15 and interrupted 21. A reason inserted in
// the middle joins whichever range surrounds it.
constexpr std::array<std::string_view, 22> kReasons{
    "recordingFailed",   "recordingDeleted",        "transcriptEmpty",   "autoSummaryOff",
    "notSignedIn",       "transcriptTooShort",      "transcriptUnreadable", "summaryBlocked",
    "summaryFailed",     "summaryCancelled",        "summaryMissing",    "storeRequestUnavailable",
    "storeUnauthorized", "storeFailed",             "storeCancelled",    "mergedInto",
    "heldForContinuation", "publishAccountMismatch", "publishPartial",   "publishUnauthorized",
    "publishFailed",     "interrupted",
};

// The inverse of rawValue: the index of the matching word becomes the enum value, so "storeFailed"
// at index 13 gives Reason::storeFailed. The match is exact and case-sensitive; an unknown word
// gives nullopt. E must be the enum that belongs to the table, which the compiler can't check.
template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::string_view, N>& names, std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == raw) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Keeps "unknown" apart from "false" or "zero": an engaged false is written as false, and only an
// empty optional becomes null.
template <typename T>
JSONValue orNull(const std::optional<T>& value) {
  return value ? JSONValue(*value) : JSONValue();
}

template <typename E>
JSONValue rawOrNull(const std::optional<E>& value) {
  return value ? JSONValue(rawValue(*value)) : JSONValue();
}

// Both ends are included, and the order is that of declaration in Reason.
bool inRange(Reason reason, Reason first, Reason last) {
  return static_cast<int>(reason) >= static_cast<int>(first) && static_cast<int>(reason) <= static_cast<int>(last);
}

}  // namespace

// The index isn't checked in these overloads, so the value must be a declared enumerator. An
// integer from elsewhere should not be cast to the enum first; the FromRaw functions return only
// declared values.
std::string_view rawValue(Trigger value) { return kTriggers[static_cast<std::size_t>(value)]; }
std::string_view rawValue(Stage value) { return kStages[static_cast<std::size_t>(value)]; }
std::string_view rawValue(Outcome value) { return kOutcomes[static_cast<std::size_t>(value)]; }
std::string_view rawValue(CounterpartyState value) { return kCounterpartyStates[static_cast<std::size_t>(value)]; }
std::string_view rawValue(Reason value) { return kReasons[static_cast<std::size_t>(value)]; }
// Some words occur in more than one table, such as "publish" as trigger and stage, or "none" as
// outcome and counterparty state, so the caller has to pick the function for the field being read.
std::optional<Trigger> triggerFromRaw(std::string_view raw) { return fromRaw<Trigger>(kTriggers, raw); }
std::optional<Stage> stageFromRaw(std::string_view raw) { return fromRaw<Stage>(kStages, raw); }
std::optional<Outcome> outcomeFromRaw(std::string_view raw) { return fromRaw<Outcome>(kOutcomes, raw); }
std::optional<CounterpartyState> counterpartyStateFromRaw(std::string_view raw) {
  return fromRaw<CounterpartyState>(kCounterpartyStates, raw);
}
std::optional<Reason> reasonFromRaw(std::string_view raw) { return fromRaw<Reason>(kReasons, raw); }

CounterpartyState counterpartyState(const RecordingMeta& meta) {
  if (!meta.counterparty) return CounterpartyState::unjudged;
  return meta.counterparty->name ? CounterpartyState::named : CounterpartyState::noCounterparty;
}

// Overwrites these fields in both branches, so a payload that is filled again keeps nothing from
// an earlier recording.
void Payload::fillFromMeta(const std::optional<RecordingMeta>& meta) {
  if (!meta) {
    transcriptionOutcome.reset();
    eventLinked.reset();
    eventLinkSource.reset();
    titleSource.reset();
    counterpartyState.reset();
    counterpartySource.reset();
    return;
  }
  transcriptionOutcome = meta->transcriptionOutcome;
  // With metadata present this is true or false; null is left to mean that there was no metadata
  // at all.
  eventLinked = meta->linkedEvent.has_value();
  eventLinkSource = meta->eventLinkSource;
  titleSource = meta->titleSource ? std::optional<std::string>(std::string(rawValue(*meta->titleSource))) : std::nullopt;
  // The qualification is needed: inside Payload the plain name finds the data member, which hides
  // the namespace function.
  counterpartyState = DocumentOutcomeTelemetry::counterpartyState(*meta);
  counterpartySource = meta->counterparty ? std::optional<std::string>(meta->counterparty->source) : std::nullopt;
}

JSONValue::Object Payload::jsonObject() const {
  return {
      {"trigger", rawValue(trigger)},
      {"outcome", rawValue(outcome)},
      {"reason", rawOrNull(reason)},
      {"stage", rawValue(stage)},
      {"transcriptChars", orNull(transcriptChars)},
      {"transcriptSegments", orNull(transcriptSegments)},
      {"transcriptionOutcome", orNull(transcriptionOutcome)},
      {"autoSummaryEnabled", autoSummaryEnabled},
      {"signedIn", signedIn},
      {"failureKind", orNull(failureKind)},
      {"httpStatus", orNull(httpStatus)},
      {"attempts", orNull(attempts)},
      {"driveState", orNull(driveState)},
      {"mergedIntoRecordingId", orNull(mergedIntoRecordingId)},
      {"heldByRecordingId", orNull(heldByRecordingId)},
      {"elapsedSeconds", orNull(elapsedSeconds)},
      {"eventLinked", orNull(eventLinked)},
      {"eventLinkSource", orNull(eventLinkSource)},
      {"titleSource", orNull(titleSource)},
      {"counterpartyState", rawOrNull(counterpartyState)},
      {"counterpartySource", orNull(counterpartySource)},
  };
}

// The checks run from strongest to weakest: a successful outcome settles the stage whatever the
// reason, then a named stage may apply, then the reason decides.
Stage stage(Outcome outcome, std::optional<Reason> reason, Trigger trigger, std::optional<Stage> namedStage,
            InterruptedRunFacts interrupted) {
  if (outcome == Outcome::stored) return Stage::store;
  if (outcome == Outcome::published) return Stage::publish;
  // A named stage counts only where the reason doesn't fix one. With notSignedIn and a named store
  // the result is store; with summaryFailed and a named store it is still summary.
  if (namedStage && (!reason || *reason == Reason::notSignedIn || *reason == Reason::interrupted)) return *namedStage;
  if (!reason) return Stage::summary;
  switch (*reason) {
    case Reason::recordingFailed: return Stage::recording;
    case Reason::recordingDeleted:
    case Reason::transcriptEmpty: return Stage::transcript;
    case Reason::notSignedIn: return trigger == Trigger::publish ? Stage::publish : Stage::summary;
    case Reason::mergedInto:
    case Reason::heldForContinuation: return Stage::continuation;
    case Reason::interrupted:
      // The furthest progress is tested first: a readable summary means that storing was next,
      // even if the transcript has segments too. Without a summary, segments point to the summary
      // step, and no segments to the transcript.
      if (interrupted.summaryReadable) return Stage::store;
      return interrupted.transcriptHasSegments ? Stage::summary : Stage::transcript;
    default: break;
  }
  // autoSummaryOff is tested on its own because notSignedIn sits between it and transcriptTooShort
  // and has its own case above. The range also takes in the transcript reasons that stop a
  // summary, so transcriptUnreadable counts as summary, not transcript.
  if (*reason == Reason::autoSummaryOff || inRange(*reason, Reason::transcriptTooShort, Reason::summaryMissing)) {
    return Stage::summary;
  }
  if (inRange(*reason, Reason::storeRequestUnavailable, Reason::storeCancelled)) return Stage::store;
  // What remains is the four publish reasons. A new Reason that no case or range covers would also
  // end up here.
  return Stage::publish;
}

FailureKind summaryFailureKind(const SummarizationError& error) {
  using Kind = SummarizationError::Kind;
  switch (error.kind) {
    case Kind::badResponse:
      // badResponse uses its code for these special conditions as well as for statuses. They are
      // compared first so that none of them can be reported as an HTTP status; of the remaining
      // codes, only positive ones are passed on.
      if (error.code == SummarizationError::kNoDoneEvent) return {"noDoneEvent", std::nullopt};
      if (error.code == SummarizationError::kRequestEncodeFailed) return {"requestEncode", std::nullopt};
      if (error.code == SummarizationError::kMalformedStream) return {"malformedStream", std::nullopt};
      return {"badResponse", error.code > 0 ? std::optional<int>(error.code) : std::nullopt};
    case Kind::unauthorized: return {"unauthorized", 401};
    case Kind::forbidden: return {"forbidden", 403};
    case Kind::rateLimited: return {"rateLimited", 429};
    case Kind::server: return {"server", std::nullopt};
    case Kind::network: return {"network", std::nullopt};
    case Kind::streamError: return {"streamError", std::nullopt};
    case Kind::conflict: return {"conflict", 409};
    case Kind::notSignedIn: return {"notSignedIn", std::nullopt};
    case Kind::badRequest: return {"badRequest", 400};
  }
  return {"unknown", std::nullopt};
}

// The argument is ignored: each value gives "unknown" for a summary, while storeFailureKind tells
// transport and decoding failures apart.
FailureKind summaryFailureKind(OtherFailure) { return {"unknown", std::nullopt}; }

FailureKind storeFailureKind(const DriveStoreError& error) {
  using Kind = DriveStoreError::Kind;
  switch (error.kind) {
    case Kind::badResponse:
      // A status of 0 or below isn't an HTTP status, so it is left empty.
      return {"badResponse", error.status >= 1 ? std::optional<int>(error.status) : std::nullopt};
    case Kind::notSignedIn: return {"notSignedIn", std::nullopt};
    case Kind::unauthorized: return {"unauthorized", 401};
    case Kind::forbidden: return {"forbidden", 403};
    case Kind::rateLimited: return {"rateLimited", 429};
    case Kind::server: return {"server", std::nullopt};
  }
  return {"unknown", std::nullopt};
}

FailureKind storeFailureKind(OtherFailure failure) {
  switch (failure) {
    case OtherFailure::transport: return {"network", std::nullopt};
    case OtherFailure::decoding: return {"decode", std::nullopt};
    case OtherFailure::unknown: break;
  }
  return {"unknown", std::nullopt};
}

bool marksNoOutput(Outcome outcome, std::optional<Reason> reason, Trigger trigger, bool atLaunch,
                   const std::optional<std::string>& driveState) {
  if (outcome != Outcome::none || trigger == Trigger::publish || !reason) return false;
  // Covers positions 0 to 14. mergedInto, heldForContinuation and the publish reasons lie beyond
  // it and return false on the next line; interrupted, the last one, goes on to the launch check.
  if (inRange(*reason, Reason::recordingFailed, Reason::storeCancelled)) return true;
  if (*reason != Reason::interrupted) return false;
  // At launch, an interrupted run with a drive state other than "failed" gives false. With
  // "failed", with no drive state, or when not at launch, it gives true.
  return !(atLaunch && driveState && *driveState != "failed");
}

}  // namespace ostrel::DocumentOutcomeTelemetry
