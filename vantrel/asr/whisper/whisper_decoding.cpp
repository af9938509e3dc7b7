/*
 * Decodes encoded audio windows into tokens and works out what the tokens say about time, language
 * and confidence. decodeDraws is the core: it steps the model for all unfinished windows together,
 * masks each row of scores with applyWhisperRules, picks a token by argmax or sampling, and feeds
 * it back until the window ends. A finished draw gets its token times from alignTokenTimes and
 * goes to the caller, who may ask for another at the next temperature. State is kept per window,
 * indexed by its place in the batch. decodeWindows wraps this for a single draw each, and
 * cutAtTimestamps later splits a draw into timed spans.
 */
#include "vantrel/asr/whisper/whisper_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <zlib.h>

namespace vantrel {

namespace {

// Marks a forbidden token. Its exponential is 0, so it adds nothing to a sum of probabilities, and
// any finite score beats it.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// The logarithm of the summed exponentials. Taking the largest value out first keeps exp from
// overflowing: for 1000 and 1000 it sums 1 + 1 and returns 1000 + ln 2, about 1000.69. When all
// values are forbidden it returns early, since infinity minus infinity would be NaN.
double logSumExp(const float* values, int count) {
  float largest = kNegativeInfinity;
  for (int i = 0; i < count; ++i) largest = std::max(largest, values[i]);
  if (largest == kNegativeInfinity) return kNegativeInfinity;
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += std::exp(double(values[i]) - largest);
  return double(largest) + std::log(sum);
}

// Median of each window of `width` along the last dimension, the edges reflected.
std::vector<double> medianFilter(const std::vector<double>& values, int rows, int columns, int width) {
  const int pad = width / 2;
  // A row this short cannot be reflected: the mirrored index would fall outside it. It is returned
  // unfiltered.
  if (columns <= pad) return values;
  std::vector<double> out(values.size());
  std::vector<double> padded(static_cast<std::size_t>(columns + 2 * pad));
  std::vector<double> window(static_cast<std::size_t>(width));
  for (int r = 0; r < rows; ++r) {
    const double* row = values.data() + std::size_t(r) * columns;
    for (int i = 0; i < columns + 2 * pad; ++i) {
      // The mirror does not repeat the edge value. With 5 columns, index -1 reads column 1 and
      // index 5 reads column 2 × 4 - 5 = 3.
      int at = i - pad;
      if (at < 0) at = -at;
      if (at >= columns) at = 2 * (columns - 1) - at;
      padded[std::size_t(i)] = row[at];
    }
    for (int c = 0; c < columns; ++c) {
      std::copy_n(padded.begin() + c, width, window.begin());
      // Puts just the middle element in its sorted place, which is all a median needs. It reorders
      // `window`, so that is copied afresh for each column.
      std::nth_element(window.begin(), window.begin() + pad, window.end());
      out[std::size_t(r) * columns + c] = window[std::size_t(pad)];
    }
  }
  return out;
}

// A token drawn from the scores divided by `temperature`: the cumulative weights walked up to a
// uniform draw of 53 bits, so that a stream of draws is the same on every build.
int sampleToken(const float* scores, int count, double temperature, std::mt19937_64& stream) {
  // The temperature must be above 0 and at least one score finite; the caller takes the argmax at
  // 0. Subtracting the largest score makes the greatest weight 1, so that a low temperature cannot
  // overflow exp.
  const float largest = *std::max_element(scores, scores + count);
  double total = 0.0;
  for (int i = 0; i < count; ++i) total += std::exp((double(scores[i]) - largest) / temperature);
  // The top 53 bits scaled by 2^-53 give a number from 0 up to but not including 1, then stretched
  // to the total weight.
  const double draw = double(stream() >> 11) * 0x1.0p-53 * total;
  double sum = 0.0;
  int last = 0;
  for (int i = 0; i < count; ++i) {
    // Forbidden tokens are passed over so that `last` stays on an allowed one. It is the answer
    // should rounding leave the draw at the very end of the sum.
    if (scores[i] == kNegativeInfinity) continue;
    sum += std::exp((double(scores[i]) - largest) / temperature);
    last = i;
    if (sum > draw) return i;
  }
  return last;
}

}  // namespace

// Bytes before compression over bytes after it, so text that repeats itself scores high. Empty
// text and a failed compression both give 0.
double compressionRatio(const std::string& text) {
  if (text.empty()) return 0.0;
  // The most bytes compress can need; the call then overwrites `size` with the number it used.
  uLongf size = compressBound(uLong(text.size()));
  std::vector<Bytef> compressed(size);
  if (compress(compressed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK ||
      size == 0) {
    return 0.0;
  }
  return double(text.size()) / double(size);
}

// Splits the generated tokens into spans where two timestamps stand side by side, the first
// closing one stretch and the second opening the next. For <|0.00|> a <|2.00|> <|2.00|> b <|4.00|>
// the cuts fall at 3 and 6, giving 0 to 2 s and 2 to 4 s. Text after the last cut without a
// closing timestamp becomes the open span. Token indices in the spans count from the start of
// decoded.tokens, prompt included.
WhisperTimedText cutAtTimestamps(const WhisperConfig& config, const WhisperTokenizer& tokenizer,
                                 const WhisperDecoded& decoded, double audioSeconds) {
  const int begin = config.timestampBegin();
  const double step = config.secondsPerTimestamp();
  const auto& tokens = decoded.tokens;
  int end = int(tokens.size());
  if (end > decoded.promptLength && tokens[std::size_t(end - 1)] == config.endOfText) --end;
  const int from = decoded.promptLength;
  auto isTime = [&](int i) { return tokens[std::size_t(i)] >= begin; };
  auto hasText = [&](int first, int last) {
    for (int i = first; i < last; ++i) {
      if (!tokenizer.isSpecial(tokens[std::size_t(i)]) && !tokenizer.bytes(tokens[std::size_t(i)]).empty()) return true;
    }
    return false;
  };
  WhisperTimedText out;
  // A stretch without text, or one that does not end after it starts, is dropped. The latter
  // includes stretches wholly past the audio, whose two times are both read as its end.
  auto keep = [&](int first, int last, double start, double stop) {
    if (stop > start && hasText(first, last)) out.spans.push_back({first, last, start, stop});
  };
  // Timestamps past the audio (in the window's padding) are read as its end.
  auto timeOf = [&](int i) { return std::min(double(tokens[std::size_t(i)] - begin) * step, audioSeconds); };
  // Where each closed stretch ends: after a timestamp followed by another.
  std::vector<int> cuts;
  // Starts one past the prompt, so that a prompt token is never taken as half of a pair.
  for (int i = from + 1; i < end; ++i) {
    if (isTime(i - 1) && isTime(i)) cuts.push_back(i);
  }
  // A single timestamp after text closes the last stretch, so nothing stays open.
  const bool endsOnLoneTimestamp = end - from >= 2 && isTime(end - 1) && !isTime(end - 2);
  if (cuts.empty()) {
    // One stretch: from its opening timestamp (or the window's start) to its last timestamp, or
    // to the audio's end when it has none past the first.
    double start = 0.0;
    double stop = audioSeconds;
    int last = -1;
    for (int i = from; i < end; ++i) {
      if (isTime(i)) last = i;
    }
    if (end > from && isTime(from)) start = timeOf(from);
    // A timestamp in first place opens the stretch; unless a later one exists, it is not also its
    // end.
    if (last >= 0 && last != from) stop = timeOf(last);
    keep(from, end, start, std::max(start, stop));
    return out;
  }
  // Lets the loop below treat the last stretch like the others, its closing timestamp being at end
  // - 1.
  if (endsOnLoneTimestamp) cuts.push_back(end);
  int first = from;
  for (int cut : cuts) {
    // The token before a cut is a timestamp in both kinds of cut. The first stretch may open on
    // text, and then starts at 0.
    keep(first, cut, isTime(first) ? timeOf(first) : 0.0, timeOf(cut - 1));
    first = cut;
  }
  // There is at least one cut here, so `first - 1` is the timestamp that closed the stretch
  // before; the open span starts at its time and runs to the end of the audio.
  if (!endsOnLoneTimestamp && hasText(first, end)) out.open = WhisperTimedSpan{first, end, timeOf(first - 1), audioSeconds};
  return out;
}

// End of text is left out of the sum, but the divisor is one more than the tokens counted. Scores
// of -0.2 and -0.4 followed by end of text give -0.6 / 3 = -0.2, and an empty draw gives 0 instead
// of a division by zero.
double WhisperDecoded::averageLogProbability(int endOfText) const {
  double sum = 0.0;
  int length = 0;
  const auto text = generated();
  for (std::size_t i = 0; i < text.size() && i < logProbabilities.size(); ++i) {
    if (text[i] == endOfText) continue;
    sum += logProbabilities[i];
    ++length;
  }
  return sum / double(length + 1);
}

// Edits one row of scores in place, given the tokens so far with the prompt in front. The ids
// index the row unchecked and rely on the bounds set by WhisperConfig::read. The comparison at the
// end has to come last, because it weighs only what the earlier rules left.
void applyWhisperRules(const WhisperConfig& config, const std::vector<int>& tokens, int promptLength, bool timestamps,
                       float* scores) {
  const int vocabulary = config.vocabularySize;
  const int generated = int(tokens.size()) - promptLength;
  if (generated == 0) {
    for (int id : config.beginSuppressTokens) scores[id] = kNegativeInfinity;
  }
  for (int id : config.suppressTokens) scores[id] = kNegativeInfinity;
  if (!timestamps) return;

  const int begin = config.timestampBegin();
  scores[config.noTimestampsToken] = kNegativeInfinity;
  const int* seq = tokens.data() + promptLength;
  const bool lastWasTimestamp = generated >= 1 && seq[generated - 1] >= begin;
  // With fewer than two tokens this counts as true, so that the opening timestamp is treated as a
  // complete pair and text has to follow.
  const bool penultimateWasTimestamp = generated < 2 || seq[generated - 2] >= begin;
  if (lastWasTimestamp) {
    // After a pair no third timestamp may come. After a single one that closed some text, the ids
    // below end of text are barred, which leaves a second timestamp or the end possible.
    if (penultimateWasTimestamp) {
      std::fill(scores + begin, scores + vocabulary, kNegativeInfinity);
    } else {
      std::fill(scores, scores + config.endOfText, kNegativeInfinity);
    }
  }
  int lastTimestamp = begin;
  for (int i = generated - 1; i >= 0; --i) {
    if (seq[i] >= begin) {
      // Times may not run backwards. After text closed at id 50464, the next stretch may open at
      // 50464 again; once that opening is written, the next timestamp must be 50465 or later, so
      // that no stretch is empty.
      lastTimestamp = lastWasTimestamp && !penultimateWasTimestamp ? seq[i] : seq[i] + 1;
      break;
    }
  }
  std::fill(scores + begin, scores + std::min(vocabulary, lastTimestamp), kNegativeInfinity);
  // The first token must be a timestamp, and an early one: an index of 50 at 20 ms each allows up
  // to 1.00 s.
  if (generated == 0) {
    std::fill(scores, scores + begin, kNegativeInfinity);
    const int lastAllowed = begin + config.maxInitialTimestampIndex;
    if (lastAllowed + 1 < vocabulary) std::fill(scores + lastAllowed + 1, scores + vocabulary, kNegativeInfinity);
  }
  // A timestamp whenever the timestamps together are likelier than the likeliest text token.
  const double timestampMass = logSumExp(scores + begin, vocabulary - begin);
  // Both sides are unnormalised, but over the same row, so comparing them orders them as their log
  // probabilities would. End of text lies below `begin` and counts as text here.
  float bestText = kNegativeInfinity;
  for (int i = 0; i < begin; ++i) bestText = std::max(bestText, scores[i]);
  if (timestampMass > double(bestText)) std::fill(scores, scores + begin, kNegativeInfinity);
}

// Finds when each token is spoken, in seconds from the window's start, by matching tokens to audio
// frames through the cross-attention. Prompt tokens get 0, and so do all tokens when there are no
// alignment heads, no audio frames or just one generated token.
std::vector<double> alignTokenTimes(const WhisperConfig& config, const std::vector<std::vector<float>>& weights,
                                    int promptLength, int tokenCount, int audioFrames) {
  std::vector<double> times(std::size_t(tokenCount), 0.0);
  const int heads = int(config.alignmentHeads.size());
  // The rows of the tokens after the prompt; the last token was never fed, so it has none.
  const int rows = int(weights.size()) - promptLength;
  if (rows <= 0 || heads == 0) return times;
  // The window's encoder positions, as many as its rows hold for each head.
  const int sources = int(weights[std::size_t(promptLength)].size() / std::size_t(heads));
  // Two feature frames make one encoder position: 3000 frames give 1500. Positions past the audio
  // are left out, so that no token is placed in the padding.
  const int frames = std::clamp(audioFrames / 2, 0, sources);
  if (frames == 0) return times;

  // Per head: normalised over the tokens for each frame, then median-filtered along the frames.
  std::vector<double> matrix(std::size_t(rows) * frames, 0.0);
  std::vector<double> head(std::size_t(rows) * frames);
  for (int h = 0; h < heads; ++h) {
    for (int r = 0; r < rows; ++r) {
      const float* w = weights[std::size_t(promptLength + r)].data() + std::size_t(h) * sources;
      for (int f = 0; f < frames; ++f) head[std::size_t(r) * frames + f] = w[f];
    }
    for (int f = 0; f < frames; ++f) {
      double mean = 0.0;
      for (int r = 0; r < rows; ++r) mean += head[std::size_t(r) * frames + f];
      mean /= rows;
      double variance = 0.0;
      for (int r = 0; r < rows; ++r) {
        const double d = head[std::size_t(r) * frames + f] - mean;
        variance += d * d;
      }
      // A frame that all tokens attend to equally has no deviation and says nothing about which
      // one is spoken, so it counts as 0 rather than dividing by zero.
      const double deviation = std::sqrt(variance / rows);
      for (int r = 0; r < rows; ++r) {
        auto& value = head[std::size_t(r) * frames + f];
        value = deviation > 0.0 ? (value - mean) / deviation : 0.0;
      }
    }
    const auto filtered = medianFilter(head, rows, frames, config.medianFilterWidth);
    for (std::size_t i = 0; i < matrix.size(); ++i) matrix[i] += filtered[i] / heads;
  }

  // Dynamic time warping of the tokens against the frames, on the negated weights; the costs are
  // kept in float32 and ties broken as the reference breaks them.
  const int n = rows, m = frames;
  // The extra row and column stay infinite except for the corner, which forces the path to begin
  // at the first token and the first frame.
  std::vector<float> cost(std::size_t(n + 1) * (m + 1), std::numeric_limits<float>::infinity());
  std::vector<signed char> trace(std::size_t(n + 1) * (m + 1), -1);
  auto at = [m](int i, int j) { return std::size_t(i) * (m + 1) + j; };
  cost[at(0, 0)] = 0.0f;
  for (int j = 1; j <= m; ++j) {
    for (int i = 1; i <= n; ++i) {
      const float c0 = cost[at(i - 1, j - 1)], c1 = cost[at(i - 1, j)], c2 = cost[at(i, j - 1)];
      float c;
      signed char t;
      // The comparisons are strict, so a tie for the least cost goes to the last branch, the same
      // token one frame on. Loosening one of them would shift token times.
      if (c0 < c1 && c0 < c2) {
        c = c0, t = 0;
      } else if (c1 < c0 && c1 < c2) {
        c = c1, t = 1;
      } else {
        c = c2, t = 2;
      }
      cost[at(i, j)] = float(-matrix[std::size_t(i - 1) * frames + (j - 1)] + double(c));
      trace[at(i, j)] = t;
    }
  }
  // Along the borders a single direction is left, so the walk back is sure to end at (0, 0).
  for (int j = 0; j <= m; ++j) trace[at(0, j)] = 2;
  for (int i = 0; i <= n; ++i) trace[at(i, 0)] = 1;
  std::vector<int> textIndices, timeIndices;
  int i = n, j = m;
  while (i > 0 || j > 0) {
    textIndices.push_back(i - 1);
    timeIndices.push_back(j - 1);
    const auto t = trace[at(i, j)];
    if (t == 0) {
      --i, --j;
    } else if (t == 1) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(textIndices.begin(), textIndices.end());
  std::reverse(timeIndices.begin(), timeIndices.end());
  std::vector<double> jumps;
  for (std::size_t k = 0; k < textIndices.size(); ++k) {
    // A token's time is the first frame the path gives it. For tokens 0 0 1 2 2 at frames 0 1 2 2
    // 3 the jumps are 0.00, 0.04 and 0.04. The path moves on by at most one token a step, so there
    // is one jump per row.
    if (k == 0 || textIndices[k] != textIndices[k - 1]) {
      jumps.push_back(float(timeIndices[k] * config.secondsPerTimestamp()));
    }
  }
  for (int k = 0; k < tokenCount - promptLength; ++k) {
    // The last token has no row and takes the time of the one before it.
    const std::size_t jump = std::min<std::size_t>(std::size_t(k), jumps.size() - 1);
    times[std::size_t(promptLength + k)] = jumps[jump];
  }
  return times;
}

// Decodes each window once per temperature until `drawn` returns false or the temperatures run
// out. `drawn` is called as soon as a draw ends, so windows arrive in the order they finish. After
// an error or a cancellation, draws already handed over stay with the caller.
platform::Result<void, WhisperError> decodeDraws(const WhisperModel& model, WhisperModel::Batch& batch,
                                                const std::vector<int>& audioFrames,
                                                const WhisperDecodeOptions& options,
                                                const std::vector<double>& temperatures, const WhisperDrawn& drawn,
                                                int threads, const platform::CancellationToken& token) {
  const WhisperConfig& config = model.config();
  const auto language = config.languageTokens.find(options.language);
  if (language == config.languageTokens.end()) {
    return platform::fail(WhisperError::invalidInput("the set has no language " + options.language));
  }
  if (temperatures.empty()) return platform::fail(WhisperError::invalidInput("no temperature to draw at"));
  std::vector<int> prompt{config.decoderStartToken, language->second, config.taskTokens.at("transcribe")};
  if (!options.timestamps) prompt.push_back(config.noTimestampsToken);
  const int promptLength = int(prompt.size());
  // The limit includes the prompt: with 448 and a prompt of 3 tokens, at most 445 are generated.
  const int maxLength = std::min(config.maxLength, config.targetPositions);
  const int vocabulary = config.vocabularySize;
  const std::size_t heads = config.alignmentHeads.size();

  const auto windows = std::size_t(batch.size());
  std::vector<WhisperDecoded> current(windows);
  std::vector<std::vector<std::vector<float>>> alignment(windows);
  std::vector<std::mt19937_64> streams(windows);
  std::vector<std::size_t> draws(windows, 0);
  // A window's next draw: its prompt, at the temperature of the draw, from a stream of its own.
  auto begin = [&](std::size_t item, std::vector<WhisperModel::Feed>& feeds) {
    current[item] = WhisperDecoded{};
    current[item].tokens = prompt;
    current[item].promptLength = promptLength;
    current[item].temperature = temperatures[draws[item]];
    // The seed depends on the number of the draw and not on the window, so a window's random
    // numbers do not change with its neighbours in the batch.
    streams[item] = std::mt19937_64(options.seed + std::uint64_t(draws[item]));
    alignment[item] = {};
    // Asks for scores after the first prompt token, for the no-speech probability, and after the
    // last, for the first choice.
    feeds.push_back({int(item), prompt, {0, promptLength - 1}});
  };
  std::vector<WhisperModel::Feed> feeds;
  for (std::size_t item = 0; item < windows; ++item) begin(item, feeds);
  while (!feeds.empty()) {
    if (token.isCancelled()) return platform::fail(WhisperError::cancelled());
    auto out = model.step(batch, feeds, options.tokenTimes, threads);
    // `row` counts rows of scores and `fed` counts tokens, both in the order of `feeds`. They
    // differ because a prompt feeds three or four tokens but returns two rows, so each must
    // advance by its own measure.
    std::size_t row = 0;
    std::size_t fed = 0;
    std::vector<WhisperModel::Feed> next;
    for (const auto& feed : feeds) {
      const auto item = std::size_t(feed.item);
      auto& result = current[item];
      // Taken before a token is appended: it holds just for the step that fed the prompt.
      const bool prompted = result.tokens.size() == prompt.size();
      if (options.tokenTimes) {
        // Kept as the token times read them: the rows after the prompt, and of each head only the
        // frames that hold audio, which a window's last stretch or an utterance alone is a part of.
        const auto sources = std::size_t(batch.positions(feed.item));
        const std::size_t frames = std::size_t(std::clamp(audioFrames[item] / 2, 0, int(sources)));
        auto& kept = alignment[item];
        for (std::size_t t = 0; t < feed.tokens.size(); ++t) {
          auto& weights = out.alignment[fed + t];
          // Empty entries hold the prompt's places, because alignTokenTimes skips promptLength
          // rows by index.
          if (kept.size() < std::size_t(promptLength)) {
            kept.emplace_back();
          } else if (frames == sources) {
            kept.push_back(std::move(weights));
          } else {
            // Packs the heads closer together: with 1500 positions and 500 frames, head 1 moves
            // from offset 1500 to 500. alignTokenTimes takes the row's length per head from its
            // size, so both forms work.
            std::vector<float> cut(heads * frames);
            for (std::size_t h = 0; h < heads; ++h) {
              std::copy_n(weights.begin() + std::ptrdiff_t(h * sources), frames, cut.begin() + std::ptrdiff_t(h * frames));
            }
            kept.push_back(std::move(cut));
          }
        }
      }
      fed += feed.tokens.size();
      if (prompted) {
        // Read from the raw scores, since the rules apply to the other row, and normalised over
        // the whole vocabulary.
        float* start = out.logits.data() + row * std::size_t(vocabulary);
        float largest = *std::max_element(start, start + vocabulary);
        double sum = 0.0;
        for (int i = 0; i < vocabulary; ++i) sum += std::exp(double(start[i]) - largest);
        result.noSpeechProbability = std::exp(double(start[config.noSpeechToken()]) - largest) / sum;
        ++row;
      }
      float* scores = out.logits.data() + row * std::size_t(vocabulary);
      ++row;
      applyWhisperRules(config, result.tokens, promptLength, options.timestamps, scores);
      const int chosen = result.temperature > 0 ? sampleToken(scores, vocabulary, result.temperature, streams[item])
                                                : whisper::argmax(scores, vocabulary);
      // Measured on the masked scores without the temperature, so that draws at different
      // temperatures can be compared.
      result.logProbabilities.push_back(float(double(scores[chosen]) - logSumExp(scores, vocabulary)));
      result.tokens.push_back(chosen);
      if (chosen != config.endOfText && int(result.tokens.size()) < maxLength) {
        next.push_back({feed.item, {chosen}, {0}});
        continue;
      }
      // The draw is decoded: its times are read now, and its cross-attention weights go. Drawn
      // again, the window is fed its prompt beside the others' next tokens, from the keys and
      // values it holds; else its caches go, rather than stay beside the others' until the
      // longest ends (a window of Whisper small holds 55 MB of caches).
      if (options.tokenTimes) {
        result.tokenTimes =
            alignTokenTimes(config, alignment[item], promptLength, int(result.tokens.size()), audioFrames[item]);
        alignment[item] = {};
      }
      const bool last = draws[item] + 1 >= temperatures.size();
      // `drawn` stands first so that it also receives the last draw, whose answer is then ignored.
      // The count must go up before `begin`, which picks the temperature and seed by it.
      if (drawn(item, std::move(result)) && !last) {
        ++draws[item];
        batch.restart(feed.item);
        begin(item, next);
      } else {
        batch.finish(feed.item);
      }
    }
    feeds = std::move(next);
  }
  return {};
}

// One draw per window at options.temperature, with the results in the order of `encoded`. An error
// in the shared decode discards them all.
platform::Result<std::vector<WhisperDecoded>, WhisperError> decodeWindows(
    const WhisperModel& model, const std::vector<const std::vector<float>*>& encoded, const std::vector<int>& audioFrames,
    const WhisperDecodeOptions& options, int threads, const platform::CancellationToken& token) {
  auto batch = model.startBatch(encoded, threads);
  std::vector<WhisperDecoded> results(encoded.size());
  auto keep = [&results](std::size_t item, WhisperDecoded draw) {
    results[item] = std::move(draw);
    // False asks for no further draw.
    return false;
  };
  if (auto done = decodeDraws(model, batch, audioFrames, options, {options.temperature}, keep, threads, token); !done) {
    return platform::fail(done.error());
  }
  return results;
}

// Feeds the start token to the batch's first window and turns the scores of the language tokens
// alone into probabilities that sum to 1. Scores of 5 and 3 for two languages give about 0.88 and
// 0.12, whatever the other tokens score.
platform::Result<std::map<std::string, double>, WhisperError> identifyWhisperLanguage(
    const WhisperModel& model, WhisperModel::Batch& batch, int threads, const platform::CancellationToken& token) {
  const WhisperConfig& config = model.config();
  if (config.languageTokens.empty()) return platform::fail(WhisperError::invalidInput("the set names no language"));
  if (token.isCancelled()) return platform::fail(WhisperError::cancelled());
  const auto out = model.step(batch, {WhisperModel::Feed{0, {config.decoderStartToken}, {0}}}, false, threads);
  const int vocabulary = config.vocabularySize;
  if (out.logits.size() < std::size_t(vocabulary)) return platform::fail(WhisperError::invalidInput("no scores"));
  double largest = -std::numeric_limits<double>::infinity();
  for (const auto& [code, id] : config.languageTokens) {
    // Checked in this first pass, before the loops below index the scores by the same ids.
    if (id < 0 || id >= vocabulary) return platform::fail(WhisperError::invalidInput("a language token is out of range"));
    largest = std::max(largest, double(out.logits[std::size_t(id)]));
  }
  double sum = 0;
  for (const auto& [code, id] : config.languageTokens) sum += std::exp(double(out.logits[std::size_t(id)]) - largest);
  std::map<std::string, double> probabilities;
  for (const auto& [code, id] : config.languageTokens) {
    probabilities[code] = std::exp(double(out.logits[std::size_t(id)]) - largest) / sum;
  }
  return probabilities;
}

}  // namespace vantrel
