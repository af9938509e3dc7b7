#include "platform/speech/speech_analyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/concurrency/thread_name.h"
#include "platform/core/memory.h"

namespace platform::speech {

namespace {

bool isSpeechFormat(const media::AudioFormat& format) {
  return format.sampleRate == kEngineSampleRate && format.channelCount >= 1 && format.isFloatPlanar();
}

bool runsEndSentence(const RecognitionEngine::Runs& runs) {
  std::string text;
  for (const auto& run : runs) text += run.text;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return endsSentence(text);
}

// The runs of a decode that read the part before an utterance first which begin nearer the
// utterance's own speech than that part (from `from` s on), timed from where the utterance begins
// in it (`shift` s); an untimed run goes with the run before it.
RecognitionEngine::Runs ownRuns(RecognitionEngine::Runs runs, double from, double shift) {
  RecognitionEngine::Runs own;
  bool keep = false;
  for (auto& run : runs) {
    if (run.audioTimeRange) keep = run.audioTimeRange->start >= from;
    if (!keep) continue;
    if (run.audioTimeRange) run.audioTimeRange->start = std::max(0.0, run.audioTimeRange->start - shift);
    own.push_back(std::move(run));
  }
  // Word runs after a decode's first carry a leading space; the utterance's text starts without one.
  if (!own.empty() && own.front().text.starts_with(' ')) own.front().text.erase(0, 1);
  return own;
}

}  // namespace

std::string AttributedText::characters() const {
  std::string text;
  for (const auto& run : runs) text += run.text;
  return text;
}

std::string AnalyzerError::localizedDescription() const {
  switch (kind) {
    case Kind::noEngine: return "the speech model for this locale could not be loaded";
    case Kind::alreadyStarted: return "the analyzer has already been started";
  }
  return {};
}

SpeechAnalyzer::SpeechAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>> modules, EngineProvider provider,
                               Mode mode)
    : mode_(mode), provider_(std::move(provider)), track_(DecodeScheduler::nextTrack()) {
  if (!modules.empty()) transcriber_ = std::move(modules.front());
}

SpeechAnalyzer::~SpeechAnalyzer() {
  cancelAndFinishNow();
  if (worker_.joinable()) worker_.join();
}

std::optional<media::AudioFormat> SpeechAnalyzer::bestAvailableAudioFormat(
    const EngineProvider& provider, const std::vector<std::shared_ptr<SpeechTranscriber>>& compatibleWith, Mode mode) {
  if (compatibleWith.empty() || !compatibleWith.front()) return std::nullopt;
  const auto job = recognitionJob(compatibleWith.front()->locale(), mode == Mode::wholeFile);
  if (!provider.engine || !provider.engine(job)) return std::nullopt;
  return media::AudioFormat::floatPlanar(kEngineSampleRate, 1);
}

Result<void, AnalyzerError> SpeechAnalyzer::start(std::shared_ptr<Channel<AnalyzerInput>> inputSequence) {
  if (started_) return platform::fail(AnalyzerError{AnalyzerError::Kind::alreadyStarted});
  const EngineProvider& provider = provider_;
  if (transcriber_ && provider.engine) {
    engine_ = provider.engine(recognitionJob(transcriber_->locale(), mode_ == Mode::wholeFile));
  }
  scheduler_ = provider.scheduler;
  if (!engine_ || !scheduler_ || !inputSequence) return platform::fail(AnalyzerError{AnalyzerError::Kind::noEngine});
  maxUtteranceSamples_ = engine_->maxUtteranceSamples();
  filePieceSamples_ = engine_->filePieceSamples();
  minimumPauseSamples_ = engine_->minimumPauseSamples();
  input_ = std::move(inputSequence);
  started_ = true;
  // While a live track runs, file transcription leaves the threads of its next final free.
  if (mode_ == Mode::live) scheduler_->openLiveTrack();
  worker_ = std::thread([this] {
    // Where the endpointer (the voice-activity model) runs. It is made here too: the first one
    // loads its model and the runtime beneath it, most of a second that the caller (the main
    // thread, for a file's pass) would otherwise be held.
    setThreadName("speech.analyzer");
    try {
      endpointer_ = provider_.endpointer ? provider_.endpointer() : nullptr;
    } catch (const std::exception&) {
      // A detector that cannot be made leaves the stream to the energy gate, as one that fails does.
      endpointer_.reset();
    }
    if (!endpointer_) endpointer_ = std::make_unique<EnergyGateEndpointer>();
    if (minimumPauseSamples_ > 0) {
      endpointer_ = std::make_unique<JoiningEndpointer>(std::move(endpointer_), minimumPauseSamples_);
    }
    if (mode_ == Mode::live) endpointer_->followPausesClosely();
    run();
    // Every decode has ended: the engine is let go with the track, so that a set no other track
    // uses can go with it.
    engine_.reset();
    if (mode_ == Mode::live) scheduler_->closeLiveTrack();
    workerDone_.complete();
  });
  return {};
}

void SpeechAnalyzer::finalizeAndFinishThroughEndOfInput() {
  // The worker drains the finished input by itself; finalizing waits for it.
  if (started_) {
    workerDone_.wait();
  } else if (transcriber_) {
    transcriber_->results().finish();
  }
}

