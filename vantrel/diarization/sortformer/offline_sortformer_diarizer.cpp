/*
 * Diarizes a whole recording by running overlapping mel windows through the model and stitching
 * the speaker scores into one timeline. Models must be set by an initialize overload before
 * process can succeed. The process overloads bring audio to the configured rate, then
 * processLocked computes one spectrogram and loops over its windows. A window's speaker channels
 * may come in a different order from the last one's, so each overlap is used to match them before
 * merging. One lock guards the models and is held for the whole run.
 */
#include "vantrel/diarization/sortformer/offline_sortformer_diarizer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {

namespace {

// Sample rate, hop, window length and mel count repeat the defaults of OfflineSortformerConfig,
// whose sizes drive the slicing in processLocked; change them together.
AudioMelSpectrogram::Parameters frontEndOfflineSortformerDiarizer() {
  AudioMelSpectrogram::Parameters parameters;
  parameters.sampleRate = 16000;
  parameters.nFFT = 512;
  parameters.hopLength = 160;
  parameters.winLength = 400;
  parameters.preemph = 0.97f;
  parameters.logFloor = 5.9604645e-8f;
  parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  parameters.nMels = 128;
  parameters.padTo = 1;
  parameters.windowPeriodic = false;
  return parameters;
}

// Calls evaluate for each of the k! orders of p, 24 for four speakers. The untouched order comes
// first, and each swap is undone after its recursion, so p ends as it began.
void visitPermutations(std::vector<std::int64_t>& p, std::size_t depth, const std::function<void()>& evaluate) {
  const std::size_t k = p.size();
  if (depth == k) {
    evaluate();
    return;
  }
  for (std::size_t i = 0; i < k - depth; ++i) {
    if (i > 0) std::swap(p[depth], p[depth + i]);
    visitPermutations(p, depth + 1, evaluate);
    if (i > 0) std::swap(p[depth], p[depth + i]);
  }
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(timelineConfig.value_or(
          DiarizerTimelineConfig::make(config.numSpeakers, config.frameDurationSeconds()))),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(frontEndOfflineSortformerDiarizer())) {}

OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

bool OfflineSortformerDiarizer::isAvailable() const {
  std::lock_guard guard(lock_);
  return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
  std::lock_guard guard(lock_);
  models_ = std::move(models);
}

OfflineSortformerDiarizer::Result<void> OfflineSortformerDiarizer::initialize(
    const std::filesystem::path& mainModelPath, platform::ml::MLComputeUnits computeUnits) {
  // Loading runs outside the lock, and a failure leaves any earlier models in place.
  auto loaded = OfflineSortformerModels::load(config_, mainModelPath, computeUnits);
  if (!loaded) return platform::fail(std::move(loaded).error());
  initialize(std::move(loaded).value());
  return {};
}

OfflineSortformerDiarizer::Result<void> OfflineSortformerDiarizer::initialize(platform::ml::MLComputeUnits computeUnits,
                                                                              const ProgressHandler& progressHandler) {
  auto loaded = OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler);
  if (!loaded) return platform::fail(std::move(loaded).error());
  initialize(std::move(loaded).value());
  return {};
}

OfflineSortformerDiarizer::Result<OfflineSortformerDiarizer::TimelinePtr> OfflineSortformerDiarizer::process(
    std::span<const float> samples, std::optional<double> sourceSampleRate) {
  std::lock_guard guard(lock_);
  if (!models_) return platform::fail(SortformerFailure(SortformerError::of(SortformerError::Case::notInitialized)));
  std::vector<float> prepared(samples.begin(), samples.end());
  const double target = static_cast<double>(config_.sampleRate);
  // Without a source rate the samples are taken to be at the target rate already.
  if (sourceSampleRate && *sourceSampleRate != target && !prepared.empty()) {
    const AudioConverter converter(AudioFormat::monoFloat(target));
    auto converted = converter.resample(prepared, *sourceSampleRate, converter.targetFormat().sampleRate);
    if (!converted) return platform::fail(SortformerFailure(std::move(converted).error()));
    prepared = std::move(converted).value();
  }
  return processLocked(prepared);
}

OfflineSortformerDiarizer::Result<OfflineSortformerDiarizer::TimelinePtr> OfflineSortformerDiarizer::process(
    const std::filesystem::path& audioFileURL) {
  const AudioConverter converter(AudioFormat::monoFloat(static_cast<double>(config_.sampleRate)));
  auto read = converter.resampleAudioFile(audioFileURL);
  if (!read) {
    return platform::fail(std::visit([](auto error) { return SortformerFailure(std::move(error)); }, std::move(read).error()));
  }
  // The audio is already at the target rate, so no rate is passed on. This overload takes the
  // lock, so decoding the file does not hold it.
  return process(*read, std::nullopt);
}

