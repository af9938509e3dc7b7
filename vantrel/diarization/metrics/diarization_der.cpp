/*
 * Scores a diarization hypothesis against a reference by cutting time into frames and counting the
 * errors in each. compute() collects the labels of both sides, marks their segments on two frame
 * grids, counts how often each pair of speakers is active together and lets optimalAssignment()
 * pick the one-to-one mapping. It then sums miss, false alarm and confusion over the frames that
 * scoringMask() keeps. The collar affects only this last step, as the mapping is chosen from all
 * frames.
 */
#include "vantrel/diarization/metrics/diarization_der.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vantrel::DiarizationDER {

namespace {

// Stands for "no cost known yet". Costs must stay well below it, and it leaves room in 64 bits for
// the additions and subtractions of the search.
constexpr std::int64_t kInfinity = (std::int64_t{1} << 61) - 1;

// Numbers labels in the order they are first seen; names[index[x]] is x, and a repeated label
// keeps its number.
struct Labels {
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> index;
  size_t add(const std::string& name) {
    auto [it, inserted] = index.try_emplace(name, names.size());
    if (inserted) names.push_back(name);
    return it->second;
  }
};

// Nearest frame, exact halves downward.
std::int64_t frameOf(double seconds, double step) {
  // 2.5 frames give ceil(2.0) = 2, while 2.6 give ceil(2.1) = 3.
  return static_cast<std::int64_t>(std::ceil(seconds / step - 0.5));
}

// Flags per frame and speaker, frame-major.
std::vector<uint8_t> grid(const std::vector<DERSpeakerSegment>& segments, const Labels& labels, std::int64_t frames,
                          double step) {
  const size_t speakers = labels.names.size();
  std::vector<uint8_t> flags(static_cast<size_t>(frames) * speakers, 0);
  for (const auto& segment : segments) {
    // Written so that a NaN bound is skipped too, along with empty and reversed segments.
    if (!(segment.start < segment.end)) continue;
    // at() throws for an unknown label, so each speaker must have been added to the labels before.
    const size_t s = labels.index.at(segment.speaker);
    const std::int64_t first = std::max<std::int64_t>(frameOf(segment.start, step), 0);
    const std::int64_t last = std::min<std::int64_t>(frameOf(segment.end, step), frames);
    // The end frame is exclusive, so segments that touch do not share a frame. Setting a flag
    // rather than counting makes overlapping segments of one speaker count once.
    for (std::int64_t t = first; t < last; ++t) flags[static_cast<size_t>(t) * speakers + s] = 1;
  }
  return flags;
}

}  // namespace

std::vector<bool> scoringMask(const std::vector<DERSpeakerSegment>& reference, std::int64_t frames, double frameStep,
                              double collar) {
  std::vector<bool> scored(static_cast<size_t>(std::max<std::int64_t>(frames, 0)), true);
  if (collar <= 0) return scored;
  auto exclude = [&](double boundary) {
    // The collar is the full width, half on either side, and rounding goes outwards. A boundary at
    // 2.0 s with a collar of 0.5 s and a step of 0.01 s leaves out frames 175 to 224.
    const std::int64_t from = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::floor((boundary - collar / 2) / frameStep)), 0);
    const std::int64_t to = std::min<std::int64_t>(
        static_cast<std::int64_t>(std::ceil((boundary + collar / 2) / frameStep)), frames);
    for (std::int64_t t = from; t < to; ++t) scored[static_cast<size_t>(t)] = false;
  };
  for (const auto& segment : reference) {
    // Segments that mark no frame get no collar either.
    if (!(segment.start < segment.end)) continue;
    exclude(segment.start);
    exclude(segment.end);
  }
  return scored;
}