void SpeechAnalyzer::cancelAndFinishNow() {
  cancelled_.store(true);
  cancel_.cancel();
  {
    std::lock_guard lock(jobsMutex_);
    withdrawLocked(Withdrawal::everything);
  }
  if (started_) workerDone_.wait();
  if (transcriber_) transcriber_->results().finish();
}

void SpeechAnalyzer::setVolatileRangeChangedHandler(VolatileRangeHandler handler) {
  std::lock_guard lock(handlerMutex_);
  volatileRangeHandler_ = std::move(handler);
}

void SpeechAnalyzer::setLongDecodeHandler(LongDecodeHandler handler) {
  std::lock_guard lock(handlerMutex_);
  longDecodeHandler_ = std::move(handler);
}

std::optional<double> SpeechAnalyzer::finalsThroughSeconds() const {
  std::lock_guard lock(jobsMutex_);
  return finalsThrough_;
}

bool SpeechAnalyzer::hearsSpeechWithoutText(std::uint64_t handled) const {
  std::lock_guard lock(jobsMutex_);
  return utteranceOpen_ || !finalsDue_.empty() || resultsEmitted_.load() > handled;
}

void SpeechAnalyzer::run() {
  const auto token = cancel_.token();
  std::exception_ptr failure;
  try {
    while (true) {
      std::optional<AnalyzerInput> input;
      // While a cut waits on the decode of its likely final, that decode's end wakes the worker
      // too, so that the cut is taken as soon as it is known rather than with the next input.
      if (const auto woken = cutDecodeWake()) {
        const auto cancelling = token.onCancel([woken] { woken->cancel(); });
        input = input_->pop(woken->token());
        if (!input && woken->isCancelled() && !cancelled_ && !failed_) {
          resolveSentenceCut(false);
          continue;
        }
      } else {
        input = input_->pop(token);
      }
      if (!input || cancelled_) break;
      consume(*input);
      if (failed_ || cancelled_) break;
      VolatileRangeHandler handler;
      {
        std::lock_guard lock(handlerMutex_);
        handler = volatileRangeHandler_;
      }
      if (handler && origin_) handler(TimeRange{seconds(*origin_), seconds(position_ - *origin_)}, false, true);
    }
    if (!cancelled_ && !failed_) closeUtterance();
    if (!cancelled_ && !failed_ && mode_ == Mode::wholeFile) decodePiece(true);
  } catch (const std::exception& error) {
    failure = std::current_exception();
  }
  // Every decode handed out has ended before the results do.
  waitForDecodes();
  if (failed_ && !failure) {
    std::lock_guard lock(jobsMutex_);
    failure = std::make_exception_ptr(std::runtime_error(failure_.empty() ? "recognition failed" : failure_));
  }
  if (transcriber_) transcriber_->results().finish(failure);
  // The decodes' buffers, kept by the allocator for the next decode while the run lasted, go
  // back to the system now that it is over.
  platform::releaseFreeMemory();
}

void SpeechAnalyzer::consume(AnalyzerInput& input) {
  const auto& buffer = input.buffer;
  const std::int64_t frames = buffer.frameLength();
  // Only 16 kHz float buffers reach the engine; anything else is dropped here.
  if (frames == 0 || !isSpeechFormat(buffer.format())) return;
  lastInputFrames_ = frames;

  std::int64_t start = position_;
  if (input.bufferStartTime) {
    start = std::llround(input.bufferStartTime->seconds() * kEngineSampleRate);
  }
  if (!origin_) {
    origin_ = start;
    position_ = start;
    stepOrigin_ = start;
    pieceStart_ = start;
    std::lock_guard lock(jobsMutex_);
    finalsThrough_ = seconds(start);
  }
  std::int64_t skip = 0;
  if (start > position_) {
    // A jump forward: what was open ends where the audio stopped.
    closeUtterance();
    endpointer_->reset();
    history_.clear();
    stepOrigin_ = start;
    if (mode_ == Mode::wholeFile) fileAudio_.resize(fileAudio_.size() + std::size_t(start - position_), 0.0f);
    position_ = start;
  } else if (start < position_) {
    skip = position_ - start;
    if (skip >= frames) return;
  }

  std::vector<float> mono;
  std::span<const float> samples;
  if (buffer.channelCount() == 1) {
    samples = std::span<const float>(buffer.channel(0) + skip, std::size_t(frames - skip));
  } else {
    mono.assign(std::size_t(frames - skip), 0.0f);
    const float scale = 1.0f / float(buffer.channelCount());
    for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
      const float* data = buffer.channel(c) + skip;
      for (std::size_t i = 0; i < mono.size(); ++i) mono[i] += data[i] * scale;
    }
    samples = mono;
  }
  feedSamples(samples);
}

