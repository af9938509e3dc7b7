/*
 * Runs one live track: a pump thread takes captured boxes from the observer's stream, passes them
 * through the optional echo canceller and the converter, and feeds them to a transcribing session,
 * whose updates return on the main thread and go to the live transcript. Until the track's
 * language is settled, the raw boxes are also kept in a prelude, so that a session in another
 * language can replace the first and hear them again. mutex_ guards what the pump and the main
 * thread share, such as the session, the converter and the prelude. Coroutines look at alive_
 * after their waits, because the service may be gone by then.
 */
#include "transcription/live/transcription_service.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/reference_aec.h"
#include "platform/concurrency/thread_name.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/trim.h"
#include "platform/nl/language_recognizer.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/text/graphemes.h"
#include "transcription/live/live_transcript.h"
#include "transcription/transcription_observer.h"

namespace ostrel {

namespace {

// MediaTime takes a whole-number rate; rounding keeps 47999.9999 at 48000, where a plain cast
// would cut it to 47999.
std::int32_t roundedRate(double rate) { return std::int32_t(std::llround(rate)); }

const char* channelName(TranscriptChannel channel) {
  switch (channel) {
    case TranscriptChannel::mic: return "mic";
    case TranscriptChannel::speaker: return "speaker";
    case TranscriptChannel::mixed: return "mixed";
  }
  return "mic";
}

}  // namespace

// The comparison is strict, so a tie goes to Japanese: 0.5 against 0.5 gives ja-JP, provided
// minConfidence is no higher than 0.5. A best value below minConfidence gives no language.
std::optional<std::string> LanguageDetector::choose(double japanese, double english) const {
  const std::pair<const char*, double> candidates[] = {{"ja-JP", japanese}, {"en-US", english}};
  const auto* best = &candidates[0];
  for (const auto& candidate : candidates) {
    if (candidate.second > best->second) best = &candidate;
  }
  if (best->second >= minConfidence) return std::string(best->first);
  return std::nullopt;
}

std::optional<std::string> LanguageDetector::identify(const std::map<std::string, double>& languages) const {
  const auto probability = [&](const char* code) {
    const auto found = languages.find(code);
    // A missing, non-finite or negative probability counts as 0, which keeps the sum and the
    // shares below meaningful.
    return found == languages.end() || !std::isfinite(found->second) ? 0.0 : std::max(found->second, 0.0);
  };
  const double japanese = probability("ja"), english = probability("en");
  // Also keeps the division below from dividing by zero.
  if (japanese + english <= 0) return std::nullopt;
  // Only the two languages' share of each other counts: ja 0.3 and en 0.1, with the rest on other
  // languages, become 0.75 and 0.25 before minConfidence is applied.
  return choose(japanese / (japanese + english), english / (japanese + english));
}

std::optional<std::string> LanguageDetector::detect(const std::string& text) const {
  const std::string trimmed(platform::trimmed(text));
  // Counted in graphemes, not bytes, as one Japanese character takes several bytes in UTF-8. The
  // max keeps a negative setting from turning into a huge unsigned limit.
  if (platform::text::Graphemes::count(trimmed) < std::size_t(std::max(minCharacters, 0))) return std::nullopt;
  platform::nl::LanguageRecognizer recognizer({platform::nl::Language::japanese, platform::nl::Language::english});
  recognizer.processString(trimmed);
  const auto hypotheses = recognizer.languageHypotheses();
  auto probability = [&](platform::nl::Language language) {
    const auto found = hypotheses.find(language);
    return found == hypotheses.end() ? 0.0 : found->second;
  };
  // Unlike identify(), this passes the recogniser's values on as they are, without scaling them to
  // a sum of 1.
  return choose(probability(platform::nl::Language::japanese), probability(platform::nl::Language::english));
}

bool PreludeRing::append(std::shared_ptr<const AudioCopyBox> box) {
  // The limit is tested before the box is added, so the box that crosses it is still kept: with
  // maxFrames 48000 and 47900 held, a box of 480 brings the total to 48380, and the next one is
  // refused. A refusal changes nothing.
  if (totalFrames >= maxFrames) return false;
  totalFrames += box->buffer.frameLength();
  boxes.push_back(std::move(box));
  return true;
}

// The log category is read from the member because the parameter has been moved from;
// configuration_ therefore has to be initialised before log_.
TranscriptionService::TranscriptionService(Configuration configuration, platform::Clock& clock)
    : configuration_(std::move(configuration)), clock_(clock), log_(configuration_.logCategory) {}

// Clearing the flag first turns away callbacks that can still lock the pointer during destruction.
// The pointer itself expires only when the members go, which is what waiting coroutines test.
TranscriptionService::~TranscriptionService() {
  *alive_ = false;
  cancelVolatileFlush();
  if (configuration_.observer) {
    configuration_.observer->setEnabled(false);
    configuration_.observer->finish();
  }
  // Cancelled rather than drained: the pump thread uses this object, so it has to be joined before
  // the members are destroyed.
  stopPump(true);
}

std::function<void(const TranscribingUpdate&)> TranscriptionService::updateCallback() {
  std::weak_ptr<bool> alive = alive_;
  // The session hands its updates over on the main thread, one at a time and in order.
  return [this, alive](const TranscribingUpdate& update) {
    const auto token = alive.lock();
    // Both tests are needed: a lock that succeeds shows only that the pointer still exists, while
    // the flag shows that destruction has not begun.
    if (token && *token) handle(update);
  };
}

Transcript TranscriptionService::emptyTranscript() const {
  Transcript transcript;
  transcript.version = Transcript::kCurrentVersion;
  // This is the locale at the time of the call, so after a switch the transcript carries the new
  // language.
  transcript.locale = configuration_.currentLocaleString;
  return transcript;
}

QCoro::Task<platform::Result<void, TranscriptionSessionError>> TranscriptionService::start() {
  // Any state but idle returns success without doing anything, so a second call neither makes a
  // second session nor reports an error.
  if (state_ != State::idle) co_return platform::Result<void, TranscriptionSessionError>{};
  state_ = State::preparing;
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<TranscribingSession> session;
  if (configuration_.makeSession) session = configuration_.makeSession(configuration_.initialLocale, updateCallback());
  if (!session) {
    state_ = State::idle;
    co_return platform::fail(TranscriptionSessionError{TranscriptionSessionError::Kind::analyzer, {}, "no session"});
  }
  // The session stays local until it has started, so neither the pump nor finish() can reach it
  // half started; each early exit below that still has a service has to cancel it itself.
  auto starting = session->start();
  auto format = co_await std::move(starting);
  if (alive.expired()) co_return platform::Result<void, TranscriptionSessionError>{};
  if (!format) {
    // Only an undisturbed start goes back to idle, where start() can be tried again; a state set
    // by finish() or abort() during the wait is kept.
    if (state_ == State::preparing) state_ = State::idle;
    auto cancelling = session->cancel();
    co_await std::move(cancelling);
    co_return platform::fail(format.error());
  }
  if (state_ != State::preparing) {
    // Finished or aborted while the session was starting.
    auto cancelling = session->cancel();
    co_await std::move(cancelling);
    co_return platform::Result<void, TranscriptionSessionError>{};
  }
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    currentTargetFormat_ = *format;
    auto converter = platform::media::FormatConverter::create(configuration_.inputFormat, *format);
    converter_ = converter ? std::move(*converter) : nullptr;
  }
  // Set before the pump starts, because runPump() throws away boxes in any state other than
  // running or finalizing.
  state_ = State::running;
  if (configuration_.observer) {
    configuration_.observer->setEnabled(true);
    pump_ = std::thread([this] {
      platform::setThreadName("com.ostrel.recorder.asr.pump");
      runPump();
    });
  }
  co_return platform::Result<void, TranscriptionSessionError>{};
}

