/*
 * Adapts the platform's file decoder and format converter to the package's own buffers and errors,
 * keeping the platform objects in two private structs. Reading decodes into a scratch buffer kept
 * between calls, then copies each channel into the caller's buffer. Resampling goes through push,
 * which copies input into one reusable buffer piece by piece and has drain pull the converted
 * frames out after each piece. A last flush calls drain with the end-of-stream signal to collect
 * the tail, so it must follow the final push.
 */
#include "vantrel/shared/media_bridge.h"

#include <algorithm>
#include <optional>

#include "platform/media/audio_file_reader.h"
#include "platform/media/format_converter.h"

namespace vantrel {
namespace {

namespace media = platform::media;

MediaError bridged(const media::MediaError& error) { return MediaError{error.description()}; }

// Converter input goes in pieces small enough to stay in cache.
constexpr uint32_t kPiece = 1u << 16;

}  // namespace

struct AudioFileReader::Decoder {
  std::unique_ptr<media::AudioFileReader> reader;
  std::optional<media::PcmBuffer> scratch;
};

AudioFileReader::AudioFileReader(std::unique_ptr<Decoder> decoder, AudioFormat format, int64_t length)
    : decoder_(std::move(decoder)), processingFormat_(format), length_(length) {}

// Defined here because destroying the unique_ptr needs the complete Decoder, which the header only
// declares.
AudioFileReader::~AudioFileReader() = default;

platform::Result<std::unique_ptr<AudioFileReader>, MediaError> AudioFileReader::open(
    const std::filesystem::path& path) {
  auto opened = media::AudioFileReader::open(path);
  if (!opened) return platform::fail(bridged(opened.error()));
  auto decoder = std::make_unique<Decoder>();
  decoder->reader = std::move(*opened);
  const media::AudioFormat processing = decoder->reader->processingFormat();
  AudioFormat format{processing.sampleRate, static_cast<int>(processing.channelCount), CommonFormat::float32, false};
  int64_t length = decoder->reader->length();
  return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(decoder), format, length));
}

platform::Result<uint32_t, MediaError> AudioFileReader::read(PcmBuffer& buffer, uint32_t frames) {
  if (buffer.channels.size() != static_cast<size_t>(processingFormat_.channelCount)) {
    return platform::fail(MediaError{"Buffer channel count does not match the file"});
  }
  const uint32_t wanted = std::min(frames, buffer.frameCapacity);
  // Cleared before decoding, so a failed read leaves the buffer marked empty rather than showing
  // the previous frames.
  buffer.frameLength = 0;
  if (wanted == 0) return 0u;
  auto& scratch = decoder_->scratch;
  // The scratch buffer only grows; a smaller request reuses the larger one. If allocation fails it
  // stays empty and the next call tries again.
  if (!scratch || scratch->frameCapacity() < wanted) {
    scratch = media::PcmBuffer::make(decoder_->reader->processingFormat(), wanted);
    if (!scratch) return platform::fail(MediaError{"Cannot allocate a read buffer"});
  }
  if (auto read = decoder_->reader->read(*scratch, wanted); !read) return platform::fail(bridged(read.error()));
  const uint32_t n = scratch->frameLength();
  for (size_t c = 0; c < buffer.channels.size(); ++c) {
    auto& target = buffer.channels[c];
    // Grown to the full capacity, not just n, so later reads need no resize; samples past
    // frameLength are leftovers.
    if (target.size() < buffer.frameCapacity) target.resize(buffer.frameCapacity);
    std::copy_n(scratch->channel(static_cast<uint32_t>(c)), n, target.begin());
  }
  buffer.frameLength = n;
  position_ += n;
  return n;
}

struct Resampler::Context {
  std::unique_ptr<media::FormatConverter> converter;
  std::optional<media::PcmBuffer> input;
  std::optional<media::PcmBuffer> output;
  // True from the moment push fills input until supply hands it to the converter, which keeps a
  // piece from being delivered twice.
  bool inputPending = false;
  size_t channels = 0;
};

Resampler::Resampler(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Resampler::~Resampler() = default;

platform::Result<std::unique_ptr<Resampler>, MediaError> Resampler::create(double fromRate, double toRate,
                                                                           int channelCount, Quality quality) {
  // Written as !(rate > 0) so that NaN is refused too; a test for rate <= 0 would let it through.
  if (channelCount <= 0 || !(fromRate > 0) || !(toRate > 0)) {
    return platform::fail(MediaError{"Invalid resampler parameters"});
  }
  const auto channels = static_cast<uint32_t>(channelCount);
  const auto input = media::AudioFormat::floatPlanar(fromRate, channels);
  const auto output = media::AudioFormat::floatPlanar(toRate, channels);
  auto converter = media::FormatConverter::create(
      input, output, quality == Quality::mastering ? media::FormatConverter::Quality::mastering
                                                   : media::FormatConverter::Quality::standard);
  if (!converter) return platform::fail(bridged(converter.error()));
  auto context = std::make_unique<Context>();
  context->converter = std::move(*converter);
  context->input = media::PcmBuffer::make(input, kPiece);
  context->output = media::PcmBuffer::make(output, kPiece);
  context->channels = channels;
  if (!context->input || !context->output) return platform::fail(MediaError{"Cannot allocate resampler buffers"});
  return std::unique_ptr<Resampler>(new Resampler(std::move(context)));
}

platform::Result<void, MediaError> Resampler::drain(bool endOfStream, std::vector<std::vector<float>>& output) {
  Context& state = *context_;
  // Keeps what earlier calls appended and adds empty vectors for channels not yet present.
  output.resize(state.channels);
  // Called back by convert when it wants input: it gives the pending piece once, then a status
  // with no buffer that tells a pause from the end.
  const media::FormatConverter::InputBlock supply = [&]() -> media::FormatConverter::Input {
    if (state.inputPending) {
      state.inputPending = false;
      return {media::FormatConverter::InputStatus::haveData, &*state.input};
    }
    return {endOfStream ? media::FormatConverter::InputStatus::endOfStream
                        : media::FormatConverter::InputStatus::noDataNow,
            nullptr};
  };
  while (true) {
    auto status = state.converter->convert(*state.output, supply);
    if (!status) return platform::fail(bridged(status.error()));
    const uint32_t n = state.output->frameLength();
    for (size_t c = 0; c < state.channels; ++c) {
      const float* plane = state.output->channel(static_cast<uint32_t>(c));
      output[c].insert(output[c].end(), plane, plane + n);
    }
    // Checked after appending, because the last round may carry frames along with a status that
    // ends the loop.
    if (*status != media::FormatConverter::OutputStatus::haveData) return {};
  }
}

platform::Result<void, MediaError> Resampler::push(const std::vector<const float*>& input, uint32_t frames,
                                                   std::vector<std::vector<float>>& output) {
  if (input.size() != context_->channels) return platform::fail(MediaError{"Resampler channel count mismatch"});
  // With 100000 frames the loop runs twice, for 65536 and then 34464 frames. Each piece is drained
  // before the next overwrites the shared input buffer. If a later piece fails, output from
  // earlier ones remains.
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kPiece, frames - done);
    for (size_t c = 0; c < input.size(); ++c) {
      std::copy_n(input[c] + done, n, context_->input->channel(static_cast<uint32_t>(c)));
    }
    context_->input->setFrameLength(n);
    context_->inputPending = true;
    if (auto drained = drain(false, output); !drained) return drained;
    done += n;
  }
  return {};
}

platform::Result<void, MediaError> Resampler::flush(std::vector<std::vector<float>>& output) {
  return drain(true, output);
}

}  // namespace vantrel
