/*
 * Writes small files into a temporary directory and checks how MediaProbe classifies them and what
 * duration it reads. A second test checks that movie files are told from audio by name alone.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/media/testing/media_test_support.h"
#include "platform/media/media_probe.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::media {
namespace {

TEST(MediaProbeTest, ReportsMissingEmptyUnreadableAndDuration) {
  platform::testing::TemporaryDirectory dir;
  const auto empty = dir.path() / "empty.m4a";
  { std::FILE* f = std::fopen(empty.c_str(), "w"); std::fclose(f); }
  // Ten bytes of text make the file non-empty but no audio container, which separates unreadable
  // from empty.
  const auto garbage = dir.path() / "garbage.m4a";
  { std::FILE* f = std::fopen(garbage.c_str(), "w"); std::fputs("0123456789", f); std::fclose(f); }
  const auto good = dir.path() / "good.m4a";
  // 24000 frames at 16 kHz give the 1.5 seconds expected below.
  testing::writeFile(good, AudioFileSettings::alac(16000, 1), testing::sine(16000, 1, 24000));

  EXPECT_EQ(MediaProbe::probe(dir.path() / "missing.m4a").status, AudioProbe::Status::missing);
  EXPECT_EQ(MediaProbe::probe(empty).status, AudioProbe::Status::empty);
  EXPECT_EQ(MediaProbe::probe(garbage).status, AudioProbe::Status::unreadable);
  const AudioProbe probe = MediaProbe::probe(good);
  EXPECT_EQ(probe.status, AudioProbe::Status::ok);
  EXPECT_DOUBLE_EQ(probe.seconds, 1.5);
  // ASSERT stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(MediaProbe::containerDuration(good).has_value());
  EXPECT_NEAR(*MediaProbe::containerDuration(good), 1.5, 1e-9);
  EXPECT_FALSE(MediaProbe::containerDuration(garbage).has_value());
}

TEST(MediaProbeTest, MovieOrAudioByExtension) {
  // None of these files is created, so the answer can come only from the extension; b.MOV shows
  // that case is ignored.
  for (const char* movie : {"a.mp4", "b.MOV", "c.m4v", "d.mkv", "e.webm", "f.avi"}) {
    EXPECT_TRUE(MediaProbe::isMovieFile(movie)) << movie;
  }
  // An unknown extension, or none, counts as not a movie.
  for (const char* audio : {"a.m4a", "b.mp3", "c.wav", "d.aac", "e.caf", "f.aiff", "g.flac", "h.xyz", "noext"}) {
    EXPECT_FALSE(MediaProbe::isMovieFile(audio)) << audio;
  }
}

}  // namespace
}  // namespace platform::media