void TranscriptionService::runPump() {
  auto& stream = configuration_.observer->stream();
  const auto token = pumpCancel_.token();
  // The loop ends when the stream has finished and is empty, or when stopPump() cancels the token.
  while (auto box = stream.pop(token)) {
    if (!*box) continue;
    // Held for the whole box, so a language switch sees each box either fully handled or not yet
    // begun.
    std::lock_guard lock(mutex_);
    // Finalizing counts too: finish() lets the pump feed what is still queued after the state has
    // changed.
    if (state_ != State::running && state_ != State::finalizing) continue;
    const auto& raw = **box;
    auto& aec = configuration_.referenceAEC;
    // With the last box ending at frame 960, a box at 960 carries on and one at 1440 is a gap. The
    // first box has nothing to compare with.
    if (aec && lastRawBoxEnd_ && *lastRawBoxEnd_ != raw.framePosition) {
      // A gap in capture restarts the canceller's near-end stream.
      aec->restartNearEnd(raw.framePosition);
    }
    // Taken from the raw box, since the next raw box is compared with it, whatever the canceller
    // returns.
    lastRawBoxEnd_ = raw.framePosition + raw.buffer.frameLength();
    if (aec) {
      auto cleaned = aec->processNearEnd(raw);
      // The canceller may give nothing for a box; finish() fetches what it still holds at the end
      // with flushNearEnd().
      if (!cleaned) continue;
      feed(std::make_shared<const AudioCopyBox>(std::move(*cleaned)));
    } else {
      feed(*box);
    }
    boxesPumped_.fetch_add(1, std::memory_order_relaxed);
  }
}

