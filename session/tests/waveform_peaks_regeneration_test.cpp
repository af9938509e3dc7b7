/*
 * Runs peaks regeneration against real audio files in a temporary data folder and inspects the
 * JSON caches it leaves beside them. writeTrack makes a track whose loudest sample is known, cache
 * reads a peaks file back, and expectValidFor ties such a file to its audio. To tell a reused
 * cache from a recomputed one, tests overwrite the peaks with a flat 0.5, which the real tracks
 * cannot produce.
 */
#include "session/finishing/waveform_peaks_regeneration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/waveform_peaks.h"
#include "library/model/storage_locations.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_info.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using platform::fs::AtomicFile;

constexpr const char* kID = "20250601-090000-TEST";

class WaveformPeaksRegenerationTest : public ::testing::Test {
 protected:
  // The track holds 8,000 samples at one level, except sample 4000, which is twice as loud and
  // negative. With 600 bins that sample falls in bin 4000 × 600 / 8000 = 300, the bin
  // expectValidFor compares with bin 0.
  static void writeTrack(const fs::path& path, double amplitude) {
    fs::create_directories(path.parent_path());
    platform::media::testing::Channels samples{std::vector<float>(8000, float(amplitude))};
    samples[0][4000] = float(-2 * amplitude);
    platform::media::testing::writeFile(path, platform::media::AudioFileSettings::alac(8000, 1, 16), samples);
  }
  // A file that cannot be read gives nothing, so a missing cache shows up as an empty optional.
  static std::optional<PeaksCache> cache(const char* name) {
    const auto text = AtomicFile::read(recordingFileURL(kID, name));
    if (!text) return std::nullopt;
    return PeaksCache::fromJson(*text);
  }
  // The modification time is not compared here; the test that changes it checks it separately.
  static void expectValidFor(const char* peaksName, const char* audioName) {
    SCOPED_TRACE(peaksName);
    const auto stored = cache(peaksName);
    ASSERT_TRUE(stored);
    const auto info = platform::fs::FileInfo::of(recordingFileURL(kID, audioName));
    ASSERT_TRUE(info);
    EXPECT_EQ(stored->version, 2);
    EXPECT_EQ(stored->targetBins, 600);
    EXPECT_EQ(stored->fileSize, std::int64_t(info->size));
    ASSERT_EQ(stored->peaks.size(), 600u);
    EXPECT_GT(stored->peaks[300], stored->peaks[0]);  // the louder sample lands in the middle bin
  }

  // The order of these two members matters: dataHome reads home's path when it is constructed, and
  // it is destroyed first, while the directory still exists.
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
};

TEST_F(WaveformPeaksRegenerationTest, BothTracksGetPeaksOnABudgetThreadAndOnlyATouchedTrackIsRecomputed) {
  writeTrack(recordingFileURL(kID, recording_files::kMic), 0.25);
  writeTrack(recordingFileURL(kID, recording_files::kSpeaker), 0.125);
  platform::ThreadPool pool("peaks-test", 1);
  // Another long job holds the budget's one core: the peaks wait until it gives it back.
  const auto budget = std::make_shared<platform::FixedThreadBudget>(1);
  ASSERT_EQ(budget->acquire(1, {}), 1);
  WaveformPeaksRegeneration::regenerate(kID, budget, pool);
  // The pause gives the job time to reach the budget. A pool that is still busy with no peaks file
  // written shows that the job is waiting, not finished or dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(pool.isIdle());
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kID, recording_files::kMicPeaks)));
  // The core must be given back before waitIdle, since the job cannot finish without it.
  budget->release(1);
  pool.waitIdle();
  expectValidFor(recording_files::kMicPeaks, recording_files::kMic);
  expectValidFor(recording_files::kSpeakerPeaks, recording_files::kSpeaker);

  // Marked caches: a valid one must come back untouched, a stale one must be replaced.
  for (const char* name : {recording_files::kMicPeaks, recording_files::kSpeakerPeaks}) {
    // Only the peaks are altered; version, bin count, size and modification time still match the
    // audio, so the cache stays valid.
    auto marked = *cache(name);
    marked.peaks.assign(600, 0.5f);
    ASSERT_TRUE(AtomicFile::write(recordingFileURL(kID, name), marked.toJson()));
  }
  // Moving the microphone track's time by one millisecond makes its cache stale, while the speaker
  // track keeps its time and therefore its flat 0.5 peaks.
  const double micMtime = cache(recording_files::kMicPeaks)->mtime;
  ASSERT_TRUE(AtomicFile::setModificationTime(recordingFileURL(kID, recording_files::kMic), micMtime + 0.001));
  WaveformPeaksRegeneration::regenerateNow(kID);
  EXPECT_EQ(cache(recording_files::kSpeakerPeaks)->peaks, std::vector<float>(600, 0.5f));
  expectValidFor(recording_files::kMicPeaks, recording_files::kMic);
  EXPECT_NE(cache(recording_files::kMicPeaks)->peaks, std::vector<float>(600, 0.5f));
  // Exact equality is intended: the new time has to survive both the file system and the JSON
  // round trip.
  EXPECT_EQ(cache(recording_files::kMicPeaks)->mtime, micMtime + 0.001);
}

