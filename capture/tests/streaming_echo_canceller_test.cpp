/*
 * Checks that the echo-cancelled copy made during a recording equals, sample for sample, what
 * OfflineAEC::process makes of the finished tracks, and that no copy is left where that cannot be
 * promised. Audio enters through the canceller's microphone and speaker observers, either from
 * pipelines that also write the track files or straight from feed. setSpeakerOffset tells how the
 * tracks line up, and finish then delivers the copy or nothing. The last test covers
 * EchoCancelledCopies, which holds finished copies until they are taken and removes the others
 * when it goes.
 */
#include "capture/streaming_echo_canceller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "capture/aec/aec3_processor.h"
#include "capture/alac_file_writer.h"
#include "capture/audio_pipeline.h"
#include "capture/echo_cancelled_copies.h"
#include "capture/offline_aec.h"
#include "capture/tests/capture_test_support.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;
using Copy = StreamingEchoCanceller::Copy;

// The processor comes from OfflineAEC itself, because the copy is compared with that canceller's
// output.
StreamingEchoCanceller::ProcessorFactory aec3() { return OfflineAEC::makeProcessor; }
// There is always room here; the test about disk space passes a check of its own.
StreamingEchoCanceller::RoomCheck room() {
  return [] { return true; };
}

// A far end that talks in bursts over a hum, and what a microphone `delay` seconds behind it
// hears of it, with a near voice of its own; both from one seed, so that every run is alike.
struct Signals {
  std::vector<float> far;
  std::vector<float> near;
};

Signals signalsFor(double rate, std::size_t farLength, std::size_t micLength, double offset) {
  Signals s{std::vector<float>(farLength), std::vector<float>(micLength)};
  std::uint32_t seed = 12345;
  // The seed is unsigned, so its overflow wraps in a defined way. Its upper 24 bits, which a float
  // holds exactly, are scaled to the range from -0.5 up to, but not including, 0.5.
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / 16777216.0f - 0.5f;
  };
  for (std::size_t i = 0; i < farLength; ++i) {
    // Time is cut into quarter seconds, 12000 frames at 48 kHz, and every third one, beginning
    // with the first, has only noise.
    const bool talking = (i / std::size_t(rate / 4)) % 3 != 0;
    s.far[i] = (talking ? 0.3f * std::sin(float(i) * 0.02f * (1.0f + float(i % 9000) / 9000.0f)) : 0.0f) +
               0.05f * noise();
  }
  // Offset 0.6 at 16 kHz gives a shift of 10560 frames: the microphone hears the far end's first
  // sample there, and no echo before it.
  const auto shift = std::int64_t(std::llround((offset + 0.06) * rate));
  for (std::size_t i = 0; i < micLength; ++i) {
    const std::int64_t source = std::int64_t(i) - shift;
    const float echo = source >= 0 && source < std::int64_t(farLength) ? 0.3f * s.far[std::size_t(source)] : 0.0f;
    // The near voice speaks for a third of a second in every four thirds: at 48 kHz, frames 16000
    // to 31999 of each 64000.
    const bool speaking = (i / std::size_t(rate / 3)) % 4 == 1;
    s.near[i] = echo + (speaking ? 0.2f * std::sin(float(i) * 0.007f) : 0.0f) + 0.01f * noise();
  }
  return s;
}

// One capture track as the recorder builds it: a pipeline whose writer stores the file and
// whose observers include the canceller's.
class CapturedTrack {
 public:
  CapturedTrack(const std::filesystem::path& path, const AudioFormat& format, bool downmix,
        std::shared_ptr<AudioObserver> observer)
      : format_(format) {
    writer_ = *ALACFileWriter::create(path, format, downmix);
    std::vector<std::shared_ptr<AudioObserver>> observers;
    if (observer) observers.push_back(std::move(observer));
    pipeline_ = AudioPipeline::create(format, std::move(observers), writer_, nullptr);
    // The drain thread has to run before play is called, since play waits for space in the ring
    // buffer and nothing else would empty it.
    pipeline_->startDrainThread();
  }