// Does nothing when no pump runs or it was already joined. Without `cancel`, the observer must
// have been finished first, or the join waits for a stream that does not end. The caller must not
// hold mutex_, which the pump takes for each box.
void TranscriptionService::stopPump(bool cancel) {
  if (!pump_.joinable()) return;
  if (cancel) pumpCancel_.cancel();
  pump_.join();
}

// The caller holds mutex_, as runPump() and finish() do.
void TranscriptionService::feed(const std::shared_ptr<const AudioCopyBox>& box) {
  // The first frame fed marks where the track's transcript begins; finish() turns it into seconds.
  if (!asrStartFramePosition_) asrStartFramePosition_ = box->framePosition;
  if (!preludeDone_ && !configuration_.prelude.append(box)) {
    auto& prelude = configuration_.prelude;
    // The model's answer on what was heard within the limit is still to come, or the speech that
    // would ask for it is still heard or decoded (the endpointer and the finals run behind the
    // audio on a busy machine), however slow this machine: the audio since goes with the replay
    // should it switch. Beside a program that keeps a core busy the answer has come more than
    // 15 s after the limit; the bound keeps at most two minutes of the track (23 MB of 48 kHz
    // capture) until it comes.
    const bool answerToCome = identificationPending_ || (session_ && session_->awaitsTextOfSpeech());
    if (answerToCome && prelude.totalFrames < kPreludesAwaitingAnAnswer * prelude.maxFrames) {
      prelude.totalFrames += box->buffer.frameLength();
      prelude.boxes.push_back(box);
    } else {
      preludeDone_ = true;
      // Dropping the prelude also settles the language, since a switch would have no earlier audio
      // left to replay.
      hasResolvedLanguage_ = true;
      prelude.boxes.clear();
      prelude.totalFrames = 0;
    }
  }
  if (!session_) return;
  if (auto converted = convert(*box)) {
    session_->feed(std::move(converted->buffer), converted->startTime);
    // Only boxes that gave converted audio count as accepted input.
    lastInputAcceptedAt_ = clock_.date();
  }
  askOnSpeechHeard();
}

