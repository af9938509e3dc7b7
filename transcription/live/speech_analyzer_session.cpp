#include "transcription/live/speech_analyzer_session.h"

#include <algorithm>
#include <cmath>

#include "platform/concurrency/thread_name.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/random.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/task_handle.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/speech_analyzer.h"
#include "platform/speech/speech_transcriber.h"
#include "transcription/confidence_mean.h"

namespace ostrel {

namespace speech = platform::speech;

namespace {

constexpr platform::Nanos kForcedCancelGrace = std::chrono::seconds(10);
constexpr platform::Nanos kFileWatchInterval = std::chrono::milliseconds(100);

double sanitisedStart(double start) { return std::isfinite(start) && start > 0 ? start : 0; }
double sanitisedEnd(double start, double end) { return std::isfinite(end) && end > start ? end : start; }

// Hands on the boundaries of the endpointer it wraps and keeps the speech between them: what the
// track has said so far as the voice-activity model hears it, before any decode of it.
class CountingEndpointer final : public speech::Endpointer {
 public:
  CountingEndpointer(std::unique_ptr<speech::Endpointer> inner, std::shared_ptr<SpeechCount> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}

  void process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) override {
    const std::size_t first = out.size();
    inner_->process(samples, position, out);
    std::lock_guard lock(count_->mutex);
    // A boundary's place on the stream's time line, as a count of the samples fed before it.
    const std::int64_t read = count_->read;
    const std::int64_t after = read + std::int64_t(samples.size());
    for (std::size_t i = first; i < out.size(); ++i) {
      const std::int64_t at = std::clamp<std::int64_t>(out[i].position - position + read, 0, after);
      if (out[i].kind == Boundary::Kind::speechStart) {
        if (!count_->open) count_->open = at;
      } else {
        close(at);
      }
    }
    count_->read = after;
    if (count_->open) {
      // What the open stretch holds for certain: up to the quiet it would end at, or short of
      // the last chunks the model may still find quiet. Its end, once found, is never before.
      const auto quiet = inner_->quietSince();
      const std::int64_t bound = quiet ? *quiet - position + read : after - kUnsettledSamples;
      count_->settled = std::clamp<std::int64_t>(bound, *count_->open, after);
    }
  }
  void reset() override {
    {
      // A jump in the time line ends the speech where its audio stopped.
      std::lock_guard lock(count_->mutex);
      close(count_->read);
    }
    inner_->reset();
  }
  std::optional<std::int64_t> quietSince() const override { return inner_->quietSince(); }
  std::optional<std::int64_t> pauseSince() const override { return inner_->pauseSince(); }
  void followPausesClosely() override { inner_->followPausesClosely(); }

 private:
  void close(std::int64_t at) {
    if (!count_->open) return;
    count_->ended.emplace_back(*count_->open, std::max(at, *count_->open));
    count_->open.reset();
  }

  // Two of the voice-activity model's chunks: an end it finds in quiet it has yet to score falls
  // no earlier than that before what it has read (its padding is at least the rest of a chunk).
  static constexpr std::int64_t kUnsettledSamples = 1024;

  std::unique_ptr<speech::Endpointer> inner_;
  std::shared_ptr<SpeechCount> count_;
};

}  // namespace

std::shared_ptr<speech::SpeechTranscriber> makeTranscriber(const std::string& locale) {
  return std::make_shared<speech::SpeechTranscriber>(
      locale, std::vector{speech::SpeechTranscriber::ReportingOption::volatileResults},
      std::vector{speech::SpeechTranscriber::AttributeOption::audioTimeRange,
                  speech::SpeechTranscriber::AttributeOption::transcriptionConfidence});
}

QCoro::Task<platform::Result<std::string, ProvisionError>> ModelProvisioner::ensureAssets(std::string locale,
                                                                                          bool stored) {
  const auto supported = speech::SpeechTranscriber::supportedLocale(locale);
  if (!supported) co_return platform::fail(ProvisionError::localeUnsupported);
  bool reserved = false;
  try {
    reserved = speech::AssetInventory::reserve(*supported);
  } catch (...) {
  }
  if (!reserved) co_return platform::fail(ProvisionError::reservationFailed);
  const speech::SpeechJob job = speech::recognitionJob(*supported, stored);
  // Every need goes to the installer: it waits only while no set serves the job, and installs a
  // better set than the one serving behind it.
  if (install_) {
    auto installing = install_(job);
    (void)co_await std::move(installing);
  }
  if (inventory_->assetInstallationRequest(job)) co_return platform::fail(ProvisionError::downloadFailed);
  if (!stored && install_) {
    auto installing = install_(speech::SpeechJob::voiceActivity);
    (void)co_await std::move(installing);
  }
  co_return *supported;
}

