#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_session.h"
#include "backend/drive_store_service.h"
#include "backend/summarization_service.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_store_test_support.h"
#include "meetings/mic_usage_snapshot.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/web/url_session.h"
#include "platform/web/web_auth_session.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_run_facilities.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/models/speech_models.h"
#include "transcription/speech/speech_engine_provider.h"

namespace ostrel {
class DiarizerBackend;
}  // namespace ostrel

namespace ostrel::testing {

// Counts the emissions of one signal of an object.
class SignalCounter {
 public:
  template <typename Object>
  SignalCounter(Object* object, void (Object::*signal)()) {
    connection_ = QObject::connect(object, signal, [this] { ++count_; });
  }
  ~SignalCounter() { QObject::disconnect(connection_); }
  int count() const { return count_; }

 private:
  QMetaObject::Connection connection_;
  int count_ = 0;
};

// A summariser whose streams end at once without a summary.
class FakeSummarizer : public SummarizationService {
 public:
  SummarizeStream summarize(SummarizeRequest request) override {
    requests.push_back(std::move(request));
    auto state = std::make_shared<SummarizeStream::State>();
    state->finish();
    return SummarizeStream(state);
  }
  std::vector<SummarizeRequest> requests;
};

// A provisioner that finds no set and installs none.
inline std::shared_ptr<ModelProvisioner> noSpeechModels() {
  return std::make_shared<ModelProvisioner>(
      std::make_shared<platform::speech::AssetInventory>(platform::speech::AssetInventory::Configuration{}),
      platform::speech::EngineProvider{});
}

// The sets `inventory` finds, run by the app's recognisers on a scheduler of the process's size;
// it installs none.
inline std::shared_ptr<ModelProvisioner> installedSpeechModels(std::shared_ptr<platform::speech::AssetInventory> inventory) {
  auto engines = makeSpeechEngineProvider(inventory, makeDecodeScheduler());
  return std::make_shared<ModelProvisioner>(std::move(inventory), std::move(engines));
}

// What the composition root gives a recorder, for one in a test: the telemetry spool in the
// base folder, the speech models of `provisioner`, a granted
// screen-capture check, the system's browser-microphone check and the system's facilities of
// the run on the environment's clock, with the crash breadcrumb in the base folder, of process
// 4242 in version 1.2.3.
inline void provideRecorderParts(RecorderEnvironment& environment, std::shared_ptr<ModelProvisioner> provisioner) {
  environment.telemetrySpool = std::make_shared<TelemetrySpoolStore>(appBaseDirectory() / "telemetry");
  environment.screenRecordingGranted = [] { return true; };
  environment.browserMicActive = [] {
    return isBrowserMicActive(MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs);
  };
  environment.run =
      systemRecordingRunFacilities(*environment.clock, appBaseDirectory(), environment.sleepWake, std::move(provisioner));
  environment.run.processID = [] { return 4242; };
  environment.run.appVersion = [] { return std::optional<std::string>("1.2.3"); };
}

// The library's parts a recorder takes, from a test's store.
inline RecorderViewModel::Library recorderLibrary(LibraryStore& store) {
  return {.index = store.index(),
          .edits = store.edits(),
          .work = store.work(),
          .journals = store.journals(),
          .repair = store.repair()};
}

// What the work beside the recorder takes of the rest of the program, as a test gives it.
struct Surroundings {
  SummarizationService* summarizer = nullptr;
  std::function<std::vector<std::string>()> glossaryProvider;
  std::function<std::vector<std::string>()> knownCounterpartiesProvider;
  std::function<std::optional<std::string>(const std::string&)> counterpartyCanonicalizer;
  std::function<void(const std::string&)> counterpartyResolver;
  std::function<bool()> diarizationReady;
  std::function<std::shared_ptr<DiarizerBackend>()> diarizationBackend;
  // The speech models of file transcription; the run's are the same.
  std::shared_ptr<ModelProvisioner> provisioner;
};

// A recorder over a fresh base folder, an opened library, a signed-out backend session and
// fakes for the cloud clients, on the fixture's manual clock. The recorder is built in
// SetUp; a test may rebuild it with makeRecorder() after changing `environment`.
class RecorderTest : public LibraryStoreTest {
 protected:
  void SetUp() override {
    LibraryStoreTest::SetUp();
    environment.clock = &clock;
    environment.defaults = &defaults;
    surroundings = {.summarizer = &summarizer,
                    .glossaryProvider = [this] { return glossary; },
                    .knownCounterpartiesProvider = [this] { return knownCounterparties; },
                    .counterpartyCanonicalizer = [](const std::string& name) { return std::optional<std::string>(name); },
                    .counterpartyResolver = [](const std::string&) {},
                    .diarizationReady = [] { return false; },
                    .diarizationBackend = [] { return std::shared_ptr<DiarizerBackend>(); },
                    .provisioner = noSpeechModels()};
    provideRecorderParts(environment, surroundings.provisioner);
    environment.screenRecordingGranted = [this] { return screenRecordingGranted; };
    makeRecorder();
  }

  void TearDown() override {
    recorder.reset();
    LibraryStoreTest::TearDown();
  }

  void makeRecorder() {
    recorder.reset();
    recorder = std::make_unique<RecorderViewModel>(recorderLibrary(*store), holds, session, drive, [this] { return events; },
                                                   environment);
  }

  platform::DefaultsStore defaults;
  platform::secrets::InMemoryKeychain keychain;
  platform::web::UrlSession urlSession{clock};
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  BackendSession session{defaults, keychain, urlSession, webAuth, [] {}};
  FakeSummarizer summarizer;
  FakeDriveStore drive;
  std::vector<std::string> glossary;
  std::vector<std::string> knownCounterparties;
  std::vector<CalendarEvent> events;
  bool screenRecordingGranted = true;
  RecorderEnvironment environment;
  Surroundings surroundings;
  std::unique_ptr<RecorderViewModel> recorder;
};

}  // namespace ostrel::testing