// Runs within feed(), so with mutex_ held. It asks only while the language is open, the service
// runs and the model can identify languages.
void TranscriptionService::askOnSpeechHeard() {
  if (hasResolvedLanguage_ || state_ != State::running || !session_ || !session_->identifiesLanguage()) return;
  // The first question comes at kSpeechToAnswerOn of speech or at the end of the first stretch, if
  // sooner. Each later one needs twice the speech, and at least kSpeechToAnswerOn more. If that
  // constant were 4 s, the questions would come at 4, 8 and 16 s, or, after a first stretch of 1
  // s, at 1, 5 and 10 s.
  const auto mark = speechAskedOn_ ? session_->speechMark(std::max(2 * speechAskedOn_->seconds,
                                                                   speechAskedOn_->seconds + kSpeechToAnswerOn),
                                                          false)
                                   : session_->speechMark(kSpeechToAnswerOn, true);
  if (!mark) return;
  speechAskedOn_ = *mark;
  // From now on, so that the prelude stays open for the answer.
  identificationPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  // feed() usually runs on the pump thread, while sessions are asked on the main thread. Posting
  // also lets the lock go before askLanguage() takes it.
  platform::MainExecutor::post([this, alive] {
    const auto token = alive.lock();
    if (token && *token) askLanguage();
  });
}

void TranscriptionService::askLanguage() {
  std::shared_ptr<TranscribingSession> session;
  {
    std::lock_guard lock(mutex_);
    // Checked again because the state, the language or the session may have changed between the
    // post and this call.
    if (state_ == State::running && !hasResolvedLanguage_) session = session_;
    // With nothing to ask, the flag must not hold the prelude open; a question already under way
    // clears it itself.
    if (!session && !identifying_) identificationPending_ = false;
  }
  if (!session) return;
  auto identifying = identifyLanguage(std::move(session));
}

// Needs mutex_ held and boxes in order. It returns nothing when there is no converter or no output
// came, and the box is then not fed.
std::optional<TranscriptionService::Converted> TranscriptionService::convert(const AudioCopyBox& box) {
  if (!converter_ || !currentTargetFormat_) return std::nullopt;
  // A jump in position starts a new time line, so that the audio after a gap is not stamped as if
  // it followed directly: after a box at 48000 with 480 frames, 48480 is expected, and a box at
  // 52800 restarts at 1.1 s for 48 kHz.
  if (nextExpectedBoxPosition_ && *nextExpectedBoxPosition_ != box.framePosition) {
    asrStartTime_.reset();
    producedOutputFrames_ = 0;
    converter_->reset();
  }
  nextExpectedBoxPosition_ = box.framePosition + box.buffer.frameLength();
  const double targetRate = currentTargetFormat_->sampleRate;
  const auto capacity = convertedFrameCapacity(box.buffer.frameLength(), box.sampleRate, targetRate);
  if (capacity == 0) return std::nullopt;
  auto output = platform::media::PcmBuffer::make(*currentTargetFormat_, capacity);
  if (!output) return std::nullopt;
  bool supplied = false;
  // The box is supplied once; after that the answer is that there is no data now, not that the
  // stream has ended, so the converter can carry on with the next box.
  auto status = converter_->convert(*output, [&] {
    if (supplied) return platform::media::FormatConverter::Input{platform::media::FormatConverter::InputStatus::noDataNow};
    supplied = true;
    return platform::media::FormatConverter::Input{platform::media::FormatConverter::InputStatus::haveData, &box.buffer};
  });
  if (!status || output->frameLength() == 0) return std::nullopt;
  if (!asrStartTime_) asrStartTime_ = platform::media::MediaTime{box.framePosition, roundedRate(box.sampleRate)};
  const auto target = roundedRate(targetRate);
  // The start time on the box's axis plus the frames produced since, at the target rate.
  const double startSeconds = asrStartTime_->seconds() + double(producedOutputFrames_) / double(target);
  // A time line from frame 52800 at 48 kHz starts at 1.1 s; with 1600 frames already produced at
  // 16 kHz, this buffer starts at 1.2 s and is stamped 19200/16000. Counting produced frames keeps
  // stamps contiguous even when the output per box varies.
  const platform::media::MediaTime stamp{std::llround(startSeconds * target), target};
  producedOutputFrames_ += output->frameLength();
  fedEndSeconds_ = asrStartTime_->seconds() + double(producedOutputFrames_) / double(target);
  return Converted{std::move(*output), stamp};
}

