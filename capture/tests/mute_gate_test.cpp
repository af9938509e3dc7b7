/*
 * Tests a gate that silences muted audio and, during a meet mute, holds back the latest frames so
 * that an unmute can still be backdated. The harness feeds numbered samples, collects what leaves
 * the gate and lets each test compare the output frame by frame with the input. Frames either pass
 * straight through process or are held and come out later through drain. At the end, releaseAll
 * must come before the last drain, or the held frames would be missing.
 */
#include "capture/mute_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// 0.1 s at 48 kHz. Feeding stops only at whole blocks, so the positions used in the tests are
// multiples of this.
constexpr std::int64_t kBlock = 4800;

// Drives a gate the way the drain thread does and collects what leaves it.
class GateHarness {
 public:
  // Configures the gate at once, so a mute set before the harness is built reaches a gate without
  // a format. The gate is held by reference and must outlive the harness.
  explicit GateHarness(MuteGate& gate) : gate_(gate) {
    gate_.configure(AudioFormat::floatPlanar(48000, 1), 8192);
  }

  // Feeds one block whose samples are their own position + 1.
  void feed() {
    auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), std::uint32_t(kBlock));
    buffer.setFrameLength(std::uint32_t(kBlock));
    // The + 1 keeps 0 out of the input, so a zero in the output can only be silence. Positions up
    // to 144000 are exact in a float.
    for (std::int64_t i = 0; i < kBlock; ++i) buffer.channel(0)[i] = float(fed_ + i + 1);
    fed_ += kBlock;
    const auto result = gate_.process(buffer, kBlock);
    // A held block now belongs to the gate, so its samples are not copied from here; flush
    // collects whatever has become final, which may be older frames.
    if (result.disposition == MuteGate::Disposition::held) {
      flush();
      return;
    }
    const bool silenced = result.disposition == MuteGate::Disposition::silenced;
    for (std::int64_t i = 0; i < kBlock; ++i) out.push_back(silenced ? 0.0f : buffer.channel(0)[i]);
  }
  void flush() {
    // One drain yields at most a buffer of 8192, so 24000 held frames take three rounds. Stopping
    // at 0 frames prevents an endless loop.
    while (gate_.releasableFrameCount() >= 1) {
      auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), 8192);
      const auto drained = gate_.drain(buffer);
      if (drained.frames == 0) return;
      for (std::int64_t i = 0; i < drained.frames; ++i) out.push_back(buffer.channel(0)[i]);
    }
  }
  void finish() {
    // Without this, frames still inside the hold would not count as releasable and flush would
    // leave them behind.
    gate_.releaseAll();
    flush();
  }
  void feedUntil(std::int64_t position) {
    while (fed_ < position) feed();
  }

  std::vector<float> out;

 private:
  MuteGate& gate_;
  std::int64_t fed_ = 0;
};

// Checks that `out` is the input with exactly [zeroFrom, zeroTo) zeroed.
void expectZeroedExactly(const std::vector<float>& out, std::int64_t zeroFrom, std::int64_t zeroTo) {
  for (std::int64_t i = 0; i < std::int64_t(out.size()); ++i) {
    const float expected = (i >= zeroFrom && i < zeroTo) ? 0.0f : float(i + 1);
    ASSERT_EQ(out[size_t(i)], expected) << "frame " << i;
  }
}

TEST(MuteGateTest, ManualMuteZeroesExactlyTheMutedSecond) {
  MuteGate gate(0.5);
  GateHarness harness(gate);
  harness.feedUntil(48000);
  gate.setMute(MuteKind::manual);
  harness.feedUntil(96000);
  gate.setMute(std::nullopt);
  harness.feedUntil(144000);
  harness.finish();
  ASSERT_EQ(harness.out.size(), 144000u);
  // The mute starts and ends on the frames where the calls were made, with nothing lost or
  // shifted.
  expectZeroedExactly(harness.out, 48000, 96000);
  EXPECT_EQ(gate.spans(), (std::vector<MuteSpanRecord>{{MuteKind::manual, 48000, 96000}}));
}

