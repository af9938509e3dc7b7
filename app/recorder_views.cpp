#include "app/recorder_views.h"

#include <QPointer>

#include <vector>

#include "backend/backend_session.h"
#include "platform/qt/task_handle.h"
#include "session/mute_control.h"
#include "session/recorder_continuation.h"
#include "session/recorder_notices.h"
#include "session/recorder_publishing_marks.h"
#include "session/recorder_summary_texts.h"
#include "session/recorder_view_model.h"
#include "session/recording_busy_sets.h"
#include "session/recording_edits.h"
#include "session/recording_linkage.h"
#include "session/speaker_channel.h"

namespace ostrel {
namespace {

using R = RecorderViewModel;
using Weak = QPointer<RecorderViewModel>;

template <typename T, typename Read>
std::function<T()> reading(Weak recorder, Read read, T fallback = T{}) {
  return [recorder, read, fallback]() -> T { return recorder ? T(read(*recorder)) : fallback; };
}

template <typename Act>
auto doing(Weak recorder, Act act) {
  return [recorder, act](auto&&... arguments) {
    if (recorder) act(*recorder, std::forward<decltype(arguments)>(arguments)...);
  };
}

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
  return [recorder, part, signals...](QObject* context, std::function<void()> changed) {
    if (!recorder) return;
    Part& owned = (recorder.data()->*part)();
    (QObject::connect(&owned, signals, context, changed), ...);
  };
}

// Every one of the watches.
ChangeWatch watchingAll(std::vector<ChangeWatch> watches) {
  return [watches = std::move(watches)](QObject* context, std::function<void()> changed) {
    for (const auto& watch : watches) watch(context, changed);
  };
}

// The notice list may have changed: the phase, any notice text, the last error or the backend
// sign-in.
ChangeWatch watchingNotices(Weak recorder) {
  return [recorder](QObject* context, std::function<void()> changed) {
    if (!recorder) return;
    for (auto signal : {&R::phaseChanged, &R::lastErrorChanged}) QObject::connect(recorder.data(), signal, context, changed);
    QObject::connect(&recorder->notices(), &RecorderNotices::changed, context, changed);
    BackendSession& session = recorder->backendSession;
    for (auto signal : {&BackendSession::stateChanged, &BackendSession::sessionExpiredChanged,
                        &BackendSession::userSignedOutChanged}) {
      QObject::connect(&session, signal, context, changed);
    }
  };
}

QCoro::Task<void> startRecorder(Weak recorder, std::optional<CalendarEvent> event, SystemAudioStartMode mode,
                                StartOrigin origin, bool resumingPending, bool linkCurrentEvent) {
  if (!recorder) co_return;
  auto starting = recorder->start(std::move(event), mode, origin, resumingPending, linkCurrentEvent);
  co_await starting;
}

// A start by the user: no calendar event, system audio at once, linking the event under way.
QCoro::Task<void> startFromUser(Weak recorder) {
  auto starting = startRecorder(recorder, std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  co_await starting;
}

QCoro::Task<void> startFromRecordSuggestion(Weak recorder, std::string eventKey) {
  if (!recorder) co_return;
  auto starting = recorder->startFromRecordSuggestion(std::move(eventKey));
  co_await starting;
}

QCoro::Task<void> stopRecorder(Weak recorder, StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  if (!recorder) co_return;
  auto stopping = recorder->stop(reason, leaveSource);
  co_await stopping;
}

std::function<QCoro::Task<void>(StopReason)> stopping(Weak recorder) {
  return [recorder](StopReason reason) { return stopRecorder(recorder, reason, std::nullopt); };
}

std::function<RecorderPhase()> phase(Weak recorder) {
  return reading<RecorderPhase>(recorder, [](const R& r) { return r.phase(); }, RecorderPhase::idle);
}

std::function<double()> elapsed(Weak recorder) {
  return reading<double>(recorder, [](const R& r) { return r.elapsed(); });
}

std::function<std::optional<std::string>()> currentID(Weak recorder) {
  return reading<std::optional<std::string>>(recorder, [](const R& r) { return r.currentID(); });
}

std::function<bool()> isStarting(Weak recorder) {
  return reading<bool>(recorder, [](const R& r) { return r.isStarting(); });
}

std::function<std::optional<ContinuationCandidate>()> continuationCandidate(Weak recorder) {
  return reading<std::optional<ContinuationCandidate>>(recorder, [](const R& r) { return r.continuation().continuationCandidate(); });
}

std::function<AudioActivitySnapshot()> audioActivity(Weak recorder) {
  return reading<AudioActivitySnapshot>(recorder, [](const R& r) { return r.audioActivity; });
}

std::function<std::optional<std::string>()> autoStopNotice(Weak recorder) {
  return reading<std::optional<std::string>>(recorder, [](const R& r) { return r.notices().autoStopNotice(); });
}

std::function<void(std::optional<std::string>)> setAutoStopNotice(Weak recorder) {
  return doing(recorder, [](R& r, std::optional<std::string> notice) { r.notices().setAutoStopNotice(std::move(notice)); });
}

std::function<std::optional<std::string>()> currentTitle(Weak recorder) {
  return reading<std::optional<std::string>>(recorder, [](const R& r) { return r.currentTitle(); });
}

std::function<std::optional<int>()> meetLeaveCountdown(Weak recorder) {
  return reading<std::optional<int>>(recorder, [](const R& r) { return r.meetLeaveCountdown(); });
}

std::function<std::optional<LinkedEventSnapshot>()> activeLinkedEvent(Weak recorder) {
  return reading<std::optional<LinkedEventSnapshot>>(recorder, [](const R& r) { return r.linkage().activeLinkedEvent(); });
}

std::function<ContinuationMode()> continuationMode(Weak recorder) {
  return reading<ContinuationMode>(recorder, [](const R& r) { return r.continuation().continuationMode(); }, ContinuationMode::off);
}

std::function<std::vector<Notice>()> notices(Weak recorder) {
  return reading<std::vector<Notice>>(recorder, [](const R& r) { return r.notices().list(); });
}

std::function<void(const std::string&)> setLastError(Weak recorder) {
  return doing(recorder, [](R& r, const std::string& text) { r.setLastError(text); });
}

std::function<void(const Notice::Action&, Notice::Kind)> performNoticeAction(Weak recorder) {
  return doing(recorder, [](R& r, const Notice::Action& action, Notice::Kind kind) { r.notices().perform(action, kind); });
}

std::function<void()> keepRecordingAfterLeave(Weak recorder) {
  return doing(recorder, [](R& r) { r.keepRecordingAfterLeave(); });
}

std::function<void(const std::optional<CalendarEvent>&)> relinkCurrentRecording(Weak recorder) {
  return doing(recorder, [](R& r, const std::optional<CalendarEvent>& event) { r.relinkCurrentRecording(event); });
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& texts, const std::string& id) {
  auto found = texts.find(id);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

}  // namespace

RecorderShellControl::Recording shellControlRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderShellControl::Recording out;
  out.phase = phase(w);
  out.isStarting = isStarting(w);
  out.lastError = reading<std::optional<std::string>>(w, [](const R& r) { return r.lastError(); });
  out.screenRecordingGranted = reading<bool>(w, [](const R& r) {
    return r.screenRecordingGranted ? r.screenRecordingGranted() : false;
  });
  out.hasActionablePendingStartRequest =
      reading<bool>(w, [](const R& r) { return r.hasActionablePendingStartRequest(); });
  out.startFromUser = [w] { return startFromUser(w); };
  out.stop = stopping(w);
  out.watchPhase = watching(w, &R::phaseChanged);
  out.watchIsStarting = watching(w, &R::isStartingChanged);
  return out;
}

RecorderMeetingBridge::Recording meetingRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderMeetingBridge::Recording out;
  out.phase = phase(w);
  out.currentID = currentID(w);
  out.currentMeetCode = reading<std::optional<std::string>>(w, [](const R& r) { return r.linkage().currentMeetCode; });
  out.noteCaptionMeetCode = doing(w, [](R& r, const std::string& code) { r.noteCaptionMeetCode(code); });
  out.applyLiveMeetCode = doing(w, [](R& r, const std::string& code) { r.applyLiveMeetCode(code); });
  out.continuationCandidate = continuationCandidate(w);
  out.continuationLeftBeforeStart = reading<bool>(w, [](const R& r) { return r.continuation().signs.leftBeforeStart; });
  out.setContinuationLeftBeforeStart = doing(w, [](R& r, bool left) { r.continuation().signs.leftBeforeStart = left; });
  out.markContinuationEvidence = doing(w, [](R& r) { r.continuation().signs.captionSeen = true; });
  out.audioActivity = audioActivity(w);
  out.meetLeaveCountdown = meetLeaveCountdown(w);
  out.setMeetLeaveCountdown = doing(w, [](R& r, std::optional<int> seconds) { r.setMeetLeaveCountdown(seconds); });
  out.autoStopNotice = autoStopNotice(w);
  out.setAutoStopNotice = setAutoStopNotice(w);
  out.meetingDetectionNotice =
      reading<std::optional<std::string>>(w, [](const R& r) { return r.notices().meetingDetectionNotice(); });
  out.setMeetingDetectionNotice =
      doing(w, [](R& r, std::optional<std::string> notice) { r.notices().setMeetingDetectionNotice(std::move(notice)); });
  out.insertEagerPublishID = doing(w, [](R& r, const std::string& id) {
    r.marks().editEagerPublishIDs([&](std::set<std::string>& ids) { ids.insert(id); });
  });
  out.start = [w](MeetingRecorder::StartRequest request) {
    StartOrigin origin = StartOrigin::user;
    if (request.origin == MeetingRecorder::StartOrigin::calendarMeetAutoStart) origin = StartOrigin::automatic;
    if (request.origin == MeetingRecorder::StartOrigin::split) origin = StartOrigin::split;
    return startRecorder(w, std::move(request.event), request.systemAudioStart, origin, request.resumingPending,
                         request.linkCurrentEvent);
  };
  out.stop = [w](StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
    return stopRecorder(w, reason, leaveSource);
  };
  return out;
}