void TranscriptionService::handle(const TranscribingUpdate& update) {
  // Updates that arrive during finalizing are not needed here, as finish() takes the finals from
  // finalize().
  if (state_ != State::running) return;
  const std::string trimmed(platform::trimmed(update.text));
  bool resolved = true;
  {
    std::lock_guard lock(mutex_);
    // The maximum keeps the end of speech from moving back when an update covers earlier audio.
    if (!trimmed.empty()) lastSpeechEndSeconds_ = std::max(update.endSeconds, lastSpeechEndSeconds_.value_or(0));
    resolved = hasResolvedLanguage_;
    // The latency is how far the fed audio is ahead of the final's end: fed to 12.4 s with a final
    // ending at 11.0 s gives 1.4 s. Finals within replayed audio are left out, since that audio
    // was fed all at once.
    if (update.isFinal && fedEndSeconds_ && !trimmed.empty() &&
        (!latencyIgnoreThroughSeconds_ || *latencyIgnoreThroughSeconds_ < update.endSeconds)) {
      commitLatency_.record(*fedEndSeconds_ - update.endSeconds);
    }
  }
  if (update.isFinal) {
    cancelVolatileFlush();
    // Makes a flush scheduled for the earlier volatile text stale, so it cannot put that text back
    // after the commit.
    ++volatileGeneration_;
    TranscriptSegment segment;
    segment.startSeconds = update.startSeconds;
    segment.endSeconds = update.endSeconds;
    segment.channel = configuration_.channel;
    segment.text = update.text;
    committedText_ += update.text;
    latestVolatile_.clear();
    if (configuration_.live) configuration_.live->commit(segment);
  } else if (update.text != latestVolatile_) {
    latestVolatile_ = update.text;
    publishVolatile(update.text);
  } else {
    // The same volatile text again changes neither the display nor the input of the detection.
    return;
  }
  if (resolved) return;
  std::shared_ptr<TranscribingSession> session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  // A model that identifies languages is asked on the speech its endpointer heard (feed()): the
  // text was decoded in the track's language, whatever was said.
  if (session && session->identifiesLanguage()) return;
  // Detection reads all text so far, so an undecided result can still become one as more text
  // comes.
  const auto detected = configuration_.detector.detect(committedText_ + " " + latestVolatile_);
  if (detected && *detected != configuration_.currentLocaleString) {
    // A task dropped while it waits runs on to its end; it checks the service after
    // every wait.
    auto switching = switchLanguage(*detected);
  }
}

QCoro::Task<void> TranscriptionService::identifyLanguage(std::shared_ptr<TranscribingSession> session) {
  // One question at a time: a call during the wait only leaves a note, and the running loop then
  // asks again. These flags are used on the main thread alone.
  if (identifying_) {
    identifyAgain_ = true;
    co_return;
  }
  identifying_ = true;
  std::weak_ptr<bool> alive = alive_;
  {
    std::lock_guard lock(mutex_);
    identificationPending_ = true;
  }
  std::optional<std::string> detected;
  do {
    // Cleared before the wait, so that a request made during it is still seen by the loop
    // condition.
    identifyAgain_ = false;
    std::int64_t through = 0;
    {
      std::lock_guard lock(mutex_);
      // Read on each round, so a repeated question covers the speech marked since the last one.
      if (speechAskedOn_) through = speechAskedOn_->samples;
    }
    auto identifying = session->identifyLanguage(through);
    const auto languages = co_await std::move(identifying);
    if (alive.expired()) co_return;
    bool current = false;
    {
      std::lock_guard lock(mutex_);
      // The answer is of use only if the language is still open and the session asked is still the
      // current one.
      current = !hasResolvedLanguage_ && session_ == session;
    }
    if (state_ != State::running || !current) break;
    // In a do-while, continue goes to the condition: without an answer the loop repeats only if
    // another question came in meanwhile.
    if (!languages) continue;
    const auto probability = [&](const char* code) {
      const auto found = languages->find(code);
      return found == languages->end() ? 0.0 : found->second;
    };
    log_.debug(std::string("[") + channelName(configuration_.channel) + "] language ja=" +
               std::to_string(probability("ja")) + " en=" + std::to_string(probability("en")));
    detected = configuration_.detector.identify(*languages);
    // An answer that confirms the current language does not settle it; more speech may still lead
    // to a switch while the prelude is open.
    if (detected && *detected == configuration_.currentLocaleString) detected.reset();
  } while (!detected && identifyAgain_);
  identifying_ = false;
  if (!detected) {
    std::lock_guard lock(mutex_);
    // Without this, feed() would keep extending the prelude for an answer that has already come.
    // Below the limit the prelude stays open for a later question.
    identificationPending_ = false;
    auto& prelude = configuration_.prelude;
    if (!preludeDone_ && prelude.totalFrames >= prelude.maxFrames) {
      // The answer came after the limit: the language stays.
      preludeDone_ = true;
      hasResolvedLanguage_ = true;
      prelude.boxes.clear();
      prelude.totalFrames = 0;
    }
  }
  if (detected) {
    auto switching = switchLanguage(*detected);
    co_await std::move(switching);
  }
}