void SpeechAnalyzer::feedSamples(std::span<const float> samples) {
  std::size_t offset = 0;
  while (offset < samples.size() && !cancelled_ && !failed_) {
    // At most what fits the open utterance, so that the cap closes it at its exact sample.
    std::size_t take = samples.size() - offset;
    // Live speech in steps of the endpointer's chunk, so that a quiet is seen settled at its own
    // sample whatever the input's buffers: a quiet between sentences often lasts a little more
    // than kSettleSamples, and a buffer that ends after the speech went on again would hide it.
    if (mode_ == Mode::live) {
      const std::int64_t into = (position_ - stepOrigin_) % kStepSamples;
      take = std::min(take, std::size_t(kStepSamples - into));
    }
    if (utterance_) {
      const auto room = std::size_t(maxUtteranceSamples_ - std::int64_t(utterance_->samples.size()));
      take = std::min(take, room);
    }
    const auto piece = samples.subspan(offset, take);
    const std::int64_t piecePosition = position_;
    boundaries_.clear();
    endpointer_->process(piece, piecePosition, boundaries_);

    std::size_t consumed = 0;
    for (const auto& boundary : boundaries_) {
      const auto at = std::size_t(std::clamp<std::int64_t>(boundary.position - piecePosition, 0, std::int64_t(take)));
      if (boundary.kind == Endpointer::Boundary::Kind::speechStart) {
        if (utterance_) continue;
        consumed = std::max(consumed, at);
        // A start found late begins with the audio already passed.
        const std::int64_t back =
            std::min<std::int64_t>(piecePosition + std::int64_t(consumed) - boundary.position,
                                   std::int64_t(history_.size()));
        openUtterance(piecePosition + std::int64_t(consumed) - std::max<std::int64_t>(back, 0));
        if (back > 0) utterance_->samples.assign(history_.end() - back, history_.end());
        if (consumed > 0 && back > 0) {
          // The history does not hold this piece yet.
          utterance_->samples.clear();
          utterance_->start = piecePosition + std::int64_t(consumed);
        }
      } else if (utterance_) {
        if (at > consumed) utterance_->samples.insert(utterance_->samples.end(), piece.begin() + consumed, piece.begin() + at);
        consumed = std::max(consumed, at);
        // An end found late leaves out the quiet tail already taken; an utterance that ends
        // where it began (the quiet after a split) holds nothing to decode.
        const std::int64_t keep = boundary.position - utterance_->start;
        if (keep <= 0) utterance_->samples.clear();
        if (keep > 0 && keep < std::int64_t(utterance_->samples.size())) utterance_->samples.resize(std::size_t(keep));
        closeUtterance();
      }
    }
    if (utterance_ && consumed < take) {
      utterance_->samples.insert(utterance_->samples.end(), piece.begin() + consumed, piece.end());
    }
    history_.insert(history_.end(), piece.begin(), piece.end());
    if (mode_ == Mode::wholeFile) fileAudio_.insert(fileAudio_.end(), piece.begin(), piece.end());
    if (history_.size() > kHistorySamples) history_.erase(history_.begin(), history_.end() - kHistorySamples);
    position_ += std::int64_t(take);
    offset += take;
    if (mode_ == Mode::wholeFile && std::int64_t(fileAudio_.size()) >= filePieceSamples_) decodePiece(false);
    if (!utterance_) continue;
    if (!endpointer_->pauseSince()) utterance_->askedInPause = false;
    if (!utterance_->before.empty() && speechSince(utterance_->speechFrom) >= kAloneSamples) {
      // Its speech stands alone now: its decodes read it alone.
      utterance_->before = {};
    }
    if (std::int64_t(utterance_->samples.size()) >= maxUtteranceSamples_) {
      closeUtterance();
      // Speech goes on past the cap: a new utterance takes over at once.
      openUtterance(position_);
    } else if (utterance_->resumedAt) {
      // Nothing more of it is decoded until the likely final at its quiet says whether it is cut
      // there: a decode of it whole would be wasted if it is. A sentence that ends meanwhile is
      // noted, so that its own cut is asked once the earlier one is decided.
      resolveSentenceCut(false);
      if (utterance_ && utterance_->resumedAt) noteNextCut();
    } else if (settled()) {
      const std::int64_t quiet = *endpointer_->pauseSince();
      // Only a quiet the endpointer itself has seen can end the utterance; a shorter pause seen at
      // the detector's steps can only be cut at.
      const bool mayEnd = endpointer_->quietSince().has_value();
      // A quiet shorter than the engine's pause may yet be inside the utterance: it is not cut
      // there, but its likely final is decoded while the pause runs.
      const bool pauseLasted = position_ - quiet >= minimumPauseSamples_;
      const bool splits = quiet - utterance_->start >= kSplitSamples || utterance_->splitOff;
      if (mode_ == Mode::live && splits && pauseLasted) {
        splitUtterance(quiet);
      } else {
        // Never inside speech that may yet be a fragment: a part of it would be one.
        const bool mayCut = mode_ == Mode::live && !pauseLasted && quiet - utterance_->start >= kAloneSamples &&
                            utterance_->before.empty();
        if (mayEnd) {
          // Its likely final holds all heard so far, and stands for the final if the quiet lasts.
          askSentenceCut(quiet, std::int64_t(utterance_->samples.size()), mayCut);
        } else if (mayCut) {
          askSentenceCut(quiet, throughSettledStep(quiet), true);
        }
        // Neither: a pause too early in the utterance to cut at, where it cannot end either; its
        // likely final could stand for nothing.
      }
    } else if (!endpointer_->pauseSince() && utterance_->sentenceCut) {
      // The speech goes on from a quiet whose likely final may end a sentence: that decode goes on.
      utterance_->resumedAt = position_;
    } else if (!endpointer_->pauseSince()) {
      dropLikelyFinal();
      // Not while speech has paused: the decode once it settles, or the final, comes soon.
      const std::int64_t undecoded = std::int64_t(utterance_->samples.size()) - utterance_->decodedThrough;
      if (undecoded >= kVolatileStepSamples) decodeVolatile();
    }
  }
}

