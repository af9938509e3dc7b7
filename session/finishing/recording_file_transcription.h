#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_tool_error.h"
#include "capture/offline_aec.h"
#include "capture/tools/audio_file_importer.h"
#include "library/model/recording_meta.h"
#include "library/model/transcript.h"
#include "library/stop_notification.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/completion.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"
#include "transcription/finalize_stall_policy.h"
#include "transcription/live/file_transcriber.h"

namespace platform {
class Clock;
}

namespace ostrel {

class EchoCancelledCopies;
class FinishingPipeline;
class ModelProvisioner;
class RecordEdits;
class RecordingHolds;
class RecordingIndex;
class SessionNotices;
class SummaryTexts;

// Which tracks of a stored recording are usable and how far the system-audio track starts
// after the microphone track.
struct RecordingAudioProbe {
  enum class Kind { metaOffset, durationEstimate, offsetUnknown, singleTrack };

  double speakerOffsetSeconds = 0;
  Kind kind = Kind::singleTrack;

  // First match wins: a missing track, a stored finite offset, a missing duration, an
  // implausible difference (mic − speaker below −5 s or above 95 % of the mic), else the
  // difference, not below 0.
  static RecordingAudioProbe decide(bool micUsable, bool speakerUsable, std::optional<double> storedOffset,
                                    std::optional<double> micSeconds, std::optional<double> speakerSeconds);

  bool operator==(const RecordingAudioProbe&) const = default;
};

// The echo cancellation's task was cancelled.
struct OfflineAECCancelled {};

// Transcribing stored recordings from their audio files, one run at a time: a user's
// retranscription and the transcription of an imported file. A run transcribes the
// system-audio track, then the microphone track (echo-cancelled against the system audio
// when the recording has a stored offset), merges both without the microphone's echoes of
// the far end and saves the result through the finishing pipeline. Main thread; the passes
// and the echo canceller work on their own threads.
class RecordingFileTranscription : public QObject {
  Q_OBJECT

 public:
  using PassResult = platform::Result<Transcript, FileTranscriber::FileTranscriptionError>;
  // One file transcriber pass over a file as one channel in a language (`locale`), until `token`
  // ends it.
  using Pass = std::function<QCoro::Task<PassResult>(std::filesystem::path file, TranscriptChannel channel,
                                                     std::string locale, platform::CancellationToken token)>;
  // Writes the echo-cancelled microphone track to `output`; blocking, off the main thread.
  using EchoCanceller = std::function<platform::Result<OfflineAEC::Outcome, OfflineAEC::Failure>(
      const std::filesystem::path& mic, const std::filesystem::path& speaker, const std::filesystem::path& output,
      double speakerOffsetSeconds, const platform::CancellationToken& token)>;
  // Turns a file into a new recording folder until `token` ends it; blocking, off the main thread.
  using Importer = std::function<platform::Result<ImportedRecording, AudioToolError>(
      const std::filesystem::path&, const platform::CancellationToken& token)>;
  // Loads the voice-activity model an import's run finds its speech with, unless `token` has
  // ended it; blocking, off the main thread. An import starts it beside its conversion, which
  // holds one core.
  using VoiceActivityLoad = std::function<void(const platform::CancellationToken& token)>;
  // Converts again, into its own folder, an import an earlier run cut before its record was
  // written; blocking, off the main thread.
  using Reimporter = std::function<platform::Result<ImportedRecording, AudioToolError>(
      const std::string& recordingID, const platform::CancellationToken& token)>;

  // Reads a recording's record: meta.json decoded, or none.
  using RecordReader = std::function<std::optional<RecordingMeta>(const std::string& recordingID)>;

  static constexpr const char* kLocale = "ja-JP";
  static constexpr const char* kImportFailedPrefix = "音声ファイルを取り込めませんでした: ";
  static FinalizeStallPolicy stallPolicy();

  // What a run is for, which decides what follows its saved transcript.
  enum class Purpose {
    // The user's: the old summary goes and the speakers are labelled again; a recogniser that
    // cannot run is told as a refusal.
    retranscription,
    // An imported file's: the transcript alone.
    import,
    // A stop's, whose transcript an earlier run never finished: what follows is the rest of a
    // stop's finishing, the speakers, the automatic summary and the continuation merge.
    finishing,
  };

  // The transcription outcome of an import's and of a retranscription's record from the moment
  // its run is asked for until its transcript is saved (or the run fails): should the process
  // end first, the next launch runs it again for the same purpose. A retranscription's old
  // transcript stays until the new one is whole.
  static constexpr const char* kImportPending = RecordingMeta::kImportPending;
  static constexpr const char* kRetranscriptionPending = RecordingMeta::kRetranscriptionPending;
  // The purpose of the run that a pending outcome tells of; none for any other outcome.
  static std::optional<Purpose> pendingPurpose(const std::optional<std::string>& outcome);