RecorderDiskSpaceBridge::Recording diskSpaceRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderDiskSpaceBridge::Recording out;
  out.phase = phase(w);
  out.currentID = currentID(w);
  out.diskSpaceNotice = reading<std::optional<std::string>>(w, [](const R& r) { return r.notices().diskSpaceNotice(); });
  out.setDiskSpaceNotice =
      doing(w, [](R& r, std::optional<std::string> notice) { r.notices().setDiskSpaceNotice(std::move(notice)); });
  out.stop = stopping(w);
  out.stopOutcome = [w](const std::string& id) { return w ? w->stopOutcome(id) : std::nullopt; };
  return out;
}

RecorderHudAdapter::Recording hudRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderHudAdapter::Recording out;
  out.phase = phase(w);
  out.elapsed = elapsed(w);
  out.meetLeaveCountdown = meetLeaveCountdown(w);
  out.hasContinuationCandidate = reading<bool>(w, [](const R& r) { return r.continuation().continuationCandidate().has_value(); });
  out.continuationMode = continuationMode(w);
  out.splitSuggestion = reading<std::optional<SplitSuggestion>>(w, [](const R& r) { return r.linkage().splitSuggestion(); });
  out.linkagePeekToken = reading<std::int64_t>(w, [](const R& r) { return r.linkage().linkagePeekToken(); });
  out.currentTitle = currentTitle(w);
  out.activeLinkedEvent = activeLinkedEvent(w);
  out.eventsOverlappingCurrentRecording =
      reading<std::vector<CalendarEvent>>(w, [](const R& r) { return r.linkableEventsForCurrentRecording(); });
  out.keepRecordingAfterLeave = keepRecordingAfterLeave(w);
  out.acceptSplitSuggestion = [w] {
    if (!w) return;
    platform::spawn(w.data(), [w](platform::CancellationToken) -> QCoro::Task<void> {
      if (!w) co_return;
      auto splitting = w->acceptSplitSuggestion();
      co_await splitting;
    });
  };
  out.relinkCurrentRecording = relinkCurrentRecording(w);
  out.watchPhase = watching(w, &R::phaseChanged);
  out.watchElapsed = watching(w, &R::elapsedChanged);
  out.watchPrompts = watchingAll({
      watching(w, &R::meetLeaveCountdownChanged),
      watchingPart(w, &R::continuation, &RecorderContinuation::continuationCandidateChanged,
                   &RecorderContinuation::continuationModeChanged),
      watchingPart(w, &R::linkage, &RecordingLinkage::splitSuggestionChanged),
  });
  out.watchLinkage = watchingAll({
      watching(w, &R::currentTitleChanged),
      watchingPart(w, &R::linkage, &RecordingLinkage::linkagePeekTokenChanged, &RecordingLinkage::activeLinkedEventChanged),
  });
  return out;
}

