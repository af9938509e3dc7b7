#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/qt/qt_clock.h"
#include "platform/settings/defaults_store.h"
#include "ui/detail/tests/detail_test_support.h"
#include "ui/hud_windows.h"
#include "ui/main_window_model.h"

namespace ostrel {
namespace {

namespace media = platform::media;
using Steady = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr double kTrackSeconds = 3;
// Where the waveform is clicked, and how far after it a gap lies; the distances differ so
// that a seek landing at another clicked place is told apart.
constexpr std::pair<double, double> kClicks[] = {{0.0, 0.15}, {0.6, 0.25}};

class NoRecorder : public MainWindowRecorder {
 public:
  RecorderPhase phase() const override { return RecorderPhase::idle; }
  bool isStarting() const override { return false; }
  std::optional<std::string> lastFinishedRecordingID() const override { return std::nullopt; }
  void startFromUser() override {}
  void stopFromUser() override {}
  void importAudioFiles(const std::vector<std::string>&) override {}
  void setLastError(const std::string&) override {}
};

// Reads the test sound server's monitor for a fixed time; sample i was heard about
// `started` + i / rate, up to a latency that is the same for every sample.
class Monitor {
 public:
  explicit Monitor(double seconds) : samples_(static_cast<std::size_t>(seconds * kRate)) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attributes{static_cast<uint32_t>(-1), 0, 0, 0, kRate / 100 * 4};
    int error = 0;
    stream_ = pa_simple_new(nullptr, "detail-playback-test", PA_STREAM_RECORD, "vspk.monitor", "monitor", &spec,
                            nullptr, &attributes, &error);
    if (!stream_) error_ = pa_strerror(error);
  }
  ~Monitor() {
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  const std::string& error() const { return error_; }
  void start() {
    pa_simple_flush(stream_, nullptr);
    started_ = Steady::now();
    thread_ = std::thread([this] {
      const std::size_t block = kRate / 100;
      for (std::size_t at = 0; at < samples_.size(); at += block) {
        int error = 0;
        pa_simple_read(stream_, samples_.data() + at, std::min(block, samples_.size() - at) * sizeof(float), &error);
      }
    });
  }
  void join() { thread_.join(); }
  std::size_t index(Steady::time_point t) const {
    return static_cast<std::size_t>(std::chrono::duration<double>(t - started_).count() * kRate);
  }
  // The first sample of a run of at least `length` quiet samples.
  std::optional<std::size_t> firstQuiet(std::size_t from, std::size_t to, std::size_t length) const {
    std::size_t run = 0;
    for (std::size_t i = from; i < std::min(to, samples_.size()); ++i) {
      run = std::fabs(samples_[i]) < 0.05f ? run + 1 : 0;
      if (run == length) return i + 1 - length;
    }
    return std::nullopt;
  }
  std::optional<std::size_t> firstLoud(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < std::min(to, samples_.size()); ++i)
      if (std::fabs(samples_[i]) > 0.05f) return i;
    return std::nullopt;
  }