std::vector<WordRun> wordRuns(const speech::AttributedText& text) {
  std::vector<WordRun> runs;
  runs.reserve(text.runs.size());
  for (const auto& run : text.runs) {
    WordRun word{run.text, std::nullopt, std::nullopt, run.transcriptionConfidence};
    if (run.audioTimeRange) {
      const double start = sanitisedStart(run.audioTimeRange->start);
      word.start = start;
      word.end = sanitisedEnd(start, run.audioTimeRange->end());
    }
    runs.push_back(std::move(word));
  }
  return runs;
}

std::optional<double> segmentConfidence(const std::vector<WordRun>& runs) {
  std::vector<std::pair<double, double>> pairs;
  for (const auto& run : runs) {
    if (!run.confidence) continue;
    double weight = 1.0;
    if (run.start && run.end) {
      const double span = *run.end - *run.start;
      if (std::isfinite(span) && span > 0) weight = span;
    }
    pairs.emplace_back(*run.confidence, weight);
  }
  return meanOfSecondComponents(pairs);
}

std::optional<std::vector<TranscriptWord>> transcriptWords(const std::vector<WordRun>& runs) {
  const bool anyTimed = std::any_of(runs.begin(), runs.end(), [](const WordRun& r) { return r.start && r.end; });
  if (!anyTimed) return std::nullopt;
  std::vector<TranscriptWord> words;
  std::string pending;
  for (const auto& run : runs) {
    if (!(run.start && run.end)) {
      if (words.empty()) pending += run.text;
      else words.back().text += run.text;
      continue;
    }
    TranscriptWord word;
    word.text = pending + run.text;
    word.startSeconds = *run.start;
    word.endSeconds = *run.end;
    word.confidence = run.confidence;
    pending.clear();
    words.push_back(std::move(word));
  }
  return words;
}

SpeechAnalyzerSession::SpeechAnalyzerSession(std::string locale, OnUpdate onUpdate,
                                             std::shared_ptr<ModelProvisioner> provisioner, std::string label,
                                             platform::Clock& clock, Audio audio, QObject* parent)
    : QObject(parent), locale_(std::move(locale)), onUpdate_(std::move(onUpdate)),
      provisioner_(std::move(provisioner)),
      label_(std::move(label)), clock_(clock), audio_(audio),
      input_(std::make_shared<platform::Channel<speech::AnalyzerInput>>()),
      resultsCancelled_(std::make_shared<std::atomic<bool>>(false)),
      progress_(std::make_shared<FileDecodeWatch>(clock)) {}

SpeechAnalyzerSession::~SpeechAnalyzerSession() {
  input_->finish();
  stopResults();
  if (resultsReader_.joinable()) resultsReader_.join();
  {
    std::lock_guard lock(heardMutex_);
    heardBy_.reset();
  }
  // The analyzer's destructor stops and joins its worker.
  analyzer_.reset();
}

