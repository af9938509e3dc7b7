#include "vantrel/asr/whisper/whisper_recognizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "vantrel/shared/thread_team.h"

namespace vantrel {

namespace {

constexpr double kNoSpeechThreshold = 0.6;
constexpr double kLogProbabilityThreshold = -1.0;
constexpr double kCompressionRatioThreshold = 2.4;
// The temperatures of a window's decodes: 0, then 0.2 more each time up to 1.0.
constexpr int kTemperatures = 6;
constexpr double kTemperatureStep = 0.2;
// Each temperature's draws start from a seed of their own, the same in every run.
constexpr std::uint64_t kSeed = 20240815;
// A segment left open with less of the window after its start than this is kept to the window's
// end: too little audio is left to decode again, and its text would be lost. Less speech than this
// after the last segment is not decoded again either: it is more likely the tail of that segment,
// timed a little early, than a sentence passed over.
constexpr double kShortestRedecodeSeconds = 1.0;

// Runs work(i) for every i below `count` on up to `threads` lanes side by side (one alone on
// every thread), each lane a thread taking the next i as it comes free, its regions held to that
// thread but cut as for `threads`, so that what each computes is what it computes on its own on
// `threads` threads. Regions over every thread would each wait for the slowest of them, one whose
// core another program holds among them; lanes never wait for each other, and one that ends
// takes chunks of the regions of those still running, so a window left on a shared core is not
// left to it alone. The first failure ends the lanes and is returned; an exception thrown in a
// lane is thrown again here.
template <typename Work>
platform::Result<void, WhisperError> sideBySide(std::size_t count, int threads, const Work& work) {
  const int lanes = int(std::min<std::size_t>(std::size_t(std::max(1, threads)), count));
  if (lanes <= 1) {
    // One at a time, each on every thread.
    for (std::size_t i = 0; i < count; ++i) {
      if (auto done = work(i); !done) return done;
    }
    return {};
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failing;
  std::optional<WhisperError> failure;
  std::exception_ptr thrown;
  ThreadTeam::Lanes shared(lanes);
  auto lane = [&](int index) {
    const ThreadTeam::Lanes::Lane held(shared, index);
    try {
      for (std::size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
        platform::Result<void, WhisperError> done = work(i);
        if (!done) {
          const std::lock_guard lock(failing);
          if (!failure) failure = done.error();
          failed.store(true);
        }
      }
    } catch (...) {
      const std::lock_guard lock(failing);
      if (!thrown) thrown = std::current_exception();
      failed.store(true);
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < lanes; ++i) {
    try {
      others.emplace_back(lane, i);
    } catch (const std::system_error&) {
      shared.absent(lanes - i);
      break;  // the system gives no more threads: the lanes there are take every window
    }
  }
  lane(0);
  for (auto& other : others) other.join();
  if (thrown) std::rethrow_exception(thrown);
  if (failure) return platform::fail(*failure);
  return {};
}

struct Judged {
  WhisperDecoded decoded;
  double compression = 0;
  double meanLogProbability = 0;
  bool repeats = false;
};

std::string trimmedText(const WhisperModel& model, const std::vector<int>& tokens) {
  std::string text = model.tokenizer().decode(tokens);
  const auto first = text.find_first_not_of(" \t\n");
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Maps a time of a decode (seconds from its stretch's start) to the recording's.
using RecordingTime = std::function<double(double)>;

// Whether the decode repeats itself: its text compresses better than 2.4, as the makers measure a
// window. With timestamps, over each 30 s of the recording its segments cover, and always when it
// runs to the length limit, as a loop does.
bool repeatsItself(const WhisperModel& model, const WhisperDecoded& decoded, double compression, bool timestamps,
                   const RecordingTime& recordingTime) {
  if (compression <= kCompressionRatioThreshold) return false;
  if (!timestamps) return true;
  const auto& config = model.config();
  if (decoded.tokens.empty() || decoded.tokens.back() != config.endOfText) return true;
  auto timed = cutAtTimestamps(config, model.tokenizer(), decoded, double(config.chunkSeconds));
  if (timed.open) timed.spans.push_back(*timed.open);
  std::vector<int> stretch;
  std::optional<double> stretchStart;
  auto repeats = [&] { return compressionRatio(trimmedText(model, stretch)) > kCompressionRatioThreshold; };
  for (const auto& span : timed.spans) {
    const double at = recordingTime(span.start);
    if (stretchStart && at - *stretchStart >= double(config.chunkSeconds)) {
      if (repeats()) return true;
      stretch.clear();
      stretchStart.reset();
    }
    if (!stretchStart) stretchStart = at;
    stretch.insert(stretch.end(), decoded.tokens.begin() + span.first, decoded.tokens.begin() + span.last);
  }
  return repeats();
}

Judged judge(const WhisperModel& model, WhisperDecoded decoded, bool timestamps, const RecordingTime& recordingTime) {
  Judged judged;
  judged.compression = compressionRatio(trimmedText(model, decoded.generated()));
  judged.meanLogProbability = decoded.averageLogProbability(model.config().endOfText);
  judged.repeats = repeatsItself(model, decoded, judged.compression, timestamps, recordingTime);
  judged.decoded = std::move(decoded);
  return judged;
}

bool repeatsItself(const Judged& judged) { return judged.repeats; }

// The makers' order: a decode that repeats itself or is unlikely is drawn again, unless the
// window is silent (<|nospeech|> likely and the text unlikely), which no temperature mends.
bool needsAnotherDraw(const Judged& judged) {
  const bool unlikely = judged.meanLogProbability < kLogProbabilityThreshold;
  if (judged.decoded.noSpeechProbability > kNoSpeechThreshold && unlikely) return false;
  return repeatsItself(judged) || unlikely;
}

// The pieces of the decode's tokens [first, last), held within [start, end] s.
std::vector<WhisperPiece> piecesOf(const WhisperModel& model, const WhisperDecoded& decoded, int first, int last,
                                   double start, double end) {
  const auto& tokenizer = model.tokenizer();
  struct Open {
    std::string bytes;
    double start = 0;
    double logSum = 0;
    int tokens = 0;
  };
  std::vector<WhisperPiece> pieces;
  Open open;
  for (int i = first; i < last; ++i) {
    const int id = decoded.tokens[std::size_t(i)];
    if (tokenizer.isSpecial(id)) continue;
    const double time = i < int(decoded.tokenTimes.size()) ? decoded.tokenTimes[std::size_t(i)] : start;
    const std::size_t generated = std::size_t(i - decoded.promptLength);
    const double logProbability =
        generated < decoded.logProbabilities.size() ? decoded.logProbabilities[generated] : 0.0;
    if (open.tokens == 0 && open.bytes.empty()) open.start = time;
    open.bytes += tokenizer.bytes(id);
    open.logSum += logProbability;
    ++open.tokens;
    std::string text;
    appendWholeCharacters(open.bytes, text);
    if (!text.empty()) {
      pieces.push_back({std::move(text), open.start, open.start, std::exp(open.logSum / open.tokens)});
      // What is left begins a character the next token finishes: it starts here.
      open = Open{open.bytes, time, 0, 0};
    }
  }
  if (!open.bytes.empty()) pieces.push_back({replaceInvalidUtf8(open.bytes), open.start, open.start, 0});
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].start = std::clamp(pieces[i].start, start, end);
    const double next = i + 1 < pieces.size() ? std::clamp(pieces[i + 1].start, start, end) : end;
    pieces[i].end = std::max(pieces[i].start, next);
  }
  return pieces;
}

}  // namespace

// A stretch of one of the caller's windows decoded in a round: the whole window, or what follows
// a segment its decode left open (or closed with speech still after it).
struct WhisperRecognizer::Window {
  std::span<const float> audio;
  // Seconds from the caller's window's start.
  double offset = 0;
  // Where the caller's window lies on its piece, when it was packed from one.
  const WhisperWindow* packed = nullptr;
  std::vector<Judged> draws;
  Judged kept;
  int encodes = 0;

  // The recording's time of a time of this stretch.
  double recordingTime(double seconds) const {
    const double at = offset + seconds;
    return packed ? packed->onPiece(at, false) : at;
  }
};

namespace {

// Seconds of `speech` (from the caller's window's start) that lie in [from, to].
double speechWithin(const std::vector<WhisperUtterance>& speech, double from, double to) {
  double total = 0;
  for (const auto& [start, end] : speech) total += std::max(0.0, std::min(end, to) - std::max(start, from));
  return total;
}

}  // namespace

std::vector<WhisperPiece> WhisperTranscription::pieces() const {
  std::vector<WhisperPiece> all;
  for (const auto& segment : segments) all.insert(all.end(), segment.pieces.begin(), segment.pieces.end());
  return all;
}

bool whisperWindowIsSilent(const WhisperDecoded& decoded, int endOfText) {
  return decoded.noSpeechProbability > kNoSpeechThreshold &&
         decoded.averageLogProbability(endOfText) < kLogProbabilityThreshold;
}

struct WhisperRecognizer::KeptEncoding {
  std::vector<float> audio;
  int threads = 0;
  WhisperModel::WindowCross cross;
};

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperModel> model)
    : model_(std::move(model)), features_(model_->config()) {}

WhisperRecognizer::~WhisperRecognizer() = default;

std::unique_ptr<WhisperRecognizer::KeptEncoding> WhisperRecognizer::takeKeptEncoding() const {
  const std::lock_guard lock(keptMutex_);
  return std::move(kept_);
}

void WhisperRecognizer::forgetKeptEncoding() const { (void)takeKeptEncoding(); }

platform::Result<std::shared_ptr<const WhisperRecognizer>, WhisperError> WhisperRecognizer::load(
    const std::filesystem::path& folder, WhisperPrecision precision) {
  auto model = WhisperModel::load(folder, precision);
  if (!model) return platform::fail(model.error());
  return std::shared_ptr<const WhisperRecognizer>(new WhisperRecognizer(std::move(*model)));
}

platform::Result<void, WhisperError> WhisperRecognizer::decodeRound(std::vector<Window*>& windows,
                                                                    const std::string& language, int threads,
                                                                    const platform::CancellationToken& token,
                                                                    const Options& options,
                                                                    const std::function<void()>& encoded,
                                                                    KeptEncoding* kept) const {
  const auto& config = model_->config();
  const std::size_t hop = std::size_t(config.hopLength);
  std::vector<std::vector<float>> outputs(windows.size());
  std::vector<int> frames(windows.size());
  std::vector<int> encodes(windows.size(), 0);
  // Told by its content: the very samples, on as many threads, encode to the very same. One
  // window takes it, should two hold that audio; should none, it goes before the round's caches
  // are made beside it.
  std::optional<std::size_t> taker;
  if (kept && options.context != Context::glimpse && kept->threads == threads) {
    for (std::size_t i = 0; i < windows.size() && !taker; ++i) {
      const auto& audio = windows[i]->audio;
      if (kept->audio.size() == audio.size() &&
          std::memcmp(kept->audio.data(), audio.data(), kept->audio.size() * sizeof(float)) == 0) {
        taker = i;
      }
    }
  }
  if (kept && !taker) kept->cross = {};
  // The windows are encoded side by side, each on a lane of its own: an encoder's regions are
  // long, and one over every thread beside a busy core waits for it the longest.
  auto encode = [&](std::size_t i) -> platform::Result<void, WhisperError> {
    const auto* window = windows[i];
    // A second of positions past the audio (50 per second), so the glimpse sees where it ends.
    const int positions = options.context == Context::glimpse ? int((window->audio.size() + hop * 2 - 1) / (hop * 2)) + 50 : 0;
    frames[i] = int((window->audio.size() + hop - 1) / hop);
    if (taker == i) {
      encoded();
      return {};
    }
    auto output = model_->encode(features_.compute(window->audio), threads, token, positions);
    if (!output) return platform::fail(output.error());
    outputs[i] = std::move(*output);
    encodes[i] = 1;
    encoded();
    return {};
  };
  if (auto done = sideBySide(windows.size(), threads, encode); !done) return platform::fail(done.error());
  for (std::size_t i = 0; i < windows.size(); ++i) windows[i]->encodes = encodes[i];
  const bool redraw = options.safeguards && options.context == Context::wholeWindow;
  // The encoder's outputs go once their keys and values are made: a window drawn again is drawn
  // from those, which it keeps, beside the others still decoding.
  std::vector<WhisperModel::WindowCross> crosses;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    crosses.push_back(taker == i ? std::move(kept->cross) : model_->crossOf(outputs[i], threads));
    std::vector<float>().swap(outputs[i]);
  }
  auto batch = model_->startBatch(std::move(crosses));
  WhisperDecodeOptions decoding;
  decoding.language = language;
  decoding.timestamps = options.timestamps;
  decoding.tokenTimes = true;
  decoding.seed = kSeed;
  std::vector<double> temperatures;
  for (int step = 0; step < (redraw ? kTemperatures : 1); ++step) temperatures.push_back(step * kTemperatureStep);
  auto judged = [&](std::size_t i, WhisperDecoded draw) {
    auto& window = *windows[i];
    window.draws.push_back(judge(*model_, std::move(draw), options.timestamps,
                                  [&window](double seconds) { return window.recordingTime(seconds); }));
    return redraw && needsAnotherDraw(window.draws.back());
  };
  if (auto decoded = decodeDraws(*model_, batch, frames, decoding, temperatures, judged, threads, token); !decoded) {
    return platform::fail(decoded.error());
  }
  for (auto* window : windows) {
    auto& draws = window->draws;
    std::size_t chosen = draws.size() - 1;
    if (redraw && needsAnotherDraw(draws[chosen])) {
      // None passed: the likeliest of those that do not repeat themselves, else of all.
      auto preferred = [](const Judged& a, const Judged& b) {
        if (repeatsItself(a) != repeatsItself(b)) return !repeatsItself(a);
        return a.meanLogProbability > b.meanLogProbability;
      };
      for (std::size_t i = 0; i < draws.size(); ++i) {
        if (preferred(draws[i], draws[chosen])) chosen = i;
      }
    }
    window->kept = draws[chosen];
  }
  return {};
}

platform::Result<std::map<std::string, double>, WhisperError> WhisperRecognizer::identifyLanguage(
    std::span<const float> audio, int threads, const platform::CancellationToken& token, bool keep) const {
  if (audio.size() > std::size_t(model_->config().windowSamples())) {
    return platform::fail(WhisperError::invalidInput("a window is longer than the model's 30 s"));
  }
  threads = std::max(1, threads);
  auto encoded = model_->encode(features_.compute(audio), threads, token);
  if (!encoded) return platform::fail(encoded.error());
  std::vector<WhisperModel::WindowCross> crosses;
  crosses.push_back(model_->crossOf(*encoded, threads));
  std::vector<float>().swap(*encoded);
  auto batch = model_->startBatch(std::move(crosses));
  auto identified = identifyWhisperLanguage(*model_, batch, threads, token);
  if (identified && keep) {
    auto kept = std::make_unique<KeptEncoding>(KeptEncoding{{audio.begin(), audio.end()}, threads, batch.takeCross(0)});
    const std::lock_guard lock(keptMutex_);
    kept_ = std::move(kept);
  }
  return identified;
}

platform::Result<std::vector<WhisperTranscription>, WhisperError> WhisperRecognizer::transcribe(
    const std::vector<std::span<const float>>& windows, const std::string& language, int threads,
    const platform::CancellationToken& token, const Progress& progress, const Options& options) const {
  return transcribeWindows(windows, {}, {}, language, threads, token, progress, options);
}

platform::Result<std::vector<WhisperTranscription>, WhisperError> WhisperRecognizer::transcribe(
    std::span<const float> piece, std::span<const WhisperWindow> windows, std::span<const WhisperUtterance> utterances,
    const std::string& language, int threads, const platform::CancellationToken& token, const Progress& progress,
    Options options) const {
  std::vector<std::vector<float>> audio;
  std::vector<std::vector<WhisperUtterance>> speech;
  for (const auto& window : windows) {
    for (const auto& span : window.spans) {
      if (span.start < 0 || span.length < 0 || span.end() > std::int64_t(piece.size())) {
        return platform::fail(WhisperError::invalidInput("a window reaches past its piece"));
      }
    }
    audio.push_back(window.audioOf(piece));
    speech.push_back(window.speechOf(utterances));
  }
  options.timestamps = true;
  const std::vector<std::span<const float>> laid(audio.begin(), audio.end());
  auto transcribed = transcribeWindows(laid, windows, speech, language, threads, token, progress, options);
  if (!transcribed) return transcribed;
  // On the piece's time line: a time at the join of two spans ends the first, or starts the second.
  for (std::size_t w = 0; w < windows.size(); ++w) {
    for (auto& segment : (*transcribed)[w].segments) {
      segment.start = windows[w].onPiece(segment.start, false);
      segment.end = windows[w].onPiece(segment.end, true);
      for (auto& text : segment.pieces) {
        text.start = windows[w].onPiece(text.start, false);
        text.end = windows[w].onPiece(text.end, true);
      }
    }
  }
  return transcribed;
}

platform::Result<std::vector<WhisperTranscription>, WhisperError> WhisperRecognizer::transcribeWindows(
    const std::vector<std::span<const float>>& windows, std::span<const WhisperWindow> packed,
    const std::vector<std::vector<WhisperUtterance>>& speech, const std::string& language, int threads,
    const platform::CancellationToken& token, const Progress& progress, const Options& options) const {
  const auto& config = model_->config();
  const double rate = config.sampleRate;
  const auto started = std::chrono::steady_clock::now();
  // Told from the lanes the windows are encoded on, one at a time.
  std::mutex reporting;
  auto report = [&](int window) {
    if (!progress) return;
    const std::lock_guard lock(reporting);
    progress(window, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  };
  for (const auto& window : windows) {
    if (window.size() > std::size_t(config.windowSamples())) {
      return platform::fail(WhisperError::invalidInput("a window is longer than the model's 30 s"));
    }
  }
  std::vector<WhisperTranscription> results(windows.size());
  // Each round's stretches, and which of the caller's windows each belongs to.
  std::vector<Window> round(windows.size());
  std::vector<std::size_t> owners(windows.size());
  for (std::size_t w = 0; w < windows.size(); ++w) {
    round[w].audio = windows[w];
    if (w < packed.size()) round[w].packed = &packed[w];
    owners[w] = w;
  }
  // A piece's transcription lets go of what a language question kept, whether its first round
  // takes it or not: no later one holds that audio.
  const auto kept = packed.empty() ? nullptr : takeKeptEncoding();
  for (bool first = true; !round.empty(); first = false) {
    std::vector<Window*> decoding;
    for (auto& window : round) decoding.push_back(&window);
    if (auto decoded = decodeRound(decoding, language, threads, token, options, [&] { report(-1); },
                                   first ? kept.get() : nullptr);
        !decoded) {
      return platform::fail(decoded.error());
    }
    std::vector<Window> next;
    std::vector<std::size_t> nextOwners;
    for (std::size_t i = 0; i < round.size(); ++i) {
      auto& window = round[i];
      auto& result = results[owners[i]];
      result.decodes += int(window.draws.size());
      result.encodes += window.encodes;
      for (const auto& draw : window.draws) result.fallbacks += draw.decoded.temperature > 0 ? 1 : 0;
      const auto& kept = window.kept;
      const bool silent = whisperWindowIsSilent(kept.decoded, config.endOfText);
      const bool dropped = options.safeguards && options.context == Context::glimpse && repeatsItself(kept);
      if (first) {
        result.decoded = kept.decoded;
        result.compression = kept.compression;
        result.silent = silent;
      }
      if (silent || dropped) continue;
      const double seconds = double(window.audio.size()) / rate;
      const auto& decoded = kept.decoded;
      const int end = int(decoded.tokens.size());
      if (!options.timestamps) {
        auto pieces = piecesOf(*model_, decoded, decoded.promptLength, end, 0.0, seconds);
        if (pieces.empty()) continue;
        const double start = pieces.front().start;
        result.segments.push_back({window.offset + start, window.offset + seconds, std::move(pieces)});
        continue;
      }
      auto timed = cutAtTimestamps(config, model_->tokenizer(), decoded, seconds);
      if (timed.open && seconds - timed.open->start < kShortestRedecodeSeconds) {
        timed.spans.push_back(*timed.open);
        timed.open.reset();
      }
      for (const auto& span : timed.spans) {
        auto pieces = piecesOf(*model_, decoded, span.first, span.last, span.start, span.end);
        if (pieces.empty()) continue;
        for (auto& piece : pieces) {
          piece.start += window.offset;
          piece.end += window.offset;
        }
        result.segments.push_back({window.offset + span.start, window.offset + span.end, std::move(pieces)});
      }
      // Decoded again from the segment left open, or from the last one's end when the caller's
      // speech goes on a second or more past it.
      std::optional<double> resume;
      if (timed.open) {
        resume = timed.open->start;
      } else if (!timed.spans.empty() && owners[i] < speech.size()) {
        const double end = timed.spans.back().end;
        if (end + kShortestRedecodeSeconds < seconds &&
            speechWithin(speech[owners[i]], window.offset + end, window.offset + seconds) >= kShortestRedecodeSeconds) {
          resume = end;
        }
      }
      if (resume) {
        const auto from = std::size_t(std::llround(*resume * rate));
        next.push_back(Window{window.audio.subspan(std::min(from, window.audio.size())), window.offset + *resume,
                              window.packed, {}, {}});
        nextOwners.push_back(owners[i]);
      }
    }
    round = std::move(next);
    owners = std::move(nextOwners);
  }
  for (std::size_t w = 0; w < windows.size(); ++w) report(int(w));
  return results;
}

}  // namespace vantrel
