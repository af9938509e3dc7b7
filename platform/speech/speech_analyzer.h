#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/completion.h"
#include "platform/core/result.h"
#include "platform/media/audio_format.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/recognition_engine.h"
#include "platform/speech/speech_transcriber.h"

namespace platform::speech {

struct AnalyzerError {
  enum class Kind { noEngine, alreadyStarted };
  Kind kind = Kind::noEngine;
  bool operator==(const AnalyzerError&) const = default;
  std::string localizedDescription() const;
};

// Runs one transcriber over a stream of inputs. Its worker thread endpoints the stream; the
// process's decode scheduler runs its decodes: a volatile re-decode of the open utterance for
// every second of new audio while speech goes on and once it has gone quiet (a newer one
// replaces one still waiting, so volatile results come as often as the machine sustains) and
// one final per utterance, which goes before any volatile decode. The finals of successive
// utterances may be decoded side by side; they come out in their utterances' order. A
// volatile decode that already holds all of the utterance's speech becomes its final, so the
// final is mostly decoded while the endpointer still waits for the utterance to end: once the
// speech has been quiet for kSettleSamples, its likely final is decoded as a final is, and
// stopped should the speech go on before the utterance ends. An utterance of kSplitSamples or
// more ends at its first settled quiet that has also lasted the engine's minimum pause, so that
// a long stretch of talk gives finals of its phrases soon after each, each decoded alone; what
// follows the split ends at its own settled quiet however short, so that its final never waits
// for the speech after it. Where the engine joins speech across a longer pause than the settle,
// an utterance is also cut at a shorter quiet that the speech goes on from, once the likely final
// decoded there ends a sentence and the part before the quiet holds kAloneSamples: a sentence's
// final then comes as soon as that decode ends rather than with the next one's. Speech after the
// cut that ends before it holds kAloneSamples is a fragment, which the engine would read alone
// into words never said: until it holds that much, its final and likely finals read the part
// before the cut first, as the utterance would have been read whole, and keep the words of that
// decode nearer its own speech than the part before (its volatile results read it alone). Whether
// it is cut rests on the audio and that decode's text alone, never on the machine's speed: the
// likely final is asked there however far behind the worker is, and the cut is taken as soon as
// it is decoded, without waiting for more input. A pause is seen as finely as the endpointer sees it
// (pauseSince), also one too short for the endpointer to end the utterance at; such a pause has
// a likely final only where the utterance could be cut there. A sentence that ends while an
// earlier cut is still undecided is asked about as soon as that one is decided, so that its final
// does not wait with the speech after it for the utterance's end.
//
// A stored recording (`Mode::wholeFile`) is instead decoded on the engine's long-audio path
// piece by piece while it comes in: once the engine's piece length has come, what lies before the
// latest pause between utterances goes to the engine, and the rest when the input ends. The
// endpointer's utterances only cut each piece's words into finals. The worker decodes a piece
// before it takes more input, so a reader that keeps a bounded queue ahead of it holds memory
// to one piece however long the recording.
class SpeechAnalyzer {
 public:
  using VolatileRangeHandler = std::function<void(TimeRange range, bool changedStart, bool changedEnd)>;
  using LongDecodeHandler = std::function<void(const LongDecodeProgress& progress)>;
  enum class Mode { live, wholeFile };

  static constexpr std::int64_t kVolatileStepSamples = 16000;
  static constexpr std::int64_t kMaxLagSamples = 32000;
  // Quiet this long after speech: the utterance has probably ended, and a decode of it now is
  // likely to be its final. The pause the voice-activity endpointer tells, five of its 32 ms steps
  // (160 ms), from the start it reports, 30 ms into the quiet: such a pause is settled the moment
  // it is told.
  static constexpr std::int64_t kSettleSamples = 5 * 512 - 480;
  // Live audio is endpointed and looked at in steps of this many samples (the voice-activity
  // model's step) from the stream's start, however large the buffers it comes in.
  static constexpr std::int64_t kStepSamples = 512;
  // An utterance that has held this much when it settles ends there, without waiting for the
  // endpointer's end: its final is the decode of it alone, and speech that resumes opens the
  // next utterance. A shorter one waits for its end, so that a short phrase is not cut off
  // from what follows it.
  static constexpr std::int64_t kSplitSamples = 32000;
  // The least audio each part of an utterance cut at a sentence's end holds alone: a part shorter
  // than this (a lone 「はい」) is read better with its neighbour than alone.
  static constexpr std::int64_t kAloneSamples = 16000;
  // Volatile decodes read no more audio than the finals have, and this much more: a volatile
  // result re-reads its utterance from the start, so that without a bound one second of speech
  // costs several decodes of it. Under the bound the live path's work is at most about twice
  // its finals', volatile results coming rarer as an utterance grows; the allowance gives the
  // first utterances theirs before any final has been decoded.
  static constexpr std::int64_t kVolatileAllowanceSamples = 4 * 16000;
  // The engine, endpointer and scheduler come from `provider` once the analyzer starts.
  SpeechAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>> modules, EngineProvider provider,
                 Mode mode = Mode::live);
  ~SpeechAnalyzer();
  SpeechAnalyzer(const SpeechAnalyzer&) = delete;
  SpeechAnalyzer& operator=(const SpeechAnalyzer&) = delete;