RecorderMainWindowAdapter::Recording mainWindowRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderMainWindowAdapter::Recording out;
  out.phase = phase(w);
  out.isStarting = isStarting(w);
  out.lastFinishedRecordingID =
      reading<std::optional<std::string>>(w, [](const R& r) { return r.lastFinishedRecordingID(); });
  out.setLastError = setLastError(w);
  out.notices = notices(w);
  out.performNoticeAction = performNoticeAction(w);
  out.watchPhase = watching(w, &R::phaseChanged);
  out.watchIsStarting = watching(w, &R::isStartingChanged);
  out.watchLastFinishedRecording = watching(w, &R::lastFinishedRecordingGenerationChanged);
  out.watchNotices = watchingNotices(w);
  return out;
}

RecorderLiveAdapter::Recording liveRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderLiveAdapter::Recording out;
  out.phase = phase(w);
  out.elapsed = elapsed(w);
  out.currentID = currentID(w);
  out.currentTitle = currentTitle(w);
  out.meetLeaveCountdown = meetLeaveCountdown(w);
  out.activeLinkedEvent = activeLinkedEvent(w);
  out.currentSummaryStyle =
      reading<SummaryStyle>(w, [](const R& r) { return r.edits().currentSummaryStyle(); }, SummaryStyle::general);
  out.continuationCandidate = continuationCandidate(w);
  out.continuationMode = continuationMode(w);
  out.contextTermCount = reading<std::size_t>(w, [](const R& r) { return r.edits().currentContextTerms().size(); });
  out.currentMeetingNotes = reading<std::string>(w, [](const R& r) { return r.edits().currentMeetingNotes(); });
  out.notices = notices(w);
  out.keepRecordingAfterLeave = keepRecordingAfterLeave(w);
  out.chooseContinuation = doing(w, [](R& r, bool join) { r.chooseContinuation(join, true); });
  out.relinkCurrentRecording = relinkCurrentRecording(w);
  out.updateMeetingNotes = doing(w, [](R& r, const std::string& notes) { r.edits().updateMeetingNotes(notes); });
  out.performNoticeAction = performNoticeAction(w);
  out.watch = watchingAll({
      watching(w, &R::phaseChanged, &R::elapsedChanged, &R::currentTitleChanged, &R::meetLeaveCountdownChanged),
      watchingPart(w, &R::continuation, &RecorderContinuation::continuationCandidateChanged,
                   &RecorderContinuation::continuationModeChanged),
      watchingPart(w, &R::linkage, &RecordingLinkage::activeLinkedEventChanged),
      watchingPart(w, &R::edits, &RecordingEdits::currentSummaryStyleChanged, &RecordingEdits::currentContextTermsChanged,
                   &RecordingEdits::currentMeetingNotesChanged),
  });
  out.watchNotices = watchingNotices(w);
  out.watchCurrentID = watching(w, &R::currentIDChanged);
  return out;
}

