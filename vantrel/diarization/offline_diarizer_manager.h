#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/concurrency/thread_budget.h"
#include "platform/core/result.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/diarization/diarization_result.h"
#include "vantrel/diarization/offline_diarizer_config.h"
#include "vantrel/diarization/offline_diarizer_models.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_sample_source.h"

namespace vantrel {

// Entry point of the whole-file diarizer: owns the configuration and the loaded models and
// runs one recording through segmentation, embeddings, clustering and reconstruction.
//
// Segmentation and embedding run side by side, and every prediction of either takes its
// intra-op threads from one budget and gives them back when it ends, so that the two stages
// together never ask for more threads than the budget has free.
class OfflineDiarizerManager {
 public:
  // (completed chunks, expected chunks), called from the segmentation thread.
  using Progress = std::function<void(int64_t, int64_t)>;

  // Without a budget the stages share the cores this process may use, with nothing else.
  explicit OfflineDiarizerManager(OfflineDiarizerConfig config, std::shared_ptr<platform::ThreadBudget> budget = nullptr);

  void initialize(OfflineDiarizerModels models);
  platform::Result<void, DiarizationFailure> prepareModels(
      const std::optional<std::filesystem::path>& directory = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      bool forceRedownload = false);

  platform::Result<DiarizationResult, DiarizationFailure> process(const std::filesystem::path& audioURL,
                                                                  const Progress& progress = {});
  platform::Result<DiarizationResult, DiarizationFailure> process(std::vector<float> audio,
                                                                  const Progress& progress = {});

  const OfflineDiarizerConfig& config() const { return config_; }
  const std::optional<OfflineDiarizerModels>& models() const { return models_; }

 private:
  platform::Result<DiarizationResult, DiarizationFailure> runPipeline(const AudioSampleSource& source,
                                                                      const Progress& progress,
                                                                      double audioLoadingSeconds);
  platform::Result<void, DiarizationFailure> checkModelContract(const OfflineDiarizerModels& models) const;
  void warmUp(const OfflineDiarizerModels& models) const;
  platform::Result<void, DiarizationFailure> purgeCache(const std::filesystem::path& base) const;

  AppLogger logger_{"OfflineDiarizer"};
  OfflineDiarizerConfig config_;
  std::shared_ptr<platform::ThreadBudget> budget_;
  std::optional<OfflineDiarizerModels> models_;
};

}  // namespace vantrel