  // Channel c of frame i is `channels[c][i]`, handed over in blocks of `block` frames.
  void play(const std::vector<std::vector<float>>& channels, std::size_t from, std::size_t to, std::uint32_t block) {
    for (std::size_t at = from; at < to; at += block) {
      // The last block takes what is left: 288000 frames in blocks of 4096 end with one of 1280.
      const auto frames = std::uint32_t(std::min<std::size_t>(block, to - at));
      auto buffer = *PcmBuffer::make(format_, frames);
      buffer.setFrameLength(frames);
      for (std::uint32_t c = 0; c < format_.channelCount; ++c) {
        std::copy_n(channels[c].data() + at, frames, buffer.channel(c));
      }
      while (!pipeline_->ringBuffer().write(buffer)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Wakes the drain thread once the block is in the ring buffer. The loop above tries again
      // while the buffer is full, so no frame is lost and frame counts can be compared exactly.
      pipeline_->signalWakeup();
    }
  }

  // The count is read only after the pipeline has completed; sooner, blocks still queued could be
  // missing from it.
  std::int64_t stop() {
    pipeline_->stop();
    EXPECT_TRUE(pipeline_->awaitCompletion(10));
    return writer_->framesWritten();
  }

 private:
  AudioFormat format_;
  std::shared_ptr<ALACFileWriter> writer_;
  std::shared_ptr<AudioPipeline> pipeline_;
};

// Turns finish and its callback into one blocking call. The callback refers to the promise on this
// stack, so the function must not return before it has run; if it never ran, the test would hang
// here.
std::optional<Copy> finished(StreamingEchoCanceller& canceller, std::int64_t micFrames,
                             std::optional<std::int64_t> speakerFrames, double offset) {
  std::promise<std::optional<Copy>> done;
  auto copy = done.get_future();
  canceller.finish(micFrames, speakerFrames, offset, [&done](std::optional<Copy> made) { done.set_value(std::move(made)); });
  return copy.get();
}

std::vector<float> samplesOf(const std::filesystem::path& path) { return testing::readTrack(path)[0]; }

TEST(StreamingEchoCancellerTest, TheCopyMadeWhileRecordingIsTheOfflineCancellersOfTheFinishedTracks) {
  struct Case {
    const char* name;
    double rate;
    double offset;
    double micSeconds;
    double farSeconds;
    std::uint32_t micChannels;
    std::uint32_t farChannels;
    // Seconds of both tracks played before the offset is known.
    double offsetKnownAfter;
    // Samples beyond full scale, infinite and not a number in both tracks.
    bool broken;
  };
  // Each row lines the tracks up differently or cuts them at another place. At 48 kHz, 3.00521 s
  // are 144250 frames: 300 blocks of 480 and 250 frames over, which makes the last block partial.
  const Case cases[] = {
      {"system audio later", 48000, 1.5, 6, 4.5, 1, 2, 0, false},
      {"system audio earlier", 48000, -1.0, 5, 6.5, 1, 1, 0, false},
      {"less than the lead apart", 48000, 0.03, 4, 4, 1, 2, 0, false},
      {"within a block of the lead", 48000, 0.0537, 4, 4, 2, 2, 0, false},
      {"system audio ends first", 48000, 0.4, 6, 2.2, 1, 2, 0, false},
      {"offset known late", 48000, 0.8, 6, 5.2, 1, 2, 2.5, false},
      {"last block partial, broken samples", 48000, 0.25, 3.00521, 3.1, 2, 2, 0.5, true},
      {"16 kHz", 16000, 0.6, 5, 4.4, 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TemporaryDirectory dir;
    const auto micLength = std::size_t(std::llround(c.micSeconds * c.rate));
    const auto farLength = std::size_t(std::llround(c.farSeconds * c.rate));
    auto signals = signalsFor(c.rate, farLength, micLength, c.offset);
    // The samples are broken after the echo was computed, so the far end's infinity does not
    // spread into the microphone track. They are copied into the channels below, so the recorded
    // files and the observers both meet them.
    if (c.broken) {
      signals.near[1000] = 1.7f;
      signals.near[2000] = std::numeric_limits<float>::quiet_NaN();
      signals.far[3000] = -std::numeric_limits<float>::infinity();
      signals.far[4000] = -2.5f;
    }
    std::vector<std::vector<float>> mic(c.micChannels, signals.near);
    if (c.micChannels > 1) {
      // The small ramp, from 0 to 0.006, keeps the second channel from being a plain scaling of
      // the first.
      for (std::size_t i = 0; i < micLength; ++i) mic[1][i] = 0.5f * signals.near[i] + 0.001f * float(i % 7);
    }
    std::vector<std::vector<float>> far(c.farChannels, signals.far);
    if (c.farChannels > 1) {
      // With the opposite sign and a quarter of the level, the two channels mix to something
      // unlike either of them: their mean is 0.375 of the first.
      for (std::size_t i = 0; i < farLength; ++i) far[1][i] = -0.25f * signals.far[i];
    }

    const auto micPath = dir.path() / "mic.m4a";
    const auto speakerPath = dir.path() / "speaker.m4a";
    const auto copyPath = dir.path() / "copy.m4a";
    auto canceller =
        StreamingEchoCanceller::create(AudioFormat::floatPlanar(c.rate, c.micChannels), copyPath, aec3(), room());
    ASSERT_TRUE(canceller);
    const auto farFormat = AudioFormat::floatPlanar(c.rate, c.farChannels);
    CapturedTrack micTrack(micPath, AudioFormat::floatPlanar(c.rate, c.micChannels), false, canceller->microphoneObserver());
    auto speakerObserver = canceller->speakerObserver(farFormat);
    ASSERT_TRUE(speakerObserver);
    CapturedTrack speakerTrack(speakerPath, farFormat, true, speakerObserver);

    // Both tracks as a capture gives them: in blocks of their own sizes, one after the other.
    const auto early = std::size_t(c.offsetKnownAfter * c.rate);
    // With offsetKnownAfter 0 nothing plays here and the offset is known before the first block;
    // with 2.5 at 48 kHz, 120000 frames of each track come first. The min stops at the end of a
    // shorter track.
    micTrack.play(mic, 0, std::min(early, micLength), 4096);
    speakerTrack.play(far, 0, std::min(early, farLength), 360);
    canceller->setSpeakerOffset(c.offset);
    // Neither 4096 nor 360 is a multiple of a 10 ms block, 480 or 160 frames, so the canceller has
    // to gather its blocks across calls.
    micTrack.play(mic, std::min(early, micLength), micLength, 4096);
    speakerTrack.play(far, std::min(early, farLength), farLength, 360);
    // Both pipelines are stopped before finish, so the observers have been given the frames
    // counted here; a count that differs from what they saw costs the copy.
    const auto micFrames = micTrack.stop();
    const auto speakerFrames = speakerTrack.stop();
    ASSERT_EQ(micFrames, std::int64_t(micLength));

    const auto copy = finished(*canceller, micFrames, speakerFrames, c.offset);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->file, copyPath);
    EXPECT_EQ(copy->rate, std::int32_t(c.rate));
    EXPECT_EQ(copy->frames, micFrames);

    const auto offlinePath = dir.path() / "offline.m4a";
    // The reference is made from the recorded files rather than the signals in memory, so whatever
    // writing did to the samples counts as well.
    auto offline = OfflineAEC::process(micPath, speakerPath, offlinePath, c.offset);
    ASSERT_TRUE(offline) << offline.error().description();
    const auto streamed = samplesOf(copyPath);
    const auto reference = samplesOf(offlinePath);
    ASSERT_EQ(streamed.size(), reference.size());
    std::size_t differing = 0;
    // Differences are counted, not asserted one by one, so a mismatch gives one number instead of
    // thousands of failures. The comparison is exact on purpose, with no tolerance.
    for (std::size_t i = 0; i < streamed.size(); ++i) differing += streamed[i] != reference[i];
    EXPECT_EQ(differing, 0u);
    // The canceller did its work: the far end's echo is gone from the copy.
    EXPECT_NE(streamed, samplesOf(micPath));
    // Handed over, the copy stays when the canceller goes.
    canceller.reset();
    EXPECT_TRUE(std::filesystem::exists(copyPath));
  }
}

// Fed straight to the observers, as the pipelines would.
void feed(AudioObserver& observer, const AudioFormat& format, std::size_t frames, float value = 0.1f) {
  auto buffer = *PcmBuffer::make(format, std::uint32_t(frames));
  buffer.setFrameLength(std::uint32_t(frames));
  for (std::uint32_t c = 0; c < format.channelCount; ++c) std::fill_n(buffer.channel(c), frames, value);
  observer.consume(buffer, 0);
}

TEST(StreamingEchoCancellerTest, WhatTheOfflineCancellerWouldNotMakeAlikeIsLeftToTheStop) {
  const auto mono = AudioFormat::floatPlanar(48000, 1);
  // Refused by create itself, while the cases below begin a copy and give it up later.
  EXPECT_FALSE(StreamingEchoCanceller::create(AudioFormat::floatPlanar(44100, 1), "unused.m4a", aec3(), room()));

  struct Case {
    const char* name;
    double offsetSet;
    // What the stop gives: frames of each track and the offset kept.
    std::int64_t micFrames;
    std::optional<std::int64_t> speakerFrames;
    double offsetKept;
    AudioFormat speakerFormat;
    bool secondSpeaker;
    bool offsetEverKnown;
  };
  const auto spk = AudioFormat::floatPlanar(48000, 2);
  // Each track is fed 20 blocks of 4800, which is 96000 frames or 2 s, and each row spoils one
  // thing. At offset 2.5 the system audio would start half a second after the microphone track had
  // ended.
  const Case cases[] = {
      {"the offset moved", 0.5, 96000, 96000, 0.52, spk, false, true},
      {"a frame more than was seen", 0.5, 96001, 96000, 0.5, spk, false, true},
      {"the system audio did not finish", 0.5, 96000, std::nullopt, 0.5, spk, false, true},
      {"the tracks do not overlap", 2.5, 96000, 96000, 2.5, spk, false, true},
      {"system audio at another rate", 0.5, 96000, 96000, 0.5, AudioFormat::floatPlanar(44100, 2), false, true},
      {"a second system-audio track", 0.5, 96000, 96000, 0.5, spk, true, true},
      {"the offset never came", 0.5, 96000, 96000, 0.5, spk, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TemporaryDirectory dir;
    const auto copyPath = dir.path() / "copy.m4a";
    auto canceller = StreamingEchoCanceller::create(mono, copyPath, aec3(), room());
    ASSERT_TRUE(canceller);
    auto mic = canceller->microphoneObserver();
    auto speaker = canceller->speakerObserver(c.speakerFormat);
    if (c.speakerFormat.sampleRate != 48000) {
      // A speaker track at another rate gets no observer, so only the microphone is fed below.
      EXPECT_FALSE(speaker);
    } else {
      ASSERT_TRUE(speaker);
    }
    // The second request is refused and also costs the copy: the first observer is still fed as
    // usual, yet finish delivers nothing.
    if (c.secondSpeaker) EXPECT_FALSE(canceller->speakerObserver(spk));
    if (c.offsetEverKnown) canceller->setSpeakerOffset(c.offsetSet);
    for (int i = 0; i < 20; ++i) {
      feed(*mic, mono, 4800);
      if (speaker) feed(*speaker, c.speakerFormat, 4800);
    }
    EXPECT_FALSE(finished(*canceller, c.micFrames, c.speakerFrames, c.offsetKept));
    // By the time finish has called back, the canceller has given up and nothing is left at the
    // copy's path.
    EXPECT_TRUE(canceller->isGivenUp());
    EXPECT_FALSE(std::filesystem::exists(copyPath));
  }

  // The copy leaves the room to the recording once its volume is short of it.
  {
    platform::testing::TemporaryDirectory dir;
    int asked = 0;
    // Answers yes to the first two questions and no to the third.
    auto cramped = StreamingEchoCanceller::create(mono, dir.path() / "copy.m4a", aec3(), [&asked] { return ++asked < 3; });
    auto mic = cramped->microphoneObserver();
    auto speaker = cramped->speakerObserver(mono);
    cramped->setSpeakerOffset(0.1);
    // A block of 4800 frames is a tenth of a second, so ten make a second. Four check intervals
    // are long enough for the third question to come, and for a fourth to show up if the canceller
    // went on asking after the no.
    const int blocks = int(4 * StreamingEchoCanceller::kRoomCheckSeconds * 10);
    for (int i = 0; i < blocks; ++i) {
      feed(*mic, mono, 4800);
      feed(*speaker, mono, 4800);
    }
    EXPECT_FALSE(finished(*cramped, std::int64_t(blocks) * 4800, std::int64_t(blocks) * 4800, 0.1));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "copy.m4a"));
  }

