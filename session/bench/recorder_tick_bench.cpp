#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <set>

#include "capture/mute_gate.h"
#include "platform/core/thread_settings.h"
#include "platform/log/logger.h"
#include "session/bench/bench_support.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/tests/recorder_test_support.h"

namespace {

using namespace std::chrono_literals;

QCoreApplication& application() { return ostrel::bench::application("session_tick_bench"); }

// The recorder fixture of the tests, set up outside a test run.
struct TickFixture : ostrel::testing::RecorderTest {
  void TestBody() override {}
  void up() { SetUp(); }
  void down() { TearDown(); }
  using RecorderTest::clock;
  using RecorderTest::recorder;
};

// One tick pass of a running recording on the main thread, outside its awaits: breadcrumb
// and heartbeat checks, Meet mute synchronisation with a fresh report, meters, the activity
// sample and snapshot with the 600 s window full, and the offset hint. Without capture
// sessions or transcription services (their reads are a few short lock sections), and
// with the probe's process scan stubbed.
void BM_TickPass(benchmark::State& state) {
  application();
  const ostrel::bench::DiscardedLog quiet;
  {
    TickFixture fixture;
    fixture.up();
    auto& recorder = *fixture.recorder;
    auto& clock = fixture.clock;
    clock.setPump([] { QCoreApplication::sendPostedEvents(); });
    recorder.micSupervision().inputBundleIDsScan = [] { return std::set<std::string>{"com.google.Chrome"}; };
    recorder.mute().meetMuteSyncEnabled = [] { return true; };
    auto gate = std::make_shared<ostrel::MuteGate>(0.5);
    gate->configure(platform::media::AudioFormat::floatPlanar(48000, 1), 4096);
    recorder.mute().attachMicGate(gate);
    recorder.setCurrentID(std::string("20250601-090000-BENCH"));
    recorder.run().begin(clock.date(), ostrel::RecordingTitleSource::default_);
    recorder.setPhase(ostrel::RecorderPhase::recording);
    recorder.linkage().beginRecording(std::string("abc-defg-hij"), false, std::nullopt);
    std::int64_t tick = 0;
    auto pass = [&] {
      recorder.mute().keepMeetMicReport("abc-defg-hij", ostrel::MeetMicReport{false, 0, clock.date()});
      auto running = recorder.road().tickPass(tick);
      benchmark::DoNotOptimize(running);
      clock.advance(66ms);
    };
    // Fill the activity window: ten minutes of passes.
    for (int i = 0; i < 9100; ++i) pass();
    for (auto _ : state) pass();
    fixture.down();
  }
}
BENCHMARK(BM_TickPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  application();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