std::int64_t SpeechAnalyzer::throughSettledStep(std::int64_t quiet) const {
  // Through the step where the quiet settled and no further: the speech that went on from a short
  // quiet the endpointer found only afterwards stays out of the likely final, which may stand for
  // the final of the part before the quiet.
  const std::int64_t settledAt = std::max(quiet + kSettleSamples - stepOrigin_, std::int64_t(0));
  const std::int64_t stepEnd = stepOrigin_ + (settledAt + kStepSamples - 1) / kStepSamples * kStepSamples;
  return std::clamp<std::int64_t>(stepEnd - utterance_->start, 0, std::int64_t(utterance_->samples.size()));
}

void SpeechAnalyzer::askSentenceCut(std::int64_t quiet, std::int64_t through, bool mayCut) {
  // Should the speech go on from this quiet, its likely final tells whether a sentence ended here;
  // it is asked however far behind the worker is, so that the cut rests on the audio and that
  // decode's text alone.
  decodeVolatile(true, mayCut, through);
  std::lock_guard lock(jobsMutex_);
  const bool likelyFinalAsked = snapshot_ && snapshot_->likelyFinal && snapshot_->length == through;
  if (mayCut && likelyFinalAsked) {
    utterance_->sentenceCut = quiet;
  } else {
    utterance_->sentenceCut.reset();
  }
  utterance_->askedInPause = likelyFinalAsked;
}

void SpeechAnalyzer::noteNextCut() {
  auto& utterance = *utterance_;
  const auto pause = endpointer_->pauseSince();
  if (!utterance.nextCut) {
    // Settled as a quiet the utterance would be cut at, were the earlier cut decided: the speech
    // before it and after the earlier quiet could stand alone, and the pause has not lasted.
    if (pause && *pause - *utterance.resumedAt >= kAloneSamples && position_ - *pause >= kSettleSamples &&
        position_ - *pause < minimumPauseSamples_) {
      utterance.nextCut = *pause;
    }
  } else if (!pause && !utterance.nextResumedAt) {
    utterance.nextResumedAt = position_;
  }
}

void SpeechAnalyzer::openUtterance(std::int64_t position) {
  utterance_ = Utterance{position, {}, 0, DecodeScheduler::nextUtterance()};
  utterance_->samples.reserve(std::size_t(kEngineSampleRate) * 4);
  std::lock_guard lock(jobsMutex_);
  snapshot_.reset();
  utteranceOpen_ = true;
}

void SpeechAnalyzer::splitUtterance(std::int64_t at, std::optional<std::int64_t> speechFrom) {
  auto& utterance = *utterance_;
  const auto keep = std::size_t(std::clamp<std::int64_t>(at - utterance.start, 0, std::int64_t(utterance.samples.size())));
  std::vector<float> quiet(utterance.samples.begin() + std::ptrdiff_t(keep), utterance.samples.end());
  utterance.samples.resize(keep);
  std::vector<float> before;
  if (speechFrom) before = utterance.samples;
  closeUtterance();
  openUtterance(at);
  // The quiet taken so far counts as decoded: only speech after it is worth a decode.
  utterance_->decodedThrough = std::int64_t(quiet.size());
  utterance_->splitOff = true;
  utterance_->samples = std::move(quiet);
  if (speechFrom) {
    utterance_->before = std::move(before);
    utterance_->speechFrom = *speechFrom;
  }
}

std::int64_t SpeechAnalyzer::speechSince(std::int64_t from) const {
  std::int64_t end = utterance_->start + std::int64_t(utterance_->samples.size());
  // The speech after `from`, not the quiet that may follow it: a fragment and a long quiet
  // after it are still a fragment.
  if (const auto quiet = endpointer_->pauseSince(); quiet && *quiet >= from) end = std::min(end, *quiet);
  return end - from;
}

std::optional<SpeechAnalyzer::OwnPart> SpeechAnalyzer::readBefore(const Utterance& utterance,
                                                                  std::vector<float>& samples) const {
  if (utterance.before.empty()) return std::nullopt;
  const auto room = std::size_t(std::max<std::int64_t>(0, maxUtteranceSamples_ - std::int64_t(samples.size())));
  const std::size_t taken = std::min(room, utterance.before.size());
  samples.insert(samples.begin(), utterance.before.end() - std::ptrdiff_t(taken), utterance.before.end());
  // Its words are those nearer its speech than the part before: from halfway across the quiet
  // that parts them.
  const double quiet = seconds(utterance.speechFrom - utterance.start);
  return OwnPart{seconds(std::int64_t(taken)) + quiet / 2, seconds(std::int64_t(taken))};
}

