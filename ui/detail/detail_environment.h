#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/calendar_service.h"
#include "backend/summary_model.h"
#include "capture/tools/audio_exporter.h"
#include "library/model/speaker_artifacts.h"
#include "library/model/transcript.h"
#include "platform/core/result.h"
#include "transcription/speaker_edit.h"

namespace ostrel {

// What the detail screen needs of the recorder, the sign-in session, the speaker models
// and the desktop. The composition root hands over an adapter over the real objects; the
// tests a fake. Every operation returns at once unless it is a task; the screen learns of
// their effects only through the recordings' holds and the reload of the recording's files.
class DetailEnvironment : public QObject {
  Q_OBJECT

 public:
  enum class SignIn { signedIn, signedOut, signingIn };
  using QObject::QObject;

  // ---- Recorder state.
  // Bumped after every rewrite of a cloud-drive state in a meta.json.
  virtual long long drivePublishVersion() const = 0;
  // The failure message of the recording's last summary run, and the text streamed so far.
  virtual std::optional<std::string> summaryError(const std::string& id) const = 0;
  virtual std::optional<std::string> liveSummaryText(const std::string& id) const = 0;

  // ---- Recorder operations (the recorder checks again and refuses silently).
  virtual void renameRecording(const std::string& id, const std::string& typed) = 0;
  virtual void enqueueRetranscription(const std::string& id) = 0;
  virtual void redoSpeakerLabels(const std::string& id) = 0;
  virtual void applySpeakerEdit(const std::string& id, const SpeakerEdit& edit) = 0;
  // The refusal reason is not used by the screen.
  virtual void summarize(const std::string& id, std::optional<SummaryStyle> style) = 0;
  virtual void cancelSummary(const std::string& id) = 0;
  virtual void exportAudio(const std::string& id, AudioExporter::Track track, const std::filesystem::path& url) = 0;
  // Seconds on the mixed playback timeline.
  virtual void trimRecording(const std::string& id, double start, double end) = 0;
  virtual QCoro::Task<void> publishNow(std::string id) = 0;
  virtual QCoro::Task<void> retryDriveStore(std::string id) = 0;
  // The track a new speaker-labelling run would use; none when no track is usable.
  virtual std::optional<DiarizationAudioSource> chooseDiarizationSource(const std::string& id,
                                                                        const Transcript& transcript) const = 0;

  // ---- Sign-in session and models.
  virtual SignIn signInState() const = 0;
  // The session asks for a sign-in (never signed in, or expired; not after a sign-out).
  virtual bool showsSignInNotice() const = 0;
  // The web sign-in of the session, and the recorder's own.
  virtual QCoro::Task<void> signInSession() = 0;
  virtual QCoro::Task<void> signInRecorder() = 0;
  // Terms of the pasted text through the backend; the failure's own text.
  virtual QCoro::Task<platform::Result<std::vector<std::string>, std::string>> extractTerms(std::string notes) = 0;
  // The speaker-diarization models are installed and verified.
  virtual bool diarizationModelReady() const = 0;
  // The settings can install them: a manifest or a folder of the user's is their source.
  virtual bool diarizationModelObtainable() const = 0;
  // Why stored recordings cannot be transcribed now, in Japanese; empty when they can.
  virtual std::string transcriptionUnavailableReason() const = 0;

  // ---- Calendar: the events offered for relinking, and the recorder's relink (none
  // unlinks; false when the recorder refused).
  virtual QCoro::Task<CalendarResult> calendarEvents(platform::Date from, platform::Date to) = 0;
  virtual bool relinkRecordingEvent(const std::string& id, const std::optional<CalendarEvent>& event) = 0;

  // ---- Desktop.
  virtual void openURL(const std::string& url) = 0;
  virtual void revealFolder(const std::filesystem::path& folder) = 0;
  // The save panel for MPEG-4 audio; `chosen` runs later on the main thread, with none when
  // the user cancelled.
  virtual void presentSavePanel(const std::string& suggestedName,
                                std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
  // Clears the clipboard and writes one item: the plain text, with the HTML when given.
  virtual void copyToClipboard(const std::optional<std::string>& html, const std::string& plain) = 0;
  // The diagnostics export of a broken recording, without transcripts.
  virtual void exportDiagnostics() = 0;
  virtual bool isExportingDiagnostics() const = 0;

 Q_SIGNALS:
  void drivePublishVersionChanged();
  void summaryTextsChanged();
  void sessionChanged();
  void modelStatusChanged();
  void diagnosticsChanged();
};

}  // namespace ostrel
