/*
 * Tests the ALAC writer by writing real files and decoding them again. Feeder supplies numbered
 * blocks, and finishAndWait turns the writer's callback into a blocking call. The cases cover
 * downmixing, non-finite samples, a gap in the positions, a full disk and a killed process. For
 * the last, the test binary starts itself again with a filter and an environment variable that
 * select the child test.
 */
#include "capture/alac_file_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "capture/buffer_pool.h"
#include "capture/tests/capture_test_support.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_probe.h"
#include "platform/testing/support/temporary_directory.h"

extern char** environ;

namespace ostrel {
namespace {

using platform::media::AudioFileReader;
using platform::media::AudioFormat;
using platform::media::MediaProbe;

constexpr double kRate = 48000;

// Hands blocks to a writer the way the drain thread does.
class Feeder {
 public:
  // The 4800 frames are 0.1 s at kRate; feed must not be asked for more than that in one block.
  Feeder(ALACFileWriter& writer, std::uint32_t channels)
      : writer_(writer), pool_(BufferPool::create(8, AudioFormat::floatPlanar(kRate, channels), 4800)) {}

  // The sample function gets the frame's position in the whole track, not in the block, so a
  // signal runs on smoothly across blocks. The buffer is moved to the writer along with the
  // position of its first frame, and must not be touched afterwards.
  void feed(std::uint32_t frames, const std::function<float(std::uint32_t channel, std::int64_t frame)>& sample) {
    auto pooled = pool_->acquire();
    auto& buffer = pooled->buffer();
    buffer.setFrameLength(frames);
    for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
      for (std::uint32_t i = 0; i < frames; ++i) buffer.channel(c)[i] = sample(c, position_ + i);
    }
    writer_.append(std::move(pooled), position_);
    position_ += frames;
  }
  // Advances the position without appending, so the next block starts later than the writer
  // expects.
  void skip(std::int64_t frames) { position_ += frames; }

