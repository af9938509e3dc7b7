/*
 * Builds, for each view of the recorder, the set of closures through which that view reads,
 * commands and watches it. The closures hold the recorder weakly, so they may outlive it: a read
 * then gives its fallback, a command does nothing and a watch connects nothing. Each builder makes
 * a weak pointer, lets shareCommon fill the members that several views have in common, and then
 * sets what is its own. The helpers at the top supply the check for the recorder, and those that
 * start asynchronous work hold it weakly as well.
 */
#include "app/recorder_views.h"

#include <QPointer>

#include <vector>

#include "backend/backend_session.h"
#include "library/record_edits.h"
#include "library/recording_holds.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"

namespace ostrel {
namespace {

using R = RecorderViewModel;
using Weak = QPointer<RecorderViewModel>;

// Makes a getter that calls `read` on the live recorder and converts the result to T, so the
// caller gets a value of its own even where the accessor returns a reference. With the default
// fallback, an elapsed time reads as 0.0 and an optional as empty once the recorder has gone.
template <typename T, typename Read>
std::function<T()> reading(Weak recorder, Read read, T fallback = T{}) {
  return [recorder, read, fallback]() -> T { return recorder ? T(read(*recorder)) : fallback; };
}

// The counterpart of `reading` for commands: the arguments are forwarded to `act`, and the call is
// dropped if the recorder has gone. Any result of `act` is discarded, so a command whose outcome
// matters needs a closure of its own, as relinkRecordingEvent has.
template <typename Act>
auto doing(Weak recorder, Act act) {
  return [recorder, act](auto&&... arguments) {
    if (recorder) act(*recorder, std::forward<decltype(arguments)>(arguments)...);
  };
}

// Connects each given signal of the recorder to its own copy of `changed`. The context bounds the
// connections: Qt removes them when either the recorder or the context is destroyed. No call is
// made at the start, so a listener that needs the present value must read it first.
template <typename... Signals>
ChangeWatch watching(Weak recorder, Signals... signals) {
  return [recorder, signals...](QObject* context, std::function<void()> changed) {
    if (!recorder) return;
    (QObject::connect(recorder.data(), signals, context, changed), ...);
  };
}

// The signals of one of the recorder's parts, reached through its accessor.
template <typename Part, typename... Signals>
ChangeWatch watchingPart(Weak recorder, Part& (R::*part)(), Signals... signals) {
  // The accessor is kept as a member pointer and not called yet, so making a watch doesn't touch
  // the part. Its declared type also selects the non-const overload where an accessor has both.
  return [recorder, part, signals...](QObject* context, std::function<void()> changed) {
    if (!recorder) return;
    // The part is looked up when the watch is started, and the connections stay with that object
    // from then on.
    Part& owned = (recorder.data()->*part)();
    (QObject::connect(&owned, signals, context, changed), ...);
  };
}

// Every one of the watches.
ChangeWatch watchingAll(std::vector<ChangeWatch> watches) {
  // Each watch gets the same context and a copy of `changed`. Nothing is merged: a signal that
  // stands in two of the watches calls `changed` twice.
  return [watches = std::move(watches)](QObject* context, std::function<void()> changed) {
    for (const auto& watch : watches) watch(context, changed);
  };
}

// The notice list may have changed: the phase, any notice text, the last error or the backend
// sign-in.
ChangeWatch watchingNotices(Weak recorder) {
  // The signals come from three objects, the recorder, its notices and its backend session, so
  // neither `watching` nor `watchingPart` alone would cover them. One event that touches several
  // of them calls `changed` several times.
  return [recorder](QObject* context, std::function<void()> changed) {
    if (!recorder) return;
    for (auto signal : {&R::phaseChanged, &R::lastErrorChanged}) QObject::connect(recorder.data(), signal, context, changed);
    QObject::connect(&recorder->notices(), &RecorderNotices::changed, context, changed);
    // The session is reached through the recorder, which is why this comes after the check above.
    BackendSession& session = recorder->backendSession();
    for (auto signal : {&BackendSession::stateChanged, &BackendSession::sessionExpiredChanged,
                        &BackendSession::userSignedOutChanged}) {
      QObject::connect(&session, signal, context, changed);
    }
  };
}

// All parameters are taken by value because the coroutine may go on after the caller's arguments
// have gone. The recorder is checked once, before the start, and isn't read again after the wait.
QCoro::Task<void> startRecorder(Weak recorder, std::optional<CalendarEvent> event, SystemAudioStartMode mode,
                                StartOrigin origin, bool resumingPending, bool linkCurrentEvent) {
  if (!recorder) co_return;
  // The event is moved into the start, so it must not be read below this line.
  auto starting = recorder->start(std::move(event), mode, origin, resumingPending, linkCurrentEvent);
  co_await starting;
}

// A start by the user: no calendar event, system audio at once, linking the event under way.
QCoro::Task<void> startFromUser(Weak recorder) {
  // The two flags say that this start doesn't resume a pending one and that it links the event
  // under way.
  auto starting = startRecorder(recorder, std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  co_await starting;
}

// A free function of the same name as the recorder's method; it adds the weak check and keeps the
// key in its own frame.
QCoro::Task<void> startFromRecordSuggestion(Weak recorder, std::string eventKey) {
  if (!recorder) co_return;
  auto starting = recorder->startFromRecordSuggestion(std::move(eventKey));
  co_await starting;
}

// The leave source is empty for a stop that didn't come from leaving a meeting; `stopping` always
// passes it so.
QCoro::Task<void> stopRecorder(Weak recorder, StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  if (!recorder) co_return;
  auto stopping = recorder->stop(reason, leaveSource);
  co_await stopping;
}

// Gives the stop in its one-argument form. shareCommon tests whether a view's `stop` accepts this
// type, and so passes over a view whose stop takes more.
std::function<QCoro::Task<void>(StopReason)> stopping(Weak recorder) {
  return [recorder](StopReason reason) { return stopRecorder(recorder, reason, std::nullopt); };
}

// Starts the task `act` begins on the recorder; the task belongs to the recorder, and a call
// while the recorder has gone does nothing.
template <typename Act>
auto spawning(Weak recorder, Act act) {
  // Arguments are taken and captured by value, since the task can run on after this call has
  // returned. The caller gets no task back and so can neither wait for it nor see its result.
  return [recorder, act](auto... arguments) {
    if (!recorder) return;
    platform::spawn(recorder.data(), [recorder, act, arguments...](platform::CancellationToken) -> QCoro::Task<void> {
      // The body checks again for itself, as it runs apart from the call that made the first
      // check.
      if (!recorder) co_return;
      // `act` must return a task. It is held in a local so that it lives until the wait is over.
      auto task = act(*recorder, arguments...);
      co_await task;
    });
  };
}

// What the views read, do and watch under one name with one meaning: each view gets those of
// them it has a member for, and its own function sets the rest.
template <typename View>
void shareCommon(View& out, Weak w) {
  using std::optional, std::string;
  // The test depends on the template parameter, so a view without the member simply skips the
  // branch. The same goes for a member renamed in one view: it is left empty with no compile
  // error, and calling it would then throw if it is a std::function. A member added under one of
  // these names is filled without further work.
  if constexpr (requires { out.phase; }) {
    // The idle phase is named as the fallback, so it doesn't depend on which enumerator has the
    // value zero.
    out.phase = reading<RecorderPhase>(w, [](const R& r) { return r.phase(); }, RecorderPhase::idle);
  }
  if constexpr (requires { out.elapsed; }) out.elapsed = reading<double>(w, [](const R& r) { return r.elapsed(); });
  if constexpr (requires { out.isStarting; }) out.isStarting = reading<bool>(w, [](const R& r) { return r.isStarting(); });
  if constexpr (requires { out.currentID; }) {
    out.currentID = reading<optional<string>>(w, [](const R& r) { return r.currentID(); });
  }
  if constexpr (requires { out.currentTitle; }) {
    out.currentTitle = reading<optional<string>>(w, [](const R& r) { return r.currentTitle(); });
  }
  if constexpr (requires { out.meetLeaveCountdown; }) {
    out.meetLeaveCountdown = reading<optional<int>>(w, [](const R& r) { return r.meetLeaveCountdown(); });
  }
  if constexpr (requires { out.audioActivity; }) {
    // Without a recorder the snapshot is a default-constructed one.
    out.audioActivity = reading<AudioActivitySnapshot>(w, [](const R& r) { return r.run().audioActivity(); });
  }
  if constexpr (requires { out.activeLinkedEvent; }) {
    out.activeLinkedEvent =
        reading<optional<LinkedEventSnapshot>>(w, [](const R& r) { return r.linkage().activeLinkedEvent(); });
  }
  if constexpr (requires { out.continuationCandidate; }) {
    out.continuationCandidate = reading<optional<ContinuationCandidate>>(
        w, [](const R& r) { return r.continuation().continuationCandidate(); });
  }
  if constexpr (requires { out.continuationMode; }) {
    // As with the phase, `off` is given outright as the value for a recorder that has gone.
    out.continuationMode = reading<ContinuationMode>(
        w, [](const R& r) { return r.continuation().continuationMode(); }, ContinuationMode::off);
  }
  if constexpr (requires { out.notices; }) {
    out.notices = reading<std::vector<Notice>>(w, [](const R& r) { return r.notices().list(); });
  }
  if constexpr (requires { out.autoStopNotice; }) {
    out.autoStopNotice = reading<optional<string>>(w, [](const R& r) { return r.notices().autoStopNotice(); });
  }
  if constexpr (requires { out.setAutoStopNotice; }) {
    // The optional is taken by value and moved on; passing nullopt hands over an empty notice.
    out.setAutoStopNotice = doing(w, [](R& r, optional<string> notice) { r.notices().setAutoStopNotice(std::move(notice)); });
  }
  if constexpr (requires { out.performNoticeAction; }) {
    out.performNoticeAction =
        doing(w, [](R& r, const Notice::Action& action, Notice::Kind kind) { r.notices().perform(action, kind); });
  }
  if constexpr (requires { out.setLastError; }) {
    out.setLastError = doing(w, [](R& r, const string& text) { r.setLastError(text); });
  }
  if constexpr (requires { out.keepRecordingAfterLeave; }) {
    out.keepRecordingAfterLeave = doing(w, [](R& r) { r.keepRecordingAfterLeave(); });
  }
  if constexpr (requires { out.relinkCurrentRecording; }) {
    out.relinkCurrentRecording =
        doing(w, [](R& r, const optional<CalendarEvent>& event) { r.relinkCurrentRecording(event); });
  }
  // Returns the task to the caller, unlike `spawning`, so the view decides how to run it and can
  // wait for the start.
  if constexpr (requires { out.startFromUser; }) out.startFromUser = [w] { return startFromUser(w); };
  // The meeting bridge's stop also says what left the meeting; it sets its own.
  if constexpr (requires { out.stop = stopping(w); }) out.stop = stopping(w);
  if constexpr (requires { out.watchPhase; }) out.watchPhase = watching(w, &R::phaseChanged);
  if constexpr (requires { out.watchIsStarting; }) out.watchIsStarting = watching(w, &R::isStartingChanged);
  if constexpr (requires { out.watchElapsed; }) out.watchElapsed = watching(w, &R::elapsedChanged);
  if constexpr (requires { out.watchCurrentID; }) out.watchCurrentID = watching(w, &R::currentIDChanged);
  // Uses the wider notice watch, because the list can change with the phase or the sign-in and not
  // only when a notice text is set.
  if constexpr (requires { out.watchNotices; }) out.watchNotices = watchingNotices(w);
}

// Returns a copy, so the result stays valid when the map changes. Only a missing ID gives nullopt:
// with one entry "a" holding an empty text, "a" gives that empty text and "b" gives nullopt.
std::optional<std::string> lookup(const std::map<std::string, std::string>& texts, const std::string& id) {
  auto found = texts.find(id);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// The recorder comes as a reference but is held weakly from here on, so the result may be kept
// longer than the recorder. shareCommon runs first in each builder; a member set after it replaces
// the shared one.
RecorderShellControl::Recording shellControlRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderShellControl::Recording out;
  shareCommon(out, w);
  out.lastError = reading<std::optional<std::string>>(w, [](const R& r) { return r.lastError(); });
  // The permission check is itself a replaceable function on the recorder and may be empty. False
  // therefore stands for three cases: not granted, no check set, or no recorder.
  out.screenRecordingGranted = reading<bool>(w, [](const R& r) {
    return r.screenRecordingGranted ? r.screenRecordingGranted() : false;
  });
  out.hasActionablePendingStartRequest =
      reading<bool>(w, [](const R& r) { return r.hasActionablePendingStartRequest(); });
  return out;
}

// Besides the shared members, the meeting bridge gets write access to the continuation signs, the
// leave countdown and the detection notice, as well as its own start and stop.
RecorderMeetingBridge::Recording meetingRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderMeetingBridge::Recording out;
  shareCommon(out, w);
  out.currentMeetCode = reading<std::optional<std::string>>(w, [](const R& r) { return r.linkage().currentMeetCode(); });
  out.noteCaptionMeetCode = doing(w, [](R& r, const std::string& code) { r.noteCaptionMeetCode(code); });
  out.applyLiveMeetCode = doing(w, [](R& r, const std::string& code) { r.applyLiveMeetCode(code); });
  // Takes one flag out of the continuation signs; the setter below writes that same flag through
  // the continuation.
  out.continuationLeftBeforeStart = reading<bool>(w, [](const R& r) { return r.continuation().continuationSigns().leftBeforeStart; });
  out.setContinuationLeftBeforeStart = doing(w, [](R& r, bool left) { r.continuation().setLeftBeforeStart(left); });
  out.markContinuationEvidence = doing(w, [](R& r) { r.continuation().noteCaptionSeen(); });
  out.setMeetLeaveCountdown = doing(w, [](R& r, std::optional<int> seconds) { r.setMeetLeaveCountdown(seconds); });
  out.meetingDetectionNotice =
      reading<std::optional<std::string>>(w, [](const R& r) { return r.notices().meetingDetectionNotice(); });
  out.setMeetingDetectionNotice =
      doing(w, [](R& r, std::optional<std::string> notice) { r.notices().setMeetingDetectionNotice(std::move(notice)); });
  // The IDs are a set, so inserting one that is already there changes nothing. The edit goes
  // through the marks' own function, which hands the set over for the change.
  out.insertEagerPublishID = doing(w, [](R& r, const std::string& id) {
    r.marks().editEagerPublishIDs([&](std::set<std::string>& ids) { ids.insert(id); });
  });
  // Translates the bridge's request into the recorder's start. The request is taken by value, so
  // its event can be moved out while the other fields are still read.
  out.start = [w](MeetingRecorder::StartRequest request) {
    // The two StartOrigin enums are separate types. Calendar auto-start becomes `automatic` and
    // split stays `split`; whatever else the request says, including an origin added later, counts
    // as a start by the user.
    StartOrigin origin = StartOrigin::user;
    if (request.origin == MeetingRecorder::StartOrigin::calendarMeetAutoStart) origin = StartOrigin::automatic;
    if (request.origin == MeetingRecorder::StartOrigin::split) origin = StartOrigin::split;
    return startRecorder(w, std::move(request.event), request.systemAudioStart, origin, request.resumingPending,
                         request.linkCurrentEvent);
  };
  // Passes the leave source through, which the shared one-argument stop can't do.
  out.stop = [w](StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
    return stopRecorder(w, reason, leaveSource);
  };
  return out;
}

// `records` is held as a plain pointer with no check of its own, so it must live for as long as
// the recorder is there and the closures may be called.
RecorderDiskSpaceBridge::Recording diskSpaceRecording(RecorderViewModel& recorder, RecordEdits& records) {
  const Weak w(&recorder);
  RecorderDiskSpaceBridge::Recording out;
  shareCommon(out, w);
  out.diskSpaceNotice = reading<std::optional<std::string>>(w, [](const R& r) { return r.notices().diskSpaceNotice(); });
  out.setDiskSpaceNotice =
      doing(w, [](R& r, std::optional<std::string> notice) { r.notices().setDiskSpaceNotice(std::move(notice)); });
  // Written out because `reading` makes getters without arguments. No recorder and no outcome both
  // give nullopt.
  out.stopOutcome = [w](const std::string& id) { return w ? w->stopOutcome(id) : std::nullopt; };
  // The work is done on the records, not on the recorder, whose only part here is the check: once
  // it has gone, nothing is written.
  out.writeHeldRecords = doing(w, [records = &records](R&) { records->writeHeldRecords(); });
  return out;
}

// The HUD's watches are grouped by what they refresh, prompts or linkage, so a change in one group
// doesn't report the other.
RecorderHudAdapter::Recording hudRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderHudAdapter::Recording out;
  shareCommon(out, w);
  // The HUD is told only whether there is a candidate, in addition to what the shared members give
  // it.
  out.hasContinuationCandidate = reading<bool>(w, [](const R& r) { return r.continuation().continuationCandidate().has_value(); });
  out.splitSuggestion = reading<std::optional<SplitSuggestion>>(w, [](const R& r) { return r.linkage().splitSuggestion(); });
  out.linkagePeekToken = reading<std::int64_t>(w, [](const R& r) { return r.linkage().linkagePeekToken(); });
  out.eventsOverlappingCurrentRecording =
      reading<std::vector<CalendarEvent>>(w, [](const R& r) { return r.linkableEventsForCurrentRecording(); });
  // The HUD's call returns at once, and the split goes on as a task that belongs to the recorder.
  out.acceptSplitSuggestion = spawning(w, [](R& r) { return r.acceptSplitSuggestion(); });
  // Four signals from three objects end in one callback: the leave countdown, the continuation's
  // candidate and mode, and the split suggestion.
  out.watchPrompts = watchingAll({
      watching(w, &R::meetLeaveCountdownChanged),
      watchingPart(w, &R::continuation, &RecorderContinuation::continuationCandidateChanged,
                   &RecorderContinuation::continuationModeChanged),
      watchingPart(w, &R::linkage, &RecordingLinkage::splitSuggestionChanged),
  });
  // The title is watched along with the linked event and the peek token, so a rename refreshes the
  // same part of the HUD.
  out.watchLinkage = watchingAll({
      watching(w, &R::currentTitleChanged),
      watchingPart(w, &R::linkage, &RecordingLinkage::linkagePeekTokenChanged, &RecordingLinkage::activeLinkedEventChanged),
  });
  return out;
}

RecorderMainWindowAdapter::Recording mainWindowRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderMainWindowAdapter::Recording out;
  shareCommon(out, w);
  out.lastFinishedRecordingID =
      reading<std::optional<std::string>>(w, [](const R& r) { return r.lastFinishedRecordingID(); });
  // This follows the generation of the last finished recording, while the getter above gives its
  // ID; a listener should read the ID again after each call.
  out.watchLastFinishedRecording = watching(w, &R::lastFinishedRecordingGenerationChanged);
  return out;
}