void SpeechAnalyzer::resolveSentenceCut(bool closing) {
  auto& utterance = *utterance_;
  const bool restHoldsEnough = speechSince(*utterance.resumedAt) >= kAloneSamples;
  std::optional<bool> sentence;
  {
    std::unique_lock lock(jobsMutex_);
    if (closing && !cancelled_) {
      // Ending now: the cut waits for the decode that decides it, as a final would, so that it is
      // taken wherever it is at a worker that keeps up.
      jobsChanged_.wait(lock, [this] { return !likelyFinalDecodingLocked() || cancelled_ || failed_; });
    }
    if (snapshot_ && snapshot_->runs) sentence = runsEndSentence(*snapshot_->runs);
    utterance.cutDecodeSeen = !likelyFinalDecodingLocked();
  }
  // Not decoded yet.
  if (!closing && !sentence) return;
  const std::int64_t cut = *utterance.sentenceCut;
  const std::int64_t resumed = *utterance.resumedAt;
  const auto nextCut = utterance.nextCut;
  const auto nextResumed = utterance.nextResumedAt;
  utterance.sentenceCut.reset();
  utterance.resumedAt.reset();
  utterance.nextCut.reset();
  utterance.nextResumedAt.reset();
  if (sentence == true && !cancelled_) {
    // The likely final holds all before the cut and stands for that part's final, which goes out
    // at once. Speech after the cut that may yet be a fragment keeps the part before it for its
    // decodes, which read the two together, as the utterance would have been, and keep its words.
    splitUtterance(cut, restHoldsEnough ? std::nullopt : std::optional<std::int64_t>(resumed));
    utterance_->decodedThrough = std::max<std::int64_t>(0, resumed - cut);
  } else {
    // One utterance after all: the decode at the quiet holds less than it will, and its next
    // quiet has a likely final of its own.
    std::lock_guard lock(jobsMutex_);
    if (snapshot_ && !snapshot_->runs && !withdrawLocked(Withdrawal::waitingVolatile)) snapshot_->stop->cancel();
    snapshot_.reset();
    utterance.exactThrough = 0;
  }
  // A sentence that ended while this cut was undecided is asked about now, as it would have been
  // at its own quiet, rather than waiting with the speech after it for the utterance's end.
  if (!nextCut || closing || cancelled_) return;
  askSentenceCut(*nextCut, throughSettledStep(*nextCut), true);
  if (utterance_->sentenceCut) utterance_->resumedAt = nextResumed;
  if (nextResumed) utterance_->askedInPause = false;
}

bool SpeechAnalyzer::likelyFinalDecodingLocked() const {
  return snapshot_ && !snapshot_->runs && queued_.count(snapshot_->ticket) > 0;
}

std::shared_ptr<CancellationSource> SpeechAnalyzer::cutDecodeWake() {
  std::lock_guard lock(jobsMutex_);
  if (!utterance_ || !utterance_->resumedAt) {
    cutDecoded_.reset();
    return nullptr;
  }
  if (!likelyFinalDecodingLocked()) {
    cutDecoded_.reset();
    // Looked at since that decode ended: only more audio can decide the cut now.
    if (utterance_->cutDecodeSeen) return nullptr;
    // Ended since the cut was last looked at: the worker looks again at once.
    auto ended = std::make_shared<CancellationSource>();
    ended->cancel();
    return ended;
  }
  if (!cutDecoded_ || cutDecoded_->isCancelled()) cutDecoded_ = std::make_shared<CancellationSource>();
  return cutDecoded_;
}

bool SpeechAnalyzer::settled() const {
  const auto quiet = endpointer_->pauseSince();
  if (!quiet || position_ - *quiet < kSettleSamples) return false;
  // A likely final asked in this pause holds all its speech, however the endpointer moves the
  // pause's start once it sees the quiet whole.
  if (utterance_->askedInPause) return false;
  // A decode taken since the speech stopped already holds all of it; a rough one (a Whisper
  // glimpse) cannot be its final, so its likely final is decoded all the same.
  return utterance_->start + utterance_->exactThrough < *quiet;
}

void SpeechAnalyzer::dropLikelyFinal() {
  std::lock_guard lock(jobsMutex_);
  if (!snapshot_ || !snapshot_->likelyFinal || snapshot_->runs) return;
  if (!withdrawLocked(Withdrawal::waitingVolatile)) snapshot_->stop->cancel();
  snapshot_.reset();
  // The next quiet has a likely final of its own, wherever it begins.
  utterance_->exactThrough = 0;
}

