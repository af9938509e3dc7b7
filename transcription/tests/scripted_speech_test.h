#pragma once

#include <gtest/gtest.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/manual_clock.h"
#include "platform/media/pcm_buffer.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/testing/install_stamp.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/recognition_engine.h"
#include "platform/speech/testing/scripted_recognition.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/thread_quiescence.h"
#include "transcription/live/speech_analyzer_session.h"

namespace ostrel::testing {

// Constant 16 kHz mono audio.
inline platform::media::PcmBuffer samples(std::size_t frames) {
  auto buffer = *platform::media::PcmBuffer::make(platform::media::AudioFormat::floatPlanar(16000, 1),
                                                  std::uint32_t(frames));
  std::fill(buffer.channel(0), buffer.channel(0) + frames, 0.2f);
  buffer.setFrameLength(std::uint32_t(frames));
  return buffer;
}

// Japanese counts as installed and English as not installable; analyzers get the scripted
// engine with the scripted endpointer or the energy gate.
class ScriptedSpeechTest : public ::testing::Test {
 protected:
  using Engine = platform::speech::testing::ScriptedRecognitionEngine;

  void SetUp() override {
    namespace speech = platform::speech;
    root = std::filesystem::temp_directory_path() / ("session-assets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "parakeet-ja");
    std::ofstream(root / "parakeet-ja" / "vocab.json") << "{}";
    speech::testing::writeInstallStamp(root / "parakeet-ja", std::string(40, 'a'));
    inventory = std::make_shared<speech::AssetInventory>(
        speech::AssetInventory::Configuration{root, speech::testing::tdtCandidates([](speech::SpeechJob) {
                                                return std::optional(speech::ModelSetManifest{
                                                    "http://127.0.0.1:1", "r", std::string(40, 'a'), {{"vocab.json", 2, ""}}});
                                              })});
    platform::testing::pumpPostedEvents(clock);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  // Utterances at the given sample positions.
  void script(std::vector<Engine::Runs> runs, std::vector<std::pair<std::int64_t, std::int64_t>> cuts) {
    engine = std::make_shared<Engine>(std::move(runs));
    engines = {[e = engine](platform::speech::SpeechJob) { return e; },
               [cuts] { return std::make_unique<platform::speech::testing::ScriptedEndpointer>(cuts); }, scheduler};
  }
  // Utterances where the audio's energy says.
  void scriptOverEnergyGate(std::vector<Engine::Runs> runs) {
    engine = std::make_shared<Engine>(std::move(runs));
    engines = {[e = engine](platform::speech::SpeechJob) { return e; },
               [] { return std::make_unique<platform::speech::EnergyGateEndpointer>(); }, scheduler};
  }
  // Drives a task that sleeps on the manual clock: steps of `step` (100 ms) until it ends.
  template <typename T>
  T drive(QCoro::Task<T> task, int maxSteps = 2000, platform::Nanos step = std::chrono::milliseconds(100)) {
    std::optional<T> out;
    // The closure outlives its coroutine.
    auto body = [&]() -> QCoro::Task<void> {
      auto pending = std::move(task);
      out.emplace(co_await pending);
    };
    auto runner = body();
    for (int i = 0; i < maxSteps && !out; ++i) {
      settle();
      if (out) break;
      clock.advance(step);
    }
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  // The analyzer, the reader and the decodes work on real threads: time moves on only once each
  // of them has done what it can and the main thread has taken what they posted.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      platform::testing::runUntilIdle(std::chrono::milliseconds(20));
      const bool blocked = platform::testing::awaitOtherThreadsBlocked();
      QCoreApplication::sendPostedEvents();
      const bool worked = QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
      if (blocked && !worked) return;
    }
  }

  std::filesystem::path root;
  std::shared_ptr<platform::speech::AssetInventory> inventory;
  platform::ManualClock clock;
  // A provisioner of the scripted engine (none before a script), which installs nothing.
  std::shared_ptr<ModelProvisioner> provisioner() const { return std::make_shared<ModelProvisioner>(inventory, engines); }

  std::shared_ptr<Engine> engine;
  std::shared_ptr<platform::speech::DecodeScheduler> scheduler = std::make_shared<platform::speech::DecodeScheduler>(2, 2);
  platform::speech::EngineProvider engines;
};

}  // namespace ostrel::testing
