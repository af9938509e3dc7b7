/*
 * Turns per-window speaker weights and cluster assignments into one timeline of labelled segments.
 * reconstruct places window frames on a grid for the whole recording, where the average weight sum
 * tells how many speakers are active and the summed cluster activations decide which ones.
 * Stretches with one speaker but no cluster vote may be embedded again and given to the nearest
 * centroid. Runs of active frames become raw segments, which pass mergeNeighbours, then dropShort,
 * and last makeExclusive when the config asks for it. speakerDatabase averages the embeddings of
 * given segments per speaker.
 */
#include "vantrel/diarization/offline_reconstruction.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "vantrel/diarization/profiling_log.h"

namespace vantrel {
namespace {

using Table = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

std::string speakerLabel(int64_t cluster) { return "S" + std::to_string(cluster + 1); }

float clamp01(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

// An open run of frames for one cluster. Quality averages the score, so 1.0, 0.5 and 0.6 give 0.7.
struct Accumulator {
  double start = 0;
  double end = 0;
  double scoreSum = 0;
  int64_t frameCount = 0;

  double quality() const { return frameCount < 1 ? scoreSum : scoreSum / static_cast<double>(frameCount); }
};

void stableSortByStart(std::vector<TimedSpeakerSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
}

// Index of the centroid closest in cosine, or none when any cosine is unusable.
std::optional<size_t> nearestCentroid(const std::optional<std::vector<float>>& embedding,
                                      const std::vector<std::vector<double>>& centroids, std::vector<double>& cosines) {
  if (!embedding || embedding->empty()) return std::nullopt;
  const auto& values = *embedding;
  if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) return std::nullopt;
  const Eigen::VectorXd e = Eigen::Map<const Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size()))
                                .cast<double>();
  std::optional<size_t> best;
  for (size_t k = 0; k < centroids.size(); ++k) {
    if (centroids[k].size() != values.size()) return std::nullopt;
    Eigen::Map<const Eigen::VectorXd> c(centroids[k].data(), static_cast<Eigen::Index>(centroids[k].size()));
    // A zero embedding or zero centroid makes this 0 / 0, which is NaN and ends the search with
    // none.
    const double cosine = e.dot(c) / std::sqrt(e.squaredNorm() * c.squaredNorm());
    if (!std::isfinite(cosine)) return std::nullopt;
    cosines.push_back(cosine);
    if (!best || cosine > cosines[*best]) best = k;
  }
  return best;
}

}  // namespace

