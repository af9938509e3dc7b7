#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/model/transcript.h"
#include "library/model/transcript_segment.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/completion.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"
#include "platform/media/audio_format.h"
#include "platform/media/media_time.h"
#include "platform/media/pcm_buffer.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/recognition_engine.h"
#include "platform/speech/transcriber_result.h"
#include "transcription/finalize_stall_policy.h"
#include "transcription/live/file_decode_watch.h"

namespace platform::speech {
class SpeechAnalyzer;
class SpeechTranscriber;
}  // namespace platform::speech

namespace ostrel {

enum class ProvisionError { localeUnsupported, reservationFailed, downloadFailed };

// Why a session could not start or finish.
struct TranscriptionSessionError {
  enum class Kind { provision, noCompatibleFormat, finalizeTimedOut, analyzer };
  Kind kind = Kind::analyzer;
  std::optional<ProvisionError> provision;
  std::string description;

  static TranscriptionSessionError of(ProvisionError error) { return {Kind::provision, error, {}}; }
  bool operator==(const TranscriptionSessionError&) const = default;
};

template <typename T>
using SessionResult = platform::Result<T, TranscriptionSessionError>;

// Speech assets for the analyzer sessions; one per recorder, shared by its sessions.
// Main thread.
class ModelProvisioner {
 public:
  // Makes a model set serve the job through the verified protocol: waits while none serves it,
  // and may go on installing a better one behind it once one does. One install of a job at a
  // time is the installer's to keep: a second caller waits for the first one's outcome.
  using Install = std::function<QCoro::Task<platform::Result<void, std::string>>(platform::speech::SpeechJob job)>;

  // A set serves a job when `inventory` finds it; the sessions it provisions run on `engines`.
  // Without `install` it installs nothing and only finds what serves.
  ModelProvisioner(std::shared_ptr<const platform::speech::AssetInventory> inventory,
                   platform::speech::EngineProvider engines, Install install = {})
      : inventory_(std::move(inventory)), engines_(std::move(engines)), install_(std::move(install)) {}

  // The supported locale that a session then runs on, once the recogniser's job has a set: a
  // live session's Japanese or English one (and the voice-activity model, whose failure fails
  // nothing: endpointing then uses the energy gate), a stored file's Japanese one.
  QCoro::Task<platform::Result<std::string, ProvisionError>> ensureAssets(std::string locale, bool stored = false);
  // The engines of the sets it makes serve.
  const platform::speech::EngineProvider& engines() const { return engines_; }

