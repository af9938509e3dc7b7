#include "session/finishing/recording_file_transcription.h"

#include <QPointer>

#include <cmath>
#include <system_error>

#include "capture/aligned_echo_canceller.h"
#include "capture/echo_cancelled_copies.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/record_edits.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/random.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_probe.h"
#include "platform/qt/awaitables.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/publishing/finishing_steps.h"
#include "session/shared/session_notices.h"
#include "session/shared/summary_texts.h"
#include "transcription/echo_duplicate_removal.h"
#include "transcription/live/transcription_service.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const platform::log::Logger& importLog() {
  static const platform::log::Logger log("Import");
  return log;
}
using Kind = RecordingAudioProbe::Kind;

// The echo canceller and the microphone's pass over its output, started beside the system
// audio's pass.
struct MicrophoneAhead {
  platform::CancellationSource cancel;
  platform::Completion done;
  std::optional<platform::Result<std::optional<fs::path>, OfflineAECCancelled>> cleaned;
  std::optional<RecordingFileTranscription::PassResult> micPass;
};

// Ends what started beside the system audio's pass, none if nothing did, and removes the
// canceller's copy.
QCoro::Task<void> giveUp(std::shared_ptr<MicrophoneAhead> ahead) {
  if (!ahead) co_return;
  ahead->cancel.cancel();
  platform::CompletionAwaiter waiting(ahead->done);
  co_await waiting;
  if (ahead->cleaned && *ahead->cleaned) RecordingFileTranscription::removeTemporaryFile(**ahead->cleaned);
}

std::optional<double> usableSeconds(const fs::path& file) {
  const auto probe = platform::media::MediaProbe::probe(file);
  if (probe.status != platform::media::AudioProbe::Status::ok) return std::nullopt;
  if (!std::isfinite(probe.seconds) || probe.seconds <= 0) return std::nullopt;
  return probe.seconds;
}

}  // namespace

RecordingAudioProbe RecordingAudioProbe::decide(bool micUsable, bool speakerUsable, std::optional<double> storedOffset,
                                                std::optional<double> micSeconds,
                                                std::optional<double> speakerSeconds) {
  if (!micUsable || !speakerUsable) return {0, Kind::singleTrack};
  if (storedOffset && std::isfinite(*storedOffset)) return {*storedOffset, Kind::metaOffset};
  if (!micSeconds || !speakerSeconds) return {0, Kind::offsetUnknown};
  const double d = *micSeconds - *speakerSeconds;
  if (d < -5.0 || 0.95 * *micSeconds < d) return {0, Kind::offsetUnknown};
  return {d >= 0 ? d : 0, Kind::durationEstimate};
}

FinalizeStallPolicy RecordingFileTranscription::stallPolicy() { return FinalizeStallPolicy::storedFile(); }