RecorderLiveAdapter::Parts liveParts(RecorderViewModel& recorder) {
  return {.mute = recorder.mute(), .speaker = recorder.speaker(), .meters = recorder.meters(), .live = recorder.live()};
}

RecorderTermsAdapter::Recording termsRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderTermsAdapter::Recording out;
  out.phase = phase(w);
  out.currentID = currentID(w);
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
  out.watch = watchingAll({
      watching(w, &R::phaseChanged, &R::currentIDChanged),
      watchingPart(w, &R::edits, &RecordingEdits::currentContextNotesChanged, &RecordingEdits::currentContextTermsChanged,
                   &RecordingEdits::pendingContextNotesChanged, &RecordingEdits::pendingContextTermsChanged),
  });
  return out;
}

RecorderLibraryAdapter::Recording libraryRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderLibraryAdapter::Recording out;
  out.phase = phase(w);
  out.elapsed = elapsed(w);
  out.setLastError = setLastError(w);
  out.watchPhase = watching(w, &R::phaseChanged);
  out.watchElapsed = watching(w, &R::elapsedChanged);
  return out;
}

RecorderDetailAdapter::Recording detailRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  RecorderDetailAdapter::Recording out;
  out.summaryError = [w](const std::string& id) { return w ? lookup(w->summaryTexts().summaryError(), id) : std::nullopt; };
  out.liveSummaryText = [w](const std::string& id) { return w ? lookup(w->summaryTexts().liveSummaryText(), id) : std::nullopt; };
  out.relinkRecordingEvent = [w](const std::string& id, const std::optional<CalendarEvent>& event) {
    return w && w->relinkRecordingEvent(id, event);
  };
  out.watchSummaryTexts = watchingPart(w, &R::summaryTexts, &RecorderSummaryTexts::summaryErrorChanged,
                                       &RecorderSummaryTexts::liveSummaryTextChanged);
  return out;
}