// A row of clusterTable belongs to one window and maps its local speakers to centroid indices;
// negative entries take no part in the vote. Without windows, frames or a positive frame duration
// the result is empty.
std::vector<TimedSpeakerSegment> OfflineReconstruction::reconstruct(
    const SegmentationOutput& segmentation, const std::vector<std::vector<int64_t>>& clusterTable,
    const std::vector<std::vector<double>>& centroids, const Reembed& reembed) const {
  const double frameDuration = segmentation.frameDuration;
  if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || frameDuration <= 0) return {};
  const auto chunks = static_cast<size_t>(segmentation.numChunks);

  std::vector<double> offsets(chunks);
  double last = 0;
  for (size_t w = 0; w < chunks; ++w) {
    // A window without a stored offset is placed as if windows did not overlap: with 10 s windows,
    // window 3 starts at 30 s.
    offsets[w] = w < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[w]
                                                      : config.segmentation.windowDurationSeconds * static_cast<double>(w);
    last = std::max(last, offsets[w] + frameDuration * static_cast<double>(segmentation.numFrames));
  }
  const auto frames = static_cast<Eigen::Index>(std::max(1.0, std::ceil(last / frameDuration)));
  const size_t k = centroids.size();
  // Without centroids one column remains, so cluster 0 can still collect votes and produce
  // segments.
  const auto columns = static_cast<Eigen::Index>(std::max<size_t>(k, 1));

  Table activationSums = Table::Zero(frames, columns);
  Table voteCounts = Table::Zero(frames, columns);
  Eigen::VectorXd weightSums = Eigen::VectorXd::Zero(frames);
  Eigen::VectorXd coverage = Eigen::VectorXd::Zero(frames);
  Eigen::VectorXd act(columns);
  for (size_t w = 0; w < chunks; ++w) {
    if (w >= segmentation.speakerWeights.size() || segmentation.speakerWeights[w].empty()) continue;
    // A missing row is filled with negative entries: the window votes for no cluster but still
    // counts towards the number of speakers.
    const std::vector<int64_t> row =
        w < clusterTable.size() ? clusterTable[w]
                                : std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(0, segmentation.numSpeakers)), -2);
    const auto& windowFrames = segmentation.speakerWeights[w];
    for (size_t g = 0; g < windowFrames.size(); ++g) {
      // Rounds to the nearest grid frame. An offset of 1.0 s, frames of 0.3 s and g = 2 give 1.6 /
      // 0.3 = 5.33, so j is 5.
      const double position = (offsets[w] + frameDuration * static_cast<double>(g)) / frameDuration;
      const auto j = static_cast<Eigen::Index>(std::clamp<double>(std::round(position), 0, static_cast<double>(frames - 1)));
      const auto& weights = windowFrames[g];
      act.setZero();
      for (size_t l = 0; l < std::min(row.size(), weights.size()); ++l) {
        const int64_t c = row[l];
        // The maximum lets two local speakers of the same cluster count as one vote from this
        // window instead of adding up.
        if (c >= 0 && c < columns) act[c] = std::max<double>(act[c], weights[l]);
      }
      // Local speakers without a cluster count here too. This is how a frame can get a speaker
      // count of one and still have no activation.
      weightSums[j] += std::accumulate(weights.begin(), weights.end(), 0.0);
      coverage[j] += 1;
      for (Eigen::Index c = 0; c < columns; ++c) {
        if (act[c] > 0) {
          activationSums(j, c) += act[c];
          voteCounts(j, c) += 1;
        }
      }
    }
  }
  const Table meanActivations =
      (voteCounts.array() > 0).select(activationSums.array() / voteCounts.array(), 0.0).matrix();

  std::vector<int64_t> speakerCounts(static_cast<size_t>(frames), 0);
  std::map<int64_t, int64_t> histogram;
  // The ranking below takes the first m entries of a list with one entry per column, so m must not
  // exceed columns.
  const int64_t countLimit = std::min<int64_t>(segmentation.numSpeakers, columns);
  for (Eigen::Index j = 0; j < frames; ++j) {
    if (!(coverage[j] > 0)) continue;
    // In the default rounding mode halves go to the even number: a weight sum of 3 over a coverage
    // of 2 gives 2, while 1 over 2 gives 0.
    const auto n = static_cast<int64_t>(std::nearbyint(weightSums[j] / coverage[j]));
    speakerCounts[j] = std::clamp<int64_t>(n, 0, std::max<int64_t>(0, countLimit));
    ++histogram[speakerCounts[j]];
  }
  if (!histogram.empty()) {
    std::string text = "Speaker-count histogram ";
    bool first = true;
    for (const auto& [count, number] : histogram) {
      text += (first ? "" : ", ") + std::to_string(count) + ":" + std::to_string(number);
      first = false;
    }
    logger.debug(text);
  }

  std::vector<std::vector<int64_t>> activeClusters(static_cast<size_t>(frames));
  std::vector<int64_t> order(static_cast<size_t>(columns));
  for (Eigen::Index j = 0; j < frames; ++j) {
    const int64_t m = speakerCounts[j];
    if (m <= 0) continue;
    // Resetting the order for each frame makes ties fall to the lower cluster index, not to the
    // previous frame's ranking.
    std::iota(order.begin(), order.end(), 0);
    // Ranks by the sum, not the mean, so support from more windows counts: two windows at 0.6 give
    // 1.2 and beat one at 1.0.
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return activationSums(j, a) > activationSums(j, b); });
    activeClusters[j].assign(order.begin(), order.begin() + m);
  }

  if (config.zeroVoteReembed.enabled && reembed && k >= 1) {
    // A tolerance of 0 accepts exact zeros only. The test reads values that the loop below leaves
    // unchanged, so its assignments do not disturb the scan.
    auto zeroVote = [&](Eigen::Index j) { return speakerCounts[j] == 1 && activationSums.row(j).isZero(0); };
    for (Eigen::Index a = 0; a < frames;) {
      if (!zeroVote(a)) {
        ++a;
        continue;
      }
      Eigen::Index b = a;
      while (b < frames && zeroVote(b)) ++b;
      const double start = frameDuration * static_cast<double>(a);
      const double end = frameDuration * static_cast<double>(b);
      // Shorter runs keep the ranking's result, which for an all-zero row is cluster 0.
      if (end - start >= config.zeroVoteReembed.minDurationSeconds) {
        std::vector<double> cosines;
        const auto best = nearestCentroid(reembed(start, end), centroids, cosines);
        const std::string span = "Zero-vote re-embed [" + formatText("%.2f", start) + "s–" + formatText("%.2f", end) + "s]: ";
        if (best) {
          // Only the cluster changes. The mean activation of these frames stays 0, so they add
          // length but no score to their segment.
          for (Eigen::Index j = a; j < b; ++j) activeClusters[j] = {static_cast<int64_t>(*best)};
          std::string list;
          for (size_t i = 0; i < cosines.size(); ++i) list += (i ? ", " : "") + formatText("%.3f", cosines[i]);
          logger.info(span + "assigned " + speakerLabel(static_cast<int64_t>(*best)) + " (cosines [" + list + "])");
        } else {
          logger.warning(span + "embedding failed; keeping tie-break assignment");
        }
      }
      a = b;
    }
  }

  auto embeddingOf = [&](int64_t c) {
    if (c >= 0 && static_cast<size_t>(c) < k) return std::vector<float>(centroids[c].begin(), centroids[c].end());
    return std::vector<float>(k == 0 ? 0 : centroids.front().size(), 0.0f);
  };
  auto emit = [&](std::vector<TimedSpeakerSegment>& out, int64_t c, const Accumulator& open, double end) {
    out.emplace_back(speakerLabel(c), embeddingOf(c), static_cast<float>(open.start), static_cast<float>(end),
                     clamp01(open.quality()));
  };
  std::vector<TimedSpeakerSegment> raw;
  std::map<int64_t, Accumulator> open;
  for (Eigen::Index j = 0; j < frames; ++j) {
    const double t = frameDuration * static_cast<double>(j);
    const auto& active = activeClusters[j];
    // Runs whose cluster is no longer active are closed first. erase already returns the next
    // iterator, so the loop must not advance again.
    for (auto it = open.begin(); it != open.end();) {
      if (std::find(active.begin(), active.end(), it->first) != active.end()) {
        ++it;
        continue;
      }
      if (it->second.start < t) emit(raw, it->first, it->second, t);
      it = open.erase(it);
    }
    for (int64_t c : active) {
      const double d = c < columns ? meanActivations(j, c) : 0.0;
      auto found = open.find(c);
      if (found != open.end()) {
        found->second.end = t + frameDuration;
        found->second.scoreSum += d;
        ++found->second.frameCount;
      } else {
        open.emplace(c, Accumulator{t, t + frameDuration, d, 1});
      }
    }
  }
  // Runs that reach the last frame have no later frame to close them.
  for (const auto& [c, accumulator] : open) {
    if (accumulator.start < accumulator.end) emit(raw, c, accumulator, accumulator.end);
  }

  // Merging comes first so that short pieces of one speaker can join and pass a minimum length
  // each would fail alone.
  auto segments = dropShort(mergeNeighbours(std::move(raw)));
  if (config.postProcessing.exclusiveSegments) segments = makeExclusive(segments);
  return segments;
}