void SpeechAnalyzer::decodeVolatile(bool likelyFinal, bool evenBehind, std::optional<std::int64_t> through) {
  auto& utterance = *utterance_;
  const std::int64_t length = std::min(through.value_or(std::int64_t(utterance.samples.size())),
                                       std::int64_t(utterance.samples.size()));
  utterance.decodedThrough = std::int64_t(utterance.samples.size());
  if (mode_ == Mode::wholeFile) return;
  // Behind by more than 2 s of audio: only finals are decoded until the worker catches up.
  if (!evenBehind && std::int64_t(input_->size()) * lastInputFrames_ > kMaxLagSamples) return;
  if (!transcriber_ || !transcriber_->reportsVolatileResults() || cancelled_) return;
  if (!likelyFinal) {
    std::lock_guard lock(jobsMutex_);
    if (volatileSamplesRead_ > finalSamplesRead_ + kVolatileAllowanceSamples) return;
  }
  std::vector<float> padded(utterance.samples.begin(), utterance.samples.begin() + std::ptrdiff_t(length));
  if (std::int64_t(padded.size()) < kMinUtteranceSamples) padded.resize(std::size_t(kMinUtteranceSamples), 0.0f);
  // A likely final may stand for the final, which reads what comes before a fragment; the
  // volatile results shown meanwhile read the utterance alone.
  const auto own = likelyFinal ? readBefore(utterance, padded) : std::nullopt;
  const double start = seconds(utterance.start);
  const double duration = seconds(length);
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->length = length;
  snapshot->likelyFinal = likelyFinal;
  snapshot->exact = likelyFinal || (engine_->volatileDecodesAreFinal() && utterance.before.empty());
  std::lock_guard lock(jobsMutex_);
  // A newer snapshot of the same utterance replaces the one still waiting; one that already
  // runs goes on.
  withdrawLocked(Withdrawal::waitingVolatile);
  auto deliver = [this, snapshot, start, duration, age = utterance.age](RecognitionEngine::Runs runs) {
    std::lock_guard lock(jobsMutex_);
    // Under the lock, so that a final taken from these runs at the utterance's end comes after them.
    if (snapshot->final) {
      emitFinal(std::move(runs), snapshot->final->first, snapshot->final->second, age);
      return;
    }
    // A volatile decode that ends after its utterance's final would show older text again.
    if (age <= finalShownAge_) return;
    snapshot->runs = runs;
    TranscriberResult result;
    result.range = TimeRange{start, duration};
    for (auto& run : runs) {
      if (run.audioTimeRange) run.audioTimeRange->start += start;
      result.text.runs.push_back(std::move(run));
    }
    if (result.text.characters().empty()) return;
    emit(std::move(result));
  };
  // One that gave way to a final but stands for its utterance's final by now is decoded again
  // as a final; otherwise it is dropped.
  auto gaveWay = [this, snapshot, own, age = utterance.age](std::vector<float> samples) {
    if (!snapshot->final) return;
    const auto [start, end] = *snapshot->final;
    submit(
        true, age, start, std::move(samples),
        [this, start, end, age](RecognitionEngine::Runs runs) {
          std::lock_guard lock(jobsMutex_);
          emitFinal(std::move(runs), start, end, age);
        },
        {}, nullptr, own);
  };
  if (snapshot->exact) utterance.exactThrough = snapshot->length;
  // One likely to be the final is scheduled as one, ahead of every volatile decode.
  snapshot->ticket =
      submit(likelyFinal, utterance.age, start, std::move(padded), std::move(deliver), std::move(gaveWay),
             snapshot->stop, own);
  queuedVolatile_ = snapshot->ticket;
  snapshot_ = std::move(snapshot);
}

void SpeechAnalyzer::closeUtterance() {
  if (!utterance_) return;
  if (utterance_->resumedAt) resolveSentenceCut(true);
  Utterance utterance = std::move(*utterance_);
  utterance_.reset();
  if (utterance.samples.empty() || cancelled_ || mode_ == Mode::wholeFile) {
    std::lock_guard lock(jobsMutex_);
    utteranceOpen_ = false;
  }
  if (utterance.samples.empty() || cancelled_) return;
  if (mode_ == Mode::wholeFile) {
    fileSpans_.push_back({utterance.start, std::int64_t(utterance.samples.size())});
    return;
  }
  const double uttStart = seconds(utterance.start);
  const double uttEnd = seconds(utterance.start + std::int64_t(utterance.samples.size()));
  std::lock_guard lock(jobsMutex_);
  // Due from the moment it is no longer open, so that its speech never counts as decoded between.
  finalsDue_.push_back({utterance.age, uttEnd});
  utteranceOpen_ = false;
  auto snapshot = std::move(snapshot_);
  snapshot_.reset();
  // The final takes the place of a volatile decode still waiting (the latest); one that runs
  // ends and shows, unless the final comes out first.
  const bool tookBack = withdrawLocked(Withdrawal::waitingVolatile);
  // A likely final asked in the pause the utterance ends in lacks only quiet, if any.
  const bool holdsAll = snapshot && (snapshot->length >= std::int64_t(utterance.samples.size()) ||
                                     (snapshot->likelyFinal && utterance.askedInPause));
  if (snapshot && snapshot->exact && !tookBack && holdsAll) {
    // That decode holds all of the utterance: it is the final, now or when it ends.
    if (snapshot->runs) {
      emitFinal(std::move(*snapshot->runs), uttStart, uttEnd, utterance.age);
    } else {
      snapshot->final = std::make_pair(uttStart, uttEnd);
    }
    return;
  }
  if (std::int64_t(utterance.samples.size()) < kMinUtteranceSamples) {
    utterance.samples.resize(std::size_t(kMinUtteranceSamples), 0.0f);
  }
  // A fragment after a sentence's end is read after that sentence, as one utterance, and keeps
  // its own words of that decode.
  const auto own = readBefore(utterance, utterance.samples);
  submit(
      true, utterance.age, uttStart, std::move(utterance.samples),
      [this, uttStart, uttEnd, age = utterance.age](RecognitionEngine::Runs runs) {
        std::lock_guard lock(jobsMutex_);
        emitFinal(std::move(runs), uttStart, uttEnd, age);
      },
      {}, nullptr, own);
}