  // 16 kHz mono float when the engine of the locale's job (live, or a stored recording's) loads.
  static std::optional<media::AudioFormat> bestAvailableAudioFormat(
      const EngineProvider& provider, const std::vector<std::shared_ptr<SpeechTranscriber>>& compatibleWith,
      Mode mode = Mode::live);

  // A decode that fails ends the input sequence at once with its error and the results with it.
  Result<void, AnalyzerError> start(std::shared_ptr<Channel<AnalyzerInput>> inputSequence);
  // After the input has finished: consumes what is queued, closes the open utterance and
  // finishes the results. Blocks until then.
  void finalizeAndFinishThroughEndOfInput();
  // Stops at the next check, emits nothing more and finishes the results. Blocks until then.
  void cancelAndFinishNow();
  // Called on the worker after each consumed input with the range processed so far, and in
  // whole-file mode as each window of a piece is decoded.
  void setVolatileRangeChangedHandler(VolatileRangeHandler handler);
  // Whole-file mode: hears each step of a piece's decode, from the threads that decode it.
  void setLongDecodeHandler(LongDecodeHandler handler);
  // Live: where the audio begins whose finals have not all gone out, in seconds on the input's
  // time line: the end of the latest utterance whose final (or emptied line) has been emitted
  // together with those of every utterance before it, else where the input began; none before
  // any input. A run cut short by a cancel has everything before it in its results.
  std::optional<double> finalsThroughSeconds() const;
  // Live: whether speech it heard has no text out yet for one who has handled `handled` of its
  // results: an utterance is open, one that ended waits for its decode, or results are on
  // their way.
  bool hearsSpeechWithoutText(std::uint64_t handled) const;

 private:
  struct Utterance {
    std::int64_t start = 0;
    std::vector<float> samples;
    std::int64_t decodedThrough = 0;
    // Its place in the process-wide order of utterances.
    std::uint64_t age = 0;
    // What the latest decode that may stand for its final holds (a likely final, or any
    // volatile decode of an engine whose volatile decodes are final).
    std::int64_t exactThrough = 0;
    // Opened where a long utterance was split: the endpointer still counts it as the speech
    // before, so it ends at its own settled quiet rather than when the endpointer's does.
    bool splitOff = false;
    // A quiet shorter than the engine's pause at which its likely final was taken, and where the
    // speech went on from it: the utterance is cut there if that decode ends a sentence.
    std::optional<std::int64_t> sentenceCut;
    std::optional<std::int64_t> resumedAt;
    // Whether the cut was last looked at after that decode had ended.
    bool cutDecodeSeen = false;
    // Its latest likely final was asked in the pause it is in now, the speech not having gone on
    // since.
    bool askedInPause = false;
    // A later quiet at which it would be cut, settled while that cut was undecided, and where the
    // speech went on from it.
    std::optional<std::int64_t> nextCut;
    std::optional<std::int64_t> nextResumedAt;
    // Cut off at a sentence's end before the speech after the quiet held kAloneSamples: the part
    // before the cut, which a final of this one reads first for as long as its speech from
    // `speechFrom` may yet turn out a fragment, keeping its own words alone.
    std::vector<float> before;
    std::int64_t speechFrom = 0;
  };
  // Where an utterance's own words begin in a decode that reads the part before it first, and
  // where in that decode the utterance itself begins, in seconds.
  struct OwnPart {
    double from = 0;
    double shift = 0;
  };
  // An utterance of a whole file: where it lies on the time line.
  struct Span {
    std::int64_t start = 0;
    std::int64_t length = 0;
  };
  // A volatile decode of the open utterance's first `length` samples. Under jobsMutex_.
  struct Snapshot {
    std::int64_t length = 0;
    DecodeScheduler::Ticket ticket = 0;
    // Ends the decode early.
    std::shared_ptr<CancellationSource> stop = std::make_shared<CancellationSource>();
    // Decoded as its utterance's likely final, once its speech went quiet.
    bool likelyFinal = false;
    // Its runs once decoded.
    std::optional<RecognitionEngine::Runs> runs;
    // Set when it stands for the utterance's final: the utterance's [start, end] s.
    std::optional<std::pair<double, double>> final;
    // Whether it was decoded as a final is: only then may it stand for one.
    bool exact = true;
  };
  using Deliver = std::function<void(RecognitionEngine::Runs runs)>;
  // A volatile decode that gave way to a final, with its audio; under jobsMutex_.
  using GaveWay = std::function<void(std::vector<float> samples)>;

