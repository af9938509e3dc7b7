#include "transcription/speech/whisper_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "platform/log/logger.h"
#include "transcription/speech/token_runs.h"
#include "transcription/speech/whisper_load_reason.h"
#include "vantrel/asr/whisper/whisper_decoding.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace ostrel {

namespace {

using platform::CancellationToken;
using platform::Result;
using platform::speech::EngineError;
using platform::speech::endsSentence;
using platform::speech::LongDecodeProgress;
using platform::speech::PieceSpeech;
using platform::speech::RecognitionEngine;
using platform::speech::TimeRange;
using platform::speech::TranscriberResult;

constexpr double kRate = platform::speech::kEngineSampleRate;
// Windows of a stored recording decoded together: each step of the decoder then reads its
// weights once for all of them, while their caches stay within a few hundred megabytes.
constexpr int kWindowsPerBatch = 4;
// Quiet shorter than this inside speech does not end an utterance.
constexpr double kMinimumPauseSeconds = 0.8;
// How much of a stored recording goes to the long-audio path at once, in windows of audio: its
// speech packs into fewer windows, enough to fill a few batches.
constexpr int kWindowsPerPiece = 16;
// An utterance whose words in its packed window compress better than this (the makers' bound on
// a decode that loops) is decoded again alone.
constexpr double kHighestCompressionRatio = 2.4;
// A row overlaps an utterance when they share more than this: less is the model's timestamp a
// step or two past a pause.
constexpr double kTouchSeconds = 0.1;

std::int64_t samplesOf(double seconds) { return std::int64_t(std::llround(seconds * kRate)); }

// The pauses that part a piece's utterances, halfway across each quiet.
std::vector<double> pausesOf(const PieceSpeech& speech) {
  std::vector<double> pauses;
  for (std::size_t i = 1; i < speech.utterances.size(); ++i) {
    pauses.push_back((speech.utterances[i - 1].second + speech.utterances[i].first) / 2);
  }
  return pauses;
}

// The utterance whose stretch (between the pauses around it) holds the time.
std::size_t stretchOf(const std::vector<double>& pauses, double seconds) {
  return std::size_t(std::upper_bound(pauses.begin(), pauses.end(), seconds) - pauses.begin());
}

// The utterances a packed window holds whole beside others, by their index in `speech`; none
// when it holds one alone, which is already its own decode.
std::vector<std::size_t> heldWholeBesideOthers(const vantrel::WhisperWindow& window, const PieceSpeech& speech,
                                               std::int64_t samples) {
  std::vector<std::size_t> whole;
  std::size_t inside = 0;
  for (std::size_t k = 0; k < speech.utterances.size(); ++k) {
    const auto [from, to] = speech.utterances[k];
    const std::int64_t start = std::clamp<std::int64_t>(samplesOf(from), 0, samples);
    const std::int64_t end = std::clamp<std::int64_t>(samplesOf(to), start, samples);
    bool touches = false, holds = false;
    for (const auto& span : window.spans) {
      touches = touches || (start < span.end() && end > span.start);
      holds = holds || (span.start <= start && end <= span.end());
    }
    inside += touches ? 1 : 0;
    if (holds) whole.push_back(k);
  }
  if (inside < 2) whole.clear();
  return whole;
}

// A window's segments with the text of the utterances `redone` took out and the segments of their
// own decodes put in its place, each held to its utterance's stretch.
std::vector<vantrel::WhisperSegment> withRedone(const std::vector<vantrel::WhisperSegment>& packed,
                                                const std::map<std::size_t, std::vector<vantrel::WhisperSegment>>& redone,
                                                const std::vector<double>& pauses) {
  std::vector<vantrel::WhisperSegment> segments;
  for (const auto& segment : packed) {
    // The segment split where its pieces change stretch, the parts in a redone stretch left out.
    for (std::size_t first = 0; first < segment.pieces.size();) {
      const std::size_t stretch = stretchOf(pauses, segment.pieces[first].start);
      std::size_t last = first + 1;
      while (last < segment.pieces.size() && stretchOf(pauses, segment.pieces[last].start) == stretch) ++last;
      if (!redone.contains(stretch)) {
        vantrel::WhisperSegment part;
        part.start = first == 0 ? segment.start : segment.pieces[first].start;
        part.end = last == segment.pieces.size() ? segment.end : segment.pieces[last - 1].end;
        part.pieces.assign(segment.pieces.begin() + std::ptrdiff_t(first), segment.pieces.begin() + std::ptrdiff_t(last));
        segments.push_back(std::move(part));
      }
      first = last;
    }
  }
  for (const auto& [stretch, own] : redone) {
    const double from = stretch == 0 ? -std::numeric_limits<double>::infinity() : pauses[stretch - 1];
    const double to = stretch < pauses.size() ? pauses[stretch] : std::numeric_limits<double>::infinity();
    for (auto segment : own) {
      segment.start = std::clamp(segment.start, from, to);
      segment.end = std::clamp(segment.end, segment.start, to);
      for (auto& piece : segment.pieces) {
        piece.start = std::clamp(piece.start, segment.start, segment.end);
        piece.end = std::clamp(piece.end, piece.start, segment.end);
      }
      segments.push_back(std::move(segment));
    }
  }
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  return segments;
}

// Whether the token is punctuation that ends the text before it (。、！？ and the like, or a
// closing bracket): a row never begins with one.
bool endsText(std::string_view token) {
  token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
  if (token.empty()) return false;
  static constexpr std::array<std::string_view, 16> kClosing{
      "。", "、", "，", "．", "！", "？", "」", "』", "）", "】", "〉", "》", "…", "：", "；", "・"};
  for (auto mark : kClosing) {
    if (token.starts_with(mark)) return true;
  }
  return std::string_view(".,!?;:)]}%").find(token.front()) != std::string_view::npos;
}

// Whether the token is a closing bracket or quote, which may follow a sentence's end.
bool closesBracket(std::string_view token) {
  token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
  for (std::string_view mark : {"」", "』", "）", "】", "〉", "》", ")", "]", "\"", "'"}) {
    if (token == mark) return true;
  }
  return false;
}

class WhisperEngine final : public RecognitionEngine {
 public:
  WhisperEngine(std::shared_ptr<const vantrel::WhisperRecognizer> recognizer, std::string language,
                std::shared_ptr<platform::ThreadBudget> budget)
      : recognizer_(std::move(recognizer)),
        language_(std::move(language)),
        budget_(std::move(budget)),
        safeguards_(whisperSafeguardsChosen()) {}

