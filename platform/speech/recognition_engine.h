#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/transcriber_result.h"

namespace platform::speech {

inline constexpr double kEngineSampleRate = 16000;
// The shortest input a recogniser is given: shorter utterances are padded with quiet.
inline constexpr std::int64_t kMinUtteranceSamples = 4800;

// Whether a sentence ends with `text`, spaces after it aside: a Japanese full stop or a question
// or exclamation mark, or in words a full stop that a space or nothing follows (`next` is the text
// after it), not the point of a number.
bool endsSentence(std::string_view text, std::string_view next = {});

struct EngineError {
  std::string description;
  bool operator==(const EngineError&) const = default;
};

// Decodes 16 kHz mono audio into runs whose time ranges count from its first sample. Safe to
// call from several analyzers at once.
// How a decode on the long-audio path advances, after each change: windows wait for their
// threads, run on them, are decoded.
struct LongDecodeProgress {
  int waiting = 0;
  int running = 0;
  // The threads of the window that started or was decoded last.
  int threads = 0;
  // Set when a window has just been decoded: how long it took, in seconds.
  std::optional<double> decodedSeconds;
  // The share of the audio decoded so far.
  double fraction = 0;
  // What one window on `threads` threads takes on this machine, from the engine's own timing
  // of the installed models; none when not known.
  std::optional<double> expectedWindowSeconds;
};

// What the speech analyzer found in a stored recording's piece: its utterances ([start, end] s
// from the piece's first sample, in order) and, between each two, the pause that parts them.
struct PieceSpeech {
  std::vector<std::pair<double, double>> utterances;
  std::vector<double> pauses;
};

class RecognitionEngine {
 public:
  using Runs = std::vector<AttributedText::Run>;
  using Finals = std::vector<TranscriberResult>;
  using Progress = std::function<void(const LongDecodeProgress& progress)>;

  virtual ~RecognitionEngine() = default;
  // One utterance of at most one model window, its predictions on at most `threads` intra-op
  // threads.
  virtual Result<Runs, EngineError> decode(std::span<const float> utterance, int threads,
                                           const CancellationToken& token) = 0;
  // A piece of a stored recording on the long-audio path (windows decoded side by side, as the
  // engine lays them out for this machine; `progress` hears each window): its finals, the rows of
  // its transcript in order, their times and their runs' from the piece's first sample. No final
  // spans one of the pauses of `speech`: each lies between two utterances, whose words it keeps
  // apart.
  virtual Result<Finals, EngineError> decodeLong(std::vector<float> audio, const PieceSpeech& speech,
                                                 const Progress& progress, const CancellationToken& token) = 0;

  // A volatile result of an utterance still being spoken, shown until its final comes: the
  // final's decode unless the engine has a cheaper one.
  virtual Result<Runs, EngineError> decodeVolatile(std::span<const float> utterance, int threads,
                                                   const CancellationToken& token) {
    return decode(utterance, threads, token);
  }
  // Whether decodeVolatile gives what decode gives, so that a volatile result that holds all of
  // its utterance may stand for the utterance's final.
  virtual bool volatileDecodesAreFinal() const { return true; }

  // Whether the model identifies the language of what it hears (identifyLanguage); an engine that
  // does not leaves the language to its text.
  virtual bool identifiesLanguage() const { return false; }
  // The language of `audio` (at most one window) as the model itself identifies it: each
  // language's probability by its code ("ja", "en").
  virtual Result<std::map<std::string, double>, EngineError> identifyLanguage(std::span<const float> audio,
                                                                              int threads,
                                                                              const CancellationToken& token) {
    (void)audio;
    (void)threads;
    (void)token;
    return fail(EngineError{"This engine does not identify languages."});
  }
  // The language of a stored recording's piece as the model identifies it on the window that
  // decodeLong of the same piece and speech decodes first, on the threads it would take: empty
  // when the piece holds no speech. The engine may keep that window's encoding for the piece's
  // decode, which then does not encode it again.
  virtual Result<std::map<std::string, double>, EngineError> identifyPieceLanguage(std::span<const float> piece,
                                                                                   const PieceSpeech& speech,
                                                                                   const CancellationToken& token) {
    (void)piece;
    (void)speech;
    (void)token;
    return fail(EngineError{"This engine does not identify languages."});
  }
  // Lets go of what identifyPieceLanguage kept for a decode of the piece that will not come (the
  // piece is decoded by another engine).
  virtual void forgetPieceLanguage() {}

