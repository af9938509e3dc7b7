/*
 * Checks what happens to captured audio on its way in: boxes queued for transcription, the frame
 * capacity for a rate conversion, the statistics on zeros and audibility in the speaker signal,
 * and the JSON summary made from them. The tests feed constant-valued buffers from one helper, so
 * expected counts follow from the frame numbers. The signal tests use a rate of 100 Hz, which
 * makes a 10 s window just 1,000 frames.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "transcription/speaker_capture_status.h"
#include "transcription/speaker_signal_observer.h"
#include "transcription/transcription_observer.h"

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// The buffer is made with room for exactly `frames` and its length set to the same number, then
// each channel is filled with the one value.
PcmBuffer bufferOf(const AudioFormat& format, std::uint32_t frames, float value) {
  auto buffer = PcmBuffer::make(format, frames).value();
  buffer.setFrameLength(frames);
  for (std::uint32_t c = 0; c < format.channelCount; ++c) std::fill_n(buffer.channel(c), frames, value);
  return buffer;
}

TEST(TranscriptionObserver, TheNewestBoxesAreKeptAndDropsCounted) {
  const AudioFormat format = AudioFormat::floatPlanar(48000, 2);
  TranscriptionObserver observer(format, 32);
  observer.consume(bufferOf(format, 16, 0.5f), 0);
  EXPECT_EQ(observer.stream().size(), 0u) << "disabled observers copy nothing";
  observer.setEnabled(true);
  // Each box holds its own number as its sample value and starts at 16 times that number, so its
  // position can be checked from its contents.
  for (int box = 1; box <= 33; ++box) observer.consume(bufferOf(format, 16, float(box)), box * 16);
  EXPECT_EQ(observer.droppedInputCount(), 1u);
  // The stream is finished before it is drained, since the loop below runs until pop() gives
  // nothing.
  observer.finish();
  std::vector<int> received;
  while (auto box = observer.stream().pop()) {
    EXPECT_EQ((*box)->sampleRate, 48000);
    // Channel 1 is read at its first frame and channel 0 at its last, which covers both channels
    // and both ends of the copy.
    EXPECT_EQ((*box)->framePosition, int((*box)->buffer.channel(1)[0]) * 16);
    received.push_back(int((*box)->buffer.channel(0)[15]));
  }
  ASSERT_EQ(received.size(), 32u);
  // With 33 boxes and room for 32, the oldest is the one dropped, so the numbers run from 2 to 33.
  EXPECT_EQ(received.front(), 2);
  EXPECT_EQ(received.back(), 33);
}

TEST(TranscriptionObserver, EmptyBuffersMakeNoBoxAndABoundOfZeroKeepsOne) {
  const AudioFormat format = AudioFormat::floatPlanar(16000, 1);
  TranscriptionObserver observer(format, 0);
  observer.setEnabled(true);
  auto empty = bufferOf(format, 4, 0);
  // The buffer keeps its capacity of 4 frames but holds none; it is the length that decides
  // whether a box is made.
  empty.setFrameLength(0);
  observer.consume(empty, 0);
  EXPECT_EQ(observer.stream().size(), 0u);
  observer.consume(bufferOf(format, 4, 0.1f), 0);
  observer.consume(bufferOf(format, 4, 0.2f), 4);
  EXPECT_EQ(observer.stream().size(), 1u);
  EXPECT_EQ(observer.droppedInputCount(), 1u);
  // The box is a copy: changing the pipeline's buffer later changes nothing in it.
  auto source = bufferOf(format, 4, 0.3f);
  observer.consume(source, 8);
  source.channel(0)[0] = 9;
  // The queue holds one box, so the third one has replaced the 0.2 box, and its first sample is
  // still 0.3 after the source was set to 9.
  EXPECT_EQ((*observer.stream().tryPop())->buffer.channel(0)[0], 0.3f);
}

TEST(ConvertedFrameCapacity, RoundsUpAndPassesAnUnusableRateThrough) {
  // 4096 x 16000 / 48000 is 1365.33, so a 1366th frame is needed for the remainder. In the last
  // case 441 x 16000 / 44100 is exactly 160 and nothing is added.
  EXPECT_EQ(convertedFrameCapacity(4096, 48000, 16000), 1366u);
  EXPECT_EQ(convertedFrameCapacity(4096, 0, 16000), 4096u);
  EXPECT_EQ(convertedFrameCapacity(4096, std::nan(""), 16000), 4096u);
  EXPECT_EQ(convertedFrameCapacity(441, 44100, 16000), 160u);
}

// Feeds one 10 s window at 100 Hz (1,000 frames, one channel) with the given share of zeros.
void feedWindow(SpeakerSignalObserver& observer, std::int64_t window, double zeroShare, std::uint32_t frames = 1000) {
  const AudioFormat format = AudioFormat::floatPlanar(100, 1);
  auto buffer = bufferOf(format, frames, 0.5f);
  // Rounded rather than cut off, since a share such as 0.995 has no exact binary form and its
  // product could fall just under the whole number.
  const auto zeros = std::uint32_t(std::lround(zeroShare * frames));
  std::fill_n(buffer.channel(0), zeros, 0.0f);
  observer.consume(buffer, window * 1000);
}

TEST(SpeakerSignalObserver, WindowsAreClassifiedByTheirShareOfZeros) {
  SpeakerSignalObserver observer(AudioFormat::floatPlanar(100, 1));
  feedWindow(observer, 0, 0.995);  // silent
  feedWindow(observer, 1, 0.6);    // fragmented
  feedWindow(observer, 2, 0.4);    // normal, raises the worst ratio
  feedWindow(observer, 3, 0.5);    // fragmented, a new run
  feedWindow(observer, 4, 0.7);
  feedWindow(observer, 5, 0.8);
  feedWindow(observer, 6, 0.0, 50);  // half a second: unclassified
  SpeakerSignalStats stats = observer.stats();
  // Classification happens when a window closes, so the last one is closed by hand, on a copy of
  // the statistics.
  stats.closeWindow();
  EXPECT_EQ(stats.silentFrames, 1000);
  EXPECT_EQ(stats.fragmentedFrames, 4000);
  // The silent window's 0.995 does not count here; the worst ratio is taken from the others.
  EXPECT_EQ(stats.worstWindowZeroRatio, 0.8);
  EXPECT_EQ(stats.firstFragmentedWindow, 1);
  // Window 1 is a run by itself because the normal window 2 ends it. Windows 3 to 5 form the
  // longest run, 3,000 frames, and a share of exactly 0.5 already counts as fragmented.
  EXPECT_EQ(stats.firstRunFrames, 1000);
  EXPECT_EQ(stats.longestRunStartWindow, 3);
  EXPECT_EQ(stats.longestRunFrames, 3000);
  // Six windows of 1,000 frames and the 50 of the short one, which counts towards the total
  // although it gets no class.
  EXPECT_EQ(stats.totalFrames, 6050);
  // The observer's own stats still hold the open window.
  EXPECT_EQ(observer.stats().windowIndex, 6);
}

TEST(SpeakerSignalObserver, AudibilityAndNegativePositions) {
  const AudioFormat format = AudioFormat::floatPlanar(100, 2);
  SpeakerSignalObserver observer(format);
  observer.consume(bufferOf(format, 10, 0.0f), -500);
  observer.consume(bufferOf(format, 10, 0.001f), 10);
  observer.consume(bufferOf(format, 10, -0.002f), 20);
  const SpeakerSignalStats stats = observer.stats();
  EXPECT_EQ(stats.windowIndex, 0);
  // Only the buffer at -0.002 is audible: the sign does not matter, and 0.001 is too quiet.
  // Samples are counted per channel, so three buffers of 10 frames in 2 channels make 60, and the
  // buffer at a negative position is among them.
  EXPECT_EQ(stats.audibleFrames, 10);
  EXPECT_EQ(stats.totalSamples, 60);
  EXPECT_EQ(stats.zeroSamples, 20);
}

TEST(SpeakerCaptureSummary, KeysAndRoundingForAStatusThatNeverStartedAndOneThatDid) {
  AudioActivitySnapshot activity;
  activity.currentAudioSeconds = 125.5;
  activity.speakerFirstAudibleSeconds = 3;
  SpeakerCaptureStatus never;
  // Values that were never set, such as the backend, the loss and the signal ratios, leave their
  // keys out rather than writing null.
  EXPECT_EQ(never.summaryJSON(activity),
            JSONValue(JSONValue::Object{{"start", "notAttempted"}, {"observedSeconds", 125.5}, {"firstAudibleSeconds", 3}}));

  SpeakerSignalStats stats(48000);
  // The fields are set by hand and need not agree with each other. Ratios come out with four
  // decimals, 1 of 3 samples as 0.3333, and seconds with two, 12345 frames at 48 kHz as 0.26.
  stats.totalSamples = 3;
  stats.zeroSamples = 1;
  stats.totalFrames = 3;
  stats.audibleFrames = 2;
  stats.fragmentedFrames = 12345;
  stats.silentFrames = 0;
  stats.worstWindowZeroRatio = 0.123456;
  stats.firstFragmentedWindow = 2;
  stats.firstRunFrames = 480000;
  stats.longestRunStartWindow = 5;
  stats.longestRunFrames = 960001;
  SpeakerCaptureStatus started{SpeakerCaptureStatus::Start::started, SystemAudioBackend::fixedFormat,
                               SpeakerCaptureStatus::Loss::bounceFailed, 90.25, 0.5, 1, 2};
  activity.lastSpeakerSpeechEndSeconds = 80;
  // The 0.333 s offset is added to window starts: window 2 begins at 2 x 10 + 0.333, written
  // 20.33, and window 5 at 50.33. Run lengths do not take it, so 480000 frames stay 10 s.
  const JSONValue summary = started.summaryJSON(activity, SpeakerSignalReport{stats, 0.333, 7, std::nullopt});
  EXPECT_EQ(summary, JSONValue(JSONValue::Object{
                         {"start", "started"},
                         {"observedSeconds", 125.5},
                         {"backend", "sckit"},
                         {"faultRecoveries", 1},
                         {"wakeRecoveries", 2},
                         {"speakerStartedAtSeconds", 0.5},
                         {"loss", "bounceFailed"},
                         {"lostAtSeconds", 90.25},
                         {"firstAudibleSeconds", 3},
                         {"lastSpeechEndSeconds", 80},
                         {"zeroRatio", 0.3333},
                         {"worstWindowZeroRatio", 0.1235},
                         {"audibleRatio", 0.6667},
                         {"fragmentedSeconds", 0.26},
                         {"silentSeconds", 0},
                         {"fragmentedFirstStartSeconds", 20.33},
                         {"fragmentedFirstRunSeconds", 10},
                         {"fragmentedLongestRunStartSeconds", 50.33},
                         {"fragmentedLongestRunSeconds", 20},
                         {"ringDroppedFrames", 7},
                     }));
}

}  // namespace
}  // namespace ostrel