// Joins a segment with its direct successor in start order when the speaker is the same and the
// gap is small enough; an overlap is a negative gap and also joins. Another speaker's segment in
// between prevents it, so S1, S2, S1 stays three segments.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeNeighbours(std::vector<TimedSpeakerSegment> segments) const {
  if (segments.empty()) return segments;
  const double gap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
  stableSortByStart(segments);
  std::vector<TimedSpeakerSegment> out;
  TimedSpeakerSegment current = segments.front();
  for (size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    if (next.speakerId == current.speakerId &&
        static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds) <= gap) {
      const double lengthCurrent = current.endTimeSeconds - current.startTimeSeconds;
      const double lengthNext = next.endTimeSeconds - next.startTimeSeconds;
      const double total = lengthCurrent + lengthNext;
      // Quality is weighted by length: 2 s at 0.9 and 1 s at 0.6 give (1.8 + 0.6) / 3 = 0.8.
      const double quality = total > 0 ? (lengthCurrent * current.qualityScore + lengthNext * next.qualityScore) / total
                                       : (static_cast<double>(current.qualityScore) + next.qualityScore) / 2;
      // The later end wins, so a successor lying inside the current segment cannot shorten it.
      current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                    std::max(current.endTimeSeconds, next.endTimeSeconds), clamp01(quality));
      continue;
    }
    out.push_back(std::move(current));
    current = next;
  }
  out.push_back(std::move(current));
  return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::dropShort(std::vector<TimedSpeakerSegment> segments) const {
  stableSortByStart(segments);
  const auto minimum = static_cast<float>(
      std::max(config.embedding.minSegmentDurationSeconds, config.segmentation.minDurationOn));
  std::erase_if(segments, [&](const auto& s) { return s.endTimeSeconds - s.startTimeSeconds < minimum; });
  return segments;
}

