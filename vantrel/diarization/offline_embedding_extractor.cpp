/*
 * Binds two models by their input descriptions and runs them on single windows: samples become
 * FBANK features, and features with a speaker mask become an embedding. make() comes first, since
 * it checks the named inputs and outputs and derives the shapes, lengths and batch limit used
 * afterwards. makeFbankInput and makeWeightInput build zero-padded arrays of those shapes, which
 * runFbankBatch and runEmbedding pass to the models with threads from the shared budget. warmup
 * and embedSpan chain these steps for one window. Errors travel back as Results, and a thread
 * count of 0 is reported as cancellation.
 */
#include "vantrel/diarization/offline_embedding_extractor.h"
#include "vantrel/shared/models/ane_memory.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "vantrel/diarization/profiling_log.h"

namespace vantrel {

namespace {

using vantrel::ZeroCopyDiarizerFeatureProvider;
using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureType;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayPtr;
using Error = OfflineDiarizationError;

// The pointer refers into the given map, so it must not outlive the model description that holds
// it. Null means the name is absent.
const MLFeatureDescription* find(const std::map<std::string, MLFeatureDescription>& features, const char* name) {
  auto found = features.find(name);
  return found == features.end() ? nullptr : &found->second;
}

// Formats a shape for the log: {1, 1, 160000} becomes 1×1×160000.
std::string joinedShape(const std::vector<int64_t>& shape) {
  std::string text;
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? "×" : "") + std::to_string(shape[i]);
  return text;
}

// Clears the whole array before copying, so elements past count are 0 and not leftovers. The array
// must hold 32-bit floats in one contiguous block with room for count of them. The values may be
// null when count is 0, which warmup relies on.
void copyPrefix(const platform::ml::MLMultiArray& array, const float* values, int64_t count) {
  auto* data = static_cast<float*>(array.dataPointer());
  std::memset(data, 0, static_cast<size_t>(array.count()) * sizeof(float));
  if (count > 0) std::memcpy(data, values, static_cast<size_t>(count) * sizeof(float));
}

}  // namespace

// Enumerated shapes take precedence, then the fixed shape, then the per-dimension ranges. When
// several shapes are listed, the first one decides the rank. A shape of {1, 1, 160000} gives 3,
// and a description without any of the three gives 0.
int64_t OfflineEmbeddingExtractor::inputRank(const MLFeatureDescription& constraint) {
  if (!constraint.enumeratedShapes.empty() && !constraint.enumeratedShapes.front().empty()) {
    return static_cast<int64_t>(constraint.enumeratedShapes.front().size());
  }
  if (!constraint.shape.empty()) return static_cast<int64_t>(constraint.shape.size());
  return static_cast<int64_t>(constraint.sizeRangeForDimension.size());
}

platform::Result<platform::ml::MLInputBinding, platform::ml::MLModelError> OfflineEmbeddingExtractor::bindTrailing(
    const MLFeatureDescription& constraint, platform::ml::MLDimensionNeed last, const std::string& modelName,
    int64_t undeclaredRank) {
  // Leading dimensions are the batch and channel of a single window: always 1.
  const int64_t declared = inputRank(constraint);
  // The floor of 1 keeps rank - 1 from going negative, which would request a huge vector. A rank
  // of 3 yields the needs 1, 1 and last; a rank of 1 yields last alone.
  const int64_t rank = declared > 0 ? declared : std::max<int64_t>(undeclaredRank, 1);
  std::vector<platform::ml::MLDimensionNeed> needs(static_cast<size_t>(rank - 1), platform::ml::MLDimensionNeed::exactly(1));
  needs.push_back(last);
  return platform::ml::MLInputBinding::resolve(constraint, needs, modelName);
}

// Stores its arguments and checks nothing. The input shapes are still empty and the lengths still
// 1 at this point; make() fills them in.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> fbankModel,
                                                     std::shared_ptr<const platform::ml::MLModel> embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config,
                                                     std::shared_ptr<platform::ThreadBudget> budget)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      budget_(std::move(budget)) {}

// The cast drops any fraction of a sample: 10 s at 16000 Hz gives 160000. Extraction, embedSpan
// and make() all take the window length from here, so they agree on it.
int64_t OfflineEmbeddingExtractor::windowSampleCount() const {
  return static_cast<int64_t>(config_.segmentation.windowDurationSeconds *
                              static_cast<double>(config_.segmentation.sampleRate));
}