RecordingFileTranscription::RecordingFileTranscription(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      pipeline(dependencies.pipeline),
      index_(dependencies.index),
      edits_(dependencies.edits),
      busy_(dependencies.busy),
      summaryTexts_(dependencies.summaryTexts),
      notices_(dependencies.notices),
      clock_(dependencies.clock),
      provisioner_(std::move(dependencies.provisioner)),
      budget_(std::move(dependencies.budget)),
      echoCancelledCopies_(std::move(dependencies.echoCancelledCopies)),
      readRecord_(std::move(dependencies.readRecord)),
      unavailableReason_(std::move(dependencies.unavailableReason)),
      onUnfinished_(std::move(dependencies.onUnfinished)),
      takeCutImports_(std::move(dependencies.takeCutImports)),
      launchRepairUnderWay_(std::move(dependencies.launchRepairUnderWay)) {
  transcribePass = [this](fs::path file, TranscriptChannel channel, std::string locale,
                          platform::CancellationToken token) -> QCoro::Task<PassResult> {
    auto transcribing = FileTranscriber::transcribe(std::move(file), provisioner_, channel, std::move(locale), stallPolicy(),
                                                    clock_, {}, std::move(token));
    co_return co_await transcribing;
  };
  transcribeIdentifyingLanguage = [this](fs::path file, TranscriptChannel channel, std::string locale,
                                         platform::CancellationToken token) -> QCoro::Task<PassResult> {
    auto transcribing = FileTranscriber::transcribe(std::move(file), provisioner_, channel, std::move(locale),
                                                    stallPolicy(), clock_, {}, std::move(token), true);
    co_return co_await transcribing;
  };
  echoCanceller = [this](const fs::path& mic, const fs::path& speaker, const fs::path& output, double offset,
                         const platform::CancellationToken& token) {
    return OfflineAEC::process(mic, speaker, output, offset, token, clock_);
  };
  importer = [this](const fs::path& file, const platform::CancellationToken& token) {
    return AudioFileImporter::importFile(file, clock_, token);
  };
  reimporter = [](const std::string& id, const platform::CancellationToken& token) {
    return AudioFileImporter::resumeImport(id, token);
  };
  // Holds the provisioner rather than this object, which may go while the load runs.
  loadVoiceActivity = [provisioner = provisioner_](const platform::CancellationToken& token) {
    FileTranscriber::loadVoiceActivityModel(provisioner, token);
  };
  std::error_code ignored;
  temporaryDirectory = fs::temp_directory_path(ignored);
  connect(&pipeline, &FinishingPipeline::storedPassesLeft, this, &RecordingFileTranscription::leaveRunsToNextLaunch);
}

std::optional<RecordingFileTranscription::Purpose> RecordingFileTranscription::pendingPurpose(
    const std::optional<std::string>& outcome) {
  if (!outcome) return std::nullopt;
  if (*outcome == FinishingPipeline::kTranscriptPending) return Purpose::finishing;
  if (*outcome == kImportPending) return Purpose::import;
  if (*outcome == kRetranscriptionPending) return Purpose::retranscription;
  return std::nullopt;
}

RecordingFileTranscription::RecordFacts RecordingFileTranscription::RecordFacts::of(const RecordingMeta& meta) {
  return {meta.speakerOffsetSeconds, meta.recoveryState == "recovered"};
}

void RecordingFileTranscription::retranscribe(const std::string& recordingID) {
  // The run's one read of the record: what it needs of it goes along with the run.
  const std::optional<RecordingMeta> meta = readRecord_(recordingID);
  if (meta && meta->isAudioDeleted()) {
    transcodeLog_.info("retranscribe skipped: audio deleted id=" + recordingID);
    return;
  }
  if (index_.statusOfRecording(recordingID) == RecordingStatus::needsRepair) return;
  if (busy_.holds(recordingID, {HoldKind::transcribing, HoldKind::trimming, HoldKind::transcoding})) return;
  if (const std::string reason = reasonUnavailable(); !reason.empty()) {
    reportRefusal(recordingID, reason);
    return;
  }
  pipeline.steps.cancelSummary(recordingID);
  busy_.edit(HoldKind::transcribing, [&](std::set<std::string>& ids) { ids.insert(recordingID); });
  // Until the new transcript is saved; the old one stays meanwhile.
  edits_.setTranscriptionOutcome(recordingID, kRetranscriptionPending);
  fs::path micURL = recordingFileURL(recordingID, recording_files::kMic);
  const RecordFacts record = meta ? RecordFacts::of(*meta) : RecordFacts{};
  const RecordingAudioProbe probe = probeRecordingAudio(recordingID, record.speakerOffsetSeconds);
  queueTranscription(recordingID, std::move(micURL), record, probe, Purpose::retranscription);
}

RecordingAudioProbe RecordingFileTranscription::probeRecordingAudio(const std::string& recordingID,
                                                                    std::optional<double> stored) {
  const fs::path mic = recordingFileURL(recordingID, recording_files::kMic);
  const fs::path speaker = recordingFileURL(recordingID, recording_files::kSpeaker);
  const bool micUsable = isUsableAudioFile(mic);
  const bool speakerUsable = isUsableAudioFile(speaker);
  return RecordingAudioProbe::decide(micUsable, speakerUsable, stored,
                                     micUsable ? usableSeconds(mic) : std::nullopt,
                                     speakerUsable ? usableSeconds(speaker) : std::nullopt);
}

void RecordingFileTranscription::queueTranscription(const std::string& recordingID, fs::path micURL,
                                                    RecordFacts record, RecordingAudioProbe probe, Purpose purpose) {
  std::erase_if(runs_, [](const platform::TaskHandle& run) { return run.isDone(); });
  if (pipeline.leavesStoredPasses()) {
    // The quit's cores go to the live finals; the record says what the next launch is to do.
    transcodeLog_.notice("transcription left to the next launch: quitting id=" + recordingID);
    release(recordingID);
    return;
  }
  QPointer<RecordingFileTranscription> self(this);
  std::optional<platform::TaskHandle> previous = transcribeQueue;
  transcribeQueue = platform::spawn(
      this, [self, previous, recordingID, micURL = std::move(micURL), record, probe,
             purpose](platform::CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->runAfterPreviousTranscription(previous, [self, recordingID, micURL, record, probe, purpose,
                                                                      token]() -> QCoro::Task<void> {
          if (!self) co_return;
          auto transcribing = self->transcribeRecordingFiles(recordingID, micURL, record, probe, purpose, token);
          co_await transcribing;
        });
        co_await running;
      });
  runs_.push_back(*transcribeQueue);
}

void RecordingFileTranscription::leaveRunsToNextLaunch() {
  // A run given up on replaces nothing, and its record stays pending.
  for (const platform::TaskHandle& run : runs_) run.cancel();
  runs_.clear();
}

QCoro::Task<void> RecordingFileTranscription::runAfterPreviousTranscription(std::optional<platform::TaskHandle> previous,
                                                                            std::function<QCoro::Task<void>()> body) {
  if (previous) {
    auto waiting = previous->done();
    co_await waiting;
  }
  auto running = body();
  co_await running;
}

QCoro::Task<RecordingFileTranscription::TracksResult> RecordingFileTranscription::transcribeTracks(
    std::string recordingID, fs::path micURL, std::optional<double> storedSpeakerOffsetSeconds,
    RecordingAudioProbe probe, std::string locale, platform::CancellationToken token, bool identifiesLanguage) {
  using Error = FileTranscriber::FileTranscriptionError;
  QPointer<RecordingFileTranscription> self(this);
  TracksTranscript tracks;
  tracks.labelOffset = storedSpeakerOffsetSeconds.value_or(0);
  if (probe.kind == Kind::singleTrack) {
    const Pass& run = identifiesLanguage ? transcribeIdentifyingLanguage : transcribePass;
    auto passing = run(micURL, TranscriptChannel::mixed, locale, token);
    auto pass = co_await passing;
    if (!self) co_return platform::fail(std::optional(Error::cancelled));
    if (!pass) co_return platform::fail(std::optional(pass.error()));
    tracks.transcript = std::move(*pass);
    co_return tracks;
  }
  // With the offset the record stores, the echo canceller and then the microphone's pass over
  // its output start beside the system audio's pass, on the guess that the far end spoke: the
  // canceller's core and the microphone's reading and finding of its speech overlap the system
  // audio's decode, whose threads the microphone's decode then waits for. Should the far end
  // not have spoken, or its pass fail, they are given up on, and the microphone's pass reads its
  // raw track as it would have; what each pass makes of its file is the same either way.
  std::shared_ptr<MicrophoneAhead> ahead;
  std::optional<platform::CancellationRegistration> aheadWithTheRun;
  if (probe.kind == Kind::metaOffset) {
    ahead = std::make_shared<MicrophoneAhead>();
    aheadWithTheRun.emplace(token.onCancel([ahead] { ahead->cancel.cancel(); }));
    platform::spawn(this, [self, ahead, recordingID, micURL, offset = probe.speakerOffsetSeconds,
                           locale](platform::CancellationToken task) -> QCoro::Task<void> {
      const auto atEnd = task.onCancel([ahead] { ahead->cancel.cancel(); });
      const platform::CancellationToken given = ahead->cancel.token();
      if (self) {
        auto cancelling = self->runOfflineAEC(recordingID, micURL, offset, given);
        ahead->cleaned = co_await cancelling;
      }
      if (self && *ahead->cleaned && !given.isCancelled()) {
        auto passing = self->transcribePass((*ahead->cleaned)->value_or(micURL), TranscriptChannel::mic, locale, given);
        ahead->micPass = co_await passing;
      }
      ahead->done.complete();
    });
  }

  auto speakerPassing =
      transcribePass(recordingFileURL(recordingID, recording_files::kSpeaker), TranscriptChannel::speaker, locale, token);
  auto speakerPass = co_await speakerPassing;
  if (!self) co_return platform::fail(std::optional(Error::cancelled));
  // Without the system audio's words the transcript would lack the other participants.
  if (!speakerPass) {
    auto givingUp = giveUp(ahead);
    co_await givingUp;
    co_return platform::fail(std::optional(speakerPass.error()));
  }
  std::optional<Transcript> speakerTranscript = std::move(*speakerPass);
  const bool speakerSpoke = !speakerTranscript->segments.empty();

  std::optional<PassResult> micPass;
  if (speakerSpoke && ahead) {
    platform::CompletionAwaiter waiting(ahead->done);
    co_await waiting;
    // The microphone's pass has read the canceller's copy, or never will.
    if (ahead->cleaned && *ahead->cleaned) removeTemporaryFile(**ahead->cleaned);
    if (!self) co_return platform::fail(std::optional(Error::cancelled));
    if (!ahead->cleaned || !*ahead->cleaned) {
      co_return platform::fail(token.isCancelled() ? std::optional(Error::cancelled) : std::nullopt);
    }
    if (!ahead->micPass) co_return platform::fail(std::optional(Error::cancelled));
    micPass = std::move(ahead->micPass);
  } else {
    auto givingUp = giveUp(ahead);
    co_await givingUp;
    if (!self) co_return platform::fail(std::optional(Error::cancelled));
    auto micPassing = transcribePass(micURL, TranscriptChannel::mic, locale, token);
    micPass = co_await micPassing;
  }
  if (!self) co_return platform::fail(std::optional(Error::cancelled));
  if (!*micPass) co_return platform::fail(std::optional(micPass->error()));
  if (speakerSpoke) {
    tracks.transcript =
        FinishingPipeline::mergeChannelSegments(**micPass, speakerTranscript, probe.speakerOffsetSeconds);
    tracks.transcript.segments = removeEchoDuplicateSegments(tracks.transcript.segments);
    if (probe.kind != Kind::metaOffset) tracks.foundOffset = probe.speakerOffsetSeconds;
    tracks.labelOffset = probe.speakerOffsetSeconds;
  } else {
    tracks.transcript = std::move(**micPass);
    tracks.transcript.segments =
        FileTranscriber::settingChannel(TranscriptChannel::mixed, std::move(tracks.transcript.segments));
  }
  co_return tracks;
}

QCoro::Task<void> RecordingFileTranscription::transcribeRecordingFiles(std::string recordingID, fs::path micURL,
                                                                       RecordFacts record, RecordingAudioProbe probe,
                                                                       Purpose purpose,
                                                                       platform::CancellationToken token) {
  QPointer<RecordingFileTranscription> self(this);
  // A recording is transcribed again in the language of its transcript, as its live tracks (or
  // its import) identified it; an imported file in the language the model identifies in its
  // speech, among the app's, and as Japanese when the model tells none.
  std::string locale = kLocale;
  const bool identifies = purpose == Purpose::import;
  if (!identifies) {
    if (const auto existing = readTranscriptFile(recordingID); existing && existing->locale == "en-US") {
      locale = existing->locale;
    }
  }
  auto transcribing = transcribeTracks(recordingID, micURL, record.speakerOffsetSeconds, probe, locale, token, identifies);
  auto tracks = co_await transcribing;
  if (!self) co_return;
  if (!tracks && tracks.error() == std::optional(FileTranscriber::FileTranscriptionError::spokenInEnglish)) {
    // The model heard English, which the pass had no engine for: the English pass installs its set.
    auto again = transcribeTracks(recordingID, micURL, record.speakerOffsetSeconds, probe, "en-US", token);
    tracks = co_await again;
    if (!self) co_return;
  }
  if (identifies && tracks) importLog().info("language " + tracks->transcript.locale + " id=" + recordingID);
  if (!tracks) {
    failPass(recordingID, tracks.error(), purpose);
    co_return;
  }
  Transcript result = std::move(tracks->transcript);
  const double labelOffset = tracks->labelOffset;
  // An offset the durations gave is kept in the record with the new transcript.
  const std::optional<double> foundOffset = tracks->foundOffset;

  if (token.isCancelled()) {
    // A run given up on replaces nothing.
    release(recordingID);
    co_return;
  }
  if (index_.recording(recordingID)) {
    if (result.segments.empty()) {
      edits_.setTranscriptionOutcome(recordingID, "skipped");
    } else if (pipeline.saveFinalTranscript(std::move(result), recordingID, record.recovered, foundOffset) &&
               purpose != Purpose::import) {
      // The old summary goes only once the new transcript is on disk.
      edits_.removeSummary(recordingID);
      summaryTexts_.editSummaryError([&](auto& errors) { errors.erase(recordingID); });
      summaryTexts_.editLiveSummaryText([&](auto& texts) { texts.erase(recordingID); });
      auto labelling = pipeline.labelSpeakers(recordingID, labelOffset);
      co_await labelling;
      if (!self) co_return;
      if (purpose == Purpose::finishing) {
        auto finishing = pipeline.finishAfterSpeakerLabels(recordingID);
        co_await finishing;
        if (!self) co_return;
      }
    }
  }
  release(recordingID);
}

QCoro::Task<platform::Result<std::optional<fs::path>, OfflineAECCancelled>> RecordingFileTranscription::runOfflineAEC(
    std::string recordingID, fs::path micURL, double speakerOffsetSeconds, platform::CancellationToken token) {
  using Out = platform::Result<std::optional<fs::path>, OfflineAECCancelled>;
  // The stop of a recording takes the copy made while it recorded: the same samples as the
  // canceller's of the finished tracks, with only the last moment left to clean at the stop.
  if (echoCancelledCopies_) {
    // Waiting for the last blocks holds a thread of the long jobs' pool, not one of the two
    // that feed the passes' decodes.
    auto taking = platform::runOn(platform::ThreadPool::heavy(), [copies = echoCancelledCopies_, recordingID,
                                                                   micURL, speakerOffsetSeconds] {
      auto copy = copies->take(recordingID);
      if (!copy) return std::optional<fs::path>();
      // Of the very track, as the offset the record keeps lines it up.
      auto mic = platform::media::AudioFileReader::open(micURL);
      if (copy->alignment == AlignedEchoCanceller::align(speakerOffsetSeconds, copy->rate) && mic &&
          (*mic)->processingFormat().sampleRate == double(copy->rate) && (*mic)->length() == copy->frames) {
        return std::optional<fs::path>(copy->file);
      }
      removeTemporaryFile(copy->file);
      return std::optional<fs::path>();
    });
    std::optional<fs::path> streamed = co_await taking;
    if (streamed) {
      aecLog_.notice("the echo-cancelled copy made while recording is taken");
      co_return Out(streamed);
    }
    if (token.isCancelled()) co_return platform::fail(OfflineAECCancelled{});
  }
  const fs::path output = temporaryDirectory / ("ostrel-aec-" + platform::crypto::randomUUIDString() + ".m4a");
  const fs::path speaker = recordingFileURL(recordingID, recording_files::kSpeaker);
  auto processing = platform::runOn(
      platform::ThreadPool::heavy(),
      [canceller = echoCanceller, budget = budget_, micURL, speaker, output, speakerOffsetSeconds, token] {
        const platform::BudgetThreads core(budget.get(), 1, token);
        if (core.count() == 0) {
          return platform::Result<OfflineAEC::Outcome, OfflineAEC::Failure>(
              platform::fail(OfflineAEC::Failure{OfflineAEC::Failure::Kind::cancelled}));
        }
        return canceller(micURL, speaker, output, speakerOffsetSeconds, token);
      });
  platform::Result<OfflineAEC::Outcome, OfflineAEC::Failure> processed = co_await processing;
  if (processed) co_return Out(std::optional<fs::path>(output));
  if (processed.error().kind == OfflineAEC::Failure::Kind::cancelled) co_return platform::fail(OfflineAECCancelled{});
  aecLog_.notice("offline AEC failed, falling back to raw mic: " + processed.error().description());
  co_return Out(std::optional<fs::path>());
}

void RecordingFileTranscription::removeTemporaryFile(const std::optional<fs::path>& file) {
  if (!file) return;
  std::error_code ignored;
  fs::remove(*file, ignored);
}

StopNotification::Decision RecordingFileTranscription::Unfinished::announcement() const {
  StopNotification::Decision decision;
  const std::string named = "「" + title + "」";
  if (recovered) {
    decision.title = "録音を復元しました";
    decision.body = named + "は録音中にアプリが終了しました。" +
                    (transcribes ? "保存された音声から文字起こしします（最後の数秒は欠けていることがあります）。"
                                 : "保存された音声は一覧に残っています。");
  } else {
    decision.title = "文字起こしを再開しました";
    decision.body = named + "の文字起こしは前回の終了で中断されました。" +
                    (transcribes ? "保存された音声から作り直します。"
                                 : "文字起こしモデルを使えるようになったら再文字起こしできます。");
  }
  decision.openRecordingID = recordingID;
  if (recovered) return decision;
  if (reconverted) {
    decision.title = "取り込みを再開しました";
    decision.body = named + "の取り込みは前回の終了で中断されました。元のファイルから取り込み直しました。" +
                    (transcribes ? "これから文字起こしします。"
                                 : "文字起こしモデルを使えるようになったら再文字起こしできます。");
  } else if (purpose == Purpose::import) {
    decision.body = named + "の文字起こしは前回の終了で中断されました。" +
                    (transcribes ? "取り込んだ音声から文字起こしします。"
                                 : "文字起こしモデルを使えるようになったら再文字起こしできます。");
  } else if (purpose == Purpose::retranscription) {
    decision.title = "再文字起こしを再開しました";
    decision.body = named + "の再文字起こしは前回の終了で中断されました。" +
                    (transcribes ? "保存された音声からやり直します。それまでは前の文字起こしを残します。"
                                 : "前の文字起こしを残しています。文字起こしモデルを使えるようになったら再文字起こしできます。");
  }
  return decision;
}

bool RecordingFileTranscription::leftUnfinished(const RecordingMeta& meta, bool hasTranscript) {
  if (meta.isAudioDeleted()) return false;
  if (pendingPurpose(meta.transcriptionOutcome)) return true;
  return meta.recoveryState == "recovered" && !meta.transcriptionOutcome &&
         meta.status == rawValue(RecordingStatus::recorded) && !hasTranscript;
}

QCoro::Task<void> RecordingFileTranscription::resumeUnfinishedTranscripts() {
  QPointer<RecordingFileTranscription> self(this);
  // Side by side, as imports the user asks for: each gets its row once it is converted.
  for (std::string id : takeCutImports_ ? takeCutImports_() : std::vector<std::string>()) {
    importLog().notice("converting again an import an earlier run cut off id=" + id);
    platform::spawn(this, [self, id](platform::CancellationToken token) -> QCoro::Task<void> {
      if (!self) co_return;
      auto importing = self->runImport([reimport = self->reimporter, id](const platform::CancellationToken& cut) {
        return reimport(id, cut);
      }, "import cut off id=" + id, true, token);
      co_await importing;
    });
  }
  std::vector<std::string> ids;
  ids.reserve(index_.recordings().size());
  for (const auto& row : index_.recordings()) ids.push_back(row->id());
  // Every record is read on a worker, once: few name such a recording, and the run of one that
  // does takes what it needs from this read.
  struct Found {
    Unfinished unfinished;
    RecordFacts record;
  };
  auto finding = platform::runOn(platform::ThreadPool::shared(), [ids = std::move(ids), read = readRecord_] {
    std::vector<Found> found;
    for (const std::string& id : ids) {
      const auto meta = read(id);
      if (!meta) continue;
      const RecordFacts record = RecordFacts::of(*meta);
      // Only a recovered record without an outcome needs the transcript looked for.
      const bool transcript = record.recovered && !meta->transcriptionOutcome && readTranscriptFile(id).has_value();
      if (!leftUnfinished(*meta, transcript)) continue;
      Unfinished unfinished{id, meta->title, record.recovered};
      unfinished.purpose = pendingPurpose(meta->transcriptionOutcome).value_or(Purpose::finishing);
      found.push_back({std::move(unfinished), record});
    }
    return found;
  });
  std::vector<Found> found = co_await finding;
  if (!self) co_return;
  for (auto& [unfinished, record] : found) {
    const std::string& id = unfinished.recordingID;
    if (!index_.recording(id) || busy_.holds(id, {HoldKind::transcribing})) continue;
    if (const std::string reason = reasonUnavailable(); !reason.empty()) {
      transcodeLog_.notice("unfinished transcript left for later: " + reason + " id=" + id);
      unfinished.transcribes = false;
      // A transcript on disk (the live text, or the one a retranscription was to replace)
      // stands as it was saved.
      const auto kept = readTranscriptFile(id);
      edits_.setTranscriptionOutcome(id, !kept           ? std::optional<std::string>("skipped")
                                         : kept->partial ? std::optional<std::string>("partial")
                                                         : std::nullopt);
    } else {
      const char* what = unfinished.recovered                             ? "recovered recording"
                         : unfinished.purpose == Purpose::import          ? "import cut off"
                         : unfinished.purpose == Purpose::retranscription ? "retranscription cut off"
                                                                          : "finishing cut off";
      transcodeLog_.notice(std::string("transcribing what an earlier run left unfinished: ") + what + " id=" + id);
      busy_.edit(HoldKind::transcribing, [&](std::set<std::string>& ids) { ids.insert(id); });
      queueTranscription(id, recordingFileURL(id, recording_files::kMic), record,
                         probeRecordingAudio(id, record.speakerOffsetSeconds), unfinished.purpose);
    }
    if (onUnfinished_) onUnfinished_(unfinished);
  }
}

void RecordingFileTranscription::importAudioFiles(const std::vector<fs::path>& files) {
  QPointer<RecordingFileTranscription> self(this);
  for (const fs::path& file : files) {
    platform::spawn(this, [self, file](platform::CancellationToken token) -> QCoro::Task<void> {
      if (!self) co_return;
      if (const auto repair = self->launchRepairUnderWay_ ? self->launchRepairUnderWay_() : std::nullopt) {
        auto repaired = platform::CompletionAwaiter(*repair);
        co_await repaired;
        if (!self || token.isCancelled()) co_return;
      }
      auto importing = self->importAudioFile(file, token);
      co_await importing;
    });
  }
}

QCoro::Task<void> RecordingFileTranscription::importAudioFile(fs::path file, platform::CancellationToken token) {
  auto importing = runImport([import = importer, file](const platform::CancellationToken& cut) {
    return import(file, cut);
  }, file.string(), false, token);
  co_await importing;
}

QCoro::Task<void> RecordingFileTranscription::runImport(Conversion convert, std::string what, bool reconverted,
                                                        platform::CancellationToken token) {
  QPointer<RecordingFileTranscription> self(this);
  // Decoding and re-encoding a whole file: a long job, on one of the budget's threads. One
  // given up on before it has its thread never starts.
  auto importing = platform::runOn(
      platform::ThreadPool::heavy(),
      [convert = std::move(convert), budget = budget_, load = loadVoiceActivity, token] {
        const platform::BudgetThreads core(budget.get(), 1, token);
        if (core.count() == 0) throw platform::CancellationError();
        // The voice-activity model loads meanwhile on the cores the conversion leaves, rather
        // than after it, when the pass's speech search would wait for it; only once the conversion
        // runs, since the model's first load opens the runtime beneath it, which holds the
        // program's loader for half a second: asked before, it kept the conversion's thread from
        // starting for as long.
        if (load) platform::ThreadPool::background().post([load, token] { load(token); });
        return convert(token);
      },
      token);
  platform::Result<ImportedRecording, AudioToolError> imported = co_await importing;
  if (!self) co_return;
  if (!imported) {
    // Given up on, as at the program's end: the journal it left is the next launch's to take
    // up, and nothing is to be said now.
    if (token.isCancelled()) co_return;
    importLog().error("import failed: " + what + ": " + imported.error().technicalDescription());
    importFailure_ = std::string(kImportFailedPrefix) + imported.error().localizedDescription();
    notices_.setLastError(importFailure_);
    co_return;
  }
  importLog().debug("converted " + what + " id=" + imported->id);
  // An earlier import's failure no longer stands once one goes through; another notice stays.
  if (importFailure_ && notices_.lastError() == importFailure_) notices_.setLastError(std::nullopt);
  importFailure_.reset();
  transcribeImportedRecording(*imported);
  if (!reconverted || !onUnfinished_) co_return;
  Unfinished unfinished{imported->id, imported->title};
  unfinished.purpose = Purpose::import;
  unfinished.reconverted = true;
  unfinished.transcribes = reasonUnavailable().empty();
  onUnfinished_(unfinished);
}

void RecordingFileTranscription::transcribeImportedRecording(const ImportedRecording& imported) {
  RecordingMeta meta;
  meta.id = imported.id;
  meta.title = imported.title;
  meta.createdAt = imported.createdAt;
  meta.duration = imported.duration;
  // The record says from its first write, until its transcript is saved, that the next launch
  // is to make it.
  meta.transcriptionOutcome = kImportPending;
  if (auto inserted = edits_.insertRecording(std::move(meta)); !inserted) {
    // The row waits for repair and the record is written once the disk takes it; the journal
    // stays, so that a folder without its record is converted again at the next launch.
    importLog().error("imported recording's record not written: " + inserted.error().description() +
                      " id=" + imported.id);
  } else {
    removeImportJournal(imported.id);
  }
  busy_.edit(HoldKind::transcribing, [&](std::set<std::string>& ids) { ids.insert(imported.id); });
  // A new record of one track: the run needs nothing of it.
  queueTranscription(imported.id, recordingFileURL(imported.id, recording_files::kMic), RecordFacts{},
                     RecordingAudioProbe{0, Kind::singleTrack}, Purpose::import);
}

void RecordingFileTranscription::setOutcomeIfListed(const std::string& recordingID, const std::string& outcome) {
  if (index_.recording(recordingID)) edits_.setTranscriptionOutcome(recordingID, outcome);
}

void RecordingFileTranscription::release(const std::string& recordingID) {
  busy_.edit(HoldKind::transcribing, [&](std::set<std::string>& ids) { ids.erase(recordingID); });
}

std::string RecordingFileTranscription::reasonUnavailable() const {
  return unavailableReason_ ? unavailableReason_() : std::string();
}

void RecordingFileTranscription::failPass(const std::string& recordingID,
                                          std::optional<FileTranscriber::FileTranscriptionError> error,
                                          Purpose purpose) {
  // A run given up on replaces nothing.
  if (error == FileTranscriber::FileTranscriptionError::cancelled) {
    release(recordingID);
    return;
  }
  const bool unavailable = error == FileTranscriber::FileTranscriptionError::modelUnavailable;
  setOutcomeIfListed(recordingID, unavailable ? "skipped" : "failed");
  release(recordingID);
  if (unavailable && purpose == Purpose::retranscription) {
    const std::string reason = reasonUnavailable();
    reportRefusal(recordingID, reason.empty() ? "文字起こしモデルを使えません" : reason);
  }
}

void RecordingFileTranscription::reportRefusal(const std::string& recordingID, const std::string& reason) {
  transcodeLog_.notice("retranscribe refused: " + reason + " id=" + recordingID);
  notices_.setLastError(std::string(kRetranscribeRefusedPrefix) + reason);
}

}  // namespace ostrel