  // A recording whose transcript an earlier run never finished: the run ended while recording
  // (the recording was recovered from its folder), or before its finishing had settled the
  // transcript.
  struct Unfinished {
    std::string recordingID;
    std::string title;
    // The recording itself was cut off, not only its finishing.
    bool recovered = false;
    // False while the recogniser cannot run: the recording keeps no transcript for now.
    bool transcribes = true;
    // The run that was cut off.
    Purpose purpose = Purpose::finishing;
    // An import cut before its record was written, converted again from its file.
    bool reconverted = false;

    // What the user is told at the launch; its click opens the recording.
    StopNotification::Decision announcement() const;
  };

  struct Dependencies {
    // The rows a run checks its recording against, where its outcome goes and where an import
    // is inserted.
    RecordingIndex& index;
    RecordEdits& edits;
    // The transcribing set holds a recording while a run is queued or under way.
    RecordingHolds& busy;
    // A retranscription drops the old summary's texts.
    SummaryTexts& summaryTexts;
    // Refusals and failed imports become the last error.
    SessionNotices& notices;
    platform::Clock& clock;
    // The speech models of the file passes.
    std::shared_ptr<ModelProvisioner> provisioner;
    FinishingPipeline& pipeline;
    // The offline echo cancellation holds one of its threads; none: no budget.
    std::shared_ptr<platform::ThreadBudget> budget;
    // The microphone copies the recorder cleaned of the system audio while recording; none:
    // every pass makes its own.
    std::shared_ptr<EchoCancelledCopies> echoCancelledCopies;
    // The one read of a run's record, when the run is asked for; any thread.
    RecordReader readRecord;
    // Why the recogniser cannot run now, in Japanese; empty when it can. None refuses nothing
    // up front.
    std::function<std::string()> unavailableReason;
    // Hears of each recording an earlier run left unfinished, as its transcription resumes.
    std::function<void(const Unfinished&)> onUnfinished;
    // The folders of imports an earlier run cut before their records were written, once the
    // launch's repair has found them; none: no such folders.
    std::function<std::vector<std::string>()> takeCutImports;
    // While the launch's repair runs, what completes once it has ended: an import's folder made
    // before then, its track not yet written, would be taken for one an earlier run left empty
    // and removed under the conversion. None: no repair to wait for.
    std::function<std::optional<platform::Completion>()> launchRepairUnderWay;
  };

  // What a run takes from its recording's record, read once when the run is asked for.
  struct RecordFacts {
    std::optional<double> speakerOffsetSeconds;
    bool recovered = false;

    static RecordFacts of(const RecordingMeta& meta);
  };

  explicit RecordingFileTranscription(Dependencies dependencies, QObject* parent = nullptr);

  // Replaceable in tests; the defaults use the provisioner, OfflineAEC and AudioFileImporter.
  Pass transcribePass;
  // An imported file's pass, in the language the stored set's model identifies in its speech
  // (FileTranscriber::transcribe's `identifiesLanguage`), given "ja-JP": the transcript's locale
  // is the language it was read in; spokenInEnglish asks for the English pass.
  Pass transcribeIdentifyingLanguage;
  EchoCanceller echoCanceller;
  Importer importer;
  Reimporter reimporter;
  VoiceActivityLoad loadVoiceActivity;
  // Where the echo-cancelled copy is written; the system's temporary folder by default.
  std::filesystem::path temporaryDirectory;

  static constexpr const char* kRetranscribeRefusedPrefix = "再文字起こしできません: ";

