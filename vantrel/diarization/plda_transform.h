#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/ml/ml_input_binding.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/buffer_pool.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// Projects 256-value speaker embeddings to 128-value PLDA "rho" vectors through the PldaRho
// model, at most 32 per call; carries psi for the clustering.
class PLDATransform {
 public:
  using Rows = std::vector<std::vector<double>>;

  PLDATransform(std::shared_ptr<const platform::ml::MLModel> pldaRhoModel, std::vector<double> psi);

  // One rho vector per embedding, in input order; every length is checked before any call.
  platform::Result<Rows, DiarizationFailure> transform(const std::vector<std::vector<float>>& embeddings,
                                                       const platform::CancellationToken& token = {}) const;
  platform::Result<std::vector<double>, DiarizationFailure> transformOne(
      const std::vector<float>& embedding, const platform::CancellationToken& token = {}) const;
  platform::Result<void, DiarizationFailure> warmUp() const;
  // One model call; a group smaller than every admitted batch is padded with zero rows.
  platform::Result<Rows, DiarizationFailure> transformBatch(std::span<const std::vector<float>> group) const;

  // The model's "embeddings" input as [batch, 256] for up to 32 rows per call.
  static platform::Result<platform::ml::MLInputBinding, DiarizationFailure> bindEmbeddingsInput(
      const platform::ml::MLModel* model);
  const platform::Result<platform::ml::MLInputBinding, DiarizationFailure>& binding() const { return binding_; }

  static double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b);

  const std::vector<double>& psi() const { return psi_; }
  const std::shared_ptr<const platform::ml::MLModel>& pldaRhoModel() const { return pldaRhoModel_; }

  static constexpr int64_t embeddingDimension = 256;
  static constexpr int64_t rhoDimension = 128;
  static constexpr int64_t maxBatchSize = 32;

 private:
  platform::Result<Rows, DiarizationFailure> transformRows(std::span<const std::vector<float>> group,
                                                           int64_t modelRows) const;

  std::shared_ptr<const platform::ml::MLModel> pldaRhoModel_;
  std::vector<double> psi_;
  platform::Result<platform::ml::MLInputBinding, DiarizationFailure> binding_;
  BufferPool memoryOptimizer_;
  AppLogger logger_;
};

}  // namespace vantrel