// Fills the closures of the live adapter; its mute, speaker, meters and transcript come separately
// from liveParts.
RecorderLiveAdapter::Recording liveRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderLiveAdapter::Recording out;
  shareCommon(out, w);
  // Without a recorder the style reads as `general`.
  out.currentSummaryStyle =
      reading<SummaryStyle>(w, [](const R& r) { return r.edits().currentSummaryStyle(); }, SummaryStyle::general);
  // Hands over the number of terms as std::size_t; the adapter narrows it to int for the screens.
  out.contextTermCount = reading<std::size_t>(w, [](const R& r) { return r.edits().currentContextTerms().size(); });
  out.currentMeetingNotes = reading<std::string>(w, [](const R& r) { return r.edits().currentMeetingNotes(); });
  // The second argument is fixed here, so the view passes only whether to join.
  out.chooseContinuation = doing(w, [](R& r, bool join) { r.chooseContinuation(join, true); });
  out.updateMeetingNotes = doing(w, [](R& r, const std::string& notes) { r.edits().updateMeetingNotes(notes); });
  // Notices and the current ID have watches of their own from shareCommon. The phase stands both
  // here and in the notice watch, so one phase change makes the live adapter emit `changed` twice.
  out.watch = watchingAll({
      watching(w, &R::phaseChanged, &R::elapsedChanged, &R::currentTitleChanged, &R::meetLeaveCountdownChanged),
      watchingPart(w, &R::continuation, &RecorderContinuation::continuationCandidateChanged,
                   &RecorderContinuation::continuationModeChanged),
      watchingPart(w, &R::linkage, &RecordingLinkage::activeLinkedEventChanged),
      watchingPart(w, &R::edits, &RecordingEdits::currentSummaryStyleChanged, &RecordingEdits::currentContextTermsChanged,
                   &RecordingEdits::currentMeetingNotesChanged),
  });
  return out;
}