void TranscriptionService::publishVolatile(const std::string& text) {
  const auto throttle = platform::seconds(configuration_.volatileHopThrottle);
  const auto now = clock_.now(platform::ClockKind::continuous);
  if (lastVolatileHopAt_ && now - *lastVolatileHopAt_ < throttle) {
    // Waits only for the rest of the interval: with a throttle of 100 ms and the last text shown
    // 30 ms ago, the flush comes in 70 ms. Further updates replace the timer but not the moment it
    // is due.
    scheduleVolatileFlush(throttle - (now - *lastVolatileHopAt_));
    return;
  }
  lastVolatileHopAt_ = now;
  cancelVolatileFlush();
  if (configuration_.live) {
    configuration_.live->setVolatileText(configuration_.channel, text);
    configuration_.live->setLastVolatileChannel(configuration_.channel);
  }
}

void TranscriptionService::cancelVolatileFlush() {
  if (pendingVolatileFlush_) clock_.cancel(*pendingVolatileFlush_);
  pendingVolatileFlush_.reset();
}

void TranscriptionService::scheduleVolatileFlush(platform::Nanos after) {
  cancelVolatileFlush();
  const auto generation = volatileGeneration_;
  std::weak_ptr<bool> alive = alive_;
  pendingVolatileFlush_ = clock_.scheduleAfter(platform::ClockKind::continuous, after, [this, alive, generation] {
    // Timers of the real clock fire on the main thread; so do the manual clock's in tests.
    const auto token = alive.lock();
    if (token && *token) flushVolatile(generation);
  });
}

void TranscriptionService::flushVolatile(std::uint64_t generation) {
  // A commit or a language switch since the scheduling has raised the generation, and this flush
  // is dropped.
  if (state_ != State::running || generation != volatileGeneration_) return;
  pendingVolatileFlush_.reset();
  lastVolatileHopAt_ = clock_.now(platform::ClockKind::continuous);
  if (configuration_.live) {
    // Shows the newest text, not the one that set the timer, so updates in between are merged into
    // one.
    configuration_.live->setVolatileText(configuration_.channel, latestVolatile_);
    configuration_.live->setLastVolatileChannel(configuration_.channel);
  }
}

