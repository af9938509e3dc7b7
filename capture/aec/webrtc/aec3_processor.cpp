/*
 * Feeds mono float blocks of 10 ms to a WebRTC audio processing instance. create() fixes the rate,
 * block length and configuration; after that, processReverse() supplies the far-end signal as
 * reference and processNearEnd() overwrites the microphone block with the processed one. Both
 * check the block length against the same stored value that the stream configuration was built
 * from.
 */
#include "capture/aec/aec3_processor.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"

namespace ostrel {

struct AEC3Processor::Impl {
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig cfg;
  // Receives the far-end output that the library insists on writing; nothing reads it, and the
  // caller's block stays const.
  std::vector<float> revScratch;
  std::int32_t sampleRate = 48000;
  std::int32_t framesPer10ms = 480;
  std::int32_t maximumInternalProcessingRate = 48000;
};

namespace {

// A request for 44100 yields 48000, so the caller has to feed 480 frames, not 441.
std::int32_t effectiveRate(std::int32_t requested) {
  if (requested == 16000 || requested == 32000) return requested;
  return 48000;
}

// The log setting is process-wide, so it is made once however many processors are created.
void silenceLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] { rtc::LogMessage::LogToDebug(rtc::LS_NONE); });
}

}  // namespace

std::unique_ptr<AEC3Processor> AEC3Processor::create(std::int32_t sampleRate, std::int32_t channels) {
  if (channels > 1) return nullptr;
  silenceLibraryLogging();

  auto impl = std::make_unique<Impl>();
  impl->sampleRate = effectiveRate(sampleRate);
  impl->framesPer10ms = impl->sampleRate / 100;
  // 16 kHz gets a ceiling of 48000, while 32 and 48 kHz use their own rate.
  impl->maximumInternalProcessingRate = impl->sampleRate >= 32000 ? impl->sampleRate : 48000;
  impl->cfg = webrtc::StreamConfig(impl->sampleRate, 1);
  // Sized for one block up front, so processReverse() does not allocate.
  impl->revScratch.assign(static_cast<size_t>(impl->framesPer10ms), 0.0f);

  impl->apm = webrtc::AudioProcessingBuilder().Create();
  if (!impl->apm) return nullptr;

  webrtc::AudioProcessing::Config config;
  config.pipeline.maximum_internal_processing_rate = impl->maximumInternalProcessingRate;
  config.high_pass_filter.enabled = true;
  config.echo_canceller.enabled = true;
  impl->apm->ApplyConfig(config);
  return std::unique_ptr<AEC3Processor>(new AEC3Processor(std::move(impl)));
}

AEC3Processor::AEC3Processor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AEC3Processor::~AEC3Processor() = default;

void AEC3Processor::processReverse(const float* block, std::int32_t frames) {
  // The library reads as many frames as the configuration says, so a shorter block would be read
  // past its end.
  if (!block || frames != impl_->framesPer10ms || !impl_->apm) return;
  const float* source[1] = {block};
  float* destination[1] = {impl_->revScratch.data()};
  impl_->apm->ProcessReverseStream(source, impl_->cfg, impl_->cfg, destination);
}

void AEC3Processor::processNearEnd(float* block, std::int32_t frames) {
  if (!block || frames != impl_->framesPer10ms || !impl_->apm) return;
  const float* source[1] = {block};
  float* destination[1] = {block};
  impl_->apm->ProcessStream(source, impl_->cfg, impl_->cfg, destination);
}

void AEC3Processor::setStreamDelayMs(std::int32_t delayMs) {
  if (!impl_->apm) return;
  impl_->apm->set_stream_delay_ms(std::max<std::int32_t>(0, delayMs));
}

std::int32_t AEC3Processor::sampleRate() const { return impl_->sampleRate; }
std::int32_t AEC3Processor::framesPer10ms() const { return impl_->framesPer10ms; }
std::int32_t AEC3Processor::maximumInternalProcessingRate() const {
  return impl_->maximumInternalProcessingRate;
}
// Asks the library, so a limit it applied to the delay itself shows here.
std::int32_t AEC3Processor::streamDelayMs() const { return impl_->apm ? impl_->apm->stream_delay_ms() : 0; }

}  // namespace ostrel