 private:
  ALACFileWriter& writer_;
  std::shared_ptr<BufferPool> pool_;
  std::int64_t position_ = 0;
};

// The writer's finish, waited for as the pipeline's owner waits for the drain.
platform::Result<void, WriterError> finishAndWait(ALACFileWriter& writer) {
  // The callback can hold the local promise by reference because get() does not return until the
  // callback has set it.
  std::promise<platform::Result<void, WriterError>> finished;
  auto outcome = finished.get_future();
  writer.finishWriting([&finished](platform::Result<void, WriterError> result) { finished.set_value(std::move(result)); });
  return outcome.get();
}

// Values on the 24-bit grid survive ALAC exactly.
float onGrid(double value) { return float(std::round(value * 8388608.0) / 8388608.0); }

TEST(ALACFileWriterTest, StereoIsDownmixedToTheMeanAndMonoIsKept) {
  platform::testing::TemporaryDirectory dir;
  const auto path = dir.path() / "speaker.m4a";
  auto writer = ALACFileWriter::create(path, AudioFormat::floatPlanar(kRate, 2), true);
  ASSERT_TRUE(writer);
  EXPECT_TRUE((*writer)->downmixesToMono());
  Feeder feeder(**writer, 2);
  const auto left = [](std::int64_t i) { return onGrid(0.5 * std::sin(double(i) * 0.01)); };
  const auto right = [](std::int64_t i) { return onGrid(0.25 * std::cos(double(i) * 0.003)); };
  // Ten blocks of 4800 frames make 48000, which is the duration of 1.0 s expected below.
  for (int block = 0; block < 10; ++block) {
    feeder.feed(4800, [&](std::uint32_t c, std::int64_t i) { return c == 0 ? left(i) : right(i); });
  }
  ASSERT_TRUE(finishAndWait(**writer));
  EXPECT_DOUBLE_EQ((*writer)->duration(), 1.0);

  auto reader = AudioFileReader::open(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->fileFormat().channelCount, 1u);
  EXPECT_EQ((*reader)->fileFormat().codec, "alac");
  EXPECT_EQ((*reader)->fileFormat().bitsPerRawSample, 24);
  const auto samples = testing::readTrack(path);
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_EQ(samples[0].size(), 48000u);
  for (size_t i = 0; i < samples[0].size(); i += 101) {
    // The mean of two grid values can fall between steps, as 3 and 2 steps give 2.5, so rounding
    // needs a small tolerance. The mono track below has no such step and is compared exactly.
    ASSERT_NEAR(samples[0][i], (left(std::int64_t(i)) + right(std::int64_t(i))) / 2, 2.0 / 8388608.0) << i;
  }

  const auto monoPath = dir.path() / "mono.m4a";
  // Downmixing is requested here too, but a single channel leaves nothing to mix, so the writer
  // must report false and keep the samples as they are.
  auto mono = ALACFileWriter::create(monoPath, AudioFormat::floatPlanar(kRate, 1), true);
  ASSERT_TRUE(mono);
  EXPECT_FALSE((*mono)->downmixesToMono());
  Feeder monoFeeder(**mono, 1);
  monoFeeder.feed(480, [&](std::uint32_t, std::int64_t i) { return left(i); });
  ASSERT_TRUE(finishAndWait(**mono));
  EXPECT_DOUBLE_EQ((*mono)->duration(), 0.01);
  const auto monoSamples = testing::readTrack(monoPath);
  ASSERT_EQ(monoSamples[0].size(), 480u);
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(monoSamples[0][i], left(std::int64_t(i)));
}

TEST(ALACFileWriterTest, WriterNeverStartedLeavesNoFile) {
  platform::testing::TemporaryDirectory dir;
  const auto path = dir.path() / "mic.m4a";
  auto writer = ALACFileWriter::create(path, AudioFormat::floatPlanar(kRate, 1), false);
  ASSERT_TRUE(writer);
  // Finishing without a single append counts as success, not as an error.
  ASSERT_TRUE(finishAndWait(**writer));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ((*writer)->duration(), 0);
}

TEST(ALACFileWriterTest, NonFiniteSamplesNeverReachTheFile) {
  platform::testing::TemporaryDirectory dir;
  const auto path = dir.path() / "mic.m4a";
  auto writer = ALACFileWriter::create(path, AudioFormat::floatPlanar(kRate, 1), false);
  ASSERT_TRUE(writer);
  Feeder feeder(**writer, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The pattern repeats over six frames: NaN, +inf, 0.25, NaN, -inf, 0.25. Frame 1 is odd and
  // gives +inf, frame 4 is even and gives -inf.
  feeder.feed(4800, [&](std::uint32_t, std::int64_t i) {
    if (i % 3 == 0) return nan;
    if (i % 3 == 1) return i % 2 ? inf : -inf;
    return 0.25f;
  });
  ASSERT_TRUE(finishAndWait(**writer));
  const auto samples = testing::readTrack(path);
  ASSERT_EQ(samples[0].size(), 4800u);
  for (size_t i = 0; i < samples[0].size(); ++i) {
    // NaN is expected as silence and the infinities as full scale. The tolerance of one step is
    // needed because the largest positive 24-bit value is 8388607/8388608, one step below 1.0.
    const float expected = i % 3 == 0 ? 0.0f : (i % 3 == 1 ? (i % 2 ? 1.0f : -1.0f) : 0.25f);
    ASSERT_NEAR(samples[0][i], expected, 1.0 / 8388608.0) << i;
  }
}

TEST(ALACFileWriterTest, FirstErrorStopsAppendsAndKeepsWhatWasWritten) {
  platform::testing::TemporaryDirectory dir;
  const auto path = dir.path() / "mic.m4a";
  auto writer = ALACFileWriter::create(path, AudioFormat::floatPlanar(kRate, 1), false);
  ASSERT_TRUE(writer);
  Feeder feeder(**writer, 1);
  // Sixty blocks are 288000 frames, or 6 s. After the skip the next block claims position 288100
  // instead of 288000.
  for (int block = 0; block < 60; ++block) feeder.feed(4800, [](std::uint32_t, std::int64_t) { return 0.1f; });
  feeder.skip(100);  // a gap the track writer refuses
  // These blocks follow one another without gaps, yet none may be taken once the first has failed;
  // the duration check below shows that by staying at 6.0.
  for (int block = 0; block < 5; ++block) feeder.feed(4800, [](std::uint32_t, std::int64_t) { return 0.2f; });

  const auto finished = finishAndWait(**writer);
  // The failure must surface both in the result of finishing and in firstError, which remains
  // readable afterwards.
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind, WriterError::Kind::appendFailed);
  ASSERT_TRUE((*writer)->firstError());
  EXPECT_EQ((*writer)->firstError()->kind, WriterError::Kind::appendFailed);
  EXPECT_FALSE((*writer)->firstError()->isDiskFull());
  EXPECT_DOUBLE_EQ((*writer)->duration(), 6.0);
  // Unfinished, but every complete 2 s fragment before the error decodes.
  EXPECT_GE(MediaProbe::decodedLength(path), std::int64_t(4 * kRate));
}

TEST(ALACFileWriterTest, FullDiskIsReportedAsDiskFull) {
  // On Linux, writes to /dev/full fail with ENOSPC, which gives a full disk without filling one.
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  platform::testing::TemporaryDirectory dir;
  // Through a link of our own: a writer that removes its file on failure must never take
  // the device node with it.
  const auto path = dir.path() / "mic.m4a";
  std::filesystem::create_symlink("/dev/full", path);
  auto writer = ALACFileWriter::create(path, AudioFormat::floatPlanar(kRate, 1), false);
  std::optional<WriterError> error;
  // The error may show as early as creation or only once data is written; either is accepted, as
  // long as it is reported as a full disk. A writer that was created must then fail to finish.
  if (!writer) {
    error = writer.error();
  } else {
    Feeder feeder(**writer, 1);
    for (int block = 0; block < 60; ++block) feeder.feed(4800, [](std::uint32_t, std::int64_t) { return 0.1f; });
    auto finished = finishAndWait(**writer);
    ASSERT_FALSE(finished);
    error = finished.error();
  }
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->isDiskFull()) << error->description();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// The child half of the kill test: writes 10 s, reports, then waits to be killed.
TEST(ALACFileWriterKillChild, WriteTenSecondsThenWait) {
  // In an ordinary run of the suite the variable is not set, so this test skips itself.
  const char* target = std::getenv("OSTREL_KILL_CHILD_PATH");
  if (!target) GTEST_SKIP() << "only run by the kill test";
  auto writer = ALACFileWriter::create(target, AudioFormat::floatPlanar(kRate, 1), false);
  ASSERT_TRUE(writer);
  Feeder feeder(**writer, 1);
  for (int block = 0; block < 100; ++block) {
    feeder.feed(4800, [](std::uint32_t, std::int64_t i) { return onGrid(0.3 * std::sin(double(i) * 0.05)); });
  }
  (void)(*writer)->duration();  // every append has run
  // The marker is written only after the appends, so a parent that sees it knows the 10 s have
  // been handed over. Finishing is never called, which leaves the file as a sudden death would.
  std::ofstream(std::string(target) + ".ready") << "ready";
  // Outlasts the parent's wait of at most 10 s (200 polls of 50 ms), so the child is still alive
  // when the signal comes. If no signal comes, it ends by itself.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// A separate process is needed because SIGKILL runs no destructors or cleanup, and would end the
// test runner too.
TEST(ALACFileWriterTest, FileOfKilledWriterDecodesToItsLastFragment) {
  platform::testing::TemporaryDirectory dir;
  const auto path = dir.path() / "mic.m4a";
  const std::string env = "OSTREL_KILL_CHILD_PATH=" + path.string();
  std::string filter = "--gtest_filter=ALACFileWriterKillChild.*";
  char* argv[] = {const_cast<char*>("capture_tests"), filter.data(), nullptr};
  std::vector<char*> envp;
  // Passes on the parent's environment plus the target path. The array only borrows its strings,
  // so env must live until the spawn call returns, and the list must end with a null pointer.
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);

  pid_t child = 0;
  // /proc/self/exe is the running test binary, so the child has the same tests and the filter
  // picks out its one.
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  const auto ready = path.string() + ".ready";
  for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Makes sure the child died from the signal; one that exited by itself would not have tested an
  // interrupted write.
  ASSERT_TRUE(WIFSIGNALED(status));

  // Of the 10 s written, up to one 2 s fragment may be lost at the kill, which leaves at least 8 s
  // to decode.
  EXPECT_GE(MediaProbe::decodedLength(path), std::int64_t(8 * kRate));
  EXPECT_TRUE(testing::run("ffprobe -v error " + path.string()));
}

}  // namespace
}  // namespace ostrel
