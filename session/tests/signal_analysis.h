#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Finding played audio in a recorded track by cross-correlation.
namespace ostrel::testing {

struct Match {
  // The track index at which the reference's first sample sits.
  std::int64_t lag = 0;
  // Normalised correlation of the snippet with the track there: 1 is the same signal, near
  // 0 is none of it (silence scores 0).
  double score = 0;
};

inline double correlation(const std::vector<float>& track, const std::vector<float>& reference, std::int64_t lag,
                          std::int64_t from, std::int64_t length) {
  double cross = 0, energyTrack = 0, energyReference = 0;
  for (std::int64_t i = from; i < from + length; ++i) {
    const std::int64_t at = i + lag;
    if (i < 0 || i >= std::int64_t(reference.size())) continue;
    const double r = reference[std::size_t(i)];
    const double t = at >= 0 && at < std::int64_t(track.size()) ? track[std::size_t(at)] : 0.0;
    cross += t * r;
    energyTrack += t * t;
    energyReference += r * r;
  }
  if (energyTrack < 1e-9 || energyReference < 1e-9) return 0;
  return cross / std::sqrt(energyTrack * energyReference);
}

// Where reference[from, from + length) sits in the track, for lags within [minLag, maxLag]
// samples: a coarse search on 5 ms envelopes, then sample by sample around the best one.
inline Match locate(const std::vector<float>& track, const std::vector<float>& reference, double from, double length,
                    std::int64_t minLag = -48000, std::int64_t maxLag = 3 * 48000) {
  constexpr std::int64_t kBlock = 240;
  auto envelope = [](const std::vector<float>& samples) {
    std::vector<float> out(samples.size() / kBlock);
    for (std::size_t b = 0; b < out.size(); ++b) {
      double sum = 0;
      for (std::int64_t i = 0; i < kBlock; ++i) sum += std::fabs(samples[b * kBlock + std::size_t(i)]);
      out[b] = float(sum / kBlock);
    }
    return out;
  };
  const auto start = std::int64_t(from);
  const auto count = std::int64_t(length);
  const auto trackEnvelope = envelope(track);
  const auto referenceEnvelope = envelope(reference);
  std::int64_t coarse = 0;
  double best = -2;
  for (std::int64_t lag = minLag / kBlock; lag <= maxLag / kBlock; ++lag) {
    const double c = correlation(trackEnvelope, referenceEnvelope, lag, start / kBlock, count / kBlock);
    if (c > best) {
      best = c;
      coarse = lag * kBlock;
    }
  }
  Match match{coarse, -2};
  for (std::int64_t lag = coarse - 2 * kBlock; lag <= coarse + 2 * kBlock; ++lag) {
    const double c = correlation(track, reference, lag, start, count);
    if (c > match.score) match = Match{lag, c};
  }
  match.score = std::max(match.score, 0.0);
  return match;
}

// Each 0.5 s window of reference[from, to), found in the track at its own lag: a capture
// that restarted may shift by a few milliseconds, which one long window would count against it.
template <typename Visit>
void matchWindows(const std::vector<float>& track, const std::vector<float>& reference, double from, double to,
                  Visit&& visit) {
  for (double at = from; at + 24000 <= to; at += 24000) visit(locate(track, reference, at, 24000, -4 * 48000, 3 * 48000));
}

// The best match among those windows.
inline Match bestWindow(const std::vector<float>& track, const std::vector<float>& reference, double from, double to) {
  Match best;
  matchWindows(track, reference, from, to, [&best](const Match& match) {
    if (match.score > best.score) best = match;
  });
  return best;
}

// How many of those windows score above `threshold`. Two unrelated voices match in one window
// now and then, where both hold a vowel at one pitch; what was really recorded matches window
// after window.
inline int windowsFound(const std::vector<float>& track, const std::vector<float>& reference, double from, double to,
                        double threshold) {
  int found = 0;
  matchWindows(track, reference, from, to, [&](const Match& match) { found += match.score > threshold ? 1 : 0; });
  return found;
}

// Seconds of the reference within [from, to) that carry sound but are missing from the track
// near `lag`: 10 ms windows that correlate below 0.5 with the track anywhere within 20 ms of
// it (so that a restart's shift of a few milliseconds is not counted as loss).
inline double lostSeconds(const std::vector<float>& track, const std::vector<float>& reference, std::int64_t lag,
                          double from, double to) {
  constexpr std::int64_t kWindow = 480;
  double mean = 0;
  std::int64_t windows = 0;
  for (auto at = std::int64_t(from); at + kWindow <= std::int64_t(to); at += kWindow, ++windows) {
    for (std::int64_t i = at; i < at + kWindow; ++i) mean += double(reference[std::size_t(i)]) * reference[std::size_t(i)];
  }
  if (windows == 0) return 0;
  mean /= double(windows);
  std::int64_t missing = 0;
  for (auto at = std::int64_t(from); at + kWindow <= std::int64_t(to); at += kWindow) {
    double energy = 0;
    for (std::int64_t i = at; i < at + kWindow; ++i) energy += double(reference[std::size_t(i)]) * reference[std::size_t(i)];
    if (energy < 0.1 * mean) continue;  // a pause in the speech says nothing
    double best = 0;
    for (std::int64_t shift = -960; shift <= 960 && best < 0.5; shift += 4) {
      best = std::max(best, correlation(track, reference, lag + shift, at, kWindow));
    }
    if (best < 0.5) ++missing;
  }
  return double(missing * kWindow) / 48000.0;
}

}  // namespace ostrel::testing