  // The longest utterance one decode takes: the model's window.
  virtual std::int64_t maxUtteranceSamples() const = 0;
  // The most of a stored recording handed to decodeLong at once (cut at a pause before it).
  virtual std::int64_t filePieceSamples() const = 0;
  // The shortest quiet that ends an utterance for this engine: speech that resumes sooner goes
  // on in the same utterance. An engine whose every decode costs a whole window (and reads its
  // words better in their context) asks for more than the endpointer's own.
  virtual std::int64_t minimumPauseSamples() const { return 0; }
};

// The finals of a piece whose engine reads no rows of its own: its runs cut into one final per
// utterance of `utterances` ([start, end] s, in order, on the runs' time line): a run goes to the
// utterance that holds its start, else to the nearest one (never back before the run ahead of
// it), and an untimed run goes with the run before it. With no utterances every run lands in one
// final; nothing is dropped.
RecognitionEngine::Finals finalsByUtterance(RecognitionEngine::Runs runs,
                                            const std::vector<std::pair<double, double>>& utterances);

class DecodeScheduler;

// Cuts the stream into utterances. Positions are samples on the analyzer's time line.
class Endpointer {
 public:
  struct Boundary {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    std::int64_t position = 0;
    bool operator==(const Boundary&) const = default;
  };

  virtual ~Endpointer() = default;
  // `samples` begin at `position`; boundaries found are appended in order.
  virtual void process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) = 0;
  // Forgets the open utterance and the frame in progress (after a jump in the time line).
  virtual void reset() = 0;
  // While an open utterance has gone quiet but not yet ended: where its end will lie if the
  // quiet lasts. Nothing while speech goes on, outside an utterance, or when not known.
  virtual std::optional<std::int64_t> quietSince() const { return std::nullopt; }
  // Where the open utterance's current pause began, seen as finely as the endpointer can: a pause
  // too short to end the utterance at, or the quiet where it may end.
  virtual std::optional<std::int64_t> pauseSince() const { return quietSince(); }
  // For live speech, whose finals wait on its pauses: a pause is told as soon as the audio fed
  // shows it, rather than once the next whole frame the endpointer judges has come, for a little
  // more work. What is told is the same, only sooner.
  virtual void followPausesClosely() {}
};

// The energy gate over 30 ms frames: threshold max(noise floor × 3, −50 dBFS), speech after
// 90 ms above it, its end after 600 ms below.
class EnergyGateEndpointer final : public Endpointer {
 public:
  static constexpr std::int64_t kFrameSamples = 480;
  static constexpr int kStartFrames = 3;
  static constexpr int kEndFrames = 20;

  void process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) override;
  void reset() override;
  std::optional<std::int64_t> quietSince() const override;

 private:
  void closeFrame(std::int64_t frameStart, std::vector<Boundary>& out);

  std::vector<float> frame_;
  std::int64_t frameStart_ = 0;
  double sumSquares_ = 0;
  double noiseFloor_ = -1;
  bool inSpeech_ = false;
  int aboveRun_ = 0;
  int belowRun_ = 0;
  std::int64_t runStart_ = 0;
  std::int64_t lastAboveEnd_ = 0;
};

// Another endpointer whose utterances are joined across quiets shorter than `pause` samples: an
// end is reported, at its own position, once the quiet after it has lasted `pause`; a start
// within that time goes on in the same utterance. The quiet is known (quietSince) as soon as the
// inner endpointer knows it, so that the utterance's likely final can be decoded while the pause
// runs.
class JoiningEndpointer final : public Endpointer {
 public:
  JoiningEndpointer(std::unique_ptr<Endpointer> inner, std::int64_t pause) : inner_(std::move(inner)), pause_(pause) {}

  void process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) override;
  void reset() override;
  std::optional<std::int64_t> quietSince() const override;
  std::optional<std::int64_t> pauseSince() const override;
  void followPausesClosely() override { inner_->followPausesClosely(); }

 private:
  std::unique_ptr<Endpointer> inner_;
  std::int64_t pause_;
  std::vector<Boundary> heard_;
  std::optional<std::int64_t> pendingEnd_;
  std::int64_t position_ = 0;
};

// Where an analyzer gets its engine, endpointer and the process's one decode scheduler, given
// to it by whoever builds it. The engine of a job is the one its installed set's family runs,
// loaded once per set; a job whose set cannot load gives nothing, as does a provider without an
// engine.
struct EngineProvider {
  std::function<std::shared_ptr<RecognitionEngine>(SpeechJob job)> engine;
  std::function<std::unique_ptr<Endpointer>()> endpointer;
  std::shared_ptr<DecodeScheduler> scheduler;
};

}  // namespace platform::speech
