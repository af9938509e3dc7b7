/*
 * Tests the audio-file layer end to end on real files in a temporary directory. Most cases build a
 * known signal, write it through a writer, then read it back and compare samples, lengths and
 * codec. The others feed in what must be refused: bad settings, a full device, damaged files,
 * links, pipes and gaps in a capture track, and check the error or the file left behind. Lossless
 * tracks are compared exactly where the signal fits their bit depth, and AAC within a tolerance.
 * The bit-rate table is checked on its own and then against the encoder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/testing/media_test_support.h"
#include "platform/media/aac_bit_rates.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/fragmented_track_writer.h"
#include "platform/media/media_probe.h"
#include "platform/media/remuxer.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::media {
namespace {

using testing::Channels;

// googletest builds a new fixture for each test, so tests share no `dir_`. file() only joins a
// name to the directory and creates nothing.
class AudioFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
  platform::testing::TemporaryDirectory dir_;
};

TEST_F(AudioFileTest, Alac24RoundTripsBitExactOnTheGrid) {
  // Noise on the 24-bit grid loses nothing at this depth, which is why the last check can use
  // plain equality.
  const Channels input = testing::gridNoise(2, 50000);
  testing::writeFile(file("a.m4a"), AudioFileSettings::alac(48000, 2), input);

  auto reader = AudioFileReader::open(file("a.m4a"));
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->fileFormat().codec, "alac");
  EXPECT_EQ((*reader)->fileFormat().bitsPerRawSample, 24);
  EXPECT_EQ((*reader)->processingFormat(), AudioFormat::floatPlanar(48000, 2));
  EXPECT_EQ((*reader)->length(), 50000);
  EXPECT_EQ(testing::readFile(file("a.m4a")), input);
}

TEST_F(AudioFileTest, Alac16KeepsSixteenBits) {
  Channels input = testing::gridNoise(1, 20000);
  // Moves the noise onto the 16-bit grid, so that storing it at 16 bits changes nothing: 0.3
  // becomes 9830 / 32768.
  for (float& sample : input[0]) sample = std::round(sample * 32768.0f) / 32768.0f;
  // Rounding can reach 1.0, one step above the highest 16-bit value: 8388607 / 8388608 scales to
  // about 32767.996 and rounds to 32768. Left alone, it would be clipped on writing and the
  // comparison would fail.
  for (float& sample : input[0]) sample = std::min(sample, 32767.0f / 32768.0f);
  testing::writeFile(file("a16.m4a"), AudioFileSettings::alac(44100, 1, 16), input);
  EXPECT_EQ(testing::readFile(file("a16.m4a")), input);
}

// The quickest setting changes the bytes, never the samples: the same values read back, clipped
// and rounded alike, from frames stored whole.
TEST_F(AudioFileTest, QuickestAlacReadsBackTheSamplesOfTheDefault) {
  Channels input = testing::sine(48000, 1, 96000);
  // Puts every 997th sample out of range, starting with -1.5 and alternating in sign, so both ends
  // of the clipping are covered. The sine between them is off the 24-bit grid and covers the
  // rounding.
  for (std::size_t i = 0; i < input[0].size(); i += 997) input[0][i] = (i / 997) % 2 ? 1.5f : -1.5f;
  testing::writeFile(file("default.m4a"), AudioFileSettings::alac(48000, 1), input);
  testing::writeFile(file("quickest.m4a"), AudioFileSettings::quickestAlac(48000, 1), input);

  EXPECT_EQ(testing::readFile(file("quickest.m4a")), testing::readFile(file("default.m4a")));
  // Three bytes per sample is the raw size of mono 24-bit audio, here 96000 * 3 = 288000. The
  // default setting has to compress below that, while frames stored whole cannot.
  const auto samples = std::uintmax_t(input[0].size());
  EXPECT_LT(std::filesystem::file_size(file("default.m4a")), samples * 3);
  EXPECT_GE(std::filesystem::file_size(file("quickest.m4a")), samples * 3);
}

// Interleaved integer and float PCM as imported files bring it: each sample reads as its
// value over the format's full scale, in its own channel.
TEST_F(AudioFileTest, InterleavedPcmReadsAsItsValueOverFullScale) {
  struct Case {
    const char* name;
    std::uint16_t formatTag;  // 1 integer PCM, 3 IEEE float
    std::uint16_t bits;
    std::vector<double> values;  // interleaved left, right
    double fullScale;
    double offset;  // what unsigned 8-bit PCM stores for silence
  };
  const std::vector<Case> cases = {
      {"u8", 1, 8, {0, 255, 128, 1, 200, 64}, 128, 128},
      {"s16", 1, 16, {-32768, 32767, 0, 1, -12345, 23456}, 32768, 0},
      {"s32", 1, 32, {-2147483648.0, 2147483647.0, 0, 256, -123456789, 987654321}, 2147483648.0, 0},
      {"f32", 3, 32, {-1, 0.5, 0.25, -0.125, 0.7071067690849304, -0.3333333432674408}, 1, 0},
      {"f64", 3, 64, {-1, 0.5, 0.25, -0.125, 0.7071067690849304, -0.3333333432674408}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    // Appends the low `bytes` bytes of a value, lowest first, which is the byte order of a RIFF
    // file.
    const auto put = [&data](std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) data.push_back(char((v >> (8 * i)) & 0xff));
    };
    for (double v : c.values) {
      if (c.formatTag == 3 && c.bits == 32) {
        std::uint32_t raw = 0;
        const float f = float(v);
        std::memcpy(&raw, &f, 4);
        put(raw, 4);
      } else if (c.formatTag == 3) {
        std::uint64_t raw = 0;
        std::memcpy(&raw, &v, 8);
        put(raw, 8);
      } else {
        // Going through int64 keeps the two's complement bits of negative values: -12345 ends in
        // 0xCFC7, so the 16-bit case stores C7 CF.
        put(std::uint64_t(std::int64_t(v)), c.bits / 8);
      }
    }
    // Bytes per frame over both channels: 2 * 16 / 8 = 4 for the 16-bit case.
    const std::uint16_t channels = 2, blockAlign = std::uint16_t(channels * c.bits / 8);
    std::string wav = "RIFF";
    const auto append = [&wav](std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) wav.push_back(char((v >> (8 * i)) & 0xff));
    };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data header make 36, plus the samples. Six 16-bit values give 36 + 12 = 48.
    append(36 + data.size(), 4);
    wav += "WAVEfmt ";
    append(16, 4);
    append(c.formatTag, 2);
    append(channels, 2);
    append(8000, 4);
    append(8000 * blockAlign, 4);
    append(blockAlign, 2);
    append(c.bits, 2);
    wav += "data";
    append(data.size(), 4);
    wav += data;
    const auto path = file(std::string(c.name) + ".wav");
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fwrite(wav.data(), 1, wav.size(), f); std::fclose(f); }

    const Channels read = testing::readFile(path);
    // These two must stop the test on a mismatch, because the loop below indexes both channels for
    // three frames each.
    ASSERT_EQ(read.size(), 2u);
    ASSERT_EQ(read[0].size(), c.values.size() / 2);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      // Value i belongs to channel i % 2, frame i / 2. In the 8-bit case value 3 is a stored 1,
      // expected in the right channel at frame 1 as (1 - 128) / 128 = -0.9921875.
      EXPECT_EQ(read[i % 2][i / 2], float((c.values[i] - c.offset) / c.fullScale)) << "sample " << i;
    }
  }
}

TEST_F(AudioFileTest, AacLengthExcludesPrimingAndPadding) {
  // 480000 is not a multiple of AAC's 1024-frame packets (468.75 of them), so the encoder has to
  // pad the end, and that padding must not show up in the length.
  testing::writeFile(file("t.m4a"), AudioFileSettings::aac(48000, 1, 64000), testing::sine(48000, 1, 480000));
  auto reader = AudioFileReader::open(file("t.m4a"));
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->fileFormat().codec, "aac");
  EXPECT_EQ((*reader)->length(), 480000);
  EXPECT_EQ(MediaProbe::decodedLength(file("t.m4a")), 480000);

  // No lag: the decoded sine lines up with the input.
  const Channels expected = testing::sine(48000, 1, 480000);
  const Channels decoded = testing::readFile(file("t.m4a"));
  ASSERT_EQ(decoded[0].size(), 480000u);
  double error = 0, energy = 0;
  // Compares one second from inside the track, away from its start. The ratio is error energy over
  // signal energy, so it doesn't depend on the amplitude: a perfect match gives 0 and a sine in
  // opposite phase gives 4.
  for (std::size_t i = 48000; i < 96000; ++i) {
    error += std::pow(decoded[0][i] - expected[0][i], 2);
    energy += std::pow(expected[0][i], 2);
  }
  EXPECT_LT(error / energy, 0.01);
}

TEST_F(AudioFileTest, SeekLandsExactlyOnTheFrame) {
  struct Case {
    const char* name;
    AudioFileSettings settings;
    float tolerance;
  };
  // AAC after a seek decodes from a fresh decoder state, so it differs a little; a frame
  // off would differ by up to 0.04 on this sine.
  const Case cases[] = {{"s.m4a", AudioFileSettings::alac(48000, 2), 0.0f},
                        {"s-aac.m4a", AudioFileSettings::aac(48000, 2, 128000), 5e-3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(file(c.name), c.settings, testing::sine(48000, 2, 200000, 300));
    // The reference is the file decoded from start to end, not the input, so the loss of AAC
    // itself doesn't count against the seek.
    const Channels whole = testing::readFile(file(c.name));
    auto reader = AudioFileReader::open(file(c.name));
    ASSERT_TRUE(reader);
    auto buffer = PcmBuffer::make((*reader)->processingFormat(), 1000);
    // One reader takes all the targets in turn, so each seek starts from the state the previous
    // read left. They go back from 150123 to 4097 and to the very start, then forward to 199500,
    // where only 500 of the 1000 requested frames remain.
    for (std::int64_t target : {150123, 4097, 0, 199500}) {
      ASSERT_TRUE((*reader)->setFramePosition(target));
      ASSERT_TRUE((*reader)->read(*buffer, 1000));
      EXPECT_EQ(buffer->frameLength(), std::min<std::int64_t>(1000, 200000 - target));
      // The position has to advance by the frames delivered, not by those requested: 199500 + 500
      // = 200000 at the end.
      EXPECT_EQ((*reader)->framePosition(), target + buffer->frameLength());
      for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) {
        // Channel 1 carries the 600 Hz sine, twice the base frequency, so it changes faster and
        // shows a misplaced frame more clearly than channel 0.
        ASSERT_NEAR(buffer->channel(1)[i], whole[1][std::size_t(target) + i], c.tolerance) << target << " " << i;
      }
    }
  }
}

TEST_F(AudioFileTest, WriterRefusesBadSettingsAndUnwritablePaths) {
  // Each of these breaks one rule and is otherwise ordinary: no channels, a depth of 20 bits, a
  // sample rate that is not a whole number.
  AudioFileSettings noChannels = AudioFileSettings::alac(48000, 0);
  AudioFileSettings oddDepth = AudioFileSettings::alac(48000, 1, 20);
  AudioFileSettings fractionalRate = AudioFileSettings::aac(44100.5, 1, 64000);
  for (const auto& settings : {noChannels, oddDepth, fractionalRate}) {
    auto writer = AudioFileWriter::create(file("bad.m4a"), settings);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind, MediaError::Kind::unsupportedFormat);
  }
  auto missingFolder = AudioFileWriter::create(file("no/such/folder.m4a"), AudioFileSettings::alac(48000, 1));
  ASSERT_FALSE(missingFolder);
  // The errno has to survive in `code`, so that callers can tell a missing folder from other
  // failures.
  EXPECT_EQ(missingFolder.error().code, ENOENT);
}

TEST_F(AudioFileTest, FullDiskIsReportedAsDiskFull) {
  // Linux provides /dev/full, where writes fail with ENOSPC; systems without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Through a link of our own: a writer that removes its file on failure must never take
  // the device node with it (the tests run as root).
  auto full = file("full.m4a");
  std::filesystem::create_symlink("/dev/full", full);
  auto writer = AudioFileWriter::create(full, AudioFileSettings::alac(48000, 1));
  // Buffering decides when the device is first written to, so the failure may come from create(),
  // a write() or finish(). The first one is kept, and the steps after it are skipped.
  bool failed = !writer;
  MediaError error;
  if (writer) {
    // A new buffer is silent, so each write hands over one second of zeros, up to 20 seconds in
    // all.
    auto buffer = PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), 48000);
    buffer->setFrameLength(48000);
    for (int i = 0; i < 20 && !failed; ++i) {
      auto written = (*writer)->write(*buffer);
      if (!written) { failed = true; error = written.error(); }
    }
    if (!failed) {
      auto finished = (*writer)->finish();
      if (!finished) { failed = true; error = finished.error(); }
    }
  } else {
    error = writer.error();
  }
  ASSERT_TRUE(failed);
  EXPECT_TRUE(error.isDiskFull()) << error.description();
  // The link may be gone by now, but the device behind it must still be a character device.
  struct stat device {};
  ASSERT_EQ(::stat("/dev/full", &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));
}

TEST_F(AudioFileTest, ReaderRefusesWhatIsNotAudio) {
  std::filesystem::path text = file("notes.m4a");
  { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs("not audio at all", f); std::fclose(f); }
  std::filesystem::path empty = file("empty.wav");
  { std::FILE* f = std::fopen(empty.c_str(), "w"); std::fclose(f); }
  testing::writeFile(file("whole.m4a"), AudioFileSettings::alac(48000, 1), testing::sine(48000, 1, 96000));
  std::filesystem::path truncated = file("cut.m4a");
  std::filesystem::copy_file(file("whole.m4a"), truncated);
  // Unlike the text file, this one keeps the real opening bytes of an MPEG-4 file, so looking at
  // the start alone is not enough to refuse it.
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 3);

  for (const auto& path : {text, empty, truncated, file("missing.m4a")}) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(AudioFileReader::open(path));
    // decodedLength() has no error to return; each of these, the missing file included, has to
    // count as 0 frames.
    EXPECT_EQ(MediaProbe::decodedLength(path), 0);
  }
}

// A store's file read without following links: the reader opens the file itself once, as the
// access allows, and FFmpeg reads what was opened. A link as the file or as a folder below the
// store's own one is refused, and so is what no regular file is (a pipe would block).
TEST_F(AudioFileTest, AGuardedReadFollowsNoLinkAndOpensOnlyRegularFiles) {
  // The file inside the store has 4800 frames and the one outside has 9600, so a length tells
  // which of them was read.
  const std::filesystem::path store = file("store"), outside = file("outside");
  std::filesystem::create_directories(store / "own");
  std::filesystem::create_directories(outside);
  testing::writeFile(store / "own" / "mic.m4a", AudioFileSettings::alac(48000, 1), testing::sine(48000, 1, 4800));
  testing::writeFile(outside / "mic.m4a", AudioFileSettings::alac(48000, 1), testing::sine(48000, 1, 9600));
  std::filesystem::create_symlink(outside / "mic.m4a", store / "own" / "linked.m4a");
  std::filesystem::create_directory_symlink(outside, store / "linked");
  ASSERT_EQ(::mkfifo((store / "own" / "pipe.m4a").c_str(), 0600), 0);
  const fs::FileAccess within{.followLinks = false, .within = store};

  struct Case {
    std::filesystem::path path;
    int error;  // 0: read
  };
  // Links give ELOOP both as the file itself and as a folder on the way to it. A pipe gives
  // EINVAL, and a plain file outside `within` gives EXDEV although no link is involved.
  for (const Case& c : {Case{store / "own" / "mic.m4a", 0}, Case{store / "own" / "linked.m4a", ELOOP},
                        Case{store / "linked" / "mic.m4a", ELOOP}, Case{store / "own" / "pipe.m4a", EINVAL},
                        Case{outside / "mic.m4a", EXDEV}, Case{store / "own" / "missing.m4a", ENOENT}}) {
    SCOPED_TRACE(c.path.string());
    auto reader = AudioFileReader::open(c.path, within);
    EXPECT_EQ(reader ? 0 : reader.error().code, c.error);
    if (!reader) {
      // The error names the path as the caller gave it, not a resolved one.
      EXPECT_EQ(reader.error().path, c.path.string());
    }
  }
  EXPECT_EQ((*AudioFileReader::open(store / "own" / "mic.m4a", within))->length(), 4800);
  // Unguarded, a link is followed as before, and a pipe is refused at once: were it opened,
  // only the writer this thread opens after a while would end the wait.
  EXPECT_EQ((*AudioFileReader::open(store / "own" / "linked.m4a"))->length(), 9600);
  std::atomic<bool> answered{false};
  std::thread writer([&] {
    // Waits up to 300 * 10 ms = 3 s for the answer. After that, opening the write end releases a
    // reader blocked on the pipe, so the test fails instead of hanging.
    for (int i = 0; i < 300 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!answered) ::close(::open((store / "own" / "pipe.m4a").c_str(), O_WRONLY | O_CLOEXEC));
  });
  auto pipe = AudioFileReader::open(store / "own" / "pipe.m4a");
  // Must come before join(). Otherwise the thread would wait its time out and open the pipe for
  // writing with nobody reading, which blocks for good.
  answered = true;
  writer.join();
  EXPECT_EQ(pipe ? 0 : pipe.error().code, EINVAL);
}

TEST_F(AudioFileTest, FragmentedTrackReadsAfterFinishAndAfterKill) {
  const Channels tone = testing::sine(48000, 1, 48000 * 5);
  // Writes the 5 s tone in 50 blocks of 0.1 s, each appended at the position where the last one
  // ended. Without `finish` the track gets no finish() call.
  const auto writeTrack = [&](const std::filesystem::path& path, bool finish) {
    auto writer = FragmentedTrackWriter::create(path, AudioFileSettings::alac(48000, 1));
    ASSERT_TRUE(writer);
    auto buffer = PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), 4800);
    for (std::int64_t at = 0; at < 48000 * 5; at += 4800) {
      std::copy_n(tone[0].data() + at, 4800, buffer->channel(0));
      buffer->setFrameLength(4800);
      ASSERT_TRUE((*writer)->append(*buffer, at));
    }
    if (finish) {
      ASSERT_TRUE((*writer)->finish());
    }
    EXPECT_EQ((*writer)->framesWritten(), 48000 * 5);
  };

  writeTrack(file("done.m4a"), true);
  // finish() must bring out the part after the last full fragment too: with fragments of 2 s, the
  // fifth second.
  EXPECT_EQ(MediaProbe::decodedLength(file("done.m4a")), 48000 * 5);
  EXPECT_EQ(testing::readFile(file("done.m4a"))[0].size(), std::size_t(48000 * 5));

  // The track is written in a child process, because the kill must not take the test run with it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeTrack(file("killed.m4a"), false);
    raise(SIGKILL);
    // Reached only if the signal did not end the process. _exit() skips the exit handlers the
    // child inherited from the test program.
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Only an end by signal counts; a child that exited by itself would not have tested the kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::int64_t survived = MediaProbe::decodedLength(file("killed.m4a"));
  // Two fragments of 2 s fit into 5 s, so about 192000 frames must survive. The bound allows 4096
  // fewer, 187904, for a block still held back at the fragment's edge.
  EXPECT_GE(survived, 48000 * 4 - 4096);
  EXPECT_LE(survived, 48000 * 5);
  const Channels kept = testing::readFile(file("killed.m4a"));
  ASSERT_FALSE(kept.empty());
  // The sine is not on the 24-bit grid, so it comes back rounded by up to half a step, about 6e-8;
  // the tolerance of 1e-6 covers that. One second is enough to show that the kept frames are the
  // right ones.
  EXPECT_TRUE(std::equal(kept[0].begin(), kept[0].begin() + 48000, tone[0].begin(),
                         [](float a, float b) { return std::abs(a - b) < 1e-6f; }));
}

TEST_F(AudioFileTest, FragmentedWriterCancelAndStickyError) {
  auto unused = FragmentedTrackWriter::create(file("unused.m4a"), AudioFileSettings::alac(48000, 1));
  ASSERT_TRUE(unused);
  (*unused)->cancel();
  EXPECT_FALSE(std::filesystem::exists(file("unused.m4a")));

  auto writer = FragmentedTrackWriter::create(file("gap.m4a"), AudioFileSettings::alac(48000, 1));
  ASSERT_TRUE(writer);
  auto buffer = PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), 480);
  buffer->setFrameLength(480);
  ASSERT_TRUE((*writer)->append(*buffer, 0));
  // After 480 frames from position 0 the next block belongs at 480; 10000 leaves a gap, which is
  // an error.
  EXPECT_FALSE((*writer)->append(*buffer, 10000));
  EXPECT_TRUE((*writer)->firstError().has_value());
  // The position is right this time, yet the append has to fail, as does finish(), because the
  // first error is kept.
  EXPECT_FALSE((*writer)->append(*buffer, 480));
  EXPECT_FALSE((*writer)->finish());
  // Only the block accepted before the error counts.
  EXPECT_EQ((*writer)->framesWritten(), 480);
}

TEST_F(AudioFileTest, RemuxCopiesTheAudioUnchanged) {
  const Channels input = testing::gridNoise(1, 30000);
  testing::writeFile(file("in.m4a"), AudioFileSettings::alac(32000, 1), input);
  ASSERT_TRUE(Remuxer::passthrough(file("in.m4a"), file("out.m4a")));
  // Compared with the original samples rather than with a decode of in.m4a, so an error shared by
  // both files would still show.
  EXPECT_EQ(testing::readFile(file("out.m4a")), input);

  std::filesystem::path garbage = file("garbage.m4a");
  { std::FILE* f = std::fopen(garbage.c_str(), "w"); std::fputs("garbage", f); std::fclose(f); }
  EXPECT_FALSE(Remuxer::passthrough(garbage, file("never.m4a")));
  // A refused input must leave no output file behind.
  EXPECT_FALSE(std::filesystem::exists(file("never.m4a")));
}

// Pins the table at chosen points: two full lists, the lowest rate for three channels at 96 kHz
// and the highest for stereo at 44.1 kHz. A sample rate or channel count outside the table gives
// an empty list, not an error.
TEST(AacBitRatesTest, TableIsPinned) {
  EXPECT_EQ(AacBitRates::applicable(48000, 1),
            (std::vector<int>{16000, 20000, 24000, 28000, 32000, 40000, 48000, 56000, 64000, 72000, 80000,
                              96000, 112000, 128000, 144000, 160000}));
  EXPECT_EQ(AacBitRates::applicable(8000, 1), (std::vector<int>{8000, 12000, 16000, 20000, 24000}));
  EXPECT_EQ(AacBitRates::applicable(96000, 3).front(), 96000);
  EXPECT_EQ(AacBitRates::applicable(44100, 2).back(), 320000);
  EXPECT_TRUE(AacBitRates::applicable(7000, 1).empty());
  EXPECT_TRUE(AacBitRates::applicable(48000, 0).empty());
  EXPECT_TRUE(AacBitRates::applicable(48000, 9).empty());
}

TEST_F(AudioFileTest, EveryTabledBitRateEncodes) {
  for (double rate : {8000.0, 22050.0, 44100.0, 96000.0}) {
    const std::vector<int> rates = AacBitRates::applicable(rate, 1);
    // Tries the two ends of each list, where an encoder is most likely to refuse. front() and
    // back() need a list with entries, so a sample rate added above must have some.
    for (int bitRate : {rates.front(), rates.back()}) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(bitRate));
      testing::writeFile(file("r.m4a"), AudioFileSettings::aac(rate, 1, bitRate), testing::sine(rate, 1, 8000));
      // The 8000 frames last 1 s at 8 kHz but only 1/12 s at 96 kHz. They fill no whole number of
      // 1024-frame packets (7.8125), so the trimming of the padding is checked at each rate as
      // well.
      EXPECT_EQ(MediaProbe::decodedLength(file("r.m4a")), 8000);
    }
  }
}

}  // namespace
}  // namespace platform::media
