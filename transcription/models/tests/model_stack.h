/*
 * Builds the chain behind the speech models for a test: a fetcher, the installs that download
 * through it, the jobs that show and start those installs, and the engines made from the resulting
 * inventory. One modelsDirectory goes to both the fetcher and the installs. Destroying a stack and
 * building another over the same folder and defaults acts as a new launch.
 */
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/web/url_session.h"
#include "transcription/model_manifests.h"
#include "transcription/models/hub_environment.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/model_file_fetcher.h"
#include "transcription/models/model_set_installs.h"
#include "transcription/models/speech_models.h"
#include "transcription/speech/speech_engine_provider.h"

namespace ostrel::testing {

// The models as the composition root builds them, over one base folder's BASE/models.
struct ModelStack {
  // Left as they are, these give no manifest overrides, no preparations and no reserve, and a
  // fixed host rather than values read from the machine.
  struct Options {
    ModelManifests overrides;
    SpeechModels::Host host{2, 8192};
    std::map<std::string, ModelPreparation> preparations;
    ModelFileFetcher::FreeSpace freeSpace;
    std::int64_t reserveBytes = 0;
  };

  ModelStack(const ModelCatalogue& catalogue, const std::filesystem::path& modelsDirectory, HubEnvironment hub,
             platform::web::UrlSession& session, platform::Clock& clock, platform::DefaultsStore& defaults, Options options)
      : fetcher(session, platform::ThreadPool::shared(), std::move(hub), modelsDirectory, std::move(options.freeSpace),
                options.reserveBytes),
        installs(ModelSetInstalls::Dependencies{
            .catalogue = catalogue,
            .overrides = std::move(options.overrides),
            .modelsDirectory = modelsDirectory,
            .fetcher = fetcher,
            .session = session,
            .clock = clock,
            .pool = platform::ThreadPool::shared(),
            .preparations = std::move(options.preparations),
        }),
        speech(SpeechModels::Dependencies{
            .installs = installs, .defaults = defaults, .host = options.host, .pool = platform::ThreadPool::shared()}) {}

  // What the recording run and file transcription ask for the speech models with.
  std::shared_ptr<ModelProvisioner> provisioner() {
    return std::make_shared<ModelProvisioner>(speech.inventory(), engines, speech.install());
  }

  // The order of these members is the order of construction: installs is given fetcher, speech is
  // given installs, and engines asks speech for its inventory. Moving one up would hand on an
  // object not yet built.
  ModelFileFetcher fetcher;
  ModelSetInstalls installs;
  SpeechModels speech;
  // The recognisers of the installed sets, as the root makes them.
  platform::speech::EngineProvider engines = makeSpeechEngineProvider(speech.inventory(), makeDecodeScheduler());
};

}  // namespace ostrel::testing