QCoro::Task<SessionResult<platform::media::AudioFormat>> SpeechAnalyzerSession::start() {
  QPointer<SpeechAnalyzerSession> self(this);
  auto provisioning = provisioner_->ensureAssets(locale_, audio_ == Audio::recording);
  auto resolved = co_await std::move(provisioning);
  if (!self) co_return platform::fail(TranscriptionSessionError{TranscriptionSessionError::Kind::analyzer, {}, "gone"});
  if (!resolved) co_return platform::fail(TranscriptionSessionError::of(resolved.error()));
  auto transcriber = makeTranscriber(*resolved);
  // Loading the engine is heavy; it happens once per locale per process.
  const auto mode = audio_ == Audio::recording ? speech::SpeechAnalyzer::Mode::wholeFile : speech::SpeechAnalyzer::Mode::live;
  auto probing = platform::runOn(platform::ThreadPool::shared(), [provisioner = provisioner_, transcriber, mode] {
    return speech::SpeechAnalyzer::bestAvailableAudioFormat(provisioner->engines(), {transcriber}, mode);
  });
  auto format = co_await probing;
  if (!self) co_return platform::fail(TranscriptionSessionError{TranscriptionSessionError::Kind::analyzer, {}, "gone"});
  if (!format) co_return platform::fail(TranscriptionSessionError{TranscriptionSessionError::Kind::noCompatibleFormat});
  transcriber_ = transcriber;
  if (audio_ == Audio::live) {
    const auto& engines = provisioner_->engines();
    auto engine = engines.engine ? engines.engine(speech::recognitionJob(*resolved, false)) : nullptr;
    if (engine && engine->identifiesLanguage()) {
      std::lock_guard lock(heardMutex_);
      identifier_ = std::move(engine);
      identifies_ = true;
      heardLimit_ = std::size_t(std::max<std::int64_t>(identifier_->maxUtteranceSamples(), 0));
      identifierTrack_ = speech::DecodeScheduler::nextTrack();
    }
  }
  auto engines = provisioner_->engines();
  if (engineWrap_) {
    engines.engine = [inner = engines.engine, wrap = engineWrap_](speech::SpeechJob job)
        -> std::shared_ptr<speech::RecognitionEngine> {
      auto engine = inner ? inner(job) : nullptr;
      return engine ? wrap(std::move(engine)) : nullptr;
    };
  }
  if (identifiesLanguage()) {
    // The speech its endpointer finds is what the language is asked on, as soon as it is heard.
    engines.endpointer = [inner = engines.endpointer, count = speech_]() -> std::unique_ptr<speech::Endpointer> {
      auto endpointer = inner ? inner() : nullptr;
      // The analyzer's own fallback without a voice-activity model, counted too.
      if (!endpointer) endpointer = std::make_unique<speech::EnergyGateEndpointer>();
      return std::make_unique<CountingEndpointer>(std::move(endpointer), count);
    };
  }
  analyzer_ = std::make_shared<speech::SpeechAnalyzer>(std::vector{transcriber}, std::move(engines), mode);
  if (audio_ == Audio::live) {
    std::lock_guard lock(heardMutex_);
    heardBy_ = analyzer_;
  }
  startResults();
  if (audio_ == Audio::recording) watchProgress();
  auto started = analyzer_->start(input_);
  if (!started) {
    co_return platform::fail(
        TranscriptionSessionError{TranscriptionSessionError::Kind::analyzer, {}, started.error().localizedDescription()});
  }
  log_.info("[" + label_ + "] analyzer started locale=" + *resolved);
  co_return *format;
}

void SpeechAnalyzerSession::feed(platform::media::PcmBuffer buffer, platform::media::MediaTime startTime) {
  {
    std::lock_guard lock(heardMutex_);
    if (heard_.size() < heardLimit_ && buffer.channelCount() > 0) {
      const float* samples = buffer.channel(0);
      const std::size_t take = std::min<std::size_t>(buffer.frameLength(), heardLimit_ - heard_.size());
      heard_.insert(heard_.end(), samples, samples + take);
    }
  }
  // A finished queue drops the buffer.
  input_->push(speech::AnalyzerInput{std::move(buffer), startTime});
}

bool SpeechAnalyzerSession::awaitsTextOfSpeech() const {
  const std::uint64_t handled = resultsHandled_.load();
  std::lock_guard lock(heardMutex_);
  return heardBy_ && heardBy_->hearsSpeechWithoutText(handled);
}

std::optional<SpeechMark> SpeechAnalyzerSession::speechMark(double seconds, bool orFirstEnd) const {
  return speech_->mark(seconds, orFirstEnd);
}

std::optional<SpeechMark> SpeechCount::mark(double seconds, bool orFirstEnd) const {
  const auto rate = double(speech::kEngineSampleRate);
  const auto target = std::max<std::int64_t>(std::llround(seconds * rate), 1);
  std::lock_guard lock(mutex);
  std::int64_t before = 0;
  for (const auto& [start, end] : ended) {
    if (before + (end - start) >= target) return SpeechMark{double(target) / rate, start + (target - before)};
    before += end - start;
    if (orFirstEnd) return SpeechMark{double(before) / rate, end};
  }
  if (open && before + (settled - *open) >= target) return SpeechMark{double(target) / rate, *open + (target - before)};
  return std::nullopt;
}

bool SpeechAnalyzerSession::identifiesLanguage() const {
  std::lock_guard lock(heardMutex_);
  return identifies_;
}

