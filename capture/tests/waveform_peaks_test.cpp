/*
 * Checks peak computation for recorded tracks, the JSON cache kept beside them, and the merging of
 * several tracks onto one timeline. The tests write real audio files into a temporary directory
 * and compare the peaks with values worked out from the samples. Cache tests plant recognisable
 * values in the cache file, so the result shows whether it was used or recomputed. Failures come
 * back as empty vectors, and those must not be cached.
 */
#include "capture/waveform_peaks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "capture/tests/capture_test_support.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_info.h"
#include "platform/media/audio_file_settings.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::media::AudioFileSettings;

// Distinct on-grid magnitudes, so that every frame's contribution is visible.
std::vector<float> ramp(size_t frames) {
  std::vector<float> samples(frames);
  for (size_t i = 0; i < frames; ++i) {
    // 7919 shares no factor with 1000, so any 1000 consecutive frames have different magnitudes,
    // from 1/2048 to 1000/2048. Such multiples of 1/2048 are exact in float and in 24-bit samples,
    // which allows the tests to compare with ==. Frame 1 gives -(919 + 1) / 2048.
    samples[i] = float((i % 2 ? -1.0 : 1.0) * double((i * 7919) % 1000 + 1) / 2048.0);
  }
  return samples;
}

class WaveformPeaksTest : public ::testing::Test {
 protected:
  // ALAC is lossless, so the file gives back exactly these samples. A name may include a
  // subfolder, which must already exist.
  std::filesystem::path track(const std::string& name, const std::vector<float>& samples) {
    const auto path = dir_.path() / name;
    testing::writeTrack(path, AudioFileSettings::alac(48000, 1, 24), {samples});
    return path;
  }
  platform::testing::TemporaryDirectory dir_;
};

TEST_F(WaveformPeaksTest, ShortFileBinsHoldTheirOwnFrames) {
  const auto samples = ramp(1000);
  const auto path = track("mic.m4a", samples);
  const auto peaks = WaveformPeaks::computePeaks(path, 600);
  ASSERT_EQ(peaks.size(), 600u);
  for (int i = 0; i < 600; ++i) {
    // Integer division tiles the file without gaps or overlaps: bin 0 covers frame 0, bin 1 frames
    // 1 and 2, bin 2 frames 3 and 4. With more than one frame per bin on average, no bin is empty.
    const size_t start = size_t(1000 * i / 600), end = size_t(1000 * (i + 1) / 600);
    ASSERT_GE(end - start, 1u);
    ASSERT_LE(end - start, 2u);
    float expected = 0;
    for (size_t f = start; f < end; ++f) expected = std::max(expected, std::fabs(samples[f]));
    ASSERT_EQ(peaks[size_t(i)], expected) << i;
  }
  // No bins requested and no file to read both give an empty result rather than an error.
  EXPECT_TRUE(WaveformPeaks::computePeaks(path, 0).empty());
  EXPECT_TRUE(WaveformPeaks::computePeaks(dir_.path() / "missing.m4a", 10).empty());
}

TEST_F(WaveformPeaksTest, CacheIsUsedUntilTheFileOrTheBinCountChanges) {
  const auto path = track("mic.m4a", ramp(48000));
  const auto cachePath = dir_.path() / "mic.peaks.json";
  const auto computed = WaveformPeaks::loadOrComputePeaks(path, cachePath, 100);
  ASSERT_EQ(computed.size(), 100u);
  auto cache = PeaksCache::fromJson(*platform::fs::AtomicFile::read(cachePath));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->version, 2);
  EXPECT_EQ(cache->targetBins, 100);
  EXPECT_EQ(cache->peaks, computed);
  EXPECT_EQ(cache->fileSize, std::int64_t(platform::fs::FileInfo::of(path)->size));

  // A cache that still matches is returned as stored.
  cache->peaks = {0.25f, 0.5f};
  // Only the peaks were altered; version, bin count, size and mtime still match. Getting two
  // values back where 100 were asked for proves that the stored ones were returned without a
  // recount.
  ASSERT_TRUE(platform::fs::AtomicFile::write(cachePath, cache->toJson()));
  EXPECT_EQ(WaveformPeaks::loadOrComputePeaks(path, cachePath, 100), (std::vector<float>{0.25f, 0.5f}));

  // Another bin count, another version, or any other mtime: recomputed and rewritten.
  EXPECT_EQ(WaveformPeaks::loadOrComputePeaks(path, cachePath, 50).size(), 50u);
  EXPECT_EQ(PeaksCache::fromJson(*platform::fs::AtomicFile::read(cachePath))->targetBins, 50);

  auto stale = *PeaksCache::fromJson(*platform::fs::AtomicFile::read(cachePath));
  stale.version = 1;
  // A single planted peak: a result of 50 values shows that the old version was rejected.
  stale.peaks = {0.25f};
  ASSERT_TRUE(platform::fs::AtomicFile::write(cachePath, stale.toJson()));
  EXPECT_EQ(WaveformPeaks::loadOrComputePeaks(path, cachePath, 50).size(), 50u);

  // The call before rewrote the cache in the current form, so reading it again gives a valid base
  // on which the changed mtime is the only mismatch.
  stale = *PeaksCache::fromJson(*platform::fs::AtomicFile::read(cachePath));
  stale.peaks = {0.25f};
  ASSERT_TRUE(platform::fs::AtomicFile::write(cachePath, stale.toJson()));
  // One millisecond is enough, so the time is compared finely and not rounded to whole seconds.
  ASSERT_TRUE(platform::fs::AtomicFile::setModificationTime(path, stale.mtime + 0.001));
  EXPECT_EQ(WaveformPeaks::loadOrComputePeaks(path, cachePath, 50).size(), 50u);

  ASSERT_TRUE(platform::fs::AtomicFile::write(cachePath, "{not json"));
  EXPECT_EQ(WaveformPeaks::loadOrComputePeaks(path, cachePath, 50).size(), 50u);
  // The unreadable cache was replaced by one that parses, not merely ignored.
  EXPECT_TRUE(PeaksCache::fromJson(*platform::fs::AtomicFile::read(cachePath)));
}