// Expects segments in start order. Each one is cut to begin where the last kept one ends: with S1
// at 0–5 s and S2 at 4–8 s, S2 becomes 5–8 s.
std::vector<TimedSpeakerSegment> OfflineReconstruction::makeExclusive(
    const std::vector<TimedSpeakerSegment>& segments) const {
  const auto minimum = static_cast<float>(config.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> out;
  for (const auto& segment : segments) {
    const float start = out.empty() ? segment.startTimeSeconds
                                    : std::max(segment.startTimeSeconds, out.back().endTimeSeconds);
    const float end = segment.endTimeSeconds;
    if (end <= start || end - start < minimum) continue;
    const float length = end - segment.startTimeSeconds;
    // Quality shrinks with the share that is left: 3 of 4 s at 0.8 gives 0.6.
    const float factor = length > 0 ? (end - start) / length : 1.0f;
    out.emplace_back(segment.speakerId, segment.embedding, start, end,
                     std::max(0.0f, std::min(segment.qualityScore * factor, 1.0f)));
  }
  return out;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::speakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::pair<Eigen::VectorXf, int64_t>> sums;
  for (const auto& segment : segments) {
    Eigen::Map<const Eigen::VectorXf> e(segment.embedding.data(), static_cast<Eigen::Index>(segment.embedding.size()));
    // A speaker's first embedding becomes the starting sum with a count of 0; the increment below
    // then brings the count to 1.
    auto [it, inserted] = sums.try_emplace(segment.speakerId, e, 0);
    // Embeddings of another length than the speaker's first are left out of the mean.
    if (!inserted && it->second.first.size() == e.size()) it->second.first += e;
    if (inserted || it->second.first.size() == e.size()) ++it->second.second;
  }
  std::map<std::string, std::vector<float>> database;
  for (auto& [speaker, sum] : sums) {
    const Eigen::VectorXf mean = sum.first * (1.0f / static_cast<float>(sum.second));
    database[speaker].assign(mean.data(), mean.data() + mean.size());
  }
  return database;
}

std::vector<float> l2Normalized(const std::vector<float>& values) {
  if (values.empty()) return values;
  Eigen::Map<const Eigen::VectorXf> v(values.data(), static_cast<Eigen::Index>(values.size()));
  const float norm = std::sqrt(v.squaredNorm());
  // The lower bound on the norm keeps the division finite. [3, 4] has norm 5 and becomes [0.6,
  // 0.8].
  const Eigen::VectorXf scaled = v * (1.0f / std::max(norm, 1e-12f));
  return {scaled.data(), scaled.data() + scaled.size()};
}

}  // namespace vantrel