 private:
  std::shared_ptr<const platform::speech::AssetInventory> inventory_;
  platform::speech::EngineProvider engines_;
  Install install_;
};

// The transcriber every session and the provisioner use: volatile results, time ranges and
// confidences.
std::shared_ptr<platform::speech::SpeechTranscriber> makeTranscriber(const std::string& locale);

// What the live finalizing of a session keeps: every final it was given, sorted by start, and,
// when it ended before its analyzer had decoded everything, where the audio begins whose
// finals are not among them (seconds on the session's time line).
struct SessionFinals {
  std::vector<TranscriptSegment> segments;
  std::optional<double> undecodedFromSeconds;
};

// A point in the audio a session was fed, as its endpointer marks the speech in it: the speech
// before the point, and how many of the fed samples lie before it.
struct SpeechMark {
  double seconds = 0;
  std::int64_t samples = 0;
  bool operator==(const SpeechMark&) const = default;
};

// One transcription session: start once, feed from any thread, then exactly one of finalize,
// the file variant of finalize, or cancel.
class TranscribingSession {
 public:
  virtual ~TranscribingSession() = default;
  // The format the session wants its buffers in.
  virtual QCoro::Task<SessionResult<platform::media::AudioFormat>> start() = 0;
  // Never blocks; buffers after the input has finished are dropped.
  virtual void feed(platform::media::PcmBuffer buffer, platform::media::MediaTime startTime) = 0;
  // Waits for the finals of everything fed, for at most `timeout` and only until `cutShort` is
  // cancelled; what was decoded by then is kept either way.
  virtual QCoro::Task<SessionResult<SessionFinals>> finalize(platform::Nanos timeout,
                                                             platform::CancellationToken cutShort) = 0;
  virtual QCoro::Task<void> cancel() = 0;
  // Whether the session's model identifies the language of what it hears; known once started.
  // Without, the language is left to the text.
  virtual bool identifiesLanguage() const { return false; }
  // The language of the audio fed so far (at most the model's window of it) as the model itself
  // identifies it: each language's probability by its code ("ja", "en"); none when it could not.
  // `throughSamples`: the fed audio it is asked on, from the first sample (at most the engine's
  // window of it).
  virtual QCoro::Task<std::optional<std::map<std::string, double>>> identifyLanguage(std::int64_t /*throughSamples*/) {
    co_return std::nullopt;
  }
  // Whether speech it was fed has no text handed back yet: still heard, or waiting for its
  // decode, or decoded with the update still on its way. Read from any thread.
  virtual bool awaitsTextOfSpeech() const { return false; }
  // A session whose model identifies languages: the first point of what it was fed at which the
  // speech its endpointer found reaches `seconds`, or, with `orFirstEnd`, where the first stretch
  // of it ended if that is sooner; none while the endpointer has not read that far. Where the
  // point falls depends on the audio alone, not on how far behind the endpointer reads. Read
  // from any thread.
  virtual std::optional<SpeechMark> speechMark(double /*seconds*/, bool /*orFirstEnd*/) const { return std::nullopt; }
};

// The language of `audio` (at most the engine's window of it) as the engine's model identifies
// it, each language's probability by its code ("ja", "en"): decoded on `scheduler` as a final of
// `track` is, in the finals' order as of `utterance` (DecodeScheduler::Job), or on a pool thread
// without one; none when it could not, or once `cancelled` is set or `token` cancelled. The live
// tracks and the stored passes ask it alike; a live track's runs `alone` on the scheduler.
QCoro::Task<std::optional<std::map<std::string, double>>> identifySpokenLanguage(
    std::shared_ptr<platform::speech::RecognitionEngine> engine,
    std::shared_ptr<platform::speech::DecodeScheduler> scheduler, std::uint64_t track, std::uint64_t utterance,
    std::vector<float> audio,
    std::string label, std::shared_ptr<std::atomic<bool>> cancelled = nullptr, platform::CancellationToken token = {},
    bool alone = false);

struct WordRun {
  std::string text;
  std::optional<double> start;
  std::optional<double> end;
  std::optional<double> confidence;
};

std::vector<WordRun> wordRuns(const platform::speech::AttributedText& text);
std::optional<double> segmentConfidence(const std::vector<WordRun>& runs);
std::optional<std::vector<TranscriptWord>> transcriptWords(const std::vector<WordRun>& runs);

// The speech an endpointer found, kept as it reads: each stretch of it in samples of what was
// fed. Written on the endpointer's thread, read from any.
struct SpeechCount {
  std::optional<SpeechMark> mark(double seconds, bool orFirstEnd) const;

  mutable std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> ended;
  std::optional<std::int64_t> open;
  // How far the open stretch is speech whatever the endpointer reads next.
  std::int64_t settled = 0;
  std::int64_t read = 0;
};

// One run of the speech analyzer over one stream of audio. Main thread; the analyzer works
// on a thread of its own.
class SpeechAnalyzerSession : public QObject, public TranscribingSession {
  Q_OBJECT

 public:
  using OnUpdate = std::function<void(const TranscribingUpdate&)>;
  // Live audio is decoded utterance by utterance as it comes; a stored recording piece by piece
  // on the speech package's long-audio path while it is fed.
  enum class Audio { live, recording };

  SpeechAnalyzerSession(std::string locale, OnUpdate onUpdate, std::shared_ptr<ModelProvisioner> provisioner,
                        std::string label, platform::Clock& clock, Audio audio = Audio::live,
                        QObject* parent = nullptr);
  ~SpeechAnalyzerSession() override;