// Builds the extractor first and then fills it from the model descriptions, returning it only when
// each check has passed. Both model pointers must be non-null, because they are dereferenced at
// once. The FBANK binding depends on the configured window length, so the configuration must
// already be in place.
platform::Result<OfflineEmbeddingExtractor, DiarizationFailure> OfflineEmbeddingExtractor::make(
    std::shared_ptr<const platform::ml::MLModel> fbankModel, std::shared_ptr<const platform::ml::MLModel> embeddingModel,
    PLDATransform pldaTransform, OfflineDiarizerConfig config, std::shared_ptr<platform::ThreadBudget> budget) {
  OfflineEmbeddingExtractor extractor(std::move(fbankModel), std::move(embeddingModel), std::move(pldaTransform),
                                      std::move(config), std::move(budget));
  // Logs the message and returns the same text as the failure, so that the log and the caller
  // agree on the reason.
  auto refuse = [&](const char* message) {
    extractor.logger_.error(message);
    return platform::fail(Error::processingFailed(message));
  };
  const auto& fbankDescription = extractor.fbankModel_->modelDescription();
  const auto& embeddingDescription = extractor.embeddingModel_->modelDescription();
  const int64_t window = extractor.windowSampleCount();

  const auto* audio = find(fbankDescription.inputDescriptionsByName, fbankInputName);
  if (!audio || audio->type != MLFeatureType::multiArray) {
    return refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  }
  // Asks for the length nearest to the window, so the bound input can differ from the window in
  // either direction; the sample count derived below allows for both cases.
  auto audioBinding = bindTrailing(*audio, platform::ml::MLDimensionNeed::nearest(window), "FBank", 3);
  if (!audioBinding) {
    extractor.logger_.error(audioBinding.error().description);
    return platform::fail(std::move(audioBinding).error());
  }
  extractor.fbankInputShape_ = audioBinding->shape();
  // With a window of 160000 samples, an input bound to 80000 takes 80000, and one bound to 240000
  // takes 160000 and leaves the rest as zeros.
  extractor.audioSampleCount_ = std::max<int64_t>(std::min(extractor.fbankInputShape_.back(), window), 1);

  const auto* fbankOut = find(fbankDescription.outputDescriptionsByName, fbankOutputName);
  if (!fbankOut || fbankOut->type != MLFeatureType::multiArray) {
    return refuse("FBANK model missing `fbank_features` multiarray output");
  }
  const auto* features = find(embeddingDescription.inputDescriptionsByName, fbankFeatureName);
  if (!features || features->type != MLFeatureType::multiArray) {
    return refuse("Embedding model missing `fbank_features` multiarray input");
  }
  const auto* weights = find(embeddingDescription.inputDescriptionsByName, weightInputName);
  if (!weights || weights->type != MLFeatureType::multiArray) {
    return refuse("Embedding model missing `weights` multiarray input");
  }
  // The mask length is the embedding model's own frame count; only its description can give it.
  auto weightBinding = bindTrailing(*weights, platform::ml::MLDimensionNeed::modelDefined(), "Embedding", 2);
  if (!weightBinding) {
    extractor.logger_.error(weightBinding.error().description);
    return platform::fail(std::move(weightBinding).error());
  }
  extractor.weightInputShape_ = weightBinding->shape();
  // Extraction resamples its masks to this length. The floor of 1 also keeps the range from 1 to
  // this count valid for the clamp in embedSpan.
  extractor.weightFrameCount_ = std::max<int64_t>(extractor.weightInputShape_.back(), 1);
  // Derived from the configuration, not from the models: a batch size of 0 becomes 1 and 100
  // becomes 32.
  extractor.modelBatchLimit_ = std::clamp<int64_t>(extractor.config_.embedding.batchSize, 1, 32);
  if (!find(embeddingDescription.outputDescriptionsByName, embeddingOutputName)) {
    return refuse("Embedding model missing `embedding` multiarray output");
  }
  extractor.logger_.debug(std::string("Offline embedding configured with FBANK input ") + fbankInputName + "[" +
                          joinedShape(extractor.fbankInputShape_) + "] → " + fbankOutputName +
                          "; embedding consumes " + fbankFeatureName + " + " + weightInputName + "[" +
                          joinedShape(extractor.weightInputShape_) + "] (frames=" +
                          std::to_string(extractor.weightFrameCount_) + "), maxBatch=" +
                          std::to_string(extractor.modelBatchLimit_) + ", output=" + embeddingOutputName);
  return extractor;
}

// Creates a new array for each call, so queued windows don't share storage with the caller's
// reused sample buffer. Samples past the model's length are cut off, and a short window is padded
// with zeros.
platform::Result<MLMultiArrayPtr, DiarizationFailure> OfflineEmbeddingExtractor::makeFbankInput(const float* samples,
                                                                                              int64_t count) const {
  auto array = BufferPool::alignedArray(fbankInputShape_);
  if (!array) return platform::fail(array.error());
  copyPrefix(**array, samples, std::min({count, audioSampleCount_, (*array)->count()}));
  return *array;
}

