#include "transcription/models/speech_models.h"

#include "platform/core/host_info.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/parakeet/parakeet_engine_provider.h"
#include "transcription/models/diarization_model_manager.h"

namespace ostrel {

namespace speech = platform::speech;

speech::EngineManifest engineManifestOf(const DiarizationModelManifest& manifest) {
  speech::EngineManifest out{manifest.hubRoot, manifest.repository, manifest.revision, {}};
  for (const auto& file : manifest.files) out.files.push_back({file.path, file.size, file.sha256});
  return out;
}

DiarizationModelManifest diarizationManifestOf(const speech::EngineManifest& manifest) {
  DiarizationModelManifest out{manifest.hubRoot, manifest.repository, manifest.revision, {}};
  for (const auto& file : manifest.files) out.files.push_back({file.path, file.sha256, file.size});
  return out;
}

ModelProvisioner::Install verifiedSpeechInstall(DiarizationModelManager& manager) {
  return [&manager](speech::EngineManifest manifest,
                    std::filesystem::path folder) -> QCoro::Task<platform::Result<void, std::string>> {
    auto download = [&manager](QUrl url, std::filesystem::path into) {
      return manager.downloadModelFile(std::move(url), std::move(into));
    };
    auto installing = manager.install(diarizationManifestOf(manifest), folder, std::move(download));
    auto installed = co_await std::move(installing);
    if (!installed) co_return platform::fail(installed.error().localizedDescription());
    co_return platform::Result<void, std::string>{};
  };
}

void configureSpeechAssets(const std::filesystem::path& modelsDirectory,
                           std::function<std::optional<speech::EngineManifest>(const std::string&)> manifest) {
  speech::AssetInventory::configure({modelsDirectory, std::move(manifest), {}});
  // One scheduler for every track's decodes, sized to the cores this process may run on.
  const int cores = platform::HostInfo::activeProcessorCount();
  auto scheduler = std::make_shared<speech::DecodeScheduler>(cores, speech::DecodeScheduler::slotsFor(cores));
  speech::setEngineProvider(speech::makeParakeetEngineProvider(std::move(scheduler)));
}

}  // namespace ostrel
