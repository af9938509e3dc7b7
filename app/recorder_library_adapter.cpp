/*
 * Answers the library list by passing its calls to the recorder's closures, the playback, the
 * session and the backfill, and turns their change signals into the list's own. Nothing is cached
 * here, so the list reads a value again after a signal. The constructor makes all the connections
 * with the adapter as receiver, so they end when it is destroyed. Rename, import and merge first
 * check a weak pointer to a part of the recorder, while playback, session and backfill are plain
 * references that must outlive the calls made through them.
 */
#include "app/recorder_library_adapter.h"

#include "backend/backend_session.h"
#include "library/mixed_playback_controller.h"
#include "library/recording_holds.h"
#include "people/counterparty_backfill_controller.h"
#include "session/publishing/recorder_publishing.h"

namespace ostrel {

RecorderLibraryAdapter::RecorderLibraryAdapter(Recording recording, RecordingHolds& busy,
                                               RecorderPublishing& publishing, MixedPlaybackController& playback,
                                               BackendSession& session, CounterpartyBackfillController& backfill,
                                               Operations operations, QObject* parent)
    : LibraryListEnvironment(parent),
      recording_(std::move(recording)),
      busy_(&busy),
      publishing_(&publishing),
      playback_(playback),
      session_(session),
      backfill_(backfill),
      operations_(std::move(operations)) {
  using E = LibraryListEnvironment;
  recording_.watchPhase(this, [this] { Q_EMIT phaseChanged(); });
  recording_.watchElapsed(this, [this] { Q_EMIT elapsedChanged(); });
  connect(&publishing, &RecorderPublishing::drivePublishVersionChanged, this, &E::drivePublishVersionChanged);
  connect(&playback, &MixedPlaybackController::isPlayingChanged, this, &E::isPlayingChanged);
  connect(&session, &BackendSession::stateChanged, this, &E::signedInChanged);
  // The braced list is deduced with a single element type, so a signal added here must have the
  // same signature as the other three.
  for (auto signal : {&CounterpartyBackfillController::progressChanged, &CounterpartyBackfillController::phaseChanged,
                      &CounterpartyBackfillController::waitingForRecordingChanged}) {
    connect(&backfill, signal, this, &E::backfillChanged);
  }
}

RecorderPhase RecorderLibraryAdapter::phase() const { return recording_.phase(); }

double RecorderLibraryAdapter::elapsed() const { return recording_.elapsed(); }

long long RecorderLibraryAdapter::drivePublishVersion() const {
  // The version reads as 0 once the publishing has gone.
  return publishing_ ? publishing_->drivePublishVersion() : 0;
}

void RecorderLibraryAdapter::renameRecording(const std::string& id, const std::string& typed) {
  // The holds themselves are not used; their weak pointer only tells whether the recorder is still
  // there. The closure is tested as well, because calling an empty std::function throws.
  if (busy_ && operations_.renameRecording) operations_.renameRecording(id, typed);
}

// The id is taken by value so that the coroutine frame owns it. After the wait only the result is
// touched, neither the adapter nor the publishing.
QCoro::Task<platform::Result<std::string, std::string>> RecorderLibraryAdapter::completeMergeCommit(std::string id) {
  QPointer<RecorderPublishing> publishing = publishing_;
  if (!publishing) co_return platform::fail(std::string("録音を結合できませんでした。"));
  auto committing = publishing->completeMergeCommit(std::move(id));
  auto result = co_await committing;
  // Only the message of the publishing error goes on, since the list's error type is a plain
  // string.
  if (!result) co_return platform::fail(result.error().message);
  co_return std::move(result).value();
}

void RecorderLibraryAdapter::importAudioFiles(const std::vector<std::string>& paths) {
  if (busy_ && operations_.importAudioFiles) operations_.importAudioFiles(paths);
}

void RecorderLibraryAdapter::setLastError(const std::string& text) {
  // There is no check of the weak pointers here; the closure made by libraryRecording does nothing
  // once the recorder has gone.
  recording_.setLastError(text);
}

bool RecorderLibraryAdapter::isPlaying() const { return playback_.isPlaying(); }
void RecorderLibraryAdapter::play() { playback_.play(); }
void RecorderLibraryAdapter::pause() { playback_.pause(); }

bool RecorderLibraryAdapter::isSignedIn() const { return session_.state().isSignedIn(); }

std::optional<CounterpartyBackfillProgress> RecorderLibraryAdapter::backfillProgress() const {
  return backfill_.progress();
}
CounterpartyBackfillPhase RecorderLibraryAdapter::backfillPhase() const { return backfill_.phase(); }
bool RecorderLibraryAdapter::backfillWaitingForRecording() const { return backfill_.waitingForRecording(); }

}  // namespace ostrel