QCoro::Task<std::optional<std::map<std::string, double>>> SpeechAnalyzerSession::identifyLanguage(
    std::int64_t throughSamples) {
  std::shared_ptr<speech::RecognitionEngine> engine;
  std::vector<float> heard;
  {
    std::lock_guard lock(heardMutex_);
    engine = identifier_;
    const auto through = std::size_t(std::clamp<std::int64_t>(throughSamples, 0, std::int64_t(heard_.size())));
    heard.assign(heard_.begin(), heard_.begin() + std::ptrdiff_t(through));
  }
  log_.debug("[" + label_ + "] identifying the language of " + std::to_string(heard.size()) + " samples");
  if (!engine || heard.empty()) co_return std::nullopt;
  // Ahead of every final waiting, the other track's too: until it answers, this track's speech
  // is decoded in a language it may not be in, each such final costing several times its own
  // (every temperature drawn again), and an answer that comes after the prelude is too late to
  // switch. It costs a final one encoder pass once a track, and runs alone on every core: beside
  // another final on a machine a busy program shares, it took twice as long, the track's
  // replayed finals waiting on it.
  auto identifying = identifySpokenLanguage(std::move(engine), provisioner_->engines().scheduler, identifierTrack_, 0,
                                            std::move(heard), label_, resultsCancelled_, {}, true);
  co_return co_await std::move(identifying);
}

QCoro::Task<std::optional<std::map<std::string, double>>> identifySpokenLanguage(
    std::shared_ptr<speech::RecognitionEngine> engine, std::shared_ptr<speech::DecodeScheduler> scheduler,
    std::uint64_t track, std::uint64_t utterance, std::vector<float> audio, std::string label,
    std::shared_ptr<std::atomic<bool>> cancelled,
    platform::CancellationToken token, bool alone) {
  if (!engine || audio.empty()) co_return std::nullopt;
  struct Outcome {
    platform::Completion done;
    std::optional<std::map<std::string, double>> probabilities;
  };
  auto outcome = std::make_shared<Outcome>();
  auto identify = [engine, audio = std::move(audio), outcome, cancelled, label = std::move(label),
                   token](int threads) {
    if (!(cancelled && cancelled->load()) && !token.isCancelled()) {
      auto identified = engine->identifyLanguage(audio, threads, token);
      if (identified) {
        outcome->probabilities = std::move(*identified);
      } else if (!token.isCancelled()) {
        platform::log::Logger("SpeechAnalyzerSession")
            .notice("[" + label + "] the language could not be identified: " + identified.error().description);
      }
    }
    outcome->done.complete();
  };
  // It goes with the finals, on their threads, in their order as of `utterance`, or alone.
  if (scheduler) {
    speech::DecodeScheduler::Job job{speech::DecodeScheduler::Kind::final, track, utterance, std::move(identify), {}};
    job.alone = alone;
    scheduler->submit(std::move(job));
  } else {
    platform::ThreadPool::shared().post([identify = std::move(identify)] { identify(1); });
  }
  platform::CompletionAwaiter waiting(outcome->done);
  co_await waiting;
  co_return outcome->probabilities;
}