TEST(MuteGateTest, MeetUnmuteIsBackdatedWithinTheHold) {
  // With a hold of 0.5 s, 24000 frames are still open to change. Going back 12000 ends the mute at
  // 84000, 100000 is limited to 72000, and -5 counts as 0, so the mute doesn't end later than the
  // call.
  struct Case {
    std::int64_t backdate;
    std::int64_t expectedEnd;
  };
  // 12000 frames back from 96000; more than the hold stops at finalizedUpTo (96000 - 24000).
  for (const Case c : {Case{12000, 84000}, Case{100000, 72000}, Case{-5, 96000}}) {
    MuteGate gate(0.5);
    GateHarness harness(gate);
    harness.feedUntil(48000);
    gate.setMute(MuteKind::meet);
    harness.feedUntil(96000);
    gate.unmute(c.backdate);
    harness.feedUntil(144000);
    harness.finish();
    // Holding delays frames but must not drop or repeat any.
    ASSERT_EQ(harness.out.size(), 144000u) << c.backdate;
    expectZeroedExactly(harness.out, 48000, c.expectedEnd);
    EXPECT_EQ(gate.spans(), (std::vector<MuteSpanRecord>{{MuteKind::meet, 48000, c.expectedEnd}})) << c.backdate;
  }
}

TEST(MuteGateTest, SwitchingKindsEndsOneSpanAndStartsTheNext) {
  MuteGate gate(0.5);
  GateHarness harness(gate);
  harness.feedUntil(48000);
  gate.setMute(MuteKind::meet);
  harness.feedUntil(96000);
  gate.setMute(MuteKind::manual);
  // The meet span ended at 96000 with the switch, so the 24000 held frames can no longer be
  // changed by a backdated unmute.
  EXPECT_EQ(gate.releasableFrameCount(), 24000);  // everything held is final at once
  harness.flush();
  harness.feedUntil(120000);
  gate.setMute(std::nullopt);
  harness.feedUntil(144000);
  harness.finish();
  ASSERT_EQ(harness.out.size(), 144000u);
  // The silence runs on across the switch at 96000, although it is recorded as two spans.
  expectZeroedExactly(harness.out, 48000, 120000);
  EXPECT_EQ(gate.spans(), (std::vector<MuteSpanRecord>{{MuteKind::meet, 48000, 96000},
                                                       {MuteKind::manual, 96000, 120000}}));
}

TEST(MuteGateTest, EndOfCaptureDuringMeetMuteWritesHeldFramesZeroed) {
  MuteGate gate(0.5);
  gate.setMute(MuteKind::meet);  // before configure: open span at frame 0
  GateHarness harness(gate);
  harness.feedUntil(48000);
  EXPECT_EQ(harness.out.size(), 24000u);  // half a second still held
  harness.finish();
  ASSERT_EQ(harness.out.size(), 48000u);
  // No unmute came, so the frames still held at the end count as muted.
  expectZeroedExactly(harness.out, 0, 48000);
  ASSERT_EQ(gate.spans().size(), 1u);
  EXPECT_EQ(gate.spans()[0].startFrame, 0);
  // The span has no end because capture finished during the mute; readers of the spans must expect
  // an empty end.
  EXPECT_FALSE(gate.spans()[0].endFrame);
}

TEST(MuteGateTest, SpansThatHoldNoFramesAreNotKept) {
  MuteGate gate(0.5);
  GateHarness harness(gate);
  gate.setMute(MuteKind::meet);
  // Mute and unmute both fall on frame 0, so the span would run from 0 to 0 and is dropped.
  gate.unmute(0);
  EXPECT_TRUE(gate.spans().empty());

  harness.feedUntil(kBlock);
  gate.setMute(MuteKind::manual);
  const auto before = gate.releasableFrameCount();
  gate.setMute(MuteKind::manual);  // same kind: nothing changes
  EXPECT_EQ(gate.releasableFrameCount(), before);
  EXPECT_EQ(gate.spans().size(), 1u);
}

TEST(MuteGateTest, NegativeOrNanHoldBecomesZero) {
  EXPECT_EQ(MuteGate(-1).holdSeconds(), 0);
  // NaN is tested apart from -1 because a plain "less than zero" check is false for it.
  EXPECT_EQ(MuteGate(std::nan("")).holdSeconds(), 0);
  EXPECT_EQ(muteKindFromRaw("meet"), MuteKind::meet);
  // Names must match exactly, including case; an unknown one gives no value instead of a default
  // kind.
  EXPECT_EQ(muteKindFromRaw("Meet"), std::nullopt);
  EXPECT_EQ(rawValue(MuteKind::manual), "manual");
}

}  // namespace
}  // namespace ostrel
