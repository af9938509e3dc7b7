/*
 * Checks the diagnostic payloads built from plain values: document outcomes with their stage and
 * failure words, caption labeling counts, browser microphone history and capture failures. Much of
 * it fixes the exact keys and words of the JSON, including whether an absent value becomes null or
 * its key is left out, which differs between payloads. The document outcome tests go from filling
 * a payload, through raw words, to the rules that derive a stage, a failure kind and the no-output
 * mark.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "diagnostics/core/browser_mic_history.h"
#include "diagnostics/core/caption_labeling_payload.h"
#include "diagnostics/core/capture_failure_meeting_signals.h"
#include "diagnostics/core/document_outcome_telemetry.h"
#include "library/model/recording_meta.h"

namespace ostrel {
namespace {

namespace dot = DocumentOutcomeTelemetry;

// Looks at the top level only; nulls inside nested objects are not counted.
std::size_t nullCount(const JSONValue::Object& object) {
  std::size_t count = 0;
  for (const auto& [key, value] : object) count += value.isNull() ? 1 : 0;
  return count;
}

TEST(DocumentOutcomePayload, AllAbsentGivesTwentyOneKeysSixteenOfThemNull) {
  const auto object = dot::Payload{}.jsonObject();
  // Absent facts stay in the object as null, so the set of keys does not shrink. The five that are
  // not null are checked by name below.
  EXPECT_EQ(object.size(), 21u);
  EXPECT_EQ(nullCount(object), 16u);
  EXPECT_EQ(object.at("autoSummaryEnabled"), false);
  EXPECT_EQ(object.at("signedIn"), false);
  EXPECT_EQ(object.at("trigger"), "stop");
  EXPECT_EQ(object.at("outcome"), "none");
  EXPECT_EQ(object.at("stage"), "summary");
}

TEST(DocumentOutcomePayload, FactsFromMetaAndTheCounterpartyWords) {
  RecordingMeta meta;
  meta.transcriptionOutcome = "complete";
  meta.eventLinkSource = "auto";
  meta.titleSource = RecordingTitleSource::calendar;
  // A counterparty that was judged, with a source but no name. This differs from having no
  // counterparty entry at all, which gives unjudged further down.
  meta.counterparty = CounterpartyMeta{std::nullopt, "llm", std::nullopt, {}};
  dot::Payload payload;
  payload.fillFromMeta(meta);
  auto object = payload.jsonObject();
  EXPECT_EQ(object.at("counterpartyState"), "none");
  EXPECT_EQ(object.at("counterpartySource"), "llm");
  // A link source by itself does not make the recording count as linked to an event.
  EXPECT_EQ(object.at("eventLinked"), false);
  EXPECT_EQ(object.at("titleSource"), "calendar");
  EXPECT_EQ(object.at("transcriptionOutcome"), "complete");

  meta.counterparty->name = "ACME";
  EXPECT_EQ(dot::counterpartyState(meta), dot::CounterpartyState::named);
  meta.counterparty.reset();
  EXPECT_EQ(dot::counterpartyState(meta), dot::CounterpartyState::unjudged);
  // The raw word is "none" although the enumerator is noCounterparty; the enumerator's own name is
  // not accepted.
  EXPECT_EQ(dot::counterpartyStateFromRaw("none"), dot::CounterpartyState::noCounterparty);
  EXPECT_EQ(dot::counterpartyStateFromRaw("noCounterparty"), std::nullopt);

  // Filling from no meta resets facts taken from an earlier one, so a reused payload does not
  // carry them over.
  payload.fillFromMeta(std::nullopt);
  object = payload.jsonObject();
  for (const char* key : {"eventLinked", "counterpartyState", "titleSource", "transcriptionOutcome"}) {
    EXPECT_TRUE(object.at(key).isNull()) << key;
  }
}

TEST(DocumentOutcomePayload, RawValuesRoundTripForEveryCase) {
  // Walks the enumerators by number, which relies on them being contiguous from 0 with interrupted
  // as the last. A reason added after it would not be reached.
  for (int i = 0; i <= static_cast<int>(dot::Reason::interrupted); ++i) {
    const auto reason = static_cast<dot::Reason>(i);
    EXPECT_EQ(dot::reasonFromRaw(dot::rawValue(reason)), reason);
  }
  EXPECT_EQ(dot::rawValue(dot::Reason::interrupted), "interrupted");
  EXPECT_EQ(dot::rawValue(dot::Reason::storeRequestUnavailable), "storeRequestUnavailable");
  EXPECT_EQ(dot::triggerFromRaw("holdReleased"), dot::Trigger::holdReleased);
  // Raw words are matched with their exact case.
  EXPECT_EQ(dot::triggerFromRaw("Stop"), std::nullopt);
  EXPECT_EQ(dot::stageFromRaw("continuation"), dot::Stage::continuation);
  EXPECT_EQ(dot::outcomeFromRaw("published"), dot::Outcome::published);
}

TEST(DocumentOutcomeStage, DerivedFromOutcomeReasonAndTrigger) {
  using dot::Outcome;
  using dot::Reason;
  using dot::Stage;
  using dot::Trigger;
  // One row of the stage table: the four inputs that matter for most rows, the facts used for
  // interrupted runs, and the stage they should lead to.
  struct Case {
    Outcome outcome;
    std::optional<Reason> reason;
    Trigger trigger;
    std::optional<Stage> named;
    // Two flags that matter when the reason is interrupted. The first set gives store, only the
    // second gives summary, and neither gives transcript.
    dot::InterruptedRunFacts facts;
    Stage expected;
  };
  // Being not signed in has no stage of its own: it follows the trigger, so stop gives summary and
  // publish gives publish, unless a stage is named. A missing reason also takes the named stage,
  // and falls back to summary.
  const Case cases[] = {
      {Outcome::stored, std::nullopt, Trigger::stop, std::nullopt, {}, Stage::store},
      {Outcome::published, std::nullopt, Trigger::publish, std::nullopt, {}, Stage::publish},
      {Outcome::none, Reason::recordingFailed, Trigger::stop, std::nullopt, {}, Stage::recording},
      {Outcome::none, Reason::recordingDeleted, Trigger::stop, std::nullopt, {}, Stage::transcript},
      {Outcome::none, Reason::transcriptEmpty, Trigger::stop, std::nullopt, {}, Stage::transcript},
      {Outcome::none, Reason::autoSummaryOff, Trigger::stop, std::nullopt, {}, Stage::summary},
      {Outcome::none, Reason::transcriptUnreadable, Trigger::manual, std::nullopt, {}, Stage::summary},
      {Outcome::none, Reason::summaryMissing, Trigger::holdReleased, std::nullopt, {}, Stage::summary},
      {Outcome::none, Reason::notSignedIn, Trigger::stop, std::nullopt, {}, Stage::summary},
      {Outcome::none, Reason::notSignedIn, Trigger::publish, std::nullopt, {}, Stage::publish},
      {Outcome::none, Reason::notSignedIn, Trigger::stop, Stage::store, {}, Stage::store},
      {Outcome::none, Reason::storeRequestUnavailable, Trigger::stop, std::nullopt, {}, Stage::store},
      {Outcome::none, Reason::storeCancelled, Trigger::stop, std::nullopt, {}, Stage::store},
      {Outcome::none, Reason::mergedInto, Trigger::merge, std::nullopt, {}, Stage::continuation},
      {Outcome::none, Reason::heldForContinuation, Trigger::stop, std::nullopt, {}, Stage::continuation},
      {Outcome::none, Reason::publishAccountMismatch, Trigger::publish, std::nullopt, {}, Stage::publish},
      {Outcome::none, Reason::publishFailed, Trigger::publish, std::nullopt, {}, Stage::publish},
      {Outcome::none, Reason::interrupted, Trigger::stop, std::nullopt, {true, true}, Stage::store},
      {Outcome::none, Reason::interrupted, Trigger::stop, std::nullopt, {false, true}, Stage::summary},
      {Outcome::none, Reason::interrupted, Trigger::stop, std::nullopt, {false, false}, Stage::transcript},
      {Outcome::none, std::nullopt, Trigger::stop, std::nullopt, {}, Stage::summary},
      {Outcome::none, std::nullopt, Trigger::stop, Stage::publish, {}, Stage::publish},
      // A named stage does not override a reason of its own.
      {Outcome::none, Reason::storeFailed, Trigger::stop, Stage::summary, {}, Stage::store},
  };
  for (const auto& c : cases) {
    // On failure the reason and trigger are printed, because the rows carry no names.
    EXPECT_EQ(dot::stage(c.outcome, c.reason, c.trigger, c.named, c.facts), c.expected)
        << (c.reason ? dot::rawValue(*c.reason) : "no reason") << " / " << dot::rawValue(c.trigger);
  }
}

TEST(DocumentOutcomeFailureKinds, SummaryAndStoreErrorsGiveTheirWordAndStatus) {
  using SK = SummarizationError::Kind;
  using DK = DriveStoreError::Kind;
  using FK = dot::FailureKind;
  // Three negative codes of a bad response are markers, not HTTP statuses, so each becomes a word
  // of its own and no status is reported.
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::badResponse, -3}), (FK{"noDoneEvent", std::nullopt}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::badResponse, -1}), (FK{"requestEncode", std::nullopt}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::badResponse, -2}), (FK{"malformedStream", std::nullopt}));
  // Zero means that no status is known, so it is left out, while 502 below is passed on.
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::badResponse, 0}), (FK{"badResponse", std::nullopt}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::badResponse, 502}), (FK{"badResponse", 502}));
  // These kinds carry no code of their own here, yet each reports the HTTP status that its name
  // stands for.
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::unauthorized}), (FK{"unauthorized", 401}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::forbidden}), (FK{"forbidden", 403}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::rateLimited}), (FK{"rateLimited", 429}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::conflict}), (FK{"conflict", 409}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::badRequest}), (FK{"badRequest", 400}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::streamError}), (FK{"streamError", std::nullopt}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::network}), (FK{"network", std::nullopt}));
  EXPECT_EQ(dot::summaryFailureKind(SummarizationError{SK::notSignedIn}), (FK{"notSignedIn", std::nullopt}));

  EXPECT_EQ(dot::storeFailureKind(DriveStoreError{DK::badResponse, 0}), (FK{"badResponse", std::nullopt}));
  // The store passes on any code given here other than 0, even one that is no real HTTP status.
  EXPECT_EQ(dot::storeFailureKind(DriveStoreError{DK::badResponse, 1}), (FK{"badResponse", 1}));
  EXPECT_EQ(dot::storeFailureKind(DriveStoreError{DK::unauthorized}), (FK{"unauthorized", 401}));
  EXPECT_EQ(dot::storeFailureKind(DriveStoreError{DK::server}), (FK{"server", std::nullopt}));
  EXPECT_EQ(dot::storeFailureKind(DriveStoreError{DK::notSignedIn}), (FK{"notSignedIn", std::nullopt}));

  // A transport error is "network" for the store and "unknown" for the summary.
  EXPECT_EQ(dot::storeFailureKind(dot::OtherFailure::transport), (FK{"network", std::nullopt}));
  EXPECT_EQ(dot::summaryFailureKind(dot::OtherFailure::transport), (FK{"unknown", std::nullopt}));
  EXPECT_EQ(dot::storeFailureKind(dot::OtherFailure::decoding), (FK{"decode", std::nullopt}));
  EXPECT_EQ(dot::storeFailureKind(dot::OtherFailure::unknown), (FK{"unknown", std::nullopt}));
}

// Separates runs that ended without a document from those that finished, were handed to another
// recording, or belong to a publish.
TEST(DocumentOutcomeNoOutput, FailuresUpToTheStoreAndInterruptionsOutsideAPublish) {
  using dot::Outcome;
  using dot::Reason;
  using dot::Trigger;
  EXPECT_TRUE(dot::marksNoOutput(Outcome::none, Reason::recordingFailed, Trigger::stop));
  EXPECT_TRUE(dot::marksNoOutput(Outcome::none, Reason::storeCancelled, Trigger::manual));
  EXPECT_TRUE(dot::marksNoOutput(Outcome::none, Reason::notSignedIn, Trigger::stop));
  // Merging and holding leave the outcome at none as well, but they are not failures, so they must
  // not be marked.
  EXPECT_FALSE(dot::marksNoOutput(Outcome::none, Reason::mergedInto, Trigger::stop));
  EXPECT_FALSE(dot::marksNoOutput(Outcome::none, Reason::heldForContinuation, Trigger::stop));
  // The same reason could mark a run started by a stop; the publish trigger rules it out.
  EXPECT_FALSE(dot::marksNoOutput(Outcome::none, Reason::storeFailed, Trigger::publish));
  EXPECT_FALSE(dot::marksNoOutput(Outcome::stored, std::nullopt, Trigger::stop));
  EXPECT_TRUE(dot::marksNoOutput(Outcome::none, Reason::interrupted, Trigger::stop));
  // With the fourth argument true, the last one decides for an interrupted run: "failed" or
  // nothing still marks it, while "draft" does not.
  EXPECT_TRUE(dot::marksNoOutput(Outcome::none, Reason::interrupted, Trigger::stop, true, std::string("failed")));
  EXPECT_TRUE(dot::marksNoOutput(Outcome::none, Reason::interrupted, Trigger::stop, true, std::nullopt));
  EXPECT_FALSE(dot::marksNoOutput(Outcome::none, Reason::interrupted, Trigger::stop, true, std::string("draft")));
}

TEST(CaptionLabelingPayload, FiveKeysWithNumbersAndWords) {
  // The two counts come first and are told apart by value here: 12 spooled, 1 rejected.
  EXPECT_EQ(captionLabelingPayload(12, 1, "meet", 3, "auto"),
            (JSONValue::Object{{"spoolLines", 12}, {"rejectedLines", 1}, {"labelSource", "meet"}, {"distinctWho", 3},
                               {"trigger", "auto"}}));
}

TEST(BrowserMicHistory, OnlySwitchesAreKeptAndTheFirstInactiveOneIsNone) {
  BrowserMicHistory history;
  // The history starts out as inactive, so a first inactive reading is no switch, though it still
  // counts as an observation.
  EXPECT_FALSE(history.observe(false, 0.5));
  EXPECT_TRUE(history.changes.empty());
  EXPECT_EQ(history.observations, 1);

  BrowserMicHistory sampled;
  // Sampled at 0, 5, 10, 15 and 20 s. The readings at 5 and 15 repeat the one before, so changes
  // remain at 0, 10 and 20.
  const bool pattern[] = {true, true, false, false, true};
  std::vector<bool> switched;
  for (int i = 0; i < 5; ++i) switched.push_back(sampled.observe(pattern[i], i * 5.0));
  EXPECT_EQ(switched, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(sampled.observations, 5);
  EXPECT_EQ(sampled.changes, (std::vector<BrowserMicHistory::Change>{{0, true}, {10, false}, {20, true}}));
  EXPECT_EQ(sampled.jsonObject(),
            (JSONValue::Object{{"observations", 5},
                               {"everActive", true},
                               {"truncated", false},
                               {"changes", JSONValue::Array{JSONValue::Object{{"t", 0}, {"active", true}},
                                                            JSONValue::Object{{"t", 10}, {"active", false}},
                                                            JSONValue::Object{{"t", 20}, {"active", true}}}}}));
}

TEST(BrowserMicHistory, TwentyChangesAreKeptAndLaterOnesOnlyMarkTruncation) {
  BrowserMicHistory history;
  // Alternates starting with active, so each of the 20 readings is a switch and fills the list
  // exactly, without marking truncation.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(history.observe(i % 2 == 0, i));
  EXPECT_FALSE(history.truncated);
  // The reading before was inactive, so this is the 21st switch. It is still reported to the
  // caller, but no longer stored.
  EXPECT_TRUE(history.observe(true, 20));
  EXPECT_TRUE(history.truncated);
  EXPECT_TRUE(history.observe(false, 21));
  EXPECT_EQ(history.changes.size(), 20u);
  // The latest state goes on being followed after the list is full; otherwise later switches would
  // be judged against an old value.
  EXPECT_EQ(history.last, false);

  BrowserMicHistory never;
  never.observe(false, 1);
  never.observe(false, 2);
  EXPECT_EQ(never.jsonObject().at("everActive"), false);
  // The key stays, with an empty array, when nothing ever switched.
  EXPECT_EQ(never.jsonObject().at("changes"), JSONValue::Array{});
}

TEST(CaptureFailurePayload, PresentFieldsOnlyAndTheMeetingSignals) {
  MicCaptureFailureContext bare;
  bare.reason = MicCaptureFailureContext::Reason::supplyStalled;
  bare.recoveryAttempt = 2;
  const auto minimal = captureFailurePayload(bare);
  // Compares the whole object: counters appear even at zero, while optional fields that were not
  // set leave no key behind.
  EXPECT_EQ(minimal, (JSONValue::Object{{"reason", "supplyStalled"},
                                        {"consecutiveExceptions", 0},
                                        {"recoveryAttempt", 2},
                                        {"recentFlapCycles", 0},
                                        {"rawConfigChangeCycles", 0}}));
  const auto withSignals = captureFailurePayloadWithMeetingSignals(bare, {true, false, true, false, true});
  // Five keys from the failure itself and five from the meeting signals, with false signals
  // written out too.
  EXPECT_EQ(withSignals.size(), 10u);
  EXPECT_EQ(withSignals.at("browserMicActive"), true);
  EXPECT_EQ(withSignals.at("hasMeetingCode"), false);
  EXPECT_EQ(withSignals.at("startedAutomatically"), true);

  MicCaptureFailureContext full = bare;
  full.tapLandedAfterBounce = false;
  // Unlike tapLandedAfterBounce, this flag is written only when true, so false must leave no key.
  full.afterWake = false;
  // Set on purpose to show that the payload does not carry it.
  full.stallOnsetUptime = 12.5;
  full.hardwareFormat = MicCaptureFailureContext::Format{48000, 2};
  full.errorCode = -10868;
  // The name is longer than the limit and must come out as 100 characters.
  full.previousDevice = MicCaptureFailureContext::Device{std::string(150, 'n'), "usb", 44100};
  // A device with just a name, so neither transport nor sample rate may appear in its object.
  full.attemptedDevice = MicCaptureFailureContext::Device{"Built-in", std::nullopt, std::nullopt};
  auto payload = captureFailurePayload(full);
  EXPECT_EQ(payload.at("tapLandedAfterBounce"), false);
  EXPECT_FALSE(payload.contains("afterWake"));
  EXPECT_FALSE(payload.contains("stallOnsetUptime"));
  EXPECT_EQ(payload.at("hardwareFormat"), (JSONValue::Object{{"sampleRate", 48000}, {"channels", 2}}));
  EXPECT_EQ(payload.at("errorCode"), -10868);
  EXPECT_EQ(payload.at("previousDevice"),
            (JSONValue::Object{{"name", std::string(100, 'n')}, {"transport", "usb"}, {"sampleRate", 44100}}));
  EXPECT_EQ(payload.at("attemptedDevice"), (JSONValue::Object{{"name", "Built-in"}}));
  full.afterWake = true;
  EXPECT_EQ(captureFailurePayload(full).at("afterWake"), true);
}

TEST(CaptureFailurePayload, DeviceNamesAreCutByCharacters) {
  std::string name;
  // Three bytes for one character, so the name is 450 bytes long.
  for (int i = 0; i < 150; ++i) name += "\xE3\x83\x9E";  // マ
  const auto object = deviceJSON({name, std::nullopt, std::nullopt});
  // 100 characters are 300 bytes. A cut at 100 bytes would keep 33 whole characters and split the
  // next, leaving invalid UTF-8.
  EXPECT_EQ(object.at("name"), name.substr(0, 300));
  EXPECT_EQ(micCaptureFailureReasonFromRaw("supplyStalled"), MicCaptureFailureContext::Reason::supplyStalled);
  // Reason words are matched with their exact case as well.
  EXPECT_EQ(micCaptureFailureReasonFromRaw("supplystalled"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