AutoStopMonitor::Recording autoStopRecording(RecorderViewModel& recorder) {
  const Weak w(&recorder);
  AutoStopMonitor::Recording out;
  out.phase = phase(w);
  out.elapsed = elapsed(w);
  out.currentID = currentID(w);
  out.audioActivity = audioActivity(w);
  out.autoStopNotice = autoStopNotice(w);
  out.setAutoStopNotice = setAutoStopNotice(w);
  out.stop = stopping(w);
  out.startFromUser = [w] { return startFromUser(w); };
  out.startFromRecordSuggestion = [w](std::string eventKey) { return startFromRecordSuggestion(w, std::move(eventKey)); };
  out.recordSeparately = doing(w, [](R& r) { r.recordSeparatelyFromNotification(); });
  return out;
}

RecorderShellView shellView(RecorderViewModel* recorder) {
  const Weak w(recorder);
  RecorderShellView out;
  out.phase = phase(w);
  out.isStarting = isStarting(w);
  out.currentID = currentID(w);
  out.currentTitle = currentTitle(w);
  out.systemAudioBackendLabel =
      reading<std::optional<std::string>>(w, [](const R& r) { return r.systemAudioBackendLabel(); });
  out.notices = notices(w);
  out.performNoticeAction = performNoticeAction(w);
  out.busy = [w]() -> const RecordingBusySets* { return w ? &w->busy() : nullptr; };
  out.pendingContextTerms =
      reading<std::vector<std::string>>(w, [](const R& r) { return r.edits().pendingContextTerms(); });
  out.setPendingContextTerms =
      doing(w, [](R& r, std::vector<std::string> terms) { r.edits().setPendingContextTerms(std::move(terms)); });
  out.startForEvent = [w](CalendarEvent event) {
    if (!w) return;
    platform::spawn(w.data(), [w, event = std::move(event)](platform::CancellationToken) -> QCoro::Task<void> {
      auto starting = startRecorder(w, event, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
      co_await starting;
    });
  };
  out.hasActionablePendingStartRequest =
      reading<bool>(w, [](const R& r) { return r.hasActionablePendingStartRequest(); });
  out.clearPendingStartRequest = doing(w, [](R& r) { r.clearPendingStartRequest(); });
  out.resumePendingStartRequest = [w] {
    if (!w) return;
    platform::spawn(w.data(), [w](platform::CancellationToken) -> QCoro::Task<void> {
      if (!w) co_return;
      auto resuming = w->resumePendingStartRequest();
      co_await resuming;
    });
  };
  out.watchPhase = watching(w, &R::phaseChanged);
  out.watchIsStarting = watching(w, &R::isStartingChanged);
  out.watchPendingStartRequest = watching(w, &R::pendingStartRequestStoreChanged);
  out.watchSystemAudio = watchingPart(w, &R::speaker, &SpeakerChannel::hasSpeakerChanged);
  out.watchPanel = watchingAll({
      watching(w, &R::currentTitleChanged, &R::lastErrorChanged),
      watchingPart(w, &R::notices, &RecorderNotices::changed),
      watchingPart(w, &R::busy, &RecordingBusySets::changed),
  });
  return out;
}

}  // namespace ostrel