TEST_F(WaveformPeaksRegenerationTest, MissingOrEmptyTracksGetNoPeaksFile) {
  writeTrack(recordingFileURL(kID, recording_files::kMic), 0.25);
  WaveformPeaksRegeneration::regenerateNow(kID);
  expectValidFor(recording_files::kMicPeaks, recording_files::kMic);
  EXPECT_FALSE(fs::exists(recordingFileURL(kID, recording_files::kSpeakerPeaks)));

  // The earlier peaks file is removed first, so that finding one afterwards could only mean the
  // empty track had produced it.
  fs::remove(recordingFileURL(kID, recording_files::kMicPeaks));
  std::ofstream(recordingFileURL(kID, recording_files::kMic), std::ios::trunc);
  WaveformPeaksRegeneration::regenerateNow(kID);
  EXPECT_FALSE(fs::exists(recordingFileURL(kID, recording_files::kMicPeaks)));
}

// Each case starts from a valid cache and spoils a single field, so a rejection can be put down to
// that field alone. The recomputed peaks must equal the first result exactly.
TEST_F(WaveformPeaksRegenerationTest, APeaksFileOfAnotherVersionBinCountOrSizeIsNeverTrusted) {
  writeTrack(recordingFileURL(kID, recording_files::kMic), 0.25);
  WaveformPeaksRegeneration::regenerateNow(kID);
  const PeaksCache valid = *cache(recording_files::kMicPeaks);
  struct Case {
    const char* name;
    std::function<void(PeaksCache&)> spoil;
  };
  const std::vector<Case> cases = {
      {"version 1", [](PeaksCache& c) { c.version = 1; }},
      {"300 bins", [](PeaksCache& c) { c.targetBins = 300; }},
      {"another file size", [](PeaksCache& c) { c.fileSize += 1; }},
      {"another modification time", [](PeaksCache& c) { c.mtime += 1e-6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeaksCache stale = valid;
    stale.peaks.assign(600, 0.5f);
    c.spoil(stale);
    ASSERT_TRUE(AtomicFile::write(recordingFileURL(kID, recording_files::kMicPeaks), stale.toJson()));
    WaveformPeaksRegeneration::regenerateNow(kID);
    expectValidFor(recording_files::kMicPeaks, recording_files::kMic);
    EXPECT_EQ(cache(recording_files::kMicPeaks)->peaks, valid.peaks);
  }
  // Unterminated JSON must lead to a recomputation, just as a mismatched field does.
  ASSERT_TRUE(AtomicFile::write(recordingFileURL(kID, recording_files::kMicPeaks), std::string("{\"version\":2")));
  WaveformPeaksRegeneration::regenerateNow(kID);
  expectValidFor(recording_files::kMicPeaks, recording_files::kMic);
}

// The outside folder holds a real track, so the absence of peaks comes from the identifier and not
// from missing audio. The recordings folder has to exist for a path through ".." to resolve.
TEST_F(WaveformPeaksRegenerationTest, AnIdentifierThatNamesNoRecordingWritesNothing) {
  // "../outside" would join to a folder beside the recordings folder.
  ensureStorageDirectories();
  const fs::path outside = recordingsDirectory().parent_path() / "outside";
  writeTrack(outside / recording_files::kMic, 0.25);
  WaveformPeaksRegeneration::regenerateNow("../outside");
  EXPECT_FALSE(fs::exists(outside / recording_files::kMicPeaks));
}

}  // namespace
}  // namespace ostrel