// These are plain references with no weak check, unlike the closures above, so the parts must
// outlive whoever holds them. The designated initializers must keep the order in which Parts
// declares its members.
RecorderLiveAdapter::Parts liveParts(RecorderViewModel& recorder) {
  return {.mute = recorder.mute(), .speaker = recorder.speaker(), .meters = recorder.meters(), .live = recorder.live()};
}

// Current and pending values both live in the recorder's edits; the pending ones can be read and
// set with no recording in progress, as these closures don't look at the phase.
RecorderTermsAdapter::Recording termsRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderTermsAdapter::Recording out;
  shareCommon(out, w);
  out.currentContextNotes = reading<std::string>(w, [](const R& r) { return r.edits().currentContextNotes(); });
  out.currentContextTerms = reading<std::vector<std::string>>(w, [](const R& r) { return r.edits().currentContextTerms(); });
  out.pendingContextNotes = reading<std::string>(w, [](const R& r) { return r.edits().pendingContextNotes(); });
  out.pendingContextTerms = reading<std::vector<std::string>>(w, [](const R& r) { return r.edits().pendingContextTerms(); });
  out.setCurrentContextNotes = doing(w, [](R& r, std::string notes) { r.edits().setCurrentContextNotes(std::move(notes)); });
  out.setCurrentContextTerms =
      doing(w, [](R& r, std::vector<std::string> terms) { r.edits().setCurrentContextTerms(std::move(terms)); });
  out.setPendingContextNotes = doing(w, [](R& r, std::string notes) { r.edits().setPendingContextNotes(std::move(notes)); });
  out.setPendingContextTerms =
      doing(w, [](R& r, std::vector<std::string> terms) { r.edits().setPendingContextTerms(std::move(terms)); });
  out.updateCurrentContext = doing(w, [](R& r) { r.edits().updateCurrentContext(); });
  // The edits report their own changes, so a value set through the closures above comes back to
  // the window by this watch, as does one set from elsewhere.
  out.watch = watchingAll({
      watching(w, &R::phaseChanged, &R::currentIDChanged),
      watchingPart(w, &R::edits, &RecordingEdits::currentContextNotesChanged, &RecordingEdits::currentContextTermsChanged,
                   &RecordingEdits::pendingContextNotesChanged, &RecordingEdits::pendingContextTermsChanged),
  });
  return out;
}