void SpeechAnalyzerSession::startResults() {
  auto results = transcriber_->resultChannel();
  auto cancelled = resultsCancelled_;
  auto token = resultsCancel_.token();
  platform::Completion done;
  resultsDone_ = done;
  QPointer<SpeechAnalyzerSession> self(this);
  resultsReader_ = std::thread([results, cancelled, token, done, self] {
    platform::setThreadName("com.ostrel.recorder.asr.results");
    std::optional<std::string> failure;
    try {
      while (auto result = results->pop(token)) {
        if (cancelled->load()) break;
        // Each result is handled on the main thread before the next, in order.
        platform::MainExecutor::post([self, cancelled, result = std::move(*result)] {
          if (self && !cancelled->load()) self->handle(result);
        });
      }
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
    platform::MainExecutor::post([self, cancelled, failure, done] {
      if (failure && self && !cancelled->load()) {
        self->resultsFailure_ = *failure;
        self->logResultsFailure(*failure);
      }
      done.complete();
    });
  });
}

void SpeechAnalyzerSession::watchProgress() {
  progress_->progressed();
  if (!analyzer_) return;
  analyzer_->setVolatileRangeChangedHandler([progress = progress_](speech::TimeRange, bool, bool) { progress->progressed(); });
  analyzer_->setLongDecodeHandler([progress = progress_](const speech::LongDecodeProgress& step) { progress->heard(step); });
}

void SpeechAnalyzerSession::stopResults() {
  resultsCancelled_->store(true);
  resultsCancel_.cancel();
}

void SpeechAnalyzerSession::handle(const speech::TranscriberResult& result) {
  const double start = sanitisedStart(result.range.start);
  const double end = sanitisedEnd(start, result.range.end());
  const auto text = result.text.characters();
  if (result.isFinal) {
    const auto runs = wordRuns(result.text);
    TranscriptSegment segment;
    segment.startSeconds = start;
    segment.endSeconds = end;
    segment.channel = TranscriptChannel::mic;
    segment.text = text;
    segment.confidence = segmentConfidence(runs);
    segment.id = platform::crypto::randomUUIDString();
    segment.words = transcriptWords(runs);
    finalSegments_.push_back(std::move(segment));
  }
  if (onUpdate_) onUpdate_(TranscribingUpdate{text, start, end, result.isFinal});
  // After the update, so that whatever it started (an identification) is under way once the
  // result no longer counts as on its way.
  ++resultsHandled_;
}

void SpeechAnalyzerSession::logResultsFailure(const std::string& description) {
  log_.error("[" + label_ + "] transcriber.results failed: " + description);
}

namespace {

// Parameters, not lambda captures, so that they live in the coroutine's own frame.
QCoro::Task<void> runFinishingWork(std::shared_ptr<speech::SpeechAnalyzer> analyzer,
                                   std::optional<platform::Completion> resultsDone, platform::Completion work) {
  if (analyzer) {
    auto finishing = platform::runOn(platform::ThreadPool::shared(),
                                     [analyzer] { analyzer->finalizeAndFinishThroughEndOfInput(); });
    co_await finishing;
  }
  if (resultsDone) {
    auto draining = platform::CompletionAwaiter(*resultsDone);
    co_await draining;
  }
  work.complete();
}

}  // namespace

platform::Completion SpeechAnalyzerSession::startFinishingWork() {
  platform::Completion work;
  auto analyzer = analyzer_;
  auto resultsDone = resultsDone_;
  platform::spawn(this, [analyzer, resultsDone, work](platform::CancellationToken) {
    return runFinishingWork(analyzer, resultsDone, work);
  });
  return work;
}

QCoro::Task<bool> SpeechAnalyzerSession::didTimeOut(platform::Completion work, platform::Nanos timeout,
                                                    platform::CancellationToken cutShort) {
  auto source = std::make_shared<platform::CancellationSource>();
  work.onComplete([source] { source->cancel(); });
  const auto cut = cutShort.onCancel([source] { source->cancel(); });
  auto sleeping = platform::sleep(clock_, platform::ClockKind::continuous, timeout, source->token());
  co_await sleeping;
  co_return !work.isComplete();
}

QCoro::Task<void> SpeechAnalyzerSession::cancelAnalyzerNow() {
  if (!analyzer_) co_return;
  auto analyzer = analyzer_;
  auto cancelling = platform::runOn(platform::ThreadPool::shared(), [analyzer] { analyzer->cancelAndFinishNow(); });
  co_await cancelling;
}

std::vector<TranscriptSegment> SpeechAnalyzerSession::sortedSegments() const {
  return TranscriptSegment::stableSortedByStart(finalSegments_);
}

QCoro::Task<SessionResult<SessionFinals>> SpeechAnalyzerSession::finalize(platform::Nanos timeout,
                                                                          platform::CancellationToken cutShort) {
  QPointer<SpeechAnalyzerSession> self(this);
  input_->finish();
  auto work = startFinishingWork();
  auto waiting = didTimeOut(work, timeout, cutShort);
  const bool timedOut = co_await std::move(waiting);
  if (!self) co_return SessionFinals{};
  // No question of the track's language follows its last final: the live set it holds may go
  // before the stop's stored pass loads the stored one beside it.
  {
    std::lock_guard lock(heardMutex_);
    identifier_.reset();
    heard_ = {};
  }
  if (!timedOut) {
    log_.info("[" + label_ + "] finalize returns " + std::to_string(finalSegments_.size()) + " segments");
    co_return SessionFinals{sortedSegments(), std::nullopt};
  }
  // The analyzer stops where it is. Its results run on to their end, so that every final it
  // gave is handled here before the segments are taken; the audio after the last of them is
  // left to whoever holds the stored track.
  if (auto analyzer = analyzer_) {
    platform::ThreadPool::shared().post([analyzer] { analyzer->cancelAndFinishNow(); });
  }
  auto grace = didTimeOut(work, kForcedCancelGrace);
  const bool stillRunning = co_await std::move(grace);
  if (!self) co_return SessionFinals{};
  log_.error("[" + label_ + "] finalize " + (cutShort.isCancelled() ? "cut short" : "timed out") +
             "; forced cancel (recovered=" + (stillRunning ? "false" : "true") + ")");
  SessionFinals kept{sortedSegments(), 0.0};
  if (!stillRunning && analyzer_) {
    kept.undecodedFromSeconds = analyzer_->finalsThroughSeconds().value_or(0.0);
  } else {
    // Results may still be on their way: only the finals in hand say where the gap begins.
    stopResults();
    for (const auto& segment : kept.segments) {
      kept.undecodedFromSeconds = std::max(*kept.undecodedFromSeconds, segment.endSeconds);
    }
  }
  log_.notice("[" + label_ + "] finalize keeps " + std::to_string(kept.segments.size()) +
              " segments; undecoded from " + std::to_string(*kept.undecodedFromSeconds) + " s");
  co_return kept;
}

QCoro::Task<SessionResult<std::vector<TranscriptSegment>>> SpeechAnalyzerSession::finalizeFile(
    FinalizeStallPolicy policy, int inputCount, double audioDuration, platform::CancellationToken cutShort) {
  QPointer<SpeechAnalyzerSession> self(this);
  if (inputCount < 1) {
    auto cancelling = cancel();
    co_await std::move(cancelling);
    co_return std::vector<TranscriptSegment>{};
  }
  const auto startedAt = clock_.now(platform::ClockKind::continuous);
  watchProgress();
  input_->finish();
  auto work = startFinishingWork();
  const double duration = std::isfinite(audioDuration) && audioDuration > 0 ? audioDuration : 0;
  while (!work.isComplete()) {
    auto pausing = platform::sleep(clock_, platform::ClockKind::continuous, kFileWatchInterval, cutShort);
    co_await pausing;
    if (!self) co_return std::vector<TranscriptSegment>{};
    if (work.isComplete()) break;
    if (cutShort.isCancelled()) {
      stopResults();
      auto cancelling = cancelAnalyzerNow();
      co_await std::move(cancelling);
      auto stopping = platform::CompletionAwaiter(work);
      co_await stopping;
      if (!self) co_return std::vector<TranscriptSegment>{};
      log_.notice("[" + label_ + "] finalize cut short with " + std::to_string(finalSegments_.size()) + " segments");
      co_return sortedSegments();
    }
    const auto now = clock_.now(platform::ClockKind::continuous);
    const auto verdict = progress_->bounded(policy).verdict(now - startedAt, progress_->sinceProgress(), duration);
    if (verdict == FinalizeStallPolicy::Verdict::keepWaiting) continue;
    stopResults();
    auto cancelling = cancelAnalyzerNow();
    co_await std::move(cancelling);
    auto grace = didTimeOut(work, kForcedCancelGrace);
    const bool stillRunning = co_await std::move(grace);
    if (!self) co_return platform::fail(TranscriptionSessionError{TranscriptionSessionError::Kind::finalizeTimedOut});
    log_.error("[" + label_ + "] finalize " + verdictName(verdict) + "; forced cancel (recovered=" +
               (stillRunning ? "false" : "true") + ")");
    co_return platform::fail(TranscriptionSessionError{TranscriptionSessionError::Kind::finalizeTimedOut});
  }
  // A piece whose decode failed leaves the file's transcript short of it: no transcript at all.
  if (resultsFailure_) {
    co_return platform::fail(TranscriptionSessionError{TranscriptionSessionError::Kind::analyzer, {}, *resultsFailure_});
  }
  log_.info("[" + label_ + "] finalize returns " + std::to_string(finalSegments_.size()) + " segments");
  co_return sortedSegments();
}

QCoro::Task<void> SpeechAnalyzerSession::cancel() {
  input_->finish();
  stopResults();
  auto cancelling = cancelAnalyzerNow();
  co_await std::move(cancelling);
}

}  // namespace ostrel
