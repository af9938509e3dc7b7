/*
 * Decodes or accepts audio, averages its channels to mono and changes its sample rate. Files are
 * read block by block and joined before a single resampling pass; buffers take one of two routes
 * by channel count. One or two channels go through convertMono and the Resampler, while more than
 * two are interpolated linearly in downmixAndResampleManually. Input that already has the target
 * rate or format skips resampling. Failures come back as results, with the file path also able to
 * carry the reader's own error.
 */
#include "vantrel/shared/audio_converter.h"

#include <algorithm>
#include <cmath>

#include "platform/json/json_writer.h"

namespace vantrel {
namespace {

using platform::fail;
using Kind = AudioConverterError::Kind;

// Confirms that each of the first channels vectors holds at least frameLength samples. downmix
// indexes without bounds checks, so convertBuffer and downmixAndResampleManually call this before
// it.
bool channelDataReachable(const PcmBuffer& buffer, size_t channels) {
  if (buffer.channels.size() < channels) return false;
  for (size_t c = 0; c < channels; ++c) {
    if (buffer.channels[c].size() < buffer.frameLength) return false;
  }
  return true;
}

// Mono by the mean of the channels, added in channel order.
std::vector<float> downmix(const PcmBuffer& buffer) {
  const auto& first = buffer.channels[0];
  const size_t channels = static_cast<size_t>(buffer.format.channelCount);
  // A single channel is copied as it is, cut to frameLength, since the vector may be longer than
  // the valid part.
  if (channels == 1) return {first.begin(), first.begin() + buffer.frameLength};
  // Scaling by the reciprocal keeps the mean within the range of the inputs: stereo samples 0.5
  // and 0.25 give 0.5 * 0.75 = 0.375.
  const float scale = 1.0f / static_cast<float>(channels);
  std::vector<float> mono(buffer.frameLength);
  for (uint32_t i = 0; i < buffer.frameLength; ++i) {
    float sum = 0;
    for (size_t c = 0; c < channels; ++c) sum += buffer.channels[c][i];
    mono[i] = scale * sum;
  }
  return mono;
}

platform::Result<std::vector<float>, AudioConverterError> resampleMono(const float* mono, size_t count,
                                                                       double from, double to) {
  // Equal rates need no filter, and an empty input returns empty here before a resampler is
  // created.
  if (from == to || count == 0) return std::vector<float>(mono, mono + count);
  auto resampler = Resampler::create(from, to, 1, Resampler::Quality::mastering);
  if (!resampler) return fail(AudioConverterError::of(Kind::failedToCreateConverter));
  std::vector<std::vector<float>> output(1);
  // Reserves the expected output length plus some slack, to avoid reallocation: 48000 samples from
  // 48 kHz to 16 kHz reserve 16000 + 64.
  output[0].reserve(static_cast<size_t>(std::ceil(to / from * static_cast<double>(count))) + 64);
  // push takes a 32-bit frame count, so a larger count must be refused before the cast below would
  // wrap it.
  if (count > UINT32_MAX) return fail(AudioConverterError::of(Kind::failedToCreateBuffer));
  if (auto pushed = (*resampler)->push({mono}, static_cast<uint32_t>(count), output); !pushed) {
    return fail(AudioConverterError::conversionFailed(pushed.error().description));
  }
  // The flush has to follow the last push: it appends the tail that the resampler still holds to
  // the same output.
  if (auto flushed = (*resampler)->flush(output); !flushed) {
    return fail(AudioConverterError::conversionFailed(flushed.error().description));
  }
  return std::move(output[0]);
}

}  // namespace

std::string AudioConverterError::description() const {
  switch (kind) {
    case Kind::conversionFailed:
      // underlying is optional, so a conversion failure without a cause still gets a full message.
      return "Audio conversion failed: " + underlying.value_or("Unknown error");
    case Kind::sampleBufferCopyFailed:
      return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")";
    case Kind::failedToCreateConverter: return "Failed to create audio converter";
    case Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
    case Kind::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
    case Kind::failedToCreateSourceFormat:
      return "Failed to create a source audio format description for CMSampleBuffer.";
  }
  return "Failed to create audio converter";
}

std::string describe(const AudioFileConversionError& error) {
  if (const auto* media = std::get_if<MediaError>(&error)) return media->description;
  return std::get<AudioConverterError>(error).description();
}

// Without a format the target is mono float at kDefaultSampleRate, 16000 Hz.
AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : targetFormat_(targetFormat.value_or(AudioFormat::monoFloat(kDefaultSampleRate))), debug_(debug) {}

AudioConverter AudioConverter::withSampleRate(double sampleRate, bool debug) {
  return AudioConverter(AudioFormat::monoFloat(sampleRate), debug);
}

platform::Result<std::vector<float>, AudioFileConversionError> AudioConverter::resampleAudioFile(
    const std::filesystem::path& path) const {
  auto opened = AudioFileReader::open(path);
  if (!opened) return fail(AudioFileConversionError(opened.error()));
  AudioFileReader& reader = **opened;
  const AudioFormat format = reader.processingFormat();
  std::vector<float> samples;
  // The length is only a reservation hint; the loop below runs until a read yields zero frames,
  // whatever length reported.
  if (reader.length() > 0) samples.reserve(static_cast<size_t>(reader.length()));

  // About one second per read, but at least 4096 frames.
  const uint32_t blockFrames = std::max<uint32_t>(4096, static_cast<uint32_t>(format.sampleRate));
  auto block = PcmBuffer::make(format, blockFrames);
  if (!block) return fail(AudioFileConversionError(AudioConverterError::of(Kind::failedToCreateBuffer)));
  while (true) {
    auto read = reader.read(*block, blockFrames);
    if (!read) return fail(AudioFileConversionError(read.error()));
    if (*read == 0) break;
    // The one block is reused for each read, so its samples are reduced to mono and copied out
    // before the next read overwrites them.
    std::vector<float> mono = downmix(*block);
    samples.insert(samples.end(), mono.begin(), mono.end());
  }
  if (samples.empty()) return samples;
  if (format.sampleRate == targetFormat_.sampleRate) return samples;
  // Resampling the joined signal once, rather than block by block, keeps the filter from
  // restarting at block borders.
  auto resampled = resample(samples, format.sampleRate, targetFormat_.sampleRate);
  if (!resampled) return fail(AudioFileConversionError(resampled.error()));
  return std::move(*resampled);
}

platform::Result<std::vector<float>, AudioConverterError> AudioConverter::resampleBuffer(
    const PcmBuffer& buffer) const {
  // A buffer already in the target format skips validation and conversion, and its channel 0 is
  // copied out directly.
  if (matchesTargetFormat(buffer.format)) return extractFloatSamples(buffer);
  return convertBuffer(buffer, targetFormat_);
}

platform::Result<std::vector<float>, AudioConverterError> AudioConverter::resampleSamples(
    const std::vector<float>& samples, double sampleRate) const {
  // Both shortcuts come before any check of the rate, so an empty input succeeds even with a rate
  // that resample would reject.
  if (samples.empty()) return samples;
  if (sampleRate == targetFormat_.sampleRate) return samples;
  return resample(samples, sampleRate, targetFormat_.sampleRate);
}

platform::Result<std::vector<float>, AudioConverterError> AudioConverter::resample(
    const std::vector<float>& samples, double sourceRate, double targetRate) const {
  // Written as negated comparisons so that NaN is refused along with zero and negative rates.
  if (!(sourceRate > 0) || !(targetRate > 0)) return fail(AudioConverterError::of(Kind::failedToCreateSourceFormat));
  if (samples.size() > UINT32_MAX) return fail(AudioConverterError::of(Kind::failedToCreateBuffer));
  return convertMono(samples.data(), samples.size(), sourceRate, targetRate);
}

platform::Result<std::vector<float>, AudioConverterError> AudioConverter::convertBuffer(
    const PcmBuffer& buffer, const AudioFormat& format) const {
  // This branch comes before the validity checks, so wider buffers are checked only for reachable
  // channel data, inside the manual routine.
  if (buffer.format.channelCount > 2) return downmixAndResampleManually(buffer, format);
  if (!buffer.format.isValid() || !format.isValid()) {
    return fail(AudioConverterError::of(Kind::failedToCreateConverter));
  }
  if (!channelDataReachable(buffer, static_cast<size_t>(buffer.format.channelCount))) {
    return fail(AudioConverterError::of(Kind::failedToCreateBuffer));
  }
  // Mono input is passed on by pointer, without the copy that downmix would make; two channels are
  // averaged first.
  if (buffer.format.channelCount == 1) {
    return convertMono(buffer.channels[0].data(), buffer.frameLength, buffer.format.sampleRate, format.sampleRate);
  }
  std::vector<float> mono = downmix(buffer);
  return convertMono(mono.data(), mono.size(), buffer.format.sampleRate, format.sampleRate);
}

platform::Result<std::vector<float>, AudioConverterError> AudioConverter::convertMono(const float* mono, size_t count,
                                                                                      double sourceRate,
                                                                                      double targetRate) const {
  auto converted = resampleMono(mono, count, sourceRate, targetRate);
  if (!converted) return converted;
  // The count check keeps the ratio from dividing by zero. 48000 samples turned into 16000 log a
  // ratio of about 0.333.
  if (debug_ && count > 0) {
    double ratio = static_cast<double>(converted->size()) / static_cast<double>(count);
    logger_.debug("Audio conversion: " + std::to_string(count) + " samples \u2192 " +
                  std::to_string(converted->size()) + " samples, ratio: " +
                  platform::json::swiftDescription(ratio));
  }
  return converted;
}

std::vector<float> AudioConverter::extractFloatSamples(const PcmBuffer& buffer) {
  if (buffer.frameLength == 0 || buffer.channels.empty()) return {};
  const auto& channel = buffer.channels[0];
  // Takes the smaller of the declared and the stored length, so a channel shorter than frameLength
  // yields fewer samples instead of reading past its end.
  size_t n = std::min<size_t>(buffer.frameLength, channel.size());
  return {channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Averages the channels, then interpolates linearly between neighbouring mono samples. The whole
// computation is local, with no resampler to create or flush.
platform::Result<std::vector<float>, AudioConverterError> AudioConverter::downmixAndResampleManually(
    const PcmBuffer& buffer, const AudioFormat& format) const {
  const size_t channels = static_cast<size_t>(buffer.format.channelCount);
  if (!channelDataReachable(buffer, channels)) return fail(AudioConverterError::of(Kind::failedToCreateBuffer));
  const size_t frames = buffer.frameLength;
  std::vector<float> mono = downmix(buffer);
  const double inputRate = buffer.format.sampleRate;
  const double targetRate = format.sampleRate;
  std::vector<float> result;
  if (inputRate == targetRate) {
    result = std::move(mono);
  } else {
    const double ratio = inputRate / targetRate;
    // The fraction is dropped: 1000 frames from 44100 Hz to 16000 Hz have a ratio of 2.75625 and
    // give 362 samples.
    const size_t count = static_cast<size_t>(static_cast<double>(frames) / ratio);
    result.assign(count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
      // Output i lies at ratio * i in the input; k is the sample to its left and f the distance
      // past it. With ratio 2.75625, i = 1 falls at 2.75625, so k = 2 and f = 0.75625, and the
      // result is 0.24375 * mono[2] + 0.75625 * mono[3].
      double position = ratio * static_cast<double>(i);
      size_t k = static_cast<size_t>(position);
      float f = static_cast<float>(position - static_cast<double>(k));
      // The last input sample has no right neighbour and is repeated instead. Going from 8 kHz to
      // 16 kHz with 4 frames, i = 7 falls at 3.5, so k + 1 = 4 is out of range and mono[3] is
      // used.
      if (k + 1 < frames) result[i] = (1 - f) * mono[k] + mono[k + 1] * f;
      else if (k < frames) result[i] = mono[k];
    }
  }
  if (debug_) {
    logger_.debug("Manual resampling: " + std::to_string(channels) + " channels \u2192 mono, " +
                  platform::json::swiftDescription(inputRate) + "Hz \u2192 " +
                  platform::json::swiftDescription(targetRate) + "Hz");
  }
  return result;
}

}  // namespace vantrel
