/*
 * Checks random-access sample sources, one held in memory and one backed by a temporary raw file
 * that the factory fills by converting an audio file. Both kinds go through the same clamping
 * checks, using a ramp in which each sample equals its index, so a wrong offset is visible in the
 * values. The factory tests also capture the log and look at the temporary directory, since the
 * messages, the file's name and size, and its removal are part of the expected behaviour.
 */
#include "vantrel/shared/audio_sample_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/core/standard_paths.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/audio_source_factory.h"
#include "vantrel/shared/tests/test_audio.h"

namespace vantrel {
namespace {

// The value at index i is i, so a copied block shows which positions it came from.
std::vector<float> ramp(size_t n) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i);
  return out;
}

// Offsets and counts clamp the same way on both kinds of source.
void expectClampedCopies(const AudioSampleSource& source) {
  // Callers have to pass a source holding ramp(100), because the expected values below are its
  // indices.
  ASSERT_EQ(source.sampleCount(), 100u);
  struct Case {
    int64_t offset, count;
    std::vector<float> expected;
  } cases[] = {
      {-5, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {95, 10, {95, 96, 97, 98, 99, -1, -1, -1, -1, -1}},
      {100, 10, std::vector<float>(10, -1)},
      {3, 0, std::vector<float>(10, -1)},
      {3, -4, std::vector<float>(10, -1)},
  };
  // A negative offset moves to 0 without shortening the count, so -5 with 10 yields 0 to 9. At
  // offset 95 only five samples exist, and the rest of the destination has to stay untouched.
  for (const auto& c : cases) {
    // -1 does not occur in the ramp, so each slot the copy leaves alone can be recognised.
    std::vector<float> destination(10, -1.0f);
    source.copySamples(destination.data(), c.offset, c.count);
    EXPECT_EQ(destination, c.expected) << c.offset << " " << c.count;
  }
}

TEST(ArrayAudioSampleSource, CopiesWithClamping) { expectClampedCopies(ArrayAudioSampleSource(ramp(100))); }

class AudioSourceFactoryTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir_;
  // Declared before scoped_, which is initialised from it. Members are built in declaration order
  // and destroyed in reverse, so the sink's scope also ends before this pointer is released.
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
};

TEST_F(AudioSourceFactoryTest, SameRateMonoFileIsMappedSampleForSample) {
  auto path = dir_.path() / "ramp.wav";
  testing::writeFloatWav(path, {ramp(100)}, 16000);
  auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
  ASSERT_TRUE(made) << made.error().description();
  const auto& source = made->source;
  expectClampedCopies(source);
  EXPECT_GE(made->duration, 0.0);
  std::string name = source.fileURL().filename().string();
  // The name has to carry an upper-case version 4 UUID: the third group starts with 4 and the
  // fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(name, std::regex("vantrel-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.raw")))
      << name;
  EXPECT_EQ(source.fileURL().parent_path(), platform::StandardPaths::temporary());
  // The file is raw float data with no header: 100 samples * 4 bytes = 400.
  EXPECT_EQ(std::filesystem::file_size(source.fileURL()), 400u);

  // Copies share the mapping; cleanup removes the file and may run twice.
  DiskBackedAudioSampleSource copy = source;
  source.cleanup();
  EXPECT_FALSE(std::filesystem::exists(source.fileURL()));
  // This second cleanup goes through the copy, when the file is already gone, and must do no harm.
  copy.cleanup();
  std::vector<float> still(3);
  // Reading still works after the file's removal because the mapping keeps the data reachable
  // until it is released; removing the directory entry does not unmap it.
  copy.copySamples(still.data(), 10, 3);
  EXPECT_EQ(still, (std::vector<float>{10, 11, 12}));
  EXPECT_TRUE(capture_->contains("Streaming conversion 16000.0Hz\u00d71ch \u2192 16000.0Hz\u00d71ch"));
  EXPECT_TRUE(capture_->contains("Streaming audio temp file size=400 bytes"));
  EXPECT_TRUE(capture_->contains("Streaming audio total samples=100"));
}

TEST_F(AudioSourceFactoryTest, StereoAt48kBecomesAThirdAsManyMonoSamples) {
  const size_t frames = 48000 * 3;
  auto path = dir_.path() / "stereo.wav";
  testing::writeFloatWav(path, {testing::sine(440, 48000, frames), testing::sine(440, 48000, frames)}, 48000);
  auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
  ASSERT_TRUE(made) << made.error().description();
  const auto& source = made->source;
  // 144000 stereo frames at 48 kHz become about 48000 mono samples at 16 kHz, with two samples of
  // leeway for the resampler.
  EXPECT_NEAR(static_cast<double>(source.sampleCount()), frames / 3.0, 2);
  // The file must hold exactly the samples the source reports, with no spare bytes left at its
  // end.
  EXPECT_EQ(std::filesystem::file_size(source.fileURL()), 4 * source.sampleCount());
  std::vector<float> middle(8000);
  // Takes half a second from the middle of the three-second signal, starting at 1.0 s, away from
  // both ends.
  source.copySamples(middle.data(), 16000, 8000);
  EXPECT_NEAR(testing::dominantFrequency(middle, 16000, 400, 480, 1), 440, 1);
  source.cleanup();
}

TEST_F(AudioSourceFactoryTest, UnreadableFileFailsWithTheLoggedPlatformText) {
  // Entries are counted before and after the call, so a temporary file left behind by the failed
  // conversion would show up as a difference.
  auto before = std::distance(std::filesystem::directory_iterator(platform::StandardPaths::temporary()),
                              std::filesystem::directory_iterator());
  auto made = AudioSourceFactory().makeDiskBackedSource(dir_.path() / "missing.m4a", 16000);
  ASSERT_FALSE(made);
  const std::string& message = made.error().message;
  EXPECT_EQ(message.rfind("Streaming audio source creation failed: ", 0), 0u) << message;
  // The error's message is the logged text itself; description() puts its own prefix in front of
  // it.
  EXPECT_EQ(made.error().description(), "Processing failed: " + message);
  auto records = capture_->records();
  // The failure has to be logged exactly once, not again at each level it passes through.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, message);
  EXPECT_EQ(records[0].level, platform::log::Level::error);
  EXPECT_EQ(records[0].category, "AudioSourceFactory");
  auto after = std::distance(std::filesystem::directory_iterator(platform::StandardPaths::temporary()),
                             std::filesystem::directory_iterator());
  EXPECT_EQ(before, after);
}

TEST_F(AudioSourceFactoryTest, UncreatableTemporaryFileIsReported) {
  auto path = dir_.path() / "ramp.wav";
  testing::writeFloatWav(path, {ramp(10)}, 16000);
  // Set after the input file is written and kept until the test ends, so that only the factory's
  // temporary file is directed to a folder that does not exist.
  platform::testing::ScopedEnv tmp("TMPDIR", (dir_.path() / "no-such-folder").c_str());
  auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
  ASSERT_FALSE(made);
  // Only the start of the message is compared, because the rest of the file name differs from run
  // to run.
  EXPECT_EQ(made.error().message.rfind("Failed to create temporary audio buffer at " +
                                           (dir_.path() / "no-such-folder").string() + "/vantrel-streaming-",
                                       0),
            0u)
      << made.error().message;
}

}  // namespace
}  // namespace vantrel
