/*
 * Builds the callback that carries tap buffers from the audio engine to the pipeline. A buffer is
 * counted and timed first; past the gate it is converted if needed and written to the ring, then
 * the pipeline is woken. The captured epoch ties the block to one tap.
 */
#include "capture/mic_tap_block.h"

namespace ostrel {

platform::audio::InputEngine::TapBlock makeMicTapBlock(std::shared_ptr<MicTapShared> shared, std::uint64_t epoch,
                                                      std::shared_ptr<MicFormatConverter> converter) {
  return [shared = std::move(shared), epoch, converter = std::move(converter)](
             const platform::media::PcmBuffer& buffer, std::uint64_t hostTime) {
    MicTapShared& s = *shared;
    s.gate.count(epoch, buffer.frameLength(), s.frames);
    const double rate = buffer.format().sampleRate;
    if (hostTime != 0 && rate > 0 && epoch == s.gate.epoch.load()) {
      // 480 frames at 48000 Hz put the next start 10,000,000 ns later.
      s.nextBufferHostTime.store(hostTime + std::uint64_t(double(buffer.frameLength()) * 1e9 / rate));
    }
    if (!s.gate.enter(epoch)) return;
    const platform::media::PcmBuffer* out = &buffer;
    if (converter) out = converter->convert(buffer);
    if (out != nullptr && s.pipeline) {
      if (s.pipeline->ringBuffer().write(*out) && hostTime != 0 && s.anchor) s.anchor->record(hostTime);
    }
    s.gate.leave();
    if (s.pipeline) s.pipeline->signalWakeup();
  };
}

}  // namespace ostrel