  Result<Runs, EngineError> decode(std::span<const float> utterance, int threads,
                                   const CancellationToken& token) override {
    return decodeUtterance(utterance, threads, token, vantrel::WhisperContext::wholeWindow);
  }

  // A glimpse of the utterance so far: the encoder over its own stretch only, a fraction of a
  // whole window's cost; its final is decoded over the whole window.
  Result<Runs, EngineError> decodeVolatile(std::span<const float> utterance, int threads,
                                           const CancellationToken& token) override {
    return decodeUtterance(utterance, threads, token, vantrel::WhisperContext::glimpse);
  }
  bool volatileDecodesAreFinal() const override { return false; }

  Result<Finals, EngineError> decodeLong(std::vector<float> audio, const PieceSpeech& speech, const Progress& progress,
                                         const CancellationToken& token) override {
    std::vector<vantrel::WhisperUtterance> utterances;
    for (const auto& [start, end] : speech.utterances) utterances.push_back({start, end});
    const auto windows = recognizer_->windowsOf(std::int64_t(audio.size()), utterances);
    std::int64_t done = 0;
    if (windows.empty() && progress) progress(LongDecodeProgress{0, 0, 0, std::nullopt, 1.0, std::nullopt});
    std::int64_t decodedAudio = 0;
    for (const auto& window : windows) decodedAudio += window.length();
    // Up to a batch of windows decoded together on the threads the budget gives.
    auto decodeBatch = [&](std::span<const vantrel::WhisperWindow> batch)
        -> Result<std::vector<vantrel::WhisperTranscription>, EngineError> {
      const int count = int(batch.size());
      if (progress) progress(LongDecodeProgress{count, 0, 0, std::nullopt, fraction(done, decodedAudio), std::nullopt});
      const platform::BudgetThreads threads(budget_.get(), budget_ ? budget_->cores() : 1, token);
      if (threads.count() == 0) return platform::fail(EngineError{"The decode was cancelled."});
      int remaining = count;
      vantrel::WhisperTranscribeOptions options;
      options.safeguards = safeguards_;
      auto result = recognizer_->transcribe(
          audio, batch, utterances, language_, threads.count(), token,
          [&](int window, double seconds) {
            if (!progress) return;
            std::optional<double> took;
            if (window >= 0) {
              --remaining;
              took = seconds;
            }
            progress(LongDecodeProgress{0, std::max(remaining, 0), threads.count(), took, fraction(done, decodedAudio),
                                        std::nullopt});
          },
          options);
      if (!result) return platform::fail(EngineError{result.error().description});
      for (const auto& window : batch) done += window.length();
      if (progress) progress(LongDecodeProgress{0, 0, threads.count(), std::nullopt, fraction(done, decodedAudio), std::nullopt});
      return std::move(*result);
    };
    std::vector<std::vector<vantrel::WhisperSegment>> segments(windows.size());
    for (std::size_t first = 0; first < windows.size(); first += kWindowsPerBatch) {
      const std::size_t count = std::min<std::size_t>(kWindowsPerBatch, windows.size() - first);
      auto result = decodeBatch(std::span(windows).subspan(first, count));
      if (!result) return platform::fail(result.error());
      for (std::size_t i = 0; i < count; ++i) segments[first + i] = std::move((*result)[i].segments);
    }
    // The utterances that read worse in their packed window than the model reads a stretch it
    // trusts, each decoded again in the window it would have alone, batched as the packed windows
    // are, and its text put in place of what its packed window gave it. The makers decode a long
    // recording window after window and redo one that fails their bounds; packing keeps the cost
    // low, and an utterance that fares badly among its neighbours gets the decode it has by itself.
    auto redos = whisperRedosOf(*recognizer_, std::int64_t(audio.size()), windows, segments, speech);
    if (!redos.empty()) {
      platform::log::Logger("WhisperEngine")
          .debug(std::to_string(redos.size()) + " of " + std::to_string(utterances.size()) +
                 " utterances decoded again alone");
      std::vector<vantrel::WhisperWindow> alone;
      std::vector<std::pair<std::size_t, std::size_t>> redoing;
      for (auto& redo : redos) {
        alone.push_back(std::move(redo.alone));
        redoing.emplace_back(redo.window, redo.utterance);
      }
      std::map<std::size_t, std::map<std::size_t, std::vector<vantrel::WhisperSegment>>> redone;
      for (std::size_t first = 0; first < alone.size(); first += kWindowsPerBatch) {
        const std::size_t count = std::min<std::size_t>(kWindowsPerBatch, alone.size() - first);
        auto result = decodeBatch(std::span(alone).subspan(first, count));
        if (!result) return platform::fail(result.error());
        for (std::size_t i = 0; i < count; ++i) {
          // One that gives no text alone either keeps what its packed window gave it.
          const auto [w, k] = redoing[first + i];
          if (!(*result)[i].segments.empty()) redone[w][k] = std::move((*result)[i].segments);
        }
      }
      const auto pauses = pausesOf(speech);
      for (const auto& [w, own] : redone) segments[w] = withRedone(segments[w], own, pauses);
    }
    Finals finals;
    for (const auto& windowSegments : segments) {
      auto rows = whisperFinals(windowSegments, speech, language_ != "ja");
      finals.insert(finals.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return finals;
  }

  bool identifiesLanguage() const override { return true; }
  Result<std::map<std::string, double>, EngineError> identifyLanguage(std::span<const float> audio, int threads,
                                                                      const CancellationToken& token) override {
    const auto window = audio.first(std::min<std::size_t>(audio.size(), std::size_t(maxUtteranceSamples())));
    auto identified = recognizer_->identifyLanguage(window, std::max(1, threads), token);
    if (!identified) return platform::fail(EngineError{identified.error().description});
    return std::move(*identified);
  }

  // Its first window's encoding is kept for the piece's decode, which encodes it on the threads
  // the budget gives it then: equal to these, it takes it.
  Result<std::map<std::string, double>, EngineError> identifyPieceLanguage(std::span<const float> piece,
                                                                           const PieceSpeech& speech,
                                                                           const CancellationToken& token) override {
    std::vector<vantrel::WhisperUtterance> utterances;
    for (const auto& [start, end] : speech.utterances) utterances.push_back({start, end});
    const auto windows = recognizer_->windowsOf(std::int64_t(piece.size()), utterances);
    if (windows.empty()) return std::map<std::string, double>{};
    const platform::BudgetThreads threads(budget_.get(), budget_ ? budget_->cores() : 1, token);
    if (threads.count() == 0) return platform::fail(EngineError{"The question was cancelled."});
    auto identified = recognizer_->identifyLanguage(windows.front().audioOf(piece), threads.count(), token, true);
    if (!identified) return platform::fail(EngineError{identified.error().description});
    return std::move(*identified);
  }
  void forgetPieceLanguage() override { recognizer_->forgetKeptEncoding(); }

  std::int64_t maxUtteranceSamples() const override { return recognizer_->windowSamples(); }
  std::int64_t filePieceSamples() const override { return kWindowsPerPiece * recognizer_->windowSamples(); }
  // A sentence's phrases in one window: each decode costs the whole window, and the model reads
  // a word better beside the rest of its sentence.
  std::int64_t minimumPauseSamples() const override { return samplesOf(kMinimumPauseSeconds); }

 private:
  static double fraction(std::int64_t done, std::int64_t total) {
    return total <= 0 ? 1.0 : std::min(1.0, double(done) / double(total));
  }

  Result<Runs, EngineError> decodeUtterance(std::span<const float> utterance, int threads, const CancellationToken& token,
                                            vantrel::WhisperContext context) const {
    const auto window = utterance.first(std::min<std::size_t>(utterance.size(), std::size_t(maxUtteranceSamples())));
    vantrel::WhisperTranscribeOptions options;
    options.context = context;
    options.safeguards = safeguards_;
    auto result = recognizer_->transcribe({window}, language_, std::max(1, threads), token, {}, options);
    if (!result) return platform::fail(EngineError{result.error().description});
    std::vector<TokenRunInput> tokens;
    for (const auto& piece : (*result)[0].pieces()) tokens.push_back({piece.text, piece.start, piece.end, piece.confidence});
    return runsOf(tokens);
  }

  Runs runsOf(const std::vector<TokenRunInput>& tokens) const {
    auto runs = runsFromTokens(tokens, language_ != "ja");
    // The model begins a window's text with a space before its first word.
    if (!runs.empty()) {
      auto& text = runs.front().text;
      text.erase(0, text.find_first_not_of(' '));
      if (text.empty()) runs.erase(runs.begin());
    }
    return runs;
  }

  std::shared_ptr<const vantrel::WhisperRecognizer> recognizer_;
  std::string language_;
  std::shared_ptr<platform::ThreadBudget> budget_;
  bool safeguards_;
};

}  // namespace

std::vector<WhisperRedo> whisperRedosOf(const vantrel::WhisperRecognizer& recognizer, std::int64_t samples,
                                        std::span<const vantrel::WhisperWindow> windows,
                                        const std::vector<std::vector<vantrel::WhisperSegment>>& segments,
                                        const PieceSpeech& speech) {
  std::vector<vantrel::WhisperUtterance> utterances;
  for (const auto& [start, end] : speech.utterances) utterances.push_back({start, end});
  std::vector<WhisperRedo> redos;
  for (std::size_t w = 0; w < windows.size() && w < segments.size(); ++w) {
    const auto held = heldWholeBesideOthers(windows[w], speech, samples);
    for (std::size_t k : whisperUtterancesToDecodeAlone(segments[w], speech, held)) {
      auto own = recognizer.windowsOf(samples, std::span(utterances).subspan(k, 1));
      if (own.size() == 1) redos.push_back({w, k, std::move(own.front())});
    }
  }
  return redos;
}

std::vector<std::size_t> whisperUtterancesToDecodeAlone(const std::vector<vantrel::WhisperSegment>& segments,
                                                        const PieceSpeech& speech, const std::vector<std::size_t>& held) {
  const std::vector<double> pauses = pausesOf(speech);
  // Each utterance's words: the pieces' text without spaces and punctuation, which the model may
  // time a step into the next utterance's stretch.
  std::map<std::size_t, std::string> words;
  for (const auto& segment : segments) {
    for (const auto& piece : segment.pieces) {
      std::string_view text = piece.text;
      text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
      if (text.empty() || endsText(text) || closesBracket(text)) continue;
      words[stretchOf(pauses, piece.start)] += text;
    }
  }
  std::vector<std::size_t> again;
  for (std::size_t k : held) {
    if (k >= speech.utterances.size()) continue;
    const std::string& read = words[k];
    if (read.empty() || vantrel::compressionRatio(read) > kHighestCompressionRatio) again.push_back(k);
  }
  return again;
}

bool whisperSafeguardsChosen() {
  const char* chosen = std::getenv("VANTREL_WHISPER_SAFEGUARDS");
  return chosen == nullptr || std::string_view(chosen) != "off";
}

RecognitionEngine::Finals whisperFinals(const std::vector<vantrel::WhisperSegment>& segments, const PieceSpeech& speech,
                                        bool perWord) {
  const double pad = vantrel::kWhisperSpeechPaddingSeconds;
  RecognitionEngine::Finals finals;
  auto addRow = [&](double start, double end, std::vector<TokenRunInput> tokens) {
    // Held to the speech of the utterances it overlaps by more than a touch, or of the one it
    // comes next to (the model's timestamps may be a little early or late); near none, it is made
    // of quiet.
    std::optional<std::pair<double, double>> speaking;
    bool overlaps = false;
    double nearest = pad;
    for (const auto& [from, to] : speech.utterances) {
      if (std::min(end, to) - std::max(start, from) >= kTouchSeconds) {
        speaking = std::make_pair(overlaps ? speaking->first : from, to);
        overlaps = true;
      } else if (!overlaps && std::max(from - end, start - to) < nearest) {
        nearest = std::max(from - end, start - to);
        speaking = std::make_pair(from, to);
      }
    }
    if (!speaking || tokens.empty()) return;
    if (end <= speaking->first || start >= speaking->second) {
      start = speaking->first;
      end = speaking->second;
    } else {
      start = std::max(start, speaking->first);
      end = std::min(end, speaking->second);
    }
    for (auto& token : tokens) {
      token.start = std::clamp(token.start, start, end);
      token.end = std::clamp(token.end, token.start, end);
    }
    auto runs = runsFromTokens(tokens, perWord);
    if (!runs.empty()) runs.front().text.erase(0, runs.front().text.find_first_not_of(' '));
    if (!runs.empty() && runs.front().text.empty()) runs.erase(runs.begin());
    if (runs.empty()) return;
    TranscriberResult result;
    result.range = TimeRange{start, end - start};
    result.isFinal = true;
    result.text.runs = std::move(runs);
    finals.push_back(std::move(result));
  };
  // The pauses that part the utterances, halfway across each quiet: a row never reaches across
  // one. The model's segments do not decide where a row ends: it may close one inside a phrase
  // said without a pause.
  const std::vector<double> pauses = pausesOf(speech);
  // The window's tokens, with the segment each is part of.
  struct Token {
    TokenRunInput input;
    std::size_t stretch = 0;
    // The segment's edges on the piece, where the token opens or closes it.
    std::optional<double> segmentStart;
    std::optional<double> segmentEnd;
  };
  // Whether the row's text ends a sentence, before `next`: its last token, or the one before the
  // closing brackets that end it.
  auto closesSentence = [](const std::vector<Token>& row, std::string_view next) {
    std::size_t last = row.size();
    while (last > 1 && closesBracket(row[last - 1].input.token)) next = row[--last].input.token;
    return endsSentence(row[last - 1].input.token, next);
  };
  std::vector<std::vector<Token>> rows;
  for (const auto& segment : segments) {
    for (std::size_t k = 0; k < segment.pieces.size(); ++k) {
      const auto& piece = segment.pieces[k];
      Token token{{piece.text, piece.start, piece.end, piece.confidence}, 0, std::nullopt, std::nullopt};
      token.stretch = stretchOf(pauses, token.input.start);
      if (k == 0) token.segmentStart = segment.start;
      if (k + 1 == segment.pieces.size()) token.segmentEnd = segment.end;
      // A row ends at a pause or where a sentence ends; it never begins with the punctuation that
      // ends the text before it nor, in words, inside a word.
      const bool continues = endsText(token.input.token) || (perWord && !token.input.token.starts_with(' '));
      const bool opens = rows.empty() || (!continues && (rows.back().front().stretch != token.stretch ||
                                                         closesSentence(rows.back(), token.input.token)));
      if (opens) rows.emplace_back();
      rows.back().push_back(std::move(token));
    }
  }
  for (auto& row : rows) {
    const std::size_t stretch = row.front().stretch;
    const double from = stretch == 0 ? 0.0 : pauses[stretch - 1];
    const double to = stretch < pauses.size() ? pauses[stretch] : std::numeric_limits<double>::infinity();
    const double start = row.front().segmentStart.value_or(row.front().input.start);
    const double end = row.back().segmentEnd.value_or(row.back().input.end);
    std::vector<TokenRunInput> tokens;
    for (auto& token : row) tokens.push_back(std::move(token.input));
    addRow(std::clamp(start, from, to), std::clamp(std::max(start, end), from, to), std::move(tokens));
  }
  // A row that ends (or begins) inside an utterance that no other row reaches ends (begins) with
  // it: the model's timestamps may come a step early or late, the endpointer's edges are the
  // speech's.
  for (std::size_t i = 0; i < finals.size(); ++i) {
    auto& range = finals[i].range;
    double start = range.start, end = range.end();
    for (const auto& [from, to] : speech.utterances) {
      if (from < end && end < to && (i + 1 == finals.size() || finals[i + 1].range.start >= to)) end = to;
      if (from < start && start < to && (i == 0 || finals[i - 1].range.end() <= from)) start = from;
    }
    range = TimeRange{start, end - start};
  }
  return finals;
}

std::shared_ptr<const vantrel::WhisperRecognizer> loadWhisperSet(const std::filesystem::path& folder, std::string& why) {
  auto recognizer = vantrel::WhisperRecognizer::load(folder, vantrel::defaultWhisperPrecision());
  if (!recognizer) {
    why = whisperLoadReason(recognizer.error());
    platform::log::Logger("WhisperEngine").error("The Whisper set does not load: " + recognizer.error().description);
    return nullptr;
  }
  return *recognizer;
}

std::shared_ptr<RecognitionEngine> makeWhisperEngine(std::shared_ptr<const vantrel::WhisperRecognizer> set,
                                                     const std::string& language,
                                                     std::shared_ptr<platform::ThreadBudget> budget, std::string& why) {
  if (!set) return nullptr;
  if (!set->speaks(language)) {
    why = "このモデルは言語 " + language + " に対応していません";
    return nullptr;
  }
  return std::make_shared<WhisperEngine>(std::move(set), language, std::move(budget));
}

}  // namespace ostrel