  void run();
  void consume(AnalyzerInput& input);
  void feedSamples(std::span<const float> samples);
  void openUtterance(std::int64_t position);
  void closeUtterance();
  // A volatile decode of the open utterance (of its first `through` samples when given);
  // `likelyFinal` when it has settled. Skipped while the worker is behind, unless `evenBehind`.
  void decodeVolatile(bool likelyFinal = false, bool evenBehind = false, std::optional<std::int64_t> through = std::nullopt);
  // The likely final at `quiet` of the open utterance's first `through` samples, and, when
  // `mayCut`, the cut it may decide there.
  void askSentenceCut(std::int64_t quiet, std::int64_t through, bool mayCut);
  // The open utterance's samples through the step where a quiet from `quiet` settled.
  std::int64_t throughSettledStep(std::int64_t quiet) const;
  // While a cut is undecided: notes the next quiet the utterance would be cut at.
  void noteNextCut();
  // Ends the open utterance at `at`, where its speech went quiet, and opens the next there; with
  // `speechFrom`, the next keeps the part before `at` for as long as its speech from there may
  // turn out a fragment.
  void splitUtterance(std::int64_t at, std::optional<std::int64_t> speechFrom = std::nullopt);
  // The open utterance's speech from `from` on, short of a quiet it is in.
  std::int64_t speechSince(std::int64_t from) const;
  // What a decode of `samples`, the first of the utterance's own, reads: with the part before it
  // first while the utterance may turn out a fragment, as much of that part as the window leaves
  // room for, and then where its own words begin.
  std::optional<OwnPart> readBefore(const Utterance& utterance, std::vector<float>& samples) const;
  // Whether the open utterance has been quiet for kSettleSamples with no decode that may stand
  // for its final since its speech stopped.
  bool settled() const;
  // Whether the open utterance is cut where its speech went on from a quiet, once the likely final
  // taken there is known: cut when it ends a sentence and the speech after the quiet holds enough;
  // else the utterance goes on as one. `closing` when it ends now: its likely final is waited for
  // if a cut is still possible, and the cut is given up if not.
  void resolveSentenceCut(bool closing);
  // While the open utterance's cut waits on its likely final: what the worker waits on beside its
  // input, cancelled when that decode ends (already, when it ended since the cut was last looked
  // at); none while only more audio can decide the cut.
  std::shared_ptr<CancellationSource> cutDecodeWake();
  // Whether the open utterance's latest volatile decode is still queued or running. Under jobsMutex_.
  bool likelyFinalDecodingLocked() const;
  // The open utterance's speech went on after its likely final was asked for: that decode holds
  // less than the utterance will and is stopped, or taken back while it waits.
  void dropLikelyFinal();
  // Decodes the recording's audio taken in so far, or (`rest` false) of it what lies before
  // its latest pause within the engine's piece length, and emits its finals.
  void decodePiece(bool rest);
  // Queues one decode of `samples`, of speech that begins `heardAt` s on the input's time line, on
  // the scheduler; `deliver` gets its runs there (with `own`, only the utterance's own), and
  // `gaveWay` the audio of a volatile decode that ended early for a final.
  DecodeScheduler::Ticket submit(bool final, std::uint64_t age, double heardAt, std::vector<float> samples,
                                 Deliver deliver, GaveWay gaveWay = {},
                                 std::shared_ptr<CancellationSource> stop = nullptr,
                                 std::optional<OwnPart> own = std::nullopt);
  // The final of the utterance [start, end] s of age `age` from its decoded runs: emitted once
  // the finals of the utterances before it have been, with any that were waiting on it. Under
  // jobsMutex_.
  void emitFinal(RecognitionEngine::Runs runs, double start, double end, std::uint64_t age);
  // Takes back from the scheduler the volatile decode still waiting, or every decode not yet
  // started; whether it took any. Under jobsMutex_.
  enum class Withdrawal { waitingVolatile, everything };
  bool withdrawLocked(Withdrawal what);
  void fail(std::string description);
  void waitForDecodes();
  bool emit(TranscriberResult result);
  double seconds(std::int64_t position) const { return double(position) / kEngineSampleRate; }

