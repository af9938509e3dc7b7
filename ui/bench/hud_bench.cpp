// The recording HUD's main-thread work: one second of a recording (15 elapsed-time updates
// from the 66 ms tick, 30 pointer polls at 33 ms, every binding of the view re-read after
// each change) as a share of one core, and the offscreen render of one frame of the
// indicator while it expands and collapses.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>

#include "platform/clock/manual_clock.h"
#include "platform/core/thread_settings.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/floating_indicator_controller.h"
#include "ui/hud_view_model.h"
#include "ui/hud_windows.h"
#include "ui/testing/fake_hud_panel_host.h"
#include "ui/testing/fake_hud_recorder.h"
#include "ui/testing/fake_screen_provider.h"

namespace {

using ostrel::testing::FakeScreenProvider;

// A recording HUD on fake screen, pointer, recorder and panel, already in the recording phase when
// the constructor returns, so that setup stays outside the measured time.
struct Rig {
  Rig() {
    platform::testing::pumpPostedEvents(clock);
    defaults.registerDefaults({{"showRecordingHUD", true}});
    screens.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080})};
    controller.start(&panel);
    hud.setIndicator(&controller);
    recorder.setPhase(ostrel::RecorderPhase::recording);
    platform::testing::runUntilIdle();
  }
  // What QML's bindings read on a change.
  size_t readBindings() {
    // The sizes and flags are summed only so that each getter's result is used.
    size_t n = hud.timeText().size() + hud.muteMarker().size() + hud.layout().size() + hud.micSymbol().size() +
               hud.speakerSymbol().size() + hud.countdownText().size();
    n += hud.micEnabled() + hud.speakerEnabled() + hud.finalizing() + controller.expanded() + controller.stopEnabled();
    return n;
  }

  // Order matters: the controller and the view model are built from the members above them and are
  // destroyed before them.
  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  FakeScreenProvider screens;
  ostrel::testing::FakePointerSource pointer;
  ostrel::testing::FakeHudRecorder recorder;
  ostrel::testing::FakeHudPanelHost panel;
  ostrel::FloatingRecordingIndicatorController controller{recorder, nullptr, defaults, screens, pointer, clock};
  ostrel::HudViewModel hud{recorder, clock};
};

void BM_HudOneSecondOfRecording(benchmark::State& state) {
  Rig rig;
  size_t sink = 0;
  double elapsed = 0;
  QElapsedTimer total;
  total.start();
  for (auto _ : state) {
    // 30 polls of 33 ms make 0.99 s. Every second poll also ticks, giving 15 ticks of 0.066 s,
    // again 0.99 s, and 45 readings of the bindings in all.
    for (int poll = 0; poll < 30; ++poll) {
      // The pointer wanders over and off the pill.
      rig.pointer.moveTo(900 + (poll % 7) * 20, 10 + (poll % 3) * 30);
      sink += rig.readBindings();
      if (poll % 2 == 0) {
        elapsed += 0.066;
        rig.recorder.elapsed_ = elapsed;
        Q_EMIT rig.recorder.elapsedChanged();
        sink += rig.readBindings();
      }
    }
    // Delivers what the changes posted while still inside the iteration, so that work is part of
    // the measured second.
    QCoreApplication::sendPostedEvents();
  }
  // Keeps the compiler from discarding the readings as unused.
  benchmark::DoNotOptimize(sink);
  // Each iteration is one second of a recording: its time over 1 s is the core share.
  double seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
  // The timer spans all iterations, hence the division: 1000 iterations in 5 s are 5 ms for each
  // recorded second, or 0.5 % of a core.
  state.counters["core_share_pct"] = 100.0 * seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HudOneSecondOfRecording)->Unit(benchmark::kMicrosecond);

// Unlike the rig above, this one builds the real indicator panel, since its rendering is what is
// measured.
void BM_IndicatorFrameOffscreen(benchmark::State& state) {
  platform::ManualClock clock;
  platform::testing::pumpPostedEvents(clock);
  platform::DefaultsStore defaults;
  defaults.registerDefaults({{"showRecordingHUD", true}});
  FakeScreenProvider screens;
  screens.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080})};
  ostrel::testing::FakePointerSource pointer;
  ostrel::testing::FakeHudRecorder recorder;
  ostrel::FloatingRecordingIndicatorController controller(recorder, nullptr, defaults, screens, pointer, clock);
  ostrel::HudViewModel hud(recorder, clock);
  hud.setIndicator(&controller);
  // Declared after the controller and the view model it is given, so it is destroyed before them.
  auto panel = ostrel::makeFloatingIndicatorPanel(controller, hud);
  controller.start(panel.get());
  recorder.setPhase(ostrel::RecorderPhase::recording);
  platform::testing::runUntilIdle();
  double worstMs = 0;
  int frame = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // Alternates between a click on the panel and a direct toggle, so that successive frames come
    // from the two kinds of change.
    if (frame % 2 == 0) {
      pointer.moveTo(960, 16);
      panel->click();
    } else {
      controller.toggleClickExpansion(true);
    }
    // The frame number serves as the elapsed time, so the time changes before each grab.
    recorder.elapsed_ = frame;
    Q_EMIT recorder.elapsedChanged();
    QImage image = panel->grab();
    benchmark::DoNotOptimize(image.constBits());
    // Kept beside the benchmark's own average, which would hide a single slow frame.
    worstMs = std::max(worstMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    ++frame;
  }
  state.counters["worst_frame_ms"] = worstMs;
}
// The fixed count gives 30 frames of each kind and makes the worst frame comparable between runs.
BENCHMARK(BM_IndicatorFrameOffscreen)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  // Must come before the application object, which picks its platform plugin while being
  // constructed. A non-empty value from the environment wins; unset and empty both become
  // offscreen.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  // Qt has already removed the arguments it recognises from argc and argv, so the benchmark
  // library parses what is left.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
