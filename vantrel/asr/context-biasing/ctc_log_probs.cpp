/*
 * Runs audio through the two CTC models and yields a matrix of log-probabilities, one row per
 * frame, for keyword spotting. spotKeywords picks the path: audio that fits the model window goes
 * to computeLogProbs once, longer audio to computeLogProbsChunked, which calls computeLogProbs per
 * window and averages the overlaps. Inside one window the samples pass through the mel model, then
 * the encoder, and the output is trimmed to the real audio and normalised row by row. A failure at
 * a model step ends the whole call with that error.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "vantrel/asr/context-biasing/ctc_keyword_spotter.h"
#include "vantrel/shared/models/ml_array_cache.h"

namespace vantrel {

namespace {

using platform::fail;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLPredictionOptions;

// The pattern must hold exactly one conversion for a double; "%.2f" with 1.5 gives "1.50". Text
// beyond 63 characters is cut off by snprintf.
std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

ASRFailure processing(std::string message) { return ASRError::processingFailed(std::move(message)); }

ASRResultOf<MLMultiArrayPtr> int32Scalar(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  if (!array) return fail(std::move(array).error());
  (*array)->setValue(0, static_cast<double>(value));
  return *array;
}

// An array from the shared pool, returned to it when the holder goes.
class PooledArray {
 public:
  explicit PooledArray(MLMultiArrayPtr array) : array_(std::move(array)) {}
  // Copying is barred because two holders would each hand the same array back to the pool.
  PooledArray(const PooledArray&) = delete;
  PooledArray& operator=(const PooledArray&) = delete;
  ~PooledArray() {
    if (array_) MLArrayCache::shared().returnArray(array_);
  }
  const MLMultiArrayPtr& get() const { return array_; }

 private:
  MLMultiArrayPtr array_;
};

// The whole array is cleared first: pooled arrays may hold an earlier caller's data, and the
// model reads every position, not only the used samples.
void writeSamples(MLMultiArray& array, std::span<const float> samples) {
  // The fast path writes through a raw float pointer, so it needs both float32 elements and no
  // gaps between them; float16 arrays take the element-wise path below. Either way the samples
  // must not outnumber the array's elements, which computeLogProbs ensures by cutting them to
  // maxModelSamples.
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    auto* data = static_cast<float*>(array.dataPointer());
    std::fill(data, data + array.count(), 0.0f);
    std::copy(samples.begin(), samples.end(), data);
    return;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
  for (std::size_t i = 0; i < samples.size(); ++i) array.setValue(static_cast<std::int64_t>(i), samples[i]);
}

}  // namespace

ASRResultOf<CtcKeywordSpotter::SpotKeywordsResult> CtcKeywordSpotter::spotKeywords(
    std::span<const float> samples, const CustomVocabularyContext& vocabulary, std::optional<float> minScore) const {
  if (samples.empty()) return SpotKeywordsResult{};
  // Audio of exactly maxModelSamples still goes through as a single window.
  auto computed = static_cast<std::int64_t>(samples.size()) <= maxModelSamples ? computeLogProbs(samples)
                                                                               : computeLogProbsChunked(samples);
  if (!computed) return fail(std::move(computed).error());
  if (computed->logProbs.empty()) return SpotKeywordsResult{};
  // termLoop borrows the matrix, which is moved into the result afterwards; swapping the two steps
  // would leave it nothing to search.
  SpotKeywordsResult result = termLoop(computed->logProbs, computed->frameDuration, vocabulary, minScore);
  result.logProbs = std::move(computed->logProbs);
  return result;
}

ASRResultOf<CtcKeywordSpotter::CtcLogProbResult> CtcKeywordSpotter::computeLogProbs(
    std::span<const float> samples) const {
  if (!models.melSpectrogram || !models.encoder) return fail(ASRError::of(ASRError::Case::notInitialized));
  const std::int64_t used = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), maxModelSamples);
  const auto audio = samples.first(static_cast<std::size_t>(used));

  // The audio window, shaped and typed as the front end declares it.
  std::vector<std::int64_t> shape{maxModelSamples};
  MLMultiArrayDataType type = MLMultiArrayDataType::float32;
  const auto& inputs = models.melSpectrogram->modelDescription().inputDescriptionsByName;
  // Only a declared rank of 2 adds the leading batch dimension, and only a declared float16
  // changes the type; any other declaration keeps the flat float32 window.
  if (auto declared = inputs.find("audio"); declared != inputs.end()) {
    if (declared->second.shape.size() == 2) shape = {1, maxModelSamples};
    if (declared->second.dataType == MLMultiArrayDataType::float16) type = MLMultiArrayDataType::float16;
  }
  auto pooled = MLArrayCache::shared().getArray(shape, type);
  if (!pooled) return fail(pooled.error());
  // The holder lives until the function returns, so the array goes back to the pool after both
  // predictions, and also on each early error return below.
  PooledArray audioArray(*pooled);
  writeSamples(*audioArray.get(), audio);

  if (debugMode) {
    float absMax = 0;
    double sum = 0;
    for (float x : audio) {
      absMax = std::max(absMax, std::fabs(x));
      sum += x;
    }
    const double mean = used > 0 ? sum / static_cast<double>(used) : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "  Audio input: count=%d/%d, abs_max=%.4f, mean=%.6f", static_cast<int>(used),
                  static_cast<int>(maxModelSamples), static_cast<double>(absMax), mean);
    logger.debug(line);
    std::string middle = "  mid_5=[";
    // Logs up to five samples from the middle onwards; with 8 samples these are indices 4 to 7.
    for (std::int64_t i = used / 2, k = 0; i < used && k < 5; ++i, ++k) {
      middle += (k ? ", " : "") + format("%.4f", audio[static_cast<std::size_t>(i)]);
    }
    logger.debug(middle + "]");
  }

  // The window is zero-padded to its full size, so the real sample count travels in an input of
  // its own.
  auto audioLength = int32Scalar(used);
  if (!audioLength) return fail(std::move(audioLength).error());
  const MLDictionaryFeatureProvider melInput(
      {{"audio", MLFeatureValue(audioArray.get())}, {"audio_length", MLFeatureValue(*audioLength)}});
  const MLPredictionOptions options;
  auto melOutput = models.melSpectrogram->asyncPrediction(melInput, options);
  if (!melOutput) return fail(std::move(melOutput).error());

  const auto featuresValue = (*melOutput)->featureValue("melspectrogram_features");
  const MLMultiArrayPtr features = featuresValue ? featuresValue->multiArrayValue() : nullptr;
  if (!features) return fail(processing("Missing melspectrogram_features from CTC MelSpectrogram model"));
  std::optional<std::int64_t> melLength;
  const auto lengthValue = (*melOutput)->featureValue("mel_length");
  // The length reported by the model comes first, with the last dimension of the features as the
  // fallback when it is absent or empty.
  if (lengthValue && lengthValue->multiArrayValue() && lengthValue->multiArrayValue()->count() > 0) {
    melLength = static_cast<std::int64_t>(lengthValue->multiArrayValue()->value(0));
  } else if (!features->shape().empty()) {
    melLength = features->shape().back();
  }
  // For rank 4 features the third dimension replaces even a reported length: a shape of [1, 1,
  // 1501, 80] gives 1501.
  if (features->shape().size() == 4) melLength = features->shape()[2];
  if (debugMode) {
    logger.debug("Mel features shape: " + shapeText(features->shape()) +
                 ", mel_length: " + (melLength ? std::to_string(*melLength) : std::string("nil")));
  }
  // Still unset here means that the features have no dimensions; the resulting 0 is then rejected
  // by the check below.
  if (!melLength) melLength = features->shape().empty() ? 0 : features->shape().back();
  if (*melLength < 1) return fail(processing("Invalid mel_length for CTC encoder input"));

  auto melLengthArray = int32Scalar(*melLength);
  if (!melLengthArray) return fail(std::move(melLengthArray).error());
  std::map<std::string, MLFeatureValue> encoderFeatures{{"melspectrogram_features", MLFeatureValue(features)},
                                                         {"mel_length", MLFeatureValue(*melLengthArray)}};
  // input_1 is a single float16 value of 1. If the array cannot be made, the input is left out and
  // the call goes on, unlike the other inputs, whose failure ends it.
  if (auto gate = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16)) {
    (*gate)->setValue(0, 1.0);
    encoderFeatures.emplace("input_1", MLFeatureValue(*gate));
  }
  const MLDictionaryFeatureProvider encoderInput(std::move(encoderFeatures));
  auto encoderOutput = models.encoder->asyncPrediction(encoderInput, options);
  if (!encoderOutput) return fail(std::move(encoderOutput).error());

  auto outputArray = [&](const char* name) -> MLMultiArrayPtr {
    const auto value = (*encoderOutput)->featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  };
  // The raw head is preferred; the other output is looked up only when the raw one is absent. Both
  // are treated the same from here on, including logSoftmaxRow.
  const MLMultiArrayPtr raw = outputArray("ctc_head_raw_output");
  const MLMultiArrayPtr softmaxed = raw ? nullptr : outputArray("ctc_head_output");
  if (debugMode) {
    logger.debug(std::string("CTC outputs available: ctc_head_raw_output=") + (raw ? "true" : "false") +
                 ", ctc_head_output=" + (raw || outputArray("ctc_head_output") ? "true" : "false"));
  }
  const MLMultiArrayPtr& output = raw ? raw : softmaxed;
  if (!output) {
    return fail(processing(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)"));
  }
  if (debugMode) {
    logger.debug("CTC raw output shape: " + shapeText(output->shape()));
    logger.debug(std::string("Using output: ") +
                 (raw ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));
  }

  // Rank 4 is [1, classes, 1, frames], rank 3 [1, frames, classes].
  const auto& outShape = output->shape();
  const auto& strides = output->strides();
  std::int64_t classes = 0;
  std::int64_t frames = 0;
  std::int64_t classStride = 0;
  std::int64_t frameStride = 0;
  // Strides are taken from the array instead of being derived from the shape, so padded layouts
  // are read correctly. For a packed [1, 4, 1, 10] the class stride is 10 and the frame stride 1,
  // which puts class 2 of frame 3 at offset 3 * 1 + 2 * 10 = 23.
  if (outShape.size() == 4) {
    classes = outShape[1];
    frames = outShape[3];
    classStride = strides[1];
    frameStride = strides[3];
  } else if (outShape.size() == 3) {
    frames = outShape[1];
    classes = outShape[2];
    frameStride = strides[1];
    classStride = strides[2];
  } else {
    return fail(processing("Unexpected CTC output rank: " + shapeText(outShape)));
  }
  LogProbs rows;
  // An output with no classes or no frames leaves rows empty; the call then succeeds with zero
  // frames and a duration of 0.
  if (classes >= 1 && frames >= 1) {
    // Frames past the real audio are dropped below; they are not read.
    std::int64_t kept = frames;
    // A partly filled window has frames that cover only padding. With a window of 240000 samples
    // and 200 frames, one frame spans 1200 samples, so 100000 samples need 83.33 frames, rounded
    // up to 84. At least one frame is kept, and never more than the model gave.
    if (used < maxModelSamples) {
      const double perFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frames);
      const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(used) / perFrame));
      kept = valid < 1 ? 1 : std::min(valid, frames);
      if (debugMode) {
        logger.debug("[DEBUG] Trimming CTC frames:");
        logger.debug("[DEBUG]   totalFrames=" + std::to_string(frames) + ", sampleCount=" + std::to_string(used) +
                     ", maxModelSamples=" + std::to_string(maxModelSamples));
        logger.debug("[DEBUG]   samplesPerFrame=" + format("%.2f", perFrame) + ", validFrames=" +
                     std::to_string(valid) + ", clampedFrames=" + std::to_string(kept));
      }
    }
    rows.assign(static_cast<std::size_t>(kept), std::vector<float>(static_cast<std::size_t>(classes)));
    // float32 output is read straight from memory; other types are converted per element by
    // valueAtOffset. The data pointer is dereferenced in the float32 case alone.
    const bool direct = output->dataType() == MLMultiArrayDataType::float32;
    const auto* data = static_cast<const float*>(output->dataPointer());
    for (std::int64_t t = 0; t < kept; ++t) {
      auto& row = rows[static_cast<std::size_t>(t)];
      for (std::int64_t v = 0; v < classes; ++v) {
        const std::int64_t offset = t * frameStride + v * classStride;
        row[static_cast<std::size_t>(v)] = direct ? data[offset] : static_cast<float>(output->valueAtOffset(offset));
      }
      logSoftmaxRow(row, blankId, temperature, blankBias);
    }
    if (debugMode) {
      logger.debug("Log-probs: " + std::to_string(kept) + " frames (total: " + std::to_string(frames) +
                   "), vocab size: " + std::to_string(rows.empty() ? 0 : rows.front().size()));
    }
  }
  CtcLogProbResult result;
  result.totalFrames = static_cast<std::int64_t>(rows.size());
  // Derived from the kept frames and the samples used, so the frames together span exactly the
  // real audio: 100000 samples in 84 frames at 16000 Hz give about 0.0744 s each.
  result.frameDuration = result.totalFrames > 0 ? static_cast<double>(used) / static_cast<double>(result.totalFrames) /
                                                      static_cast<double>(sampleRate)
                                                : 0.0;
  result.audioSamplesUsed = used;
  result.logProbs = std::move(rows);
  return result;
}

// Splits long audio into windows that overlap by chunkOverlapSamples, computes each one and joins
// the matrices in order. One failing window fails the whole call.
ASRResultOf<CtcKeywordSpotter::CtcLogProbResult> CtcKeywordSpotter::computeLogProbsChunked(
    std::span<const float> samples) const {
  const auto count = static_cast<std::int64_t>(samples.size());
  const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  // With the default sizes the stride is 208000, so 500000 samples give [0, 240000), [208000,
  // 448000) and [416000, 500000). The loop ends with the first window that reaches the end of the
  // audio; a stride of zero or less ends it after one window, as start would never move forward.
  for (std::int64_t start = 0;; start += stride) {
    windows.emplace_back(start, std::min(start + maxModelSamples, count));
    if (start + maxModelSamples >= count || stride <= 0) break;
  }
  const double rate = static_cast<double>(sampleRate);
  if (debugMode) {
    logger.debug("=== Chunked CTC Processing ===");
    logger.debug("Total samples: " + std::to_string(count) + " (" + format("%.2f", static_cast<double>(count) / rate) +
                 "s)");
    logger.debug("Chunk size: " + std::to_string(maxModelSamples) + ", overlap: " + std::to_string(chunkOverlapSamples) +
                 ", stride: " + std::to_string(stride));
    logger.debug("Number of chunks: " + std::to_string(windows.size()));
  }
  std::vector<CtcLogProbResult> parts;
  parts.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto [start, end] = windows[i];
    if (debugMode) {
      logger.debug("  Chunk " + std::to_string(i + 1) + "/" + std::to_string(windows.size()) + ": samples [" +
                   std::to_string(start) + "-" + std::to_string(end) + "] = [" +
                   format("%.2f", static_cast<double>(start) / rate) + "-" +
                   format("%.2f", static_cast<double>(end) / rate) + "s]");
    }
    auto part = computeLogProbs(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    if (!part) return fail(std::move(part).error());
    if (debugMode) {
      logger.debug("    -> " + std::to_string(part->totalFrames) + " frames, frameDuration=" +
                   format("%.4f", part->frameDuration) + "s");
    }
    parts.push_back(std::move(*part));
  }
  // A first part without frames has duration 0 and gives an empty result, which also keeps the
  // division below from dividing by zero.
  if (parts.empty() || !(parts.front().frameDuration > 0)) return CtcLogProbResult{};
  const double firstDuration = parts.front().frameDuration;
  // Rounded down to whole frames: 32000 samples at 16000 Hz are 2 s, and at 0.075 s per frame that
  // is 26.67, so 26 frames are averaged.
  const auto overlapFrames =
      static_cast<std::int64_t>(std::floor(static_cast<double>(chunkOverlapSamples) / rate / firstDuration));
  LogProbs joined;
  bool first = true;
  for (auto& part : parts) {
    if (part.logProbs.empty()) continue;
    if (first) {
      joined = std::move(part.logProbs);
      first = false;
      continue;
    }
    const auto rows = static_cast<std::int64_t>(part.logProbs.size());
    const auto have = static_cast<std::int64_t>(joined.size());
    // The overlap is capped by the rows on both sides, so a short last window cannot be read past
    // its end. With 200 rows on each side and an overlap of 26, rows 174 to 199 are averaged with
    // the new rows 0 to 25 and the other 174 are appended, 374 in all.
    const std::int64_t n = std::max<std::int64_t>(0, std::min({rows, have, overlapFrames}));
    for (std::int64_t j = 0; j < n; ++j) {
      averageInProbabilitySpace(joined[static_cast<std::size_t>(have - n + j)], part.logProbs[static_cast<std::size_t>(j)]);
    }
    // Only the rows after the averaged ones are appended; starting at 0 would repeat the overlap
    // and shift all later frames in time.
    joined.insert(joined.end(), std::make_move_iterator(part.logProbs.begin() + n),
                  std::make_move_iterator(part.logProbs.end()));
  }
  if (debugMode) {
    logger.debug("Concatenated: " + std::to_string(joined.size()) + " total frames");
    logger.debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
    logger.debug("==============================");
  }
  CtcLogProbResult result;
  result.totalFrames = static_cast<std::int64_t>(joined.size());
  // One duration has to serve the whole matrix, since detection times are computed as frame index
  // times duration; the first window supplies it.
  result.frameDuration = firstDuration;
  result.audioSamplesUsed = count;
  result.logProbs = std::move(joined);
  return result;
}

}  // namespace vantrel