  // ---- Retranscription.
  // Refused silently for a recording being repaired, transcribed, trimmed or transcoded; a
  // recording whose audio was deleted is refused with a log line; while the recogniser
  // cannot run, with a log line and the reason as the recorder's error. Otherwise queued.
  void retranscribe(const std::string& recordingID);
  // The tracks as the folder holds them, with the offset the record stores.
  static RecordingAudioProbe probeRecordingAudio(const std::string& recordingID,
                                                 std::optional<double> storedSpeakerOffsetSeconds);
  // Queues one run behind the runs queued before; it runs only while this object exists.
  void queueTranscription(const std::string& recordingID, std::filesystem::path micURL, RecordFacts record,
                          RecordingAudioProbe probe, Purpose purpose);
  QCoro::Task<void> runAfterPreviousTranscription(std::optional<platform::TaskHandle> previous,
                                                  std::function<QCoro::Task<void>()> body);
  // What a run makes of a recording's tracks in a language before it saves it: the system-audio track's pass,
  // the microphone's (echo-cancelled against the system audio when the offset is the record's
  // and the far end spoke), both merged without the microphone's echoes of the far end; the
  // offset the durations gave, and the one the speaker labels go by. A pass that fails gives its
  // error; an echo cancellation that fails without being cancelled gives none.
  struct TracksTranscript {
    Transcript transcript;
    std::optional<double> foundOffset;
    double labelOffset = 0;
  };
  using TracksResult =
      platform::Result<TracksTranscript, std::optional<FileTranscriber::FileTranscriptionError>>;
  QCoro::Task<TracksResult> transcribeTracks(std::string recordingID, std::filesystem::path micURL,
                                             std::optional<double> storedSpeakerOffsetSeconds,
                                             RecordingAudioProbe probe, std::string locale,
                                             platform::CancellationToken token = {}, bool identifiesLanguage = false);
  // One run; its effects are on the recording's files, the index and the busy set.
  QCoro::Task<void> transcribeRecordingFiles(std::string recordingID, std::filesystem::path micURL, RecordFacts record,
                                             RecordingAudioProbe probe, Purpose purpose,
                                             platform::CancellationToken token = {});
  // The echo-cancelled copy, or none when the canceller failed (then logged).
  QCoro::Task<platform::Result<std::optional<std::filesystem::path>, OfflineAECCancelled>> runOfflineAEC(
      std::string recordingID, std::filesystem::path micURL, double speakerOffsetSeconds,
      platform::CancellationToken token = {});
  static void removeTemporaryFile(const std::optional<std::filesystem::path>& file);
  // The last queued run; finished ones stay until replaced.
  std::optional<platform::TaskHandle> transcribeQueue;
  // The quit has begun: the runs under way end and queue no more, their records pending.
  void leaveRunsToNextLaunch();

  // ---- What an earlier run left unfinished.
  // Whether a record tells of an Unfinished recording. A recovered one counts while it has
  // neither a transcript nor an outcome.
  static bool leftUnfinished(const RecordingMeta& meta, bool hasTranscript);
  // Converts again each import an earlier run cut before its record was written, which then
  // goes on as an import. Tells `onUnfinished` of each such recording of the library and queues
  // its transcription from the stored tracks, which goes on as its stop's finishing would have.
  // While the recogniser cannot run, the outcome becomes what a stop without it leaves.
  QCoro::Task<void> resumeUnfinishedTranscripts();

  // ---- Import.
  // One independent import per file, side by side; an empty list does nothing. A failed
  // import says so until a later import succeeds, which takes its notice down.
  void importAudioFiles(const std::vector<std::filesystem::path>& files);
  QCoro::Task<void> importAudioFile(std::filesystem::path file, platform::CancellationToken token = {});
  // Registers the imported recording, its journal gone once its record is written, and queues
  // its single-track transcription.
  void transcribeImportedRecording(const ImportedRecording& imported);

  FinishingPipeline& pipeline;

 private:
  // Sets the outcome when the library still lists the recording.
  void setOutcomeIfListed(const std::string& recordingID, const std::string& outcome);
  void release(const std::string& recordingID);
  // The reason the recogniser cannot run now; empty when it can, or when nothing is asked.
  std::string reasonUnavailable() const;
  // A retranscription that found no usable recogniser says so, as a refusal does.
  void failPass(const std::string& recordingID, std::optional<FileTranscriber::FileTranscriptionError> error,
                Purpose purpose);
  void reportRefusal(const std::string& recordingID, const std::string& reason);
  // An import's conversion (`convert`, on one of the budget's threads, the voice-activity model
  // loading beside it) and what follows it; `what` names it in the log. A conversion taken up
  // again is told to `onUnfinished`.
  using Conversion = std::function<platform::Result<ImportedRecording, AudioToolError>(const platform::CancellationToken&)>;
  QCoro::Task<void> runImport(Conversion convert, std::string what, bool reconverted, platform::CancellationToken token);

  RecordingIndex& index_;
  RecordEdits& edits_;
  RecordingHolds& busy_;
  SummaryTexts& summaryTexts_;
  SessionNotices& notices_;
  platform::Clock& clock_;
  std::shared_ptr<ModelProvisioner> provisioner_;
  std::shared_ptr<platform::ThreadBudget> budget_;
  std::shared_ptr<EchoCancelledCopies> echoCancelledCopies_;
  const RecordReader readRecord_;
  const std::function<std::string()> unavailableReason_;
  const std::function<void(const Unfinished&)> onUnfinished_;
  const std::function<std::vector<std::string>()> takeCutImports_;
  const std::function<std::optional<platform::Completion>()> launchRepairUnderWay_;
  platform::log::Logger transcodeLog_{"Transcode"};
  // The runs queued and not yet ended.
  std::vector<platform::TaskHandle> runs_;
  // The notice of the latest failed import, while it may still show.
  std::optional<std::string> importFailure_;
  platform::log::Logger aecLog_{"OfflineAEC"};
};

}  // namespace ostrel
