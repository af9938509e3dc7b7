#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "library/mixed_playback_controller.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_store_test_support.h"
#include "people/customer_store.h"
#include "people/glossary_store.h"
#include "platform/fs/atomic_file.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/detail/detail_view_model.h"
#include "ui/detail/testing/fake_detail_environment.h"
#include "ui/detail/testing/fake_playback_engine.h"

namespace ostrel::testing {

inline TranscriptSegment seg(double start, double end, TranscriptChannel channel, std::string text,
                             std::optional<std::string> who = std::nullopt) {
  TranscriptSegment s;
  s.startSeconds = start;
  s.endSeconds = end;
  s.channel = channel;
  s.text = std::move(text);
  s.who = std::move(who);
  return s;
}

// A library with one recording folder at a time and a detail screen over it.
class DetailTest : public LibraryStoreTest {
 protected:
  static constexpr int kN = 1;

  // The base set-up runs first: the stores below are built from the inherited container, home
  // folder and clock.
  void SetUp() override {
    LibraryStoreTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
    auto engine = std::make_unique<SilentEngine>();
    playback = std::make_unique<MixedPlaybackController>(std::move(engine), clock);
    glossary = std::make_unique<GlossaryStore>(container->database(), clock);
    customers = std::make_unique<CustomerStore>(home.path() / "customers.json", clock);
  }
  // The view model is built over *playback, so it has to go before the controller does.
  void TearDown() override {
    detail.reset();
    playback.reset();
    platform::testing::runUntilIdle();
  }

  // A row with its meta.json and tracks of the given lengths (none: no file).
  std::string addRecording(int n, const std::string& title, double micSeconds = 4,
                           std::optional<double> speakerSeconds = std::nullopt,
                           const std::function<void(RecordingMeta&)>& change = {}) {
    const std::string id = folderID(n);
    std::filesystem::create_directories(recordingFolderURL(id));
    // The microphone length doubles as the duration stored in the row.
    store->edits().insertRecording(id, title, platform::Date::fromUnixSeconds(1748768400), micSeconds);
    writeMeta(id, [&](RecordingMeta& meta) {
      meta.title = title;
      meta.status = "transcribed";
      // Runs after the defaults, so a test can override the title and status as well.
      if (change) change(meta);
    });
    // A length of 0 leaves the row and folder without a microphone file.
    if (micSeconds > 0) writeTrack(id, recording_files::kMic, micSeconds);
    if (speakerSeconds) writeTrack(id, recording_files::kSpeaker, *speakerSeconds);
    return id;
  }

  static void writeJSON(const std::string& id, const char* name, const nlohmann::json& json) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(platform::fs::AtomicFile::write(recordingFileURL(id, name), json.dump()).hasValue());
  }
  static void writeTranscript(const std::string& id, std::vector<TranscriptSegment> segments,
                              std::optional<std::string> labelSource = std::nullopt, bool partial = false) {
    Transcript t;
    t.locale = "ja-JP";
    t.segments = std::move(segments);
    t.labelSource = std::move(labelSource);
    t.partial = partial;
    writeJSON(id, recording_files::kTranscript, t.toJson());
  }
  static void writeSummary(const std::string& id, const std::string& markdown,
                           std::optional<std::string> style = std::nullopt) {
    RecordingSummary s;
    s.markdown = markdown;
    s.style = std::move(style);
    writeJSON(id, recording_files::kSummary, s.toJson());
  }

  DetailViewModel& makeDetail() {
    // Time zone and locale are pinned, so expected date texts do not depend on the machine.
    DetailViewModel::Dependencies deps{store->index(), store->edits(), store->deletion(), holds, appState, *playback,
                                       environment, clock, glossary.get(), nullptr, QTimeZone("Asia/Tokyo"),
                                       QLocale(QLocale::Japanese, QLocale::Japan), {}, customers.get()};
    // Returns one flat value per requested bin, or nothing when the duration is 0.
    deps.peaks = [this](const std::vector<WaveformPeaks::Request>& requests, int bins, double duration,
                        const platform::CancellationToken&) {
      ++peakRuns;
      lastRequests = requests;
      return std::vector<float>(duration > 0 ? static_cast<std::size_t>(bins) : 0, 0.5f);
    };
    detail = std::make_unique<DetailViewModel>(std::move(deps));
    return *detail;
  }
  DetailViewModel& showDetail(const std::string& id) {
    // Built on first use and kept, so later calls switch the same screen to another recording.
    if (!detail) makeDetail();
    detail->show(id);
    return *detail;
  }
  // Lets the peaks task finish.
  void settle() {
    platform::testing::waitUntil([&] { return !detail->isLoadingPeaks(); });
    platform::testing::pumpPostedEvents(clock);
  }

  AppState appState;
  FakeDetailEnvironment environment;
  std::unique_ptr<MixedPlaybackController> playback;
  std::unique_ptr<GlossaryStore> glossary;
  std::unique_ptr<CustomerStore> customers;
  // Declared after the objects it points to, so it is destroyed before them.
  std::unique_ptr<DetailViewModel> detail;
  std::atomic<int> peakRuns{0};
  // Written by the peaks task; read it after settle().
  std::vector<WaveformPeaks::Request> lastRequests;
};

}  // namespace ostrel::testing
