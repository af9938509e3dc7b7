/*
 * Covers three small shared pieces: the progress stream of a session, the process-wide offline
 * switch and the arithmetic between samples and encoder frames. A progress session queues values
 * on a stream that readers pop until it ends, either plainly or by throwing the error it was
 * finished with.
 */
#include "vantrel/shared/progress_emitter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantrel/shared/asr_constants.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

// Returns only once pop gives no value, so the session must have ended before the call.
std::vector<double> drain(const ProgressEmitter::Stream& stream) {
  std::vector<double> values;
  while (auto value = stream->pop()) values.push_back(*value);
  return values;
}

TEST(ProgressEmitter, SessionStartsAtZeroAndEndsAtOne) {
  ProgressEmitter emitter;
  auto first = emitter.ensureSession();
  auto second = emitter.ensureSession();
  // Asking again during a live session joins it and starts no second stream.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(emitter.isActive());
  emitter.report();
  EXPECT_EQ(drain(first), (std::vector<double>{0.0, 1.0}));
  EXPECT_FALSE(emitter.isActive());
  auto next = emitter.ensureSession();
  EXPECT_NE(next, first);
  // The opening 0.0 is queued by ensureSession itself, before any report.
  EXPECT_EQ(next->tryPop(), 0.0);
}

TEST(ProgressEmitter, FailureEndsTheStreamWithTheError) {
  ProgressEmitter emitter;
  auto stream = emitter.ensureSession();
  emitter.finishSession(std::make_exception_ptr(std::runtime_error("decoder failed")));
  // Values queued before the failure are still delivered; the error comes after them.
  EXPECT_EQ(stream->pop(), 0.0);
  EXPECT_THROW(stream->pop(), std::runtime_error);
  // No session any more: reporting changes nothing.
  emitter.report();
  EXPECT_FALSE(emitter.isActive());
  EXPECT_TRUE(stream->isFinished());
}

TEST(ModelHub, OfflineSwitchStartsOffAndHoldsWhatWasSet) {
  // The switch is static, so this needs it to be off on entry.
  EXPECT_FALSE(ModelHub::isOfflineMode());
  ModelHub::setOfflineMode(true);
  EXPECT_TRUE(ModelHub::isOfflineMode());
  ModelHub::setOfflineMode(false);
  EXPECT_FALSE(ModelHub::isOfflineMode());
}

TEST(ASRConstants, FramingArithmetic) {
  EXPECT_EQ(ASRConstants::encoderFrames(0), 0);
  EXPECT_EQ(ASRConstants::encoderFrames(1), 1);
  EXPECT_EQ(ASRConstants::encoderFrames(1280), 1);
  // Partial frames round up: 1280 samples fill one frame, one more opens a second.
  EXPECT_EQ(ASRConstants::encoderFrames(1281), 2);
  EXPECT_EQ(ASRConstants::minimumSamples(16000), 4800);
  EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopLength * ASRConstants::encoderSubsampling);
  EXPECT_DOUBLE_EQ(ASRConstants::secondsPerEncoderFrame, 1280.0 / ASRConstants::sampleRate);
}

}  // namespace
}  // namespace vantrel