  QCoro::Task<SessionResult<platform::media::AudioFormat>> start() override;
  void feed(platform::media::PcmBuffer buffer, platform::media::MediaTime startTime) override;
  QCoro::Task<SessionResult<SessionFinals>> finalize(platform::Nanos timeout,
                                                     platform::CancellationToken cutShort) override;
  // The file's segments in order of their start. A cancelled `cutShort` stops the analyzer where
  // it is; the finals it gave by then come back.
  QCoro::Task<SessionResult<std::vector<TranscriptSegment>>> finalizeFile(FinalizeStallPolicy policy,
                                                                          int inputCount, double audioDuration,
                                                                          platform::CancellationToken cutShort = {});
  QCoro::Task<void> cancel() override;
  bool identifiesLanguage() const override;
  QCoro::Task<std::optional<std::map<std::string, double>>> identifyLanguage(std::int64_t throughSamples) override;
  bool awaitsTextOfSpeech() const override;
  std::optional<SpeechMark> speechMark(double seconds, bool orFirstEnd) const override;

  // Stands the engine the analyzer is given for one of the caller's, made of it (before start()):
  // file transcription's own rules over the set's engine.
  using EngineWrap = std::function<std::shared_ptr<platform::speech::RecognitionEngine>(
      std::shared_ptr<platform::speech::RecognitionEngine>)>;
  void setEngineWrap(EngineWrap wrap) { engineWrap_ = std::move(wrap); }

  // The analyzer's input; file transcription pushes into it directly.
  const std::shared_ptr<platform::Channel<platform::speech::AnalyzerInput>>& inputStream() const { return input_; }
  const std::vector<TranscriptSegment>& finalSegments() const { return finalSegments_; }
  // A stored recording's session: whether its analyzer still gets further (it started, took an
  // input, or a window of its decode waits for threads or was decoded). Read from any thread.
  const FileDecodeWatch& progress() const { return *progress_; }
  const std::string& label() const { return label_; }

 private:
  void handle(const platform::speech::TranscriberResult& result);
  void logResultsFailure(const std::string& description);
  void startResults();
  void stopResults();
  // From now on every step of the analyzer counts as progress.
  void watchProgress();
  // Finalizes the analyzer and waits for the results; completes the returned event.
  platform::Completion startFinishingWork();
  // Whether `work` is still running once `timeout` has passed, or `cutShort` was cancelled.
  QCoro::Task<bool> didTimeOut(platform::Completion work, platform::Nanos timeout,
                               platform::CancellationToken cutShort = {});
  QCoro::Task<void> cancelAnalyzerNow();
  std::vector<TranscriptSegment> sortedSegments() const;

  std::string locale_;
  OnUpdate onUpdate_;
  std::shared_ptr<ModelProvisioner> provisioner_;
  std::string label_;
  platform::Clock& clock_;
  Audio audio_;
  EngineWrap engineWrap_;
  std::shared_ptr<platform::Channel<platform::speech::AnalyzerInput>> input_;
  std::shared_ptr<platform::speech::SpeechAnalyzer> analyzer_;
  std::shared_ptr<platform::speech::SpeechTranscriber> transcriber_;
  std::thread resultsReader_;
  std::shared_ptr<std::atomic<bool>> resultsCancelled_;
  platform::CancellationSource resultsCancel_;
  std::optional<platform::Completion> resultsDone_;
  std::vector<TranscriptSegment> finalSegments_;
  // Why the analyzer's results ended short, when they did and nobody stopped them.
  std::optional<std::string> resultsFailure_;
  std::shared_ptr<FileDecodeWatch> progress_;
  platform::log::Logger log_{"SpeechAnalyzerSession"};
  // Live, with an engine that identifies languages: its first window of the audio fed, for the
  // identification. Fed from any thread.
  // Let go once the track's last final is in (finalize()): it holds the live set loaded.
  std::shared_ptr<platform::speech::RecognitionEngine> identifier_;
  bool identifies_ = false;
  mutable std::mutex heardMutex_;
  std::vector<float> heard_;
  std::size_t heardLimit_ = 0;
  std::uint64_t identifierTrack_ = 0;
  // Live, with an engine that identifies languages: what the analyzer's endpointer found.
  std::shared_ptr<SpeechCount> speech_ = std::make_shared<SpeechCount>();
  // The live analyzer, for awaitsTextOfSpeech(), and the results handed on so far.
  std::shared_ptr<platform::speech::SpeechAnalyzer> heardBy_;
  std::atomic<std::uint64_t> resultsHandled_{0};
};

}  // namespace ostrel