  Mode mode_;
  EngineProvider provider_;
  std::shared_ptr<SpeechTranscriber> transcriber_;
  std::shared_ptr<RecognitionEngine> engine_;
  // The engine's window, long-audio piece and shortest pause, read once it is known.
  std::int64_t minimumPauseSamples_ = 0;
  std::int64_t maxUtteranceSamples_ = 0;
  std::int64_t filePieceSamples_ = 0;
  std::shared_ptr<DecodeScheduler> scheduler_;
  const std::uint64_t track_;
  std::unique_ptr<Endpointer> endpointer_;
  std::shared_ptr<Channel<AnalyzerInput>> input_;
  std::thread worker_;
  // Completes when the worker has finished the results; waited on by finalize and cancel,
  // joined only by the destructor.
  Completion workerDone_;
  std::atomic<bool> started_{false};
  CancellationSource cancel_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_{false};
  std::mutex handlerMutex_;
  VolatileRangeHandler volatileRangeHandler_;
  LongDecodeHandler longDecodeHandler_;

  // Decodes handed to the scheduler and not yet ended.
  mutable std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  int outstanding_ = 0;
  // The audio the track's finals and volatile decodes have read so far.
  std::int64_t finalSamplesRead_ = 0;
  std::int64_t volatileSamplesRead_ = 0;
  std::set<std::uint64_t> queued_;
  std::optional<std::uint64_t> queuedVolatile_;
  // The open utterance's latest volatile decode.
  std::shared_ptr<Snapshot> snapshot_;
  // Cancelled when the decode of the likely final that a pending cut waits on ends.
  std::shared_ptr<CancellationSource> cutDecoded_;
  // The age of the latest utterance whose final (or emptied line) has been decoded.
  std::uint64_t finalShownAge_ = 0;
  // The closed utterances whose finals are still to be emitted, oldest first, and those of them
  // decoded already; the finals of one track may be decoded side by side and end in any order.
  struct DueFinal {
    std::uint64_t age = 0;
    double end = 0;
  };
  std::deque<DueFinal> finalsDue_;
  // An utterance is open (the worker's utterance_), and the results handed to the transcriber.
  bool utteranceOpen_ = false;
  std::atomic<std::uint64_t> resultsEmitted_{0};
  std::map<std::uint64_t, TranscriberResult> finalsDecoded_;
  std::optional<double> finalsThrough_;
  std::string failure_;

  // Worker state.
  std::optional<std::int64_t> origin_;
  std::int64_t position_ = 0;
  // Where the endpointer's stream began: the steps of live audio are counted from there, so that
  // each ends where one of its chunks does.
  std::int64_t stepOrigin_ = 0;
  std::optional<Utterance> utterance_;
  std::vector<Endpointer::Boundary> boundaries_;
  std::int64_t lastInputFrames_ = 0;
  // The latest samples before the current piece, for starts that the endpointer finds late.
  static constexpr std::size_t kHistorySamples = 4800;
  std::vector<float> history_;
  // Whole-file mode: the audio of the piece not yet decoded, from `pieceStart_` to the
  // position, and its utterances.
  std::int64_t pieceStart_ = 0;
  std::vector<float> fileAudio_;
  std::vector<Span> fileSpans_;
};

}  // namespace platform::speech
