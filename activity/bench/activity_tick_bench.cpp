// One sampling tick without capture on the main thread, and the longest main-thread stall
// while a 1920-px window is captured and recognised. Run with DISPLAY set (Xvfb) for the
// window-server figures.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "activity/activity_log_controller.h"
#include "platform/clock/manual_clock.h"
#include "platform/core/thread_settings.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/qt/task_handle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/x11/testing/test_windows.h"

namespace {

using namespace ostrel;
using platform::x11::testing::TestWindows;
using platform::x11::testing::TestWindowSpec;

constexpr std::int32_t kPid = 4242;

std::vector<std::uint32_t> openWindows(TestWindows& windows, int count) {
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < count; ++i) {
    TestWindowSpec spec;
    spec.bounds = {10.0 * i, 10.0 * i, 800, 600};
    spec.pid = i == 0 ? kPid : kPid + i;
    spec.name = "Window " + std::to_string(i);
    ids.push_back(windows.create(spec));
  }
  windows.setStacking(ids);
  windows.setActive(ids.front());
  windows.sync();
  return ids;
}

// The tick of an idle user: sampled over the window server and saved at once into a day
// file that already holds a busy day's blocks.
void BM_SamplingTickWithoutCapture(benchmark::State& state) {
  TestWindows windows;
  auto system = platform::x11::openWindowSystem();
  if (!windows.ok() || !system) {
    state.SkipWithError("no X server (set DISPLAY)");
    return;
  }
  openWindows(windows, 20);
  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  QTimeZone zone("Asia/Tokyo");
  ActivityLogStore store(dir.path() / "activity", zone, clock);
  for (int i = 0; i < state.range(0); ++i) {
    ActivitySample filler;
    filler.timestamp = clock.date().addingSeconds(-10.0 * 3600 + i * 60.0);
    filler.app = "App";
    filler.bundleID = "app";
    filler.title = "Title " + std::to_string(i % 7);
    (void)store.append(filler);
  }
  auto access = std::make_shared<platform::permissions::FakeScreenCaptureAccess>();
  auto provider = std::make_shared<SystemFrontmostProvider>(system, access);
  ActivitySampler sampler({provider, [&] { return clock.date(); }, [] { return 600.0; }, [] { return false; },
                           [] { return std::string("0.1.0"); }, access});
  for (auto _ : state) {
    auto sample = sampler.sample({});
    sample->signals = ContentSampler::extractSignals(sample->title, "");
    sample->reason = ContentFailureReason::idle;
    store.backupIfUnreadable(store.dayString(sample->timestamp));
    (void)store.append(*sample);
    store.prune(clock.date());
    benchmark::DoNotOptimize(store.load(store.dayString(clock.date())));
    clock.advanceSeconds(60);
  }
}
BENCHMARK(BM_SamplingTickWithoutCapture)->Arg(0)->Arg(600)->Unit(benchmark::kMillisecond);

platform::PixelImage textImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Noto Sans CJK JP"));
  font.setPixelSize(28);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int y = 60; y < height; y += 60) {
    painter.drawText(40, y, QStringLiteral("会議の議事録 Quarterly planning review %1").arg(y));
  }
  painter.end();
  platform::PixelImage out{width, height, {}};
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    std::memcpy(&out.rgb[static_cast<std::size_t>(row) * width * 3], image.constScanLine(row),
                static_cast<std::size_t>(width) * 3);
  }
  return out;
}

// A capture and recognition of a 1280 × 800 window (the test screen's size) scaled to its
// pixel size; the main thread meanwhile runs a 1 ms timer, and the longest gap between its
// firings is reported as max_main_stall_ms.
void BM_CaptureAndRecognitionOffTheMainThread(benchmark::State& state) {
  TestWindows windows;
  auto capture = platform::x11::openWindowCapture();
  if (!windows.ok() || !capture) {
    state.SkipWithError("no X server (set DISPLAY)");
    return;
  }
  TestWindowSpec spec;
  spec.bounds = {0, 0, 1280, 800};
  spec.pid = kPid;
  spec.name = "minutes";
  auto window = windows.create(spec);
  windows.paint(window, textImage(1280, 800));
  windows.setStacking({window});
  platform::QtClock clock;
  ContentSampler sampler(
      std::make_shared<SystemContentProvider>(capture, platform::ocr::TextRecognizer::tesseract(), clock, nullptr));
  double maxStallMs = 0;
  std::size_t characters = 0;
  QObject context;
  for (auto _ : state) {
    bool done = false;
    platform::spawn(&context, [&](platform::CancellationToken) -> QCoro::Task<void> {
      auto running = sampler.capture(window);
      ContentCaptureOutcome outcome = co_await running;
      if (outcome.capture) characters = outcome.capture->text.size();
      done = true;
    });
    auto last = std::chrono::steady_clock::now();
    while (!done) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      auto now = std::chrono::steady_clock::now();
      maxStallMs = std::max(maxStallMs, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
  }
  state.counters["max_main_stall_ms"] = maxStallMs;
  state.counters["text_bytes"] = static_cast<double>(characters);
}
BENCHMARK(BM_CaptureAndRecognitionOffTheMainThread)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