// Hungarian algorithm with potentials, in cubic time. Rows are added one at a time, and each may
// move earlier rows to other columns. For {{0, 1}, {1, 10}} row 0 first takes column 0; row 1 then
// pushes it to column 1, for a total of 2 instead of 10. The matrix must be square.
std::vector<std::int64_t> optimalAssignment(const std::vector<std::vector<std::int64_t>>& cost) {
  const size_t n = cost.size();
  if (n == 0) return {};
  // u and v are the row and column potentials. Indices start at 1: p[j] is the row held by column
  // j, 0 if it is free, and way[j] is the column before j on the search path.
  std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0);
  std::vector<size_t> p(n + 1, 0), way(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    // Column 0 is a virtual one that holds the new row, so the search can start from it like from
    // any other column.
    p[0] = i;
    size_t j0 = 0;
    std::vector<std::int64_t> minv(n + 1, kInfinity);
    std::vector<bool> used(n + 1, false);
    do {
      used[j0] = true;
      const size_t i0 = p[j0];
      std::int64_t delta = kInfinity;
      size_t j1 = 0;
      for (size_t j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = cost[i0 - 1][j - 1] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        // The strict comparison takes the lowest column on a tie, which keeps the result
        // deterministic.
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting the potentials by delta keeps the reduced costs of matched pairs at zero and
      // makes the edge to j1 zero as well.
      for (size_t j = 0; j <= n; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // A free column was reached: walk back along the path and hand each column the row of its
    // predecessor, until the new row leaves column 0.
    do {
      const size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::int64_t> result(n, -1);
  for (size_t j = 1; j <= n; ++j) {
    if (p[j] != 0) result[p[j] - 1] = static_cast<std::int64_t>(j - 1);
  }
  return result;
}

DERResult compute(const std::vector<DERSpeakerSegment>& reference, const std::vector<DERSpeakerSegment>& hypothesis,
                  double frameStep, double collar) {
  DERResult result;
  Labels ref, hyp;
  double latest = 0;
  for (const auto& segment : reference) {
    ref.add(segment.speaker);
    latest = std::max(latest, segment.end);
  }
  for (const auto& segment : hypothesis) {
    hyp.add(segment.speaker);
    latest = std::max(latest, segment.end);
  }
  // The extra frame keeps the grid from being empty when all ends are at 0. With an end at 2.0 s
  // and a step of 0.5 s there are 5 frames.
  const std::int64_t frames = static_cast<std::int64_t>(std::ceil(latest / frameStep)) + 1;
  const size_t R = ref.names.size();
  const size_t H = hyp.names.size();
  if (R == 0 && H == 0) return result;

  const auto refGrid = grid(reference, ref, frames, frameStep);
  const auto hypGrid = grid(hypothesis, hyp, frames, frameStep);
  std::vector<std::vector<std::int64_t>> overlap(H, std::vector<std::int64_t>(R, 0));
  std::int64_t largest = 0;
  for (std::int64_t t = 0; t < frames; ++t) {
    const uint8_t* r = refGrid.data() + static_cast<size_t>(t) * R;
    const uint8_t* h = hypGrid.data() + static_cast<size_t>(t) * H;
    for (size_t a = 0; a < H; ++a) {
      if (!h[a]) continue;
      for (size_t b = 0; b < R; ++b) overlap[a][b] += r[b];
    }
  }
  for (const auto& row : overlap) {
    for (auto value : row) largest = std::max(largest, value);
  }

  // The smaller side is padded to make the matrix square. Padding costs as much as no overlap, and
  // subtracting from the largest overlap turns the maximum into a minimum: overlaps of 300 and 100
  // cost 0 and 200.
  const size_t n = std::max(H, R);
  std::vector<std::vector<std::int64_t>> cost(n, std::vector<std::int64_t>(n, largest));
  for (size_t a = 0; a < H; ++a) {
    for (size_t b = 0; b < R; ++b) cost[a][b] = largest - overlap[a][b];
  }
  const auto assignment = optimalAssignment(cost);
  std::vector<std::int64_t> mapped(H, -1);
  for (size_t a = 0; a < H; ++a) {
    const std::int64_t column = assignment[a];
    // A padding column or a pair that never overlaps is no match, so the speaker stays at -1 and
    // cannot count as correct.
    if (column >= 0 && static_cast<size_t>(column) < R && overlap[a][static_cast<size_t>(column)] > 0) {
      mapped[a] = column;
    }
  }

  const auto scored = scoringMask(reference, frames, frameStep, collar);
  std::int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
  for (std::int64_t t = 0; t < frames; ++t) {
    if (!scored[static_cast<size_t>(t)]) continue;
    const uint8_t* r = refGrid.data() + static_cast<size_t>(t) * R;
    const uint8_t* h = hypGrid.data() + static_cast<size_t>(t) * H;
    std::int64_t nRef = 0, nHyp = 0, correct = 0;
    for (size_t b = 0; b < R; ++b) nRef += r[b];
    for (size_t a = 0; a < H; ++a) {
      if (!h[a]) continue;
      ++nHyp;
      if (mapped[a] >= 0 && r[static_cast<size_t>(mapped[a])]) ++correct;
    }
    miss += std::max<std::int64_t>(0, nRef - nHyp);
    falseAlarm += std::max<std::int64_t>(0, nHyp - nRef);
    // Never negative, since the mapping is one-to-one and each correct speaker is active on both
    // sides. With 2 reference speakers and 1 wrong hypothesis speaker, miss and confusion each
    // grow by 1.
    confusion += std::min(nRef, nHyp) - correct;
    total += nRef;
  }
  result.miss = static_cast<double>(miss) * frameStep;
  result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
  result.confusion = static_cast<double>(confusion) * frameStep;
  result.totalRefSpeech = static_cast<double>(total) * frameStep;
  // Without scored reference speech the rate is 0, even if there are false alarms; with it, the
  // rate can exceed 1.
  result.der = result.totalRefSpeech > 0 ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                                         : 0;
  for (size_t a = 0; a < H; ++a) {
    if (mapped[a] >= 0) result.mapping[hyp.names[a]] = ref.names[static_cast<size_t>(mapped[a])];
  }
  return result;
}

}  // namespace vantrel::DiarizationDER
