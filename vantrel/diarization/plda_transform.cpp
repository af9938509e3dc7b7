/*
 * Feeds speaker embeddings to one model in batches and widens its float output to double. The
 * input binding is resolved once, at construction, and kept as a Result, so a missing model or an
 * unsuitable input surfaces from the later calls. transform lets the binding cut a list into
 * batches, while transformBatch runs one group chosen by the caller. Both end in transformRows,
 * which dereferences the binding and so may run only after they have checked it.
 */
#include "vantrel/diarization/plda_transform.h"
#include "vantrel/shared/models/ane_memory.h"

#include <Eigen/Core>

#include <cmath>
#include <cstring>

namespace vantrel {

namespace {

using vantrel::ZeroCopyDiarizerFeatureProvider;
using platform::ml::MLFeatureValue;
using Error = OfflineDiarizationError;
using RowMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowMajorD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace

// binding_ is built from the member, since the parameter has been moved from by then. This works
// because pldaRhoModel_ is declared before binding_ in the class, so keep that order.
PLDATransform::PLDATransform(std::shared_ptr<const platform::ml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      binding_(bindEmbeddingsInput(pldaRhoModel_.get())),
      logger_("OfflinePLDA") {}

platform::Result<platform::ml::MLInputBinding, DiarizationFailure> PLDATransform::bindEmbeddingsInput(
    const platform::ml::MLModel* model) {
  using platform::ml::MLDimensionNeed;
  using platform::ml::MLModelError;
  using platform::ml::MLModelErrorCode;
  // A null model becomes a stored error, so checking binding_ also guards every later dereference
  // of pldaRhoModel_.
  if (!model) return platform::fail(Error::modelNotLoaded("PldaRho"));
  const auto& inputs = model->modelDescription().inputDescriptionsByName;
  auto input = inputs.find("embeddings");
  if (input == inputs.end()) {
    return platform::fail(MLModelError{MLModelErrorCode::featureType, "Model PldaRho: input embeddings is not declared"});
  }
  // The needs are listed in dimension order: first a batch of up to 32, then exactly 256 values.
  auto bound = platform::ml::MLInputBinding::resolve(
      input->second, {MLDimensionNeed::batch(maxBatchSize), MLDimensionNeed::exactly(embeddingDimension)}, "PldaRho");
  if (!bound) return platform::fail(std::move(bound).error());
  return std::move(*bound);
}

platform::Result<PLDATransform::Rows, DiarizationFailure> PLDATransform::transform(
    const std::vector<std::vector<float>>& embeddings, const platform::CancellationToken& token) const {
  // An empty list succeeds before the binding is looked at, so it gives no error even without a
  // model.
  if (embeddings.empty()) return Rows{};
  for (const auto& embedding : embeddings) {
    if (static_cast<int64_t>(embedding.size()) != embeddingDimension) {
      return platform::fail(Error::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embeddings, got " + std::to_string(embedding.size())));
    }
  }
  // A failed warm-up is only logged: a binding error is returned just below, and the real batches
  // report their own prediction errors.
  if (auto warm = warmUp(); !warm) {
    logger_.debug("PLDA warmup skipped due to error: " + warm.error().localizedDescription());
  }
  if (!binding_) return platform::fail(binding_.error());
  Rows rows;
  rows.reserve(embeddings.size());
  const std::span<const std::vector<float>> all(embeddings);
  for (size_t start = 0; start < all.size();) {
    // Cancellation is checked between batches; rows already computed are then dropped.
    if (token.isCancelled()) return platform::fail(platform::CancellationError());
    // step.rows counts the embeddings consumed and step.modelRows the rows the input array gets.
    // If 40 are left and step.rows is 32, this pass takes 0 to 31 and the next starts at 32.
    const auto step = binding_->nextBatch(static_cast<int64_t>(all.size() - start));
    const size_t end = start + static_cast<size_t>(step.rows);
    auto group = transformRows(all.subspan(start, end - start), step.modelRows);
    start = end;
    if (!group) return platform::fail(std::move(group).error());
    for (auto& row : *group) rows.push_back(std::move(row));
  }
  return rows;
}

platform::Result<std::vector<double>, DiarizationFailure> PLDATransform::transformOne(
    const std::vector<float>& embedding, const platform::CancellationToken& token) const {
  if (static_cast<int64_t>(embedding.size()) != embeddingDimension) {
    return platform::fail(Error::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                      "-dim embedding, got " + std::to_string(embedding.size())));
  }
  // The braces copy the embedding into a one-element list, so a single embedding takes the same
  // path as many, warm-up included.
  auto rows = transform({embedding}, token);
  if (!rows) return platform::fail(std::move(rows).error());
  if (rows->empty()) return std::vector<double>{};
  return std::move(rows->front());
}

platform::Result<void, DiarizationFailure> PLDATransform::warmUp() const {
  if (!binding_) return platform::fail(binding_.error());
  auto buffer = memoryOptimizer_.pooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                              binding_->shape());
  if (!buffer) return platform::fail(buffer.error());
  // Cleared on every call, so the run does not depend on what a pooled buffer held before. The
  // byte count assumes float elements.
  std::memset((*buffer)->dataPointer(), 0, static_cast<size_t>((*buffer)->count()) * sizeof(float));
  ZeroCopyDiarizerFeatureProvider input({{"embeddings", MLFeatureValue(*buffer)}});
  auto result = pldaRhoModel_->asyncPrediction(input);
  if (!result) return platform::fail(result.error());
  return {};
}

platform::Result<PLDATransform::Rows, DiarizationFailure> PLDATransform::transformBatch(
    std::span<const std::vector<float>> group) const {
  const auto n = static_cast<int64_t>(group.size());
  if (n > maxBatchSize) {
    return platform::fail(Error::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                  ", got " + std::to_string(n)));
  }
  // Tested before the binding, so an empty group succeeds whatever state the model is in.
  if (n == 0) return Rows{};
  if (!binding_) return platform::fail(binding_.error());
  const int64_t modelRows = binding_->batchHolding(n);
  // A result below n means that no admitted batch size can hold the group.
  if (modelRows < n) {
    return platform::fail(Error::invalidBatchSize("PldaRho model takes no batch of " + std::to_string(n) + " rows (" +
                                                  binding_->batchSizesText() + ")"));
  }
  return transformRows(group, modelRows);
}

// Needs a valid binding_, modelRows no smaller than the group, and 256 values in each embedding,
// because the mapping below reads that many from each pointer.
platform::Result<PLDATransform::Rows, DiarizationFailure> PLDATransform::transformRows(
    std::span<const std::vector<float>> group, int64_t modelRows) const {
  const auto n = static_cast<int64_t>(group.size());
  auto input = BufferPool::alignedArray(binding_->shape(modelRows));
  if (!input) return platform::fail(input.error());
  // Padding rows stay zero (the array comes zero-filled) and their outputs are never read.
  Eigen::Map<RowMajorF> rows(static_cast<float*>((*input)->dataPointer()), n, embeddingDimension);
  for (int64_t i = 0; i < n; ++i) {
    rows.row(i) = Eigen::Map<const Eigen::RowVectorXf>(group[static_cast<size_t>(i)].data(), embeddingDimension);
  }
  ZeroCopyDiarizerFeatureProvider features({{"embeddings", MLFeatureValue(*input)}});
  auto result = pldaRhoModel_->asyncPrediction(features);
  if (!result) return platform::fail(result.error());
  auto rho = (*result)->featureValue("rho");
  const auto array = rho ? rho->multiArrayValue() : nullptr;
  // Only the real rows must be present: 3 embeddings need at least 384 values, however many
  // padding rows the model also answered.
  if (!array || array->count() < n * rhoDimension) {
    return platform::fail(Error::processingFailed("PldaRho model did not produce rho output"));
  }
  RowMajorD widened(n, rhoDimension);
  if (array->dataType() == platform::ml::MLMultiArrayDataType::float32 && array->isContiguous()) {
    widened = Eigen::Map<const RowMajorF>(static_cast<const float*>(array->dataPointer()), n, rhoDimension)
                  .cast<double>();
  } else {
    // Other element types and strided layouts are read one value at a time. The step through float
    // gives them the same precision as the mapped path above.
    for (int64_t i = 0; i < n * rhoDimension; ++i) widened.data()[i] = static_cast<double>(static_cast<float>(array->value(i)));
  }
  Rows out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    out[static_cast<size_t>(i)].assign(widened.data() + i * rhoDimension, widened.data() + (i + 1) * rhoDimension);
  }
  return out;
}

double PLDATransform::cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) {
  if (static_cast<int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
  Eigen::Map<const Eigen::VectorXd> x(a.data(), rhoDimension), y(b.data(), rhoDimension);
  const double denominator = std::sqrt(x.dot(x)) * std::sqrt(y.dot(y));
  // Written as a negation so that a NaN denominator also gives 0, as a zero vector does.
  if (!(denominator > 0)) return 0;
  return x.dot(y) / denominator;
}

}  // namespace vantrel
