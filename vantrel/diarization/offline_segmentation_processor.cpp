/*
 * Runs a segmentation model over the windows of a recording and decodes its class scores into
 * speaker weights per frame. segment first matches the model's audio input to the window size
 * through bindAudioInput and tries a warmup prediction on silence. It then repeats one round until
 * no window starts are left: fill a pooled batch buffer, predict, turn scores into log
 * probabilities and look up the winning class in powerset. Decoded windows go to the output and,
 * while it wants them, to the handler. A failed or cancelled round returns a failure without the
 * windows decoded so far.
 */
#include "vantrel/diarization/offline_segmentation_processor.h"
#include "vantrel/shared/models/ane_memory.h"

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "vantrel/diarization/profiling_log.h"
#include "vantrel/diarization/segmentation_windows.h"

namespace vantrel {

namespace {

using vantrel::ZeroCopyDiarizerFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayPtr;
using SteadyClock = std::chrono::steady_clock;
using Error = OfflineDiarizationError;

constexpr float kThresholds[9] = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};
constexpr int64_t kPowersetRows = 8;

// Counters for the log lines at the end of a run. minWinning and maxWinning start at opposite ends
// of the range so that the first speech frame sets both.
struct RunStats {
  std::array<int64_t, 9> thresholdCounts{};
  std::array<int64_t, kPowersetRows> histogram{};
  std::array<double, kPowersetRows> probabilitySums{};
  int64_t speechFrames = 0;
  int64_t maskSpeechFrames = 0;
  int64_t windows = 0;
  int64_t decodedWindows = 0;
  double winningSum = 0;
  double emptyClassSum = 0;
  float minWinning = 1.0f;
  float maxWinning = 0.0f;
  SteadyClock::duration preparation{};
  SteadyClock::duration prediction{};
};

double milliseconds(SteadyClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The first of "segments" and "log_probs", else the first multi-array in the result's order.
MLMultiArrayPtr outputArray(const MLFeatureProvider& result) {
  for (const char* name : {"segments", "log_probs"}) {
    auto value = result.featureValue(name);
    if (value && value->multiArrayValue()) return value->multiArrayValue();
  }
  for (const auto& name : result.featureNames()) {
    auto value = result.featureValue(name);
    if (value && value->multiArrayValue()) return value->multiArrayValue();
  }
  return nullptr;
}

// Contiguous float32 outputs are read in place; anything else is gathered into `scratch`.
const float* contiguousScores(const platform::ml::MLMultiArray& array, std::vector<float>& scratch) {
  // The returned pointer refers to memory of the array or of scratch, so both must outlive its
  // use.
  if (array.dataType() == platform::ml::MLMultiArrayDataType::float32 && array.isContiguous()) {
    return static_cast<const float*>(array.dataPointer());
  }
  scratch.resize(static_cast<size_t>(array.count()));
  for (int64_t i = 0; i < array.count(); ++i) scratch[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
  return scratch.data();
}

}  // namespace

// The input must be named audio and have the dimensions batch, 1 and chunkSize. Only the batch may
// vary, up to kMaxBatch; a mismatch comes back as a failure.
platform::Result<platform::ml::MLInputBinding, DiarizationFailure> OfflineSegmentationProcessor::bindAudioInput(
    const platform::ml::MLModel& model, const OfflineDiarizerConfig::Segmentation& config) {
  using platform::ml::MLDimensionNeed;
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  auto audio = inputs.find("audio");
  if (audio == inputs.end()) {
    return platform::fail(platform::ml::MLModelError{platform::ml::MLModelErrorCode::featureType,
                                                     "Model Segmentation: input audio is not declared"});
  }
  auto bound = platform::ml::MLInputBinding::resolve(
      audio->second, {MLDimensionNeed::batch(kMaxBatch), MLDimensionNeed::exactly(1), MLDimensionNeed::exactly(config.chunkSize())},
      "Segmentation");
  if (!bound) return platform::fail(std::move(bound).error());
  return std::move(*bound);
}

// The index is the model's class and the entry lists its active local speakers: class 0 has none,
// class 5 has speakers 0 and 2. Callers share one table, built on first use.
const std::array<std::vector<int>, 8>& OfflineSegmentationProcessor::powerset() {
  static const std::array<std::vector<int>, 8> table = {
      std::vector<int>{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor(std::shared_ptr<platform::ThreadBudget> budget)
    : logger_("OfflineSegmentation"),
      signposter_("com.vantrel.diarization", Signposter::kPointsOfInterest),
      budget_(std::move(budget)) {}

platform::Result<SegmentationOutput, DiarizationFailure> OfflineSegmentationProcessor::segment(
    const AudioSampleSource& audioSource, const platform::ml::MLModel& model,
    const OfflineDiarizerConfig::Segmentation& config, const ChunkHandler& chunkHandler,
    const platform::CancellationToken& token) const {
  const auto total = static_cast<int64_t>(audioSource.sampleCount());
  if (total <= 0) return platform::fail(Error::noSpeechDetected());

  const int64_t chunkSize = config.chunkSize();
  const int64_t stepSize = config.stepSize();
  logger_.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) +
                ", stepSize=" + std::to_string(stepSize) + ", totalSamples=" + std::to_string(total));

  auto binding = bindAudioInput(model, config);
  if (!binding) {
    logger_.error(binding.error().localizedDescription());
    return platform::fail(std::move(binding).error());
  }

  {
    // The warmup is optional: a missing buffer or a failed prediction is logged and the run goes
    // on. Getting no threads does end the run, as a cancellation. The block destroys its threads
    // object before the real batches ask for theirs.
    const auto warmupShape = binding->shape();
    auto warmup = memoryOptimizer_.pooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize), warmupShape);
    std::string failure;
    if (!warmup) {
      failure = warmup.error().errorDescription();
    } else {
      std::memset((*warmup)->dataPointer(), 0, static_cast<size_t>((*warmup)->count()) * sizeof(float));
      ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(*warmup)}});
      const platform::ml::ModelThreads threads(budget_.get(), model, token);
      if (threads.count() == 0) return platform::fail(platform::CancellationError());
      auto result = model.asyncPrediction(input);
      if (!result) failure = result.error().description;
    }
    if (!failure.empty()) logger_.debug("Segmentation warmup skipped due to error: " + failure);
  }
  if (token.isCancelled()) return platform::fail(platform::CancellationError());

  SegmentationOutput output;
  output.numSpeakers = kSpeakers;
  const auto expected = static_cast<size_t>(SegmentationWindows::windowCount(total, stepSize));
  output.logProbs.reserve(expected);
  output.speakerWeights.reserve(expected);
  output.chunkOffsets.reserve(expected);

  RunStats stats;
  SegmentationWindows windows(chunkSize, stepSize, total);
  std::vector<int64_t> starts;
  starts.reserve(kMaxBatch);
  std::vector<float> scratch;
  bool handlerActive = static_cast<bool>(chunkHandler);
  int64_t chunkIndex = 0;
  bool firstBatch = true;
  const auto& table = powerset();

  // Only guides the batch size. The loop ends when nextBatch yields no starts, and the request
  // below stays at one row or more, so a low estimate does not end it early.
  int64_t remaining = static_cast<int64_t>(expected);
  while (true) {
    // Real exports may only take some batch sizes: the largest that fits, the last one padded.
    const auto step = binding->nextBatch(std::max<int64_t>(remaining, 1));
    windows.nextBatch(starts, step.rows);
    // No windows in the first round is an error; in a later round it is the normal end.
    if (starts.empty()) {
      if (firstBatch) return platform::fail(Error::processingFailed("Segmentation produced no analysis windows"));
      break;
    }
    firstBatch = false;
    const auto batchSize = static_cast<int64_t>(starts.size());
    remaining -= batchSize;
    // The model may need more rows than there are windows. Three windows with a model batch of 4
    // leave one padding row.
    const int64_t modelRows = std::max(batchSize, step.modelRows);
    auto input = memoryOptimizer_.pooledBuffer(
        "offline_segmentation_audio_" + std::to_string(modelRows) + "_" + std::to_string(chunkSize),
        binding->shape(modelRows));
    if (!input) return platform::fail(input.error());

    stats.windows += batchSize;
    auto prepareStart = SteadyClock::now();
    auto* rows = static_cast<float*>((*input)->dataPointer());
    for (int64_t i = 0; i < batchSize; ++i) {
      // read gets the start of the previous window in this batch, or -1 for the first. The window
      // is then copied to row i, which begins at i * chunkSize.
      windows.read(audioSource, starts[i], i == 0 ? -1 : starts[i - 1]);
      std::memcpy(rows + i * chunkSize, windows.window(), static_cast<size_t>(chunkSize) * sizeof(float));
    }
    // Padding rows are set to silence so that the model gets defined input whatever the pooled
    // buffer held before.
    if (modelRows > batchSize) {
      std::memset(rows + batchSize * chunkSize, 0, static_cast<size_t>((modelRows - batchSize) * chunkSize) * sizeof(float));
    }
    stats.preparation += SteadyClock::now() - prepareStart;

    // Each return up to the end of the prediction has to close this interval first.
    auto interval = signposter_.beginInterval("Segmentation Model Prediction");
    if (token.isCancelled()) {
      signposter_.endInterval(interval);
      return platform::fail(platform::CancellationError());
    }
    ZeroCopyDiarizerFeatureProvider features({{"audio", MLFeatureValue(*input)}});
    // The optional lets the threads go before decoding starts, while the input and features stay
    // in scope.
    std::optional<platform::ml::ModelThreads> threads(std::in_place, budget_.get(), model, token);
    if (threads->count() == 0) {
      signposter_.endInterval(interval);
      return platform::fail(platform::CancellationError());
    }
    auto predictStart = SteadyClock::now();
    auto result = model.asyncPrediction(features);
    // The decoding below runs on this thread alone.
    threads.reset();
    if (!result) {
      signposter_.endInterval(interval);
      return platform::fail(result.error());
    }
    stats.prediction += SteadyClock::now() - predictStart;
    signposter_.endInterval(interval);

    auto array = outputArray(**result);
    if (!array) {
      return platform::fail(Error::processingFailed(
          "Segmentation model missing expected multiarray output. Available: " +
          quotedListText((*result)->featureNames())));
    }
    const auto& shape = array->shape();
    int64_t outputBatch = 0, frames = 0, classes = 0;
    if (shape.size() == 2) {
      outputBatch = 1, frames = shape[0], classes = shape[1];
    } else if (shape.size() == 3) {
      outputBatch = shape[0], frames = shape[1], classes = shape[2];
    } else {
      return platform::fail(Error::processingFailed("Unexpected segmentation output shape " + integerListText(shape)));
    }
    if (classes > kPowersetRows) {
      logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                    std::to_string(kPowersetRows) + " powerset entries available");
    }
    // A 10 s window with 500 frames gives 0.02 s per frame.
    const double frameDuration = config.windowDurationSeconds / static_cast<double>(frames);
    const float* scores = contiguousScores(*array, scratch);
    output.numFrames = frames;
    output.frameDuration = frameDuration;

    // Leaves out the padding rows and does not read past the rows the model returned.
    const int64_t decoded = std::min(batchSize, outputBatch);
    for (int64_t b = 0; b < decoded; ++b) {
      const double offsetSeconds = static_cast<double>(starts[b]) / static_cast<double>(config.sampleRate);
      output.chunkOffsets.push_back(offsetSeconds);
      FrameTable logProbs(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(classes), 0.0f));
      FrameTable weights(static_cast<size_t>(frames), std::vector<float>(kSpeakers, 0.0f));
      for (int64_t f = 0; f < frames; ++f) {
        // Scores lie window by window, then frame by frame. With 500 frames and 7 classes, frame 2
        // of window 1 begins at (500 + 2) * 7 = 3514.
        const float* x = scores + (b * frames + f) * classes;
        int64_t winner = 0;
        float best = std::numeric_limits<float>::lowest();
        for (int64_t k = 0; k < classes; ++k) {
          // The strict comparison gives a tie to the lower class.
          if (x[k] > best) best = x[k], winner = k;
        }
        Eigen::Map<const Eigen::ArrayXf> raw(x, classes);
        Eigen::Map<Eigen::ArrayXf> logp(logProbs[static_cast<size_t>(f)].data(), classes);
        // Log-softmax with the best score subtracted first, so no exponential exceeds 1 and large
        // scores do not overflow. For scores 1000 and 999 the exponentials are 1 and 0.368, lse is
        // 1000.313 and the probabilities become 0.731 and 0.269. Scores that already are log
        // probabilities pass almost unchanged, because their lse is near 0.
        const float lse = classes == 0 ? -std::numeric_limits<float>::infinity()
                                       : best + std::log((raw - best).exp().sum());
        logp = raw - lse;
        const Eigen::ArrayXf p = logp.exp();

        for (int64_t k = 0; k < std::min(kPowersetRows, classes); ++k) stats.probabilitySums[k] += p[k];
        if (winner < kPowersetRows) stats.histogram[winner] += 1;

        const int64_t row = std::min<int64_t>(7, winner);
        const float p0 = classes > 0 ? p[0] : 0.0f;
        const float pw = row < classes ? p[row] : 0.0f;
        bool active = false;
        // Weights are a hard 0 or 1, not probabilities. When class 4 wins, speakers 0 and 1 get 1
        // and the rest stay at 0.
        for (int speaker : table[row]) {
          if (speaker > 2) continue;
          active = true;
          weights[static_cast<size_t>(f)][static_cast<size_t>(speaker)] = 1.0f;
        }
        if (active) {
          stats.speechFrames += 1;
          // The counts are cumulative: a winning probability of 0.96 counts for the first five
          // thresholds, 0.5 to 0.95.
          for (size_t t = 0; t < 9; ++t) {
            if (pw >= kThresholds[t]) stats.thresholdCounts[t] += 1;
          }
          stats.minWinning = std::min(stats.minWinning, pw);
          stats.maxWinning = std::max(stats.maxWinning, pw);
          stats.emptyClassSum += p0;
          stats.winningSum += pw;
        }
        // Tests the chance of any speech, whichever class won. With the empty class at 0.4 and two
        // speaker classes at 0.3 each, the empty class wins and the frame gets no weights, but 0.6
        // still counts under a threshold of 0.5.
        if (std::min(std::max(1.0f - p0, 0.0f), 1.0f) >= config.speechOnsetThreshold) stats.maskSpeechFrames += 1;
      }

      if (chunkIndex == 0) {
        std::vector<int64_t> counts(kSpeakers, 0);
        for (const auto& frameWeights : weights) {
          for (int64_t s = 0; s < kSpeakers; ++s) {
            if (frameWeights[s] >= config.speechOnsetThreshold) counts[s] += 1;
          }
        }
        logger_.debug("Chunk 0 speaker frame counts: " + integerListText(counts));
      }
      // The tables move into the output first, so the chunk below has to read them through back();
      // the local ones no longer hold the data.
      output.logProbs.push_back(std::move(logProbs));
      output.speakerWeights.push_back(std::move(weights));
      if (handlerActive) {
        SegmentationChunk chunk{chunkIndex, offsetSeconds, frameDuration, output.logProbs.back(),
                                output.speakerWeights.back()};
        // A handler that returns true gets no further chunks, but decoding goes on and the output
        // is still filled.
        if (chunkHandler(std::move(chunk))) handlerActive = false;
      }
      stats.decodedWindows += 1;
      chunkIndex += 1;
    }
    // Checked after each batch, so a cancelled run returns a failure and not the partial output.
    if (token.isCancelled()) return platform::fail(platform::CancellationError());
  }

  output.numChunks = static_cast<int64_t>(output.speakerWeights.size());

  // h is the number of frames whose winner has a table row. Entry 0 holds the frames won by the
  // empty class, so h minus that entry is the speech count.
  int64_t h = 0;
  for (auto count : stats.histogram) h += count;
  if (h > 0) {
    logger_.debug(formatText("Segmentation histogram: speechFrames=%lld totalFrames=%lld speechRatio=%.3f "
                             "avgNonSpeechProb=%.3f",
                             static_cast<long long>(h - stats.histogram[0]), static_cast<long long>(h),
                             static_cast<double>(h - stats.histogram[0]) / static_cast<double>(h),
                             stats.probabilitySums[0] / static_cast<double>(h)));
  }
  // A moment covered by several windows counts once for each of them, so the seconds logged here
  // can exceed the length of the recording.
  const int64_t n = output.numFrames * output.numChunks;
  if (n >= 1) {
    logger_.debug(formatText("Segmentation mask speech frames = %lld / %lld (ratio=%.3f, speechSeconds≈%.1fs)",
                             static_cast<long long>(stats.maskSpeechFrames), static_cast<long long>(n),
                             static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(n),
                             output.frameDuration * static_cast<double>(stats.maskSpeechFrames)));
  }
  // Without speech frames the averages would divide by zero, and the minimum and maximum would
  // still hold their starting values.
  if (stats.speechFrames > 0) {
    const auto speech = static_cast<double>(stats.speechFrames);
    logger_.debug(formatText("Winning speaker probability stats: count=%lld, avg=%.3f, min=%.3f, max=%.3f",
                             static_cast<long long>(stats.speechFrames), stats.winningSum / speech,
                             static_cast<double>(stats.minWinning), static_cast<double>(stats.maxWinning)));
    std::string distribution = "Winning probability distribution ";
    for (size_t t = 0; t < 9; ++t) {
      if (t) distribution += ", ";
      distribution += formatText("≥%.3f:%lld", static_cast<double>(kThresholds[t]),
                                 static_cast<long long>(stats.thresholdCounts[t]));
    }
    logger_.debug(distribution);
    logger_.debug(formatText("Empty-class probability on speech frames: avg=%.3f", stats.emptyClassSum / speech));
  }
  // Padding rows are not counted in windows, so their cost is spread over the real ones.
  if (stats.windows >= 1) {
    const double prepare = milliseconds(stats.preparation);
    const double predict = milliseconds(stats.prediction);
    const auto count = static_cast<double>(stats.windows);
    auto line = formatText(
        "Segmentation timings: windows=%lld prepareTotal=%.2fms (perWindow=%.4fms) predictionTotal=%.2fms "
        "(perWindow=%.4fms)",
        static_cast<long long>(stats.windows), prepare, prepare / count, predict, predict / count);
    logger_.debug(line);
    writeProfilingLine(line, logger_);
  }
  return output;
}

}  // namespace vantrel