// The five members of this view are all among the shared ones, so nothing is added here.
RecorderLibraryAdapter::Recording libraryRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderLibraryAdapter::Recording out;
  shareCommon(out, w);
  return out;
}

RecorderDetailAdapter::Recording detailRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderDetailAdapter::Recording out;
  shareCommon(out, w);
  // The text is looked up by recording ID on each call and copied out. Nullopt means that there is
  // no entry for the ID or no recorder.
  out.summaryError = [w](const std::string& id) { return w ? lookup(w->summaryTexts().summaryError(), id) : std::nullopt; };
  out.liveSummaryText = [w](const std::string& id) { return w ? lookup(w->summaryTexts().liveSummaryText(), id) : std::nullopt; };
  // False also stands for a recorder that has gone; the check comes first, so the relink isn't
  // tried then.
  out.relinkRecordingEvent = [w](const std::string& id, const std::optional<CalendarEvent>& event) {
    return w && w->relinkRecordingEvent(id, event);
  };
  // One watch covers the error and the live text of every recording. It doesn't say which ID
  // changed, so the listener looks up its own again.
  out.watchSummaryTexts = watchingPart(w, &R::summaryTexts, &RecorderSummaryTexts::summaryErrorChanged,
                                       &RecorderSummaryTexts::liveSummaryTextChanged);
  return out;
}