// The locale is taken by value, since the coroutine can outlive the caller's string.
QCoro::Task<void> TranscriptionService::switchLanguage(std::string locale) {
  std::weak_ptr<bool> alive = alive_;
  std::vector<std::shared_ptr<const AudioCopyBox>> replay;
  std::shared_ptr<TranscribingSession> old;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::running || hasResolvedLanguage_) co_return;
    // Set under the same lock as the check, so only one switch can go ahead. Taking the session
    // out here also stops the pump from feeding the one about to be cancelled.
    hasResolvedLanguage_ = true;
    identificationPending_ = false;
    replay = configuration_.prelude.boxes;
    old = std::exchange(session_, nullptr);
  }
  cancelVolatileFlush();
  ++volatileGeneration_;
  log_.info(std::string("[") + channelName(configuration_.channel) + "] switchLanguage " +
            configuration_.currentLocaleString + "->" + locale + " replay=" + std::to_string(replay.size()));
  if (old) {
    auto cancelling = old->cancel();
    co_await std::move(cancelling);
    if (alive.expired()) co_return;
  }
  auto session = configuration_.makeSession(locale, updateCallback());
  if (!session) co_return;
  auto starting = session->start();
  auto format = co_await std::move(starting);
  if (alive.expired()) co_return;
  if (!format) co_return;  // From now on the track has no session.
  // The service was finished or aborted during the start; nobody else knows this session yet, so
  // it is cancelled here.
  if (state_ != State::running) {
    auto cancelling = session->cancel();
    co_await std::move(cancelling);
    co_return;
  }
  {
    // Held through the whole replay, so the pump's next box reaches the new session only after the
    // replayed ones.
    std::lock_guard lock(mutex_);
    session_ = session;
    currentTargetFormat_ = *format;
    auto converter = platform::media::FormatConverter::create(configuration_.inputFormat, *format);
    converter_ = converter ? std::move(*converter) : nullptr;
    configuration_.currentLocaleString = locale;
    // The first replayed box lies before the position convert() expects, so the time line restarts
    // there and the new session's times match the original audio.
    for (const auto& box : replay) {
      if (auto converted = convert(*box)) session_->feed(std::move(converted->buffer), converted->startTime);
    }
    configuration_.prelude.boxes.clear();
    configuration_.prelude.totalFrames = 0;
    preludeDone_ = true;
    // The replay was fed in one go, so finals ending within it would give misleading latencies;
    // handle() skips them.
    latencyIgnoreThroughSeconds_ = fedEndSeconds_;
  }
  if (configuration_.live) {
    configuration_.live->setDetectedLocale(locale);
    // The replaced session's rows come again from the replay, in the new language.
    auto entries = configuration_.live->committedSegments();
    const auto before = entries.size();
    // Other channels' rows stay, as only this track is transcribed again.
    std::erase_if(entries, [&](const LiveTranscriptEntry& entry) { return entry.segment.channel == configuration_.channel; });
    if (entries.size() != before) configuration_.live->setCommittedSegments(std::move(entries));
    configuration_.live->setVolatileByChannel({});
    if (configuration_.live->lastVolatileChannel()) configuration_.live->setLastVolatileChannel(std::nullopt);
  }
}

QCoro::Task<void> TranscriptionService::abort() {
  if (state_ == State::finalized) co_return;
  // Set before any wait, so that a start or switch under way finds it afterwards and cancels its
  // own session.
  state_ = State::aborted;
  cancelVolatileFlush();
  if (configuration_.observer) {
    configuration_.observer->setEnabled(false);
    configuration_.observer->finish();
  }
  stopPump(true);
  std::shared_ptr<TranscribingSession> session;
  {
    std::lock_guard lock(mutex_);
    // Taking the session out means that a second abort finds none and cancels nothing twice.
    session = std::exchange(session_, nullptr);
  }
  if (session) {
    auto cancelling = session->cancel();
    co_await std::move(cancelling);
  }
}

QCoro::Task<TranscriptionService::ActivityState> TranscriptionService::activityState() {
  ActivityState activity;
  {
    std::lock_guard lock(mutex_);
    activity.lastSpeechEndSeconds = lastSpeechEndSeconds_;
    activity.lastInputAcceptedAt = lastInputAcceptedAt_;
  }
  activity.running = state_ == State::running;
  co_return activity;
}

QCoro::Task<ASRCommitLatencyStats> TranscriptionService::commitLatency() {
  // No wait follows, so the lock is not held across a suspension.
  std::lock_guard lock(mutex_);
  co_return commitLatency_;
}