TEST_F(WaveformPeaksTest, CancelledOrEmptyResultsAreNotCached) {
  const auto path = track("mic.m4a", ramp(4800));
  const auto cachePath = dir_.path() / "mic.peaks.json";
  platform::CancellationSource source;
  // Cancelled before the work starts, so the result is empty although the track is fine. Caching
  // that would leave the track without a waveform on later loads.
  source.cancel();
  EXPECT_TRUE(WaveformPeaks::loadOrComputePeaks(path, cachePath, 10, source.token()).empty());
  EXPECT_FALSE(std::filesystem::exists(cachePath));
  EXPECT_TRUE(WaveformPeaks::combinedPeaks({{path, cachePath, 0, 0.1}}, 10, 0.1, source.token()).empty());

  EXPECT_TRUE(WaveformPeaks::loadOrComputePeaks(dir_.path() / "missing.m4a", cachePath, 10).empty());
  EXPECT_FALSE(std::filesystem::exists(cachePath));
}

// A track that is a link, or one in a linked folder, leads out of the recording's folder:
// nothing is read through it and no cache is written there; a cache that is a link is
// replaced, not written through.
TEST_F(WaveformPeaksTest, LinksAreNeitherReadNorWrittenThrough) {
  namespace fs = std::filesystem;
  const auto outside = dir_.path() / "outside";
  fs::create_directory(outside);
  const auto real = track("outside/mic.m4a", ramp(4800));
  const auto folder = dir_.path() / "recording";
  fs::create_directory(folder);
  fs::create_symlink(real, folder / "mic.m4a");
  fs::create_directory_symlink(outside, dir_.path() / "linked");
  for (const auto& [file, cache] : {std::pair{folder / "mic.m4a", folder / "mic.peaks.json"},
                                    std::pair{dir_.path() / "linked" / "mic.m4a", dir_.path() / "linked" / "mic.peaks.json"}}) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(WaveformPeaks::loadOrComputePeaks(file, cache, 10).empty());
  }
  // symlink_status looks at the entry itself, so a dangling link left here would be noticed as
  // well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "mic.peaks.json")));
  // Where the cache would have landed if it had been written through the linked folder.
  EXPECT_FALSE(fs::exists(outside / "mic.peaks.json"));

  const auto own = track("recording/speaker.m4a", ramp(4800));
  // The text is a marker: if the cache were written through the link, it would be overwritten.
  ASSERT_TRUE(platform::fs::AtomicFile::write(outside / "speaker.peaks.json", "outside"));
  fs::create_symlink(outside / "speaker.peaks.json", folder / "speaker.peaks.json");
  EXPECT_EQ(WaveformPeaks::loadOrComputePeaks(own, folder / "speaker.peaks.json", 10).size(), 10u);
  EXPECT_FALSE(fs::is_symlink(folder / "speaker.peaks.json"));
  EXPECT_EQ(*platform::fs::AtomicFile::read(outside / "speaker.peaks.json"), "outside");
}

TEST_F(WaveformPeaksTest, MergePlacesTracksOnOneTimeline) {
  // A source is its peaks, its start in seconds and its length in seconds; the speaker's 4 bins
  // over 8 seconds are 2 seconds each.
  const WaveformPeaks::Source mic{std::vector<float>(10, 0.2f), 0, 10};
  const WaveformPeaks::Source speaker{{0.1f, 0.9f, 0.5f, 0.4f}, 2, 8};
  // Each output bin takes the largest value found at its centre. For bin 4 the centre is 4.5 s,
  // which is (4.5 - 2) / 2 = 1.25 in the speaker track, hence its bin 1.
  const auto merged = WaveformPeaks::merge({mic, speaker}, 10, 10);
  ASSERT_EQ(merged.size(), 10u);
  EXPECT_EQ(merged[0], 0.2f);  // centre 0.5 s, before the speaker track
  EXPECT_EQ(merged[1], 0.2f);  // centre 1.5 s
  EXPECT_EQ(merged[2], 0.2f);  // 2.5 s: speaker bin 0 (0.1) is smaller
  EXPECT_EQ(merged[4], 0.9f);  // 4.5 s: speaker bin 1
  EXPECT_EQ(merged[9], 0.4f);  // 9.5 s: speaker's last bin
  EXPECT_TRUE(WaveformPeaks::merge({mic}, 0, 10).empty());
  EXPECT_TRUE(WaveformPeaks::merge({mic}, 10, 0).empty());
  // A source without peaks adds nothing, but the timeline keeps its requested number of bins.
  EXPECT_EQ(WaveformPeaks::merge({{{}, 0, 10}}, 3, 10), (std::vector<float>{0, 0, 0}));

  const auto path = track("mic.m4a", std::vector<float>(48000, 0.5f));
  // The one-second track starts at 1 in a total of 2 seconds. The four centres are 0.25, 0.75,
  // 1.25 and 1.75, so only the last two fall inside it.
  const auto combined = WaveformPeaks::combinedPeaks({{path, dir_.path() / "mic.peaks.json", 1, 1}}, 4, 2);
  EXPECT_EQ(combined, (std::vector<float>{0, 0, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace ostrel
