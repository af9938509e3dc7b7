#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/concurrency/thread_budget.h"
#include "platform/fs/atomic_file.h"
#include "platform/testing/support/temporary_directory.h"
#include "transcription/speech/long_audio_layout.h"
#include "transcription/speech/parakeet_engine_provider.h"
#include "transcription/tests/parakeet_stand_ins.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Two recordings on the long-audio path at once (an import beside a retranscription, or beside a
// stored pass after a stop), each held in the middle of its windows: a live utterance is still
// decoded at once, on a recogniser that neither of them holds.
TEST(ParakeetEngine, ALiveDecodeNeverWaitsForARecogniserBehindTwoRecordingsOnTheLongAudioPath) {
  platform::testing::TemporaryDirectory models;
  // The recogniser finds its files in a folder named after its repository.
  const auto folder = models.path() / "parakeet-tdt-0.6b-v2";
  testing::writeBurstFollowingParakeet(folder, vantrel::AsrModelVersion::v2, 9, "tone");
  std::string why;
  // As many live recognisers as the scheduler runs live decodes at once: one here.
  auto engine = loadParakeetEngine({"tdt-en", "tdt", folder, "rev"}, platform::speech::SpeechJob::english, 2, nullptr,
                                   1, why);
  ASSERT_TRUE(engine) << why;

  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int holding = 0;
  auto holdInItsWindows = [&](const platform::speech::LongDecodeProgress& step) {
    if (step.running == 0) return;
    std::unique_lock lock(mutex);
    if (released) return;
    ++holding;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  std::vector<float> recording(16000 * 20, 0.0f);
  for (std::size_t i = 16000; i < 48000; ++i) recording[i] = 0.3f * float(std::sin(0.2 * double(i)));
  std::vector<std::thread> longDecodes;
  for (int i = 0; i < 2; ++i) {
    longDecodes.emplace_back([&] { (void)engine->decodeLong(recording, {}, holdInItsWindows, {}); });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return holding >= 1; });
  }
  auto live = std::async(std::launch::async, [&] {
    std::vector<float> utterance(32000, 0.0f);
    for (std::size_t i = 8000; i < 24000; ++i) utterance[i] = 0.3f * float(std::sin(0.2 * double(i)));
    return engine->decode(utterance, 1, {});
  });
  const bool decoded = live.wait_for(20s) == std::future_status::ready;
  int holdingMeanwhile = 0;
  {
    std::lock_guard lock(mutex);
    holdingMeanwhile = holding;
    released = true;
    changed.notify_all();
  }
  for (auto& thread : longDecodes) thread.join();
  ASSERT_TRUE(decoded) << "the live decode waited behind the recordings on the long-audio path";
  auto runs = live.get();
  ASSERT_TRUE(runs.hasValue()) << runs.error().description;
  EXPECT_FALSE(runs->empty());
  // The second recording waited for the first's recogniser instead of taking a live one.
  EXPECT_EQ(holdingMeanwhile, 1);
}

// Each long-audio layout is timed as a stored recording's windows run: over two rounds of its
// windows on the chunked path, every window on its layout's threads. One window timed alone
// would take the single window's path, and one round would leave out a window's decode loop
// running beside the next one's encoder. A timing kept from before, taken another way, is taken
// again; one taken this way is read back.
TEST(ParakeetEngine, TimesEachLongAudioLayoutOverTwoRoundsOfItsWindowsOnTheChunkedPath) {
  platform::testing::TemporaryDirectory models;
  const auto folder = models.path() / "parakeet-tdt-0.6b-v2";
  testing::writeBurstFollowingParakeet(folder, vantrel::AsrModelVersion::v2, 9, "tone");
  std::vector<float> recording(16000 * 3, 0.0f);
  for (std::size_t i = 8000; i < 24000; ++i) recording[i] = 0.3f * float(std::sin(0.2 * double(i)));
  // The threads of every window decoded, timing and recording alike.
  auto windowsOfALoad = [&] {
    std::string why;
    auto engine = loadParakeetEngine({"tdt-en", "tdt", folder, "rev"}, platform::speech::SpeechJob::english, 2,
                                     std::make_shared<platform::FixedThreadBudget>(2), 1, why);
    EXPECT_TRUE(engine) << why;
    std::vector<int> threads;
    if (!engine) return threads;
    auto heard = [&](const platform::speech::LongDecodeProgress& step) {
      if (step.decodedSeconds) threads.push_back(step.threads);
    };
    auto runs = engine->decodeLong(recording, {}, heard, {});
    EXPECT_TRUE(runs.hasValue());
    return threads;
  };
  // The untimed window, two of both cores, four of one core two at a time, then the recording.
  const std::vector<int> timed{2, 2, 2, 1, 1, 1, 1, 2};
  EXPECT_EQ(windowsOfALoad(), timed);
  const auto kept = LongAudioLayout::read(folder, "", 2, LongAudioLayout::processorOfThisMachine());
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->timed.size(), 2u);
  for (const auto& layout : kept->timed) EXPECT_GT(layout.secondsPerWindow, 0) << layout.chunksSideBySide;
  EXPECT_EQ(windowsOfALoad(), std::vector<int>{2});

  auto document = nlohmann::json::parse(*platform::fs::AtomicFile::read(folder / LongAudioLayout::kFile));
  document.erase("roundsTimed");
  ASSERT_TRUE(platform::fs::AtomicFile::write(folder / LongAudioLayout::kFile, document.dump()).hasValue());
  EXPECT_EQ(windowsOfALoad(), timed);
}

}  // namespace
}  // namespace ostrel
