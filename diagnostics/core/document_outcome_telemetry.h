#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/model/drive_store_error.h"
#include "backend/model/summarization_error.h"
#include "library/model/json_value.h"
#include "library/model/recording_meta_fwd.h"

namespace ostrel {

// How each attempt to get a recording's meeting document ended, as the "document-outcome"
// event reports it.
namespace DocumentOutcomeTelemetry {

enum class Trigger { stop, postMerge, holdReleased, manual, merge, publish };
enum class Stage { recording, transcript, summary, store, continuation, publish };
enum class Outcome { stored, published, none };
// `noCounterparty` is written "none".
enum class CounterpartyState { unjudged, noCounterparty, named };
enum class Reason {
  recordingFailed,
  recordingDeleted,
  transcriptEmpty,
  autoSummaryOff,
  notSignedIn,
  transcriptTooShort,
  transcriptUnreadable,
  summaryBlocked,
  summaryFailed,
  summaryCancelled,
  summaryMissing,
  storeRequestUnavailable,
  storeUnauthorized,
  storeFailed,
  storeCancelled,
  mergedInto,
  heldForContinuation,
  publishAccountMismatch,
  publishPartial,
  publishUnauthorized,
  publishFailed,
  interrupted,
};

std::string_view rawValue(Trigger value);
std::string_view rawValue(Stage value);
std::string_view rawValue(Outcome value);
std::string_view rawValue(CounterpartyState value);
std::string_view rawValue(Reason value);
std::optional<Trigger> triggerFromRaw(std::string_view raw);
std::optional<Stage> stageFromRaw(std::string_view raw);
std::optional<Outcome> outcomeFromRaw(std::string_view raw);
std::optional<CounterpartyState> counterpartyStateFromRaw(std::string_view raw);
std::optional<Reason> reasonFromRaw(std::string_view raw);

struct Payload {
  Trigger trigger = Trigger::stop;
  Outcome outcome = Outcome::none;
  std::optional<Reason> reason;
  Stage stage = Stage::summary;
  std::optional<int> transcriptChars;
  std::optional<int> transcriptSegments;
  std::optional<std::string> transcriptionOutcome;
  bool autoSummaryEnabled = false;
  bool signedIn = false;
  std::optional<std::string> failureKind;
  std::optional<int> httpStatus;
  std::optional<int> attempts;
  std::optional<std::string> driveState;
  std::optional<std::string> mergedIntoRecordingId;
  std::optional<std::string> heldByRecordingId;
  std::optional<double> elapsedSeconds;
  std::optional<bool> eventLinked;
  std::optional<std::string> eventLinkSource;
  std::optional<std::string> titleSource;
  std::optional<CounterpartyState> counterpartyState;
  std::optional<std::string> counterpartySource;

  bool operator==(const Payload&) const = default;

  // The recording's facts from its meta.json; without one the five stay null.
  void fillFromMeta(const std::optional<RecordingMeta>& meta);

  // All 21 keys; an absent value is null, never left out.
  JSONValue::Object jsonObject() const;
};

// unjudged without a counterparty record, "none" for one without a name, named otherwise.
CounterpartyState counterpartyState(const RecordingMeta& meta);

// What an interrupted run had reached, for its stage.
struct InterruptedRunFacts {
  bool summaryReadable = false;
  bool transcriptHasSegments = false;
};

// The stage of an event. A step that names its stage keeps it for `notSignedIn`,
// `interrupted` and reasonless events; otherwise the outcome and the reason decide.
Stage stage(Outcome outcome, std::optional<Reason> reason, Trigger trigger, std::optional<Stage> namedStage = std::nullopt,
            InterruptedRunFacts interrupted = {});

struct FailureKind {
  std::string word;
  std::optional<int> httpStatus;

  bool operator==(const FailureKind&) const = default;
};

// Failures that are not the backend's own answers.
enum class OtherFailure { transport, decoding, unknown };

FailureKind summaryFailureKind(const SummarizationError& error);
FailureKind summaryFailureKind(OtherFailure failure);
FailureKind storeFailureKind(const DriveStoreError& error);
FailureKind storeFailureKind(OtherFailure failure);

// Whether an event also marks the recording "no_output" on the live-recording report:
// nothing came of it for a reason up to `storeCancelled`, or it was interrupted, except
// at launch when the recording already has a cloud-document state other than "failed".
bool marksNoOutput(Outcome outcome, std::optional<Reason> reason, Trigger trigger, bool atLaunch = false,
                   const std::optional<std::string>& driveState = std::nullopt);

}  // namespace DocumentOutcomeTelemetry
}  // namespace ostrel