void SpeechAnalyzer::emitFinal(RecognitionEngine::Runs runs, double uttStart, double uttEnd, std::uint64_t age) {
  finalShownAge_ = std::max(finalShownAge_, age);
  TranscriberResult result;
  std::optional<double> first;
  std::optional<double> last;
  for (auto& run : runs) {
    if (run.audioTimeRange) {
      run.audioTimeRange->start += uttStart;
      if (!first) first = run.audioTimeRange->start;
      last = run.audioTimeRange->end();
    }
    result.text.runs.push_back(std::move(run));
  }
  if (result.text.characters().empty()) {
    // Nothing said after all: clear the live line, keep no final.
    result = TranscriberResult{TimeRange{uttStart, uttEnd - uttStart}, false, {}};
  } else {
    const double start = std::clamp(first.value_or(uttStart), uttStart, uttEnd);
    const double end = std::clamp(last.value_or(uttEnd), start, uttEnd);
    result.range = TimeRange{start, end - start};
    result.isFinal = true;
  }
  finalsDecoded_[age] = std::move(result);
  while (!finalsDue_.empty()) {
    const auto decoded = finalsDecoded_.find(finalsDue_.front().age);
    if (decoded == finalsDecoded_.end()) break;
    if (emit(std::move(decoded->second))) finalsThrough_ = finalsDue_.front().end;
    finalsDecoded_.erase(decoded);
    finalsDue_.pop_front();
  }
}

DecodeScheduler::Ticket SpeechAnalyzer::submit(bool final, std::uint64_t age, double heardAt,
                                               std::vector<float> samples, Deliver deliver, GaveWay gaveWay,
                                               std::shared_ptr<CancellationSource> stop, std::optional<OwnPart> own) {
  ++outstanding_;
  auto ticket = std::make_shared<DecodeScheduler::Ticket>(0);
  // Ends the decode early: the analyzer's cancel, a volatile decode giving way to a final, or a
  // likely final whose speech went on.
  if (!stop) stop = std::make_shared<CancellationSource>();
  DecodeScheduler::Job job;
  job.kind = final ? DecodeScheduler::Kind::final : DecodeScheduler::Kind::volatileResult;
  job.track = track_;
  job.utterance = age;
  job.heardAt = heardAt;
  if (!final) job.giveWay = [stop] { stop->cancel(); };
  job.run = [this, final, ticket, stop, own, samples = std::move(samples), deliver = std::move(deliver),
             gaveWay = std::move(gaveWay)](int threads) mutable {
    bool gaveWayNow = false;
    {
      std::lock_guard lock(jobsMutex_);
      (final ? finalSamplesRead_ : volatileSamplesRead_) += std::int64_t(samples.size());
    }
    if (!cancelled_ && !failed_) {
      const auto cancelling = cancel_.token().onCancel([stop] { stop->cancel(); });
      try {
        auto runs = final ? engine_->decode(samples, threads, stop->token())
                          : engine_->decodeVolatile(samples, threads, stop->token());
        // A decode stopped because the analyzer was cancelled, or one that gave way, says nothing.
        if (cancelled_ || failed_) {
        } else if (stop->isCancelled()) {
          gaveWayNow = true;
        } else if (!runs) {
          fail(runs.error().description);
        } else {
          deliver(own ? ownRuns(std::move(*runs), own->from, own->shift) : std::move(*runs));
        }
      } catch (const std::exception& error) {
        if (!cancelled_ && !stop->isCancelled()) fail(error.what());
        gaveWayNow = !cancelled_ && !failed_ && stop->isCancelled();
      }
    }
    std::lock_guard lock(jobsMutex_);
    if (gaveWayNow && gaveWay) gaveWay(std::move(samples));
    if (cutDecoded_ && snapshot_ && snapshot_->ticket == *ticket) cutDecoded_->cancel();
    queued_.erase(*ticket);
    if (queuedVolatile_ == *ticket) queuedVolatile_.reset();
    --outstanding_;
    jobsChanged_.notify_all();
  };
  // Under jobsMutex_, so the decode's own ending sees its ticket.
  *ticket = scheduler_->submit(std::move(job));
  queued_.insert(*ticket);
  return *ticket;
}