// Does not resample. A mask shorter than the weight input is padded with zeros and a longer one is
// cut off, so callers must bring it to weightFrameCount_ values first.
platform::Result<MLMultiArrayPtr, DiarizationFailure> OfflineEmbeddingExtractor::makeWeightInput(
    const std::vector<float>& mask) const {
  auto array = BufferPool::alignedArray(weightInputShape_);
  if (!array) return platform::fail(array.error());
  copyPrefix(**array, mask.data(), std::min({static_cast<int64_t>(mask.size()), weightFrameCount_, (*array)->count()}));
  return *array;
}

// Returns one feature array per input, in input order, which callers rely on to match features
// with windows. A wrong output count or a single missing output fails the whole batch, so no
// partial list is returned.
platform::Result<std::vector<MLMultiArrayPtr>, DiarizationFailure> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<MLMultiArrayPtr>& inputs, const platform::CancellationToken& token) const {
  if (inputs.empty()) return std::vector<MLMultiArrayPtr>{};
  std::vector<std::shared_ptr<MLFeatureProvider>> batch;
  batch.reserve(inputs.size());
  for (const auto& input : inputs) {
    batch.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{fbankInputName, MLFeatureValue(input)}}));
  }
  std::vector<std::shared_ptr<MLFeatureProvider>> results;
  try {
    // Declared inside the try block, so the object lives through the prediction and is destroyed
    // before the outputs are read. A CancellationError thrown by either step becomes an ordinary
    // failure.
    const platform::ml::ModelThreads threads(budget_.get(), *fbankModel_, token);
    if (threads.count() == 0) return platform::fail(platform::CancellationError());
    auto predicted = fbankModel_->predictions(batch, token);
    if (!predicted) return platform::fail(predicted.error());
    results = std::move(*predicted);
  } catch (const platform::CancellationError& cancelled) {
    return platform::fail(cancelled);
  }
  if (results.size() != inputs.size()) {
    return platform::fail(Error::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                  " outputs for " + std::to_string(inputs.size()) + " inputs"));
  }
  std::vector<MLMultiArrayPtr> features;
  features.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    // A null provider and an absent output both end up as an empty value here, so they share the
    // error below, which names the batch index.
    auto value = results[i] ? results[i]->featureValue(fbankOutputName) : std::nullopt;
    if (!value || !value->multiArrayValue()) {
      return platform::fail(Error::processingFailed(std::string("FBANK model missing ") + fbankOutputName +
                                                    " output at batch index " + std::to_string(i)));
    }
    features.push_back(value->multiArrayValue());
  }
  return features;
}

// Runs a batch of one with a default token, so callers such as warmup and embedSpan cannot cancel
// it through a token of their own.
platform::Result<MLMultiArrayPtr, DiarizationFailure> OfflineEmbeddingExtractor::runFbank(
    const MLMultiArrayPtr& input) const {
  auto results = runFbankBatch({input});
  if (!results) return platform::fail(std::move(results).error());
  if (results->empty()) return platform::fail(Error::processingFailed("FBANK model produced no output"));
  return results->front();
}

// Runs the model for a single speaker mask and returns its output as one flat vector, whatever the
// shape of the output array. The vector owns its values, so it doesn't depend on the model's
// output staying alive.
platform::Result<std::vector<float>, DiarizationFailure> OfflineEmbeddingExtractor::runEmbedding(
    const MLMultiArrayPtr& features, const MLMultiArrayPtr& weights, const platform::CancellationToken& token) const {
  ZeroCopyDiarizerFeatureProvider input(
      {{fbankFeatureName, MLFeatureValue(features)}, {weightInputName, MLFeatureValue(weights)}});
  // Held in an optional so that it can be ended right after the prediction, before the output is
  // copied; a plain local would last until the return.
  std::optional<platform::ml::ModelThreads> threads(std::in_place, budget_.get(), *embeddingModel_, token);
  if (threads->count() == 0) return platform::fail(platform::CancellationError());
  auto result = embeddingModel_->prediction(input);
  threads.reset();
  if (!result) return platform::fail(result.error());
  auto value = (*result)->featureValue(embeddingOutputName);
  const auto array = value ? value->multiArrayValue() : nullptr;
  if (!array) {
    return platform::fail(Error::processingFailed(std::string("Embedding model missing ") + embeddingOutputName + " output"));
  }
  std::vector<float> embedding(static_cast<size_t>(array->count()));
  // A raw copy is valid only for contiguous 32-bit floats. Other element types or strided layouts
  // go through the element-by-element conversion.
  if (array->dataType() == platform::ml::MLMultiArrayDataType::float32 && array->isContiguous()) {
    std::memcpy(embedding.data(), array->dataPointer(), embedding.size() * sizeof(float));
  } else {
    for (int64_t i = 0; i < array->count(); ++i) embedding[static_cast<size_t>(i)] = static_cast<float>(array->value(i));
  }
  return embedding;
}