OfflineSortformerDiarizer::Result<OfflineSortformerDiarizer::TimelinePtr> OfflineSortformerDiarizer::processLocked(
    const std::vector<float>& samples) {
  const OfflineSortformerModels models = *models_;
  auto empty = [&] { return std::make_shared<DiarizerTimeline>(timelineConfig_); };
  if (samples.empty()) return empty();
  const std::int64_t s = config_.subsamplingFactor;
  const std::int64_t K = config_.numSpeakers;
  const std::int64_t M = config_.melFeatures;
  const std::int64_t L = config_.windowOutputFrames;

  auto flat = melSpectrogram_->computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
  const std::int64_t F = flat.frames;
  if (F < 1) return empty();

  const std::int64_t W = L * s;
  // At most L - 1, so that D below is at least one output frame and the loop moves forward.
  const std::int64_t O = std::min(L - 1, config_.overlapOutputFrames);
  const std::int64_t P = std::max<std::int64_t>(O, 0);
  // A whole multiple of s, which makes u / s exact for every window start.
  const std::int64_t D = (L - P) * s;
  // Rounds up, so a partial last group of mel frames still gets an output frame.
  const std::int64_t T = (F + s - 1) / s;
  std::vector<float> running(static_cast<size_t>(T * K), 0.0f);
  std::vector<bool> filled(static_cast<size_t>(T), false);

  std::int64_t u = 0;
  std::int64_t k = 0;
  std::vector<float> window;
  while (true) {
    const std::int64_t R = F - u;
    const std::int64_t C = std::min(R, W);
    // A recording that fits one window is passed as it is, without a copy.
    const bool whole = u == 0 && C == F;
    if (!whole) window.assign(flat.values.begin() + u * M, flat.values.begin() + (u + C) * M);
    auto predicted = models.runMainModel(whole ? flat.values : window, C);
    if (!predicted) return platform::fail(std::move(predicted).error());
    const auto& Q = *predicted;
    // Frames the model did not give are read as silence rather than past the end.
    const std::int64_t V = std::min({(C + s - 1) / s, L, static_cast<std::int64_t>(Q.size()) / K});
    const std::int64_t start = u / s;

    // map[c] is the column of running that receives this window's channel c. The first window
    // keeps its own order and so sets the speaker numbering for the rest.
    std::vector<std::int64_t> map(static_cast<size_t>(K));
    for (std::int64_t c = 0; c < K; ++c) map[static_cast<size_t>(c)] = c;
    if (k > 0 && O >= 1) {
      // Compares only frames that lie in the recording, in this window's output and in the
      // overlap.
      const std::int64_t n = std::min({T - start, V, P});
      if (n >= 1) {
        std::vector<float> a(running.begin() + start * K, running.begin() + (start + n) * K);
        std::vector<float> b(Q.begin(), Q.begin() + n * K);
        map = bestSpeakerPermutation(a, b, n, K);
      }
    }
    for (std::int64_t i = 0; i < V && start + i < T; ++i) {
      const std::int64_t t = start + i;
      for (std::int64_t c = 0; c < K; ++c) {
        float& target = running[static_cast<size_t>(t * K + map[static_cast<size_t>(c)])];
        const float value = Q[static_cast<size_t>(i * K + c)];
        // Overlapped frames are averaged, so 0.2 and 0.6 become 0.4. If a large overlap brings a
        // third window, its value counts for half.
        target = filled[static_cast<size_t>(t)] ? (target + value) * 0.5f : value;
      }
      // Set only after all the speakers of the frame, or the later ones would be averaged with the
      // initial zero.
      filled[static_cast<size_t>(t)] = true;
    }
    k += 1;
    // A window shorter than W has reached the end. With 5000 mel frames, the second window starts
    // at 2272, has 2728 left and is the last.
    if (R < W) break;
    u += D;
    if (u >= F) break;
  }
  logger_.info("Offline diarization: " + std::to_string(k) + " window(s), " + std::to_string(T) + " frames");
  auto timeline = DiarizerTimeline::make(timelineConfig_, running, {}, true);
  if (!timeline) return platform::fail(SortformerFailure(std::move(timeline).error()));
  return std::move(timeline).value();
}

// Returns, for each channel of b, the matching channel of a. Both hold n frames of k scores, row
// by row; empty or short input gives the identity.
std::vector<std::int64_t> OfflineSortformerDiarizer::bestSpeakerPermutation(const std::vector<float>& a,
                                                                            const std::vector<float>& b, std::int64_t n,
                                                                            std::int64_t k) {
  std::vector<std::int64_t> result(static_cast<size_t>(std::max<std::int64_t>(k, 0)));
  for (std::int64_t c = 0; c < k; ++c) result[static_cast<size_t>(c)] = c;
  if (n <= 0 || k <= 0 || static_cast<std::int64_t>(a.size()) < n * k || static_cast<std::int64_t>(b.size()) < n * k) {
    return result;
  }
  std::vector<float> score(static_cast<size_t>(k * k), 0.0f);
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t j = 0; j < k; ++j) {
      const float value = a[static_cast<size_t>(i * k + j)];
      if (value == 0.0f) continue;
      // score[j * k + m] sums the products of a's channel j and b's channel m, so speakers active
      // in the same frames score high.
      for (std::int64_t m = 0; m < k; ++m) score[static_cast<size_t>(j * k + m)] += value * b[static_cast<size_t>(i * k + m)];
    }
  }
  std::vector<std::int64_t> p = result;
  std::vector<std::int64_t> best = result;
  float bestScore = std::numeric_limits<float>::lowest();
  visitPermutations(p, 0, [&] {
    float total = 0;
    for (std::int64_t j = 0; j < k; ++j) total += score[static_cast<size_t>(j * k + p[static_cast<size_t>(j)])];
    // Strictly greater, so a tie keeps the order found first; if all scores are zero, as in a
    // silent overlap, that is the identity.
    if (total > bestScore) {
      bestScore = total;
      best = p;
    }
  });
  // best maps a's channels to b's, while the caller needs the inverse: best {1, 2, 0} becomes {2,
  // 0, 1}.
  for (std::int64_t j = 0; j < k; ++j) result[static_cast<size_t>(best[static_cast<size_t>(j)])] = j;
  return result;
}

}  // namespace vantrel