bool SpeechAnalyzer::withdrawLocked(Withdrawal what) {
  bool tookBack = false;
  std::vector<DecodeScheduler::Ticket> taken;
  if (what == Withdrawal::everything) {
    taken.assign(queued_.begin(), queued_.end());
  } else if (queuedVolatile_) {
    taken.push_back(*queuedVolatile_);
  }
  queuedVolatile_.reset();
  for (const auto ticket : taken) {
    if (!scheduler_ || !scheduler_->withdraw(ticket)) continue;
    queued_.erase(ticket);
    --outstanding_;
    tookBack = true;
  }
  jobsChanged_.notify_all();
  return tookBack;
}

void SpeechAnalyzer::fail(std::string description) {
  std::string failure;
  {
    std::lock_guard lock(jobsMutex_);
    if (failure_.empty()) failure_ = std::move(description);
    failure = failure_;
  }
  failed_ = true;
  // Nothing more is taken: the input ends at once with the error, so whoever feeds it stops
  // rather than waiting on it.
  input_->finish(std::make_exception_ptr(std::runtime_error(failure)));
  // Wakes the worker, which ends the results with the failure.
  cancel_.cancel();
}

void SpeechAnalyzer::waitForDecodes() {
  std::unique_lock lock(jobsMutex_);
  if (cancelled_ || failed_) withdrawLocked(Withdrawal::everything);
  jobsChanged_.wait(lock, [this] { return outstanding_ == 0; });
}

void SpeechAnalyzer::decodePiece(bool rest) {
  if (fileAudio_.empty() || !origin_ || cancelled_ || failed_) return;
  const auto size = std::int64_t(fileAudio_.size());
  std::int64_t end = size;
  if (!rest) {
    // The latest pause within the piece's length: before the open utterance, else short of the
    // latest audio, where speech may have begun that the endpointer has yet to find; and never
    // inside an utterance already closed.
    end = std::min(size, filePieceSamples_);
    end = std::min(end, utterance_ ? utterance_->start - pieceStart_ : size - std::int64_t(history_.size()));
    for (auto span = fileSpans_.rbegin(); span != fileSpans_.rend(); ++span) {
      const std::int64_t from = span->start - pieceStart_;
      if (from < end && from + span->length > end) end = from;
    }
    // No pause at all: where the piece is full.
    if (end <= 0) end = std::min(size, filePieceSamples_);
  }
  std::vector<float> audio(fileAudio_.begin(), fileAudio_.begin() + end);
  fileAudio_.erase(fileAudio_.begin(), fileAudio_.begin() + end);
  // The room the piece took goes with it rather than stay resident beside the piece's decode.
  fileAudio_.shrink_to_fit();
  // The utterances that begin in the piece go with it.
  const auto later = std::find_if(fileSpans_.begin(), fileSpans_.end(),
                                  [&](const Span& span) { return span.start - pieceStart_ >= end; });
  std::vector<Span> spans(fileSpans_.begin(), later);
  fileSpans_.erase(fileSpans_.begin(), later);
  const std::int64_t pieceStart = pieceStart_;
  pieceStart_ += end;
  if (audio.empty()) return;
  if (std::int64_t(audio.size()) < kMinUtteranceSamples) audio.resize(std::size_t(kMinUtteranceSamples), 0.0f);
  const double origin = seconds(*origin_);
  auto progress = [this, origin, done = seconds(pieceStart - *origin_),
                   length = seconds(std::int64_t(audio.size()))](const LongDecodeProgress& step) {
    VolatileRangeHandler rangeHandler;
    LongDecodeHandler decodeHandler;
    {
      std::lock_guard lock(handlerMutex_);
      rangeHandler = volatileRangeHandler_;
      decodeHandler = longDecodeHandler_;
    }
    if (decodeHandler) decodeHandler(step);
    if (rangeHandler && step.decodedSeconds) {
      rangeHandler(TimeRange{origin, done + step.fraction * length}, false, true);
    }
  };
  PieceSpeech speech;
  for (const auto& span : spans) {
    speech.utterances.emplace_back(seconds(span.start - pieceStart), seconds(span.start + span.length - pieceStart));
  }
  // Between two utterances, halfway across the quiet that parts them.
  for (std::size_t i = 1; i < speech.utterances.size(); ++i) {
    speech.pauses.push_back((speech.utterances[i - 1].second + speech.utterances[i].first) / 2);
  }
  auto finals = engine_->decodeLong(std::move(audio), speech, progress, cancel_.token());
  if (cancelled_) return;
  if (!finals) {
    fail(finals.error().description);
    return;
  }
  // From the piece's first sample to its place on the time line.
  const double offset = seconds(pieceStart);
  for (auto& result : *finals) {
    result.range.start += offset;
    for (auto& run : result.text.runs) {
      if (run.audioTimeRange) run.audioTimeRange->start += offset;
    }
    result.isFinal = true;
    emit(std::move(result));
  }
}

bool SpeechAnalyzer::emit(TranscriberResult result) {
  if (cancelled_ || !transcriber_) return false;
  if (!transcriber_->results().push(std::move(result))) return false;
  ++resultsEmitted_;
  return true;
}

}  // namespace platform::speech