  // Until the offset is known, the microphone is held only so long.
  for (const double held : {StreamingEchoCanceller::kMaxHeldSeconds - 1, StreamingEchoCanceller::kMaxHeldSeconds + 1}) {
    SCOPED_TRACE(held);
    platform::testing::TemporaryDirectory dir;
    auto late = StreamingEchoCanceller::create(mono, dir.path() / "copy.m4a", aec3(), room());
    auto mic = late->microphoneObserver();
    auto speaker = late->speakerObserver(mono);
    const auto blocks = int(held * 10);
    // Only the microphone is fed before the offset is set, for one second less or more than the
    // limit. Past the limit the copy is lost, and an offset that arrives later does not bring it
    // back.
    for (int i = 0; i < blocks; ++i) feed(*mic, mono, 4800);
    late->setSpeakerOffset(0.5);
    for (int i = 0; i < blocks; ++i) feed(*speaker, mono, 4800);
    const auto copy = finished(*late, std::int64_t(blocks) * 4800, std::int64_t(blocks) * 4800, 0.5);
    EXPECT_EQ(copy.has_value(), held < StreamingEchoCanceller::kMaxHeldSeconds);
  }
}

TEST(EchoCancelledCopiesTest, ACopyGoesToItsTakerOrWithTheCopies) {
  platform::testing::TemporaryDirectory dir;
  const auto mono = AudioFormat::floatPlanar(48000, 1);
  // Makes a whole recording of one second: ten blocks of 4800 are the 48000 frames given to
  // finish, and the offset is the one set before, so the copy qualifies.
  const auto record = [&](EchoCancelledCopies& copies, const std::string& id) {
    auto canceller = copies.start(mono);
    auto mic = canceller->microphoneObserver();
    auto speaker = canceller->speakerObserver(mono);
    canceller->setSpeakerOffset(0.2);
    for (int i = 0; i < 10; ++i) {
      feed(*mic, mono, 4800);
      feed(*speaker, mono, 4800);
    }
    copies.finish(id, canceller, 48000, 48000, 0.2);
  };
  const auto filesIn = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++n;
    return n;
  };
  // Declared outside the scope, so that the path is still at hand when the copies are gone.
  std::optional<Copy> taken;
  {
    // `copies` ends with this inner scope, so the count after it shows what its destructor
    // removed.
    EchoCancelledCopies copies(dir.path(), aec3(), room());
    record(copies, "taken");
    record(copies, "left");
    // Asked for right after the recordings with no wait in between, and the copy must still come
    // back complete.
    taken = copies.take("taken");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->frames, 48000);
    EXPECT_EQ(taken->file.parent_path(), dir.path());
    EXPECT_EQ(samplesOf(taken->file).size(), 48000u);
    // Taken once: the taker owns it.
    EXPECT_FALSE(copies.take("taken"));
    EXPECT_FALSE(copies.take("never recorded"));
    // The other copy is written on its canceller's queue, in its own time.
    for (int i = 0; i < 500 && filesIn() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 500 waits of 10 ms, 5 s in all, and this check then fails. The
    // taken copy stays in the same directory and is one of the two files.
    EXPECT_EQ(filesIn(), 2u);
  }
  // The copy nobody took goes with the copies; the taken one stays its taker's.
  EXPECT_EQ(filesIn(), 1u);
  EXPECT_TRUE(std::filesystem::exists(taken->file));
}

}  // namespace
}  // namespace ostrel