QCoro::Task<platform::Result<LiveTrackTranscript, TranscriptionSessionError>> TranscriptionService::finish(
    platform::CancellationToken cutShort) {
  using Out = platform::Result<LiveTrackTranscript, TranscriptionSessionError>;
  const auto nothing = [this] { return Out(LiveTrackTranscript{emptyTranscript(), {}, false}); };
  // A repeated or late call gets an empty transcript with no undecoded ranges, unlike the idle
  // case below, which reports the whole track.
  if (state_ == State::finalizing || state_ == State::finalized || state_ == State::aborted) co_return nothing();
  if (state_ == State::idle) {
    // The live path never ran: the whole track is left to the stored file.
    state_ = State::finalized;
    co_return Out(LiveTrackTranscript{emptyTranscript(), {FileRange{}}, false});
  }
  state_ = State::finalizing;
  std::weak_ptr<bool> alive = alive_;
  cancelVolatileFlush();
  if (configuration_.observer) {
    configuration_.observer->setEnabled(false);
    // The pump ends once it has fed what the stream still holds.
    configuration_.observer->finish();
    if (pump_.joinable()) {
      // The join can take as long as the queued boxes need, so it runs on a pool thread and leaves
      // the main thread free.
      auto joined = platform::runOn(platform::ThreadPool::shared(), [this] { stopPump(false); });
      co_await joined;
      if (alive.expired()) co_return nothing();
    }
  }
  std::shared_ptr<TranscribingSession> session;
  {
    std::lock_guard lock(mutex_);
    // Comes after the pump has ended, so the canceller's remaining audio follows the last box, and
    // before finalize(), after which the session drops input.
    if (configuration_.referenceAEC) {
      if (auto tail = configuration_.referenceAEC->flushNearEnd()) {
        feed(std::make_shared<const AudioCopyBox>(std::move(*tail)));
      }
    }
    // Null when finish() came while start() was still waiting; the whole track is then reported as
    // undecoded.
    session = session_;
  }
  SessionFinals finals;
  if (session) {
    auto finalizing = session->finalize(platform::seconds(configuration_.finalizeTimeout), cutShort);
    auto finalized = co_await std::move(finalizing);
    if (alive.expired()) co_return nothing();
    if (!finalized) {
      state_ = State::finalized;
      co_return platform::fail(finalized.error());
    }
    finals = std::move(*finalized);
  }
  for (auto& segment : finals.segments) segment.channel = configuration_.channel;
  state_ = State::finalized;
  LiveTrackTranscript live{emptyTranscript(), {}, false};
  Transcript& transcript = live.transcript;
  bool tookAudio = false;
  {
    std::lock_guard lock(mutex_);
    const double rate = configuration_.hwFormat.sampleRate;
    tookAudio = asrStartFramePosition_.has_value() && session;
    // Frame 153600 at 48 kHz gives 3.2 s; an unknown rate of 0 gives 0 instead of a division by
    // zero.
    transcript.startedAtSeconds = asrStartFramePosition_ && rate > 0 ? double(*asrStartFramePosition_) / rate : 0;
  }
  const bool head = transcript.startedAtSeconds > configuration_.partialTolerance;
  // If nothing was fed, or decoding stopped at or before the first fed frame, one range covers the
  // whole file instead of a head and a tail.
  if (!tookAudio || (finals.undecodedFromSeconds && *finals.undecodedFromSeconds <= transcript.startedAtSeconds)) {
    live.undecoded.push_back(FileRange{});
  } else {
    if (head) live.undecoded.push_back(FileRange{0, transcript.startedAtSeconds});
    // Starting at 3.2 s with a tolerance of 1 s, and undecoded from 40 s, the ranges are 0 to 3.2
    // s and 40 s to the open end.
    if (finals.undecodedFromSeconds) live.undecoded.push_back(FileRange{*finals.undecodedFromSeconds, std::nullopt});
  }
  live.droppedInput = configuration_.observer && configuration_.observer->droppedInputCount() > 0;
  // Computed before the segments are moved out below. Without segments the transcript is not
  // called partial, even if audio is missing.
  transcript.partial = !finals.segments.empty() && (head || live.droppedInput || finals.undecodedFromSeconds);
  transcript.segments = TranscriptSegment::stableSortedByStart(std::move(finals.segments));
  co_return Out(std::move(live));
}

}  // namespace ostrel
