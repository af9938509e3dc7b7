// The live transcript at 2,000 segments on the main thread: one final committed and the
// screen laid out and drawn again offscreen; and the list scrolled frame by frame.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>

#include <algorithm>

#include "platform/clock/manual_clock.h"
#include "platform/core/thread_settings.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/live/live_screen_models.h"
#include "ui/live_views.h"
#include "ui/testing/fake_live_recorder.h"

namespace {

// Stands in for the assistance backend: both calls complete with a failure built from a default
// AssistError, so no request leaves the process and no result reaches the screen.
class NoClient : public ostrel::LiveAssistAPI {
 public:
  QCoro::Task<platform::Result<ostrel::CatchupResult, ostrel::AssistFailure>> catchup(
      std::vector<ostrel::TranscriptSegment>, std::optional<std::string>) override {
    co_return platform::fail(ostrel::AssistFailure(ostrel::AssistError{}));
  }
  QCoro::Task<platform::Result<ostrel::ExplainResult, ostrel::AssistFailure>> explain(
      std::vector<ostrel::TranscriptSegment>, std::optional<std::string>) override {
    co_return platform::fail(ostrel::AssistFailure(ostrel::AssistError{}));
  }
};

// Holds a filled recorder, its models and one rendered window for a single benchmark run. The
// member order matters: clock and recorder are declared before the models built from them, and the
// view after the models, so destruction runs view first and recorder and clock last.
struct Rig {
  Rig() {
    platform::testing::pumpPostedEvents(clock);
    recorder.title_ = "週次定例";
    // The rows are committed before the view exists, so filling the list draws nothing.
    for (int i = 0; i < 2000; ++i) commit();
    recorder.setPhase(ostrel::RecorderPhase::recording);
    view = ostrel::makeLiveRecordingView(models, {900, 900});
    // The first grab pays for the initial layout and rendering here, outside the timed loops. Work
    // it leaves queued is then run off before the list is looked up.
    view->grab();
    platform::testing::runUntilIdle();
    list = view->findItem("liveTranscriptList");
  }
  void commit() {
    // Segments start every 3 s and last 2.5 s. With next = 5 the segment runs from 15 to 17.5 s on
    // the speaker channel, because 5 is odd.
    const double t = next * 3.0;
    auto channel = next % 2 ? ostrel::TranscriptChannel::speaker : ostrel::TranscriptChannel::mic;
    recorder.live().commit({t, t + 2.5, channel,
                            "確定した発話の" + std::to_string(next) + "番目です。議題について確認しています。",
                            std::nullopt, std::nullopt});
    ++next;
  }

  platform::ManualClock clock;
  ostrel::testing::FakeLiveRecorder recorder;
  ostrel::LiveScreenModels models{{recorder,
                                   clock,
                                   {},
                                   nullptr,
                                   nullptr,
                                   {[] { return true; }, [] { return std::optional<std::string>("T"); }},
                                   [](ostrel::TokenProvider) { return std::make_unique<NoClient>(); },
                                   {},
                                   {},
                                   QTimeZone("Asia/Tokyo")}};
  std::unique_ptr<ostrel::LiveQuickView> view;
  QQuickItem* list = nullptr;
  // Number of the next segment. It stands at 2000 after construction and keeps rising in the timed
  // loops, so later commits continue the timeline.
  int next = 0;
};

// Commit, the model's insertion, the queued scroll to the end, and one drawn frame.
void BM_AppendFinalAndRelayout(benchmark::State& state) {
  Rig rig;
  double worstMs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    rig.commit();
    // No event loop runs inside the benchmark, so queued work is delivered by hand. It has to come
    // before the grab, or the frame would miss what the commit posted.
    QCoreApplication::sendPostedEvents();
    QImage frame = rig.view->grab();
    benchmark::DoNotOptimize(frame.constBits());
    // The library reports an average, so the slowest iteration is tracked here; 4,200,000 ns
    // becomes 4.2 ms.
    worstMs = std::max(worstMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["rows"] = static_cast<double>(rig.recorder.live().committedSegments().size());
}
// The fixed count bounds the growth: 200 commits take the list from 2,000 to 2,200 rows on each
// run.
BENCHMARK(BM_AppendFinalAndRelayout)->Unit(benchmark::kMillisecond)->Iterations(200);

// Only the commit and the model's row insertion, without drawing.
void BM_AppendFinalModelOnly(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.commit();
    QCoreApplication::sendPostedEvents();
  }
}
BENCHMARK(BM_AppendFinalModelOnly)->Unit(benchmark::kMicrosecond)->Iterations(500);

// One frame of scrolling: the list moved by 40 points and drawn offscreen.
void BM_ScrollFrame(benchmark::State& state) {
  Rig rig;
  double y = 0;
  for (auto _ : state) {
    y += 40;
    // Read again for each frame because a list view's contentHeight is an estimate that can shift
    // as rows are created. Past the end, or when the content is shorter than the list, y returns
    // to 0.
    const double maxY = rig.list->property("contentHeight").toDouble() - rig.list->height();
    if (y > maxY) y = 0;
    // A list view's content need not begin at 0, so originY is added to turn y into a content
    // position.
    rig.list->setProperty("contentY", y + rig.list->property("originY").toDouble());
    QImage frame = rig.view->grab();
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time makes the fps counter a real frame rate: 240 frames in 2 s give 120.
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(240)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  // Must be set before QGuiApplication is constructed, which picks its platform plugin then. A
  // value already in the environment is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  // Runs after QGuiApplication has removed the arguments it recognises from argv, leaving the rest
  // to the benchmark library.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