// Sends a silent window and an all-zero mask through both models and discards the embedding. It
// stops at the first failing step and returns that error. The PLDA transform is not run.
platform::Result<void, DiarizationFailure> OfflineEmbeddingExtractor::warmup() const {
  auto input = makeFbankInput(nullptr, 0);
  if (!input) return platform::fail(std::move(input).error());
  auto features = runFbank(*input);
  if (!features) return platform::fail(std::move(features).error());
  auto weights = makeWeightInput(std::vector<float>(static_cast<size_t>(weightFrameCount_), 0.0f));
  if (!weights) return platform::fail(std::move(weights).error());
  auto embedding = runEmbedding(*features, *weights);
  if (!embedding) return platform::fail(std::move(embedding).error());
  return {};
}

// Embeds one stretch of audio without segmentation: the speaker is taken to be active for the
// whole span. The result is the embedding model's direct output, without a PLDA projection.
platform::Result<std::vector<float>, DiarizationFailure> OfflineEmbeddingExtractor::embedSpan(
    const AudioSampleSource& source, double startSeconds, double endSeconds) const {
  const double rate = static_cast<double>(config_.segmentation.sampleRate);
  const int64_t window = windowSampleCount();
  const int64_t start = std::max<int64_t>(0, std::llround(startSeconds * rate));
  const int64_t end = std::min<int64_t>(std::llround(endSeconds * rate), static_cast<int64_t>(source.sampleCount()));
  // A span longer than the window is reduced to its first window. A 12 s span with a 10 s window
  // uses the first 10 s. Reversed spans and spans that start past the end of the audio give a
  // value below 1 and are refused.
  const int64_t n = std::min(end - start, window);
  if (n < 1) {
    return platform::fail(Error::processingFailed("embedSpan: empty span [" + shortestText(startSeconds) + "s, " +
                                                  shortestText(endSeconds) + "s)"));
  }
  // From here on n is at least 1 and no larger than window, so window is positive and the division
  // below has a nonzero divisor.
  std::vector<float> buffer(static_cast<size_t>(window), 0.0f);
  source.copySamples(buffer.data(), start, n);
  auto input = makeFbankInput(buffer.data(), n);
  if (!input) return platform::fail(std::move(input).error());
  auto features = runFbank(*input);
  if (!features) return platform::fail(std::move(features).error());
  // The audio sits at the front of the window, so the ones must sit at the front of the mask. For
  // 40000 of 160000 samples and 200 mask frames, k is 50. The lower bound of 1 keeps a very short
  // span from ending up with an all-zero mask.
  const auto k = std::clamp<int64_t>(
      std::llround(static_cast<double>(n) / static_cast<double>(window) * static_cast<double>(weightFrameCount_)), 1,
      weightFrameCount_);
  std::vector<float> mask(static_cast<size_t>(weightFrameCount_), 0.0f);
  std::fill(mask.begin(), mask.begin() + k, 1.0f);
  auto weights = makeWeightInput(mask);
  if (!weights) return platform::fail(std::move(weights).error());
  return runEmbedding(*features, *weights);
}

// Empty vectors, different lengths and zero norms give 0, so masks with different frame counts
// count as unrelated instead of failing. For {1, 1, 0} and {1, 0, 0} the result is 1 / 1.414,
// about 0.707.
float OfflineEmbeddingExtractor::cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || b.empty() || a.size() != b.size()) return 0;
  const auto n = static_cast<Eigen::Index>(a.size());
  Eigen::Map<const Eigen::VectorXf> x(a.data(), n), y(b.data(), n);
  // Taking each root before multiplying keeps the product smaller than multiplying the squared
  // norms would for long vectors. The negated test below also turns a NaN norm into 0.
  const float denominator = std::sqrt(x.dot(x)) * std::sqrt(y.dot(y));
  if (!(denominator > 0)) return 0;
  return x.dot(y) / denominator;
}

// The function-local static is built once, on the first call, and is shared by all extractors,
// since this method has no instance whose logger it could use.
void OfflineEmbeddingExtractor::writeProfilingLog(const std::string& message) {
  static const AppLogger profilingLogger("OfflineEmbedding");
  writeProfilingLine(message, profilingLogger);
}

}  // namespace vantrel