 private:
  pa_simple* stream_ = nullptr;
  std::string error_;
  std::vector<float> samples_;
  Steady::time_point started_;
  std::thread thread_;
};

class DetailPlaybackOnTheSoundServer : public testing::DetailTest {
 protected:
  void SetUp() override {
    DetailTest::SetUp();
    playback = std::make_unique<MixedPlaybackController>(platform::audio::makePulsePlaybackEngine(), qtClock);
    makeDetail();
    model = std::make_unique<MainWindowModel>(appState, recorder, defaults);
    window = std::make_unique<MainWindow>(*model);
    window->setDetail(*detail);
  }
  void TearDown() override {
    window.reset();
    model.reset();
    DetailTest::TearDown();
  }
  QQuickWindow* quick() { return qobject_cast<QQuickWindow*>(window->window()); }
  QQuickItem* item(const char* name) { return quick()->contentItem()->findChild<QQuickItem*>(name); }
  void pressSpace() { QTest::keyClick(quick(), Qt::Key_Space); }
  // Clicks the waveform at the share `fraction` of its width.
  void clickWaveform(double fraction) {
    QQuickItem* bar = item("waveformBar");
    ASSERT_NE(bar, nullptr);
    const QPointF at = bar->mapToScene(QPointF(bar->width() * fraction, bar->height() / 2));
    QTest::mouseClick(quick(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }

  platform::QtClock qtClock;
  NoRecorder recorder;
  platform::DefaultsStore defaults;
  std::unique_ptr<MainWindowModel> model;
  std::unique_ptr<MainWindow> window;
};

TEST_F(DetailPlaybackOnTheSoundServer, SpaceStartsAndStopsAndASeekLandsWhereClicked) {
  // A steady tone with a 40 ms gap shortly after each position clicked: what is heard from
  // the first sound to the gap tells where playback began, whatever the output's latency,
  // and the short distances leave little room for a stutter of the loaded sound server.
  const std::string id = folderID(1);
  writeMeta(id);
  store->edits().insertRecording(id, "再生テスト", platform::Date::fromUnixSeconds(1748768400), kTrackSeconds);
  auto samples = media::testing::sine(kRate, 1, static_cast<std::int64_t>(kTrackSeconds * kRate), 500);
  for (const auto& [seconds, after] : kClicks) {
    const auto gap = samples[0].begin() + static_cast<std::ptrdiff_t>((seconds + after) * kRate);
    std::fill(gap, gap + kRate / 25, 0.0f);
  }
  media::testing::writeFile(recordingFileURL(id, recording_files::kMic), media::AudioFileSettings::alac(kRate, 1),
                            samples);

  appState.setSelection(AppState::Selection::recording(id));
  window->window()->show();
  window->window()->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
  platform::testing::runUntilIdle();
  ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
  ASSERT_NEAR(playback->duration(), kTrackSeconds, 0.01);

  // The first press also starts the audio engine, whose first moments may stutter.
  pressSpace();
  ASSERT_TRUE(playback->isPlaying()) << playback->lastError().value_or("");
  EXPECT_TRUE(platform::testing::waitUntil([&] { return playback->currentTime() > 0.3; }));
  pressSpace();
  ASSERT_FALSE(playback->isPlaying());

  Monitor monitor(5);
  ASSERT_TRUE(monitor.error().empty()) << monitor.error();
  monitor.start();

  // Each run: click, space, play past the gap, space; the position is found in what was heard.
  std::vector<std::pair<Steady::time_point, Steady::time_point>> runs;
  for (const auto& [seconds, after] : kClicks) {
    clickWaveform(seconds / kTrackSeconds);
    EXPECT_NEAR(playback->currentTime(), seconds, 0.002);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto pressed = Steady::now();
    pressSpace();
    ASSERT_TRUE(playback->isPlaying()) << playback->lastError().value_or("");
    EXPECT_TRUE(platform::testing::waitUntil([&] { return playback->currentTime() > seconds + after + 0.2; }));
    pressSpace();
    EXPECT_FALSE(playback->isPlaying());
    runs.emplace_back(pressed, Steady::now());
  }
  monitor.join();

  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t from = monitor.index(runs[r].first);
    const auto onset = monitor.firstLoud(from, from + kRate);
    ASSERT_TRUE(onset) << "run " << r;
    const auto heardGap = monitor.firstQuiet(*onset, *onset + kRate, kRate * 30 / 1000);
    ASSERT_TRUE(heardGap) << "run " << r;
    const double heard = static_cast<double>(*heardGap - *onset) / kRate;
    std::printf("run %zu: gap heard %.4f s after the first sound\n", r, heard);
    EXPECT_NEAR(heard, kClicks[r].second, 0.02) << "run " << r;
    // Space stopped it: nothing is heard after the stop had time to reach the output.
    if (r + 1 < runs.size()) {
      EXPECT_FALSE(monitor.firstLoud(monitor.index(runs[r].second) + kRate / 4, monitor.index(runs[r + 1].first)));
    }
  }
}

}  // namespace
}  // namespace ostrel