// The monitor waits for its start through the returned task, while recordSeparately is a plain
// command with no result.
AutoStopMonitor::Recording autoStopRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  AutoStopMonitor::Recording out;
  shareCommon(out, w);
  // The name here finds the free function above, which makes the weak check and gives a task that
  // ends at once if the recorder has gone.
  out.startFromRecordSuggestion = [w](std::string eventKey) { return startFromRecordSuggestion(w, std::move(eventKey)); };
  out.recordSeparately = doing(w, [](R& r) { r.recordSeparatelyFromNotification(); });
  return out;
}

// Takes a pointer, unlike the other builders, and so accepts null: the weak pointer is then empty
// and the view behaves from the start as if the recorder had gone.
RecorderShellView shellView(RecorderViewModel* recorder) {
  const Weak w(recorder);
  RecorderShellView out;
  shareCommon(out, w);
  out.systemAudioBackendLabel =
      reading<std::optional<std::string>>(w, [](const R& r) { return r.systemAudioBackendLabel(); });
  // The pointer is borrowed from the recorder. Callers should test it and ask again each time
  // instead of keeping it, as it dangles once the recorder is destroyed.
  out.busy = [w]() -> const RecordingHolds* { return w ? &w->busy() : nullptr; };
  out.pendingContextTerms =
      reading<std::vector<std::string>>(w, [](const R& r) { return r.edits().pendingContextTerms(); });
  // Writes the same pending terms that termsRecording exposes, so an edit made through either view
  // shows in the other.
  out.setPendingContextTerms =
      doing(w, [](R& r, std::vector<std::string> terms) { r.edits().setPendingContextTerms(std::move(terms)); });
  // Starts with the same mode, origin and flags as startFromUser, but with a given event. The
  // event is copied into the task, so the caller's own may go at once.
  out.startForEvent = spawning(w, [](R& r, const CalendarEvent& event) {
    return r.start(event, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  });
  out.hasActionablePendingStartRequest =
      reading<bool>(w, [](const R& r) { return r.hasActionablePendingStartRequest(); });
  out.clearPendingStartRequest = doing(w, [](R& r) { r.clearPendingStartRequest(); });
  // Runs as a task of the recorder, while clearing the request above is done directly within the
  // call.
  out.resumePendingStartRequest = spawning(w, [](R& r) { return r.resumePendingStartRequest(); });
  out.watchPendingStartRequest = watching(w, &R::pendingStartRequestStoreChanged);
  out.watchSystemAudio = watchingPart(w, &R::speaker, &SpeakerChannel::hasSpeakerChanged);
  // Joins the signals behind the panel's row and notices. The phase isn't among them; it has its
  // own watch from shareCommon.
  out.watchPanel = watchingAll({
      watching(w, &R::currentTitleChanged, &R::lastErrorChanged),
      watchingPart(w, &R::notices, &RecorderNotices::changed),
      watchingPart(w, &R::busy, &RecordingHolds::changed),
  });
  return out;
}

}  // namespace ostrel
