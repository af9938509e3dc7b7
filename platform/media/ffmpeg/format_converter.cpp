// Rate and channel conversion through libswresample.
#include "platform/media/format_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg_support.h"

namespace platform::media {

namespace stdfs = std::filesystem;
using namespace ffmpeg;

// Samples waiting to be handed out sit in `fifo`, already in the output's rate and channel count.
// `resampler` stays null when both rates are equal, and its presence is what push(), convert() and
// reset() test to choose their path.
struct FormatConverter::Impl {
  AudioFormat input;
  AudioFormat output;
  Quality quality = Quality::standard;
  SwrPtr resampler;
  // One vector per output channel. They grow and shrink together, so the size of channel 0 stands
  // for all of them.
  std::vector<std::vector<float>> fifo;
  // Frames at the front of each channel that were already handed out. With 1000 frames stored and
  // 300 taken, the offset is 300 and available() gives 700, without moving a sample.
  std::size_t fifoOffset = 0;
  // Scratch for the current input block: the output's channel count, but still the input's rate.
  std::vector<std::vector<float>> mapped;
  // Set when the input reports its end. From then on convert() asks for no more input until
  // reset() clears it.
  bool ended = false;

  std::size_t available() const { return fifo[0].size() - fifoOffset; }

  // mapChannels() runs before the resampler, so both sides get the output's layout and only the
  // rate differs.
  Result<void, MediaError> initResampler() {
    SwrContext* raw = nullptr;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, int(output.channelCount));
    int ret = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, int(output.sampleRate), &layout,
                                  AV_SAMPLE_FMT_FLTP, int(input.sampleRate), 0, nullptr);
    // The resampler holds its own copy of the layout, so the local one can go whether or not the
    // call succeeded.
    av_channel_layout_uninit(&layout);
    if (ret < 0) return fail(makeError(MediaError::Kind::unsupportedFormat, "cannot set up the resampler", {}, ret));
    // Ownership passes before swr_init, so a failing start still frees the context.
    resampler.reset(raw);
    // swr_init reads these options, so they have to be set before it. An FFmpeg built without soxr
    // fails there, and a mastering converter is then refused.
    if (quality == Quality::mastering) {
      av_opt_set_int(raw, "resampler", SWR_ENGINE_SOXR, 0);
      av_opt_set_int(raw, "precision", 28, 0);
    }
    ret = swr_init(raw);
    if (ret < 0) return fail(makeError(MediaError::Kind::unsupportedFormat, "cannot start the resampler", {}, ret));
    return {};
  }

  // Drops the frames already handed out, which would otherwise pile up in front of newly appended
  // ones.
  void compact() {
    if (fifoOffset == 0) return;
    for (auto& channel : fifo) channel.erase(channel.begin(), channel.begin() + std::ptrdiff_t(fifoOffset));
    fifoOffset = 0;
  }

  // Resamples `count` frames of `mapped` (or flushes with none) into the FIFO.
  Result<void, MediaError> resample(int count, bool flush) {
    compact();
    // An upper bound that counts the samples the resampler still holds; the true number is known
    // only after swr_convert.
    const int room = swr_get_out_samples(resampler.get(), flush ? 0 : count);
    if (room < 0) return fail(makeError(MediaError::Kind::decodeFailed, "resampler failed", {}, room));
    const std::size_t base = fifo[0].size();
    std::vector<std::uint8_t*> out(output.channelCount);
    std::vector<const std::uint8_t*> in(output.channelCount);
    for (std::uint32_t c = 0; c < output.channelCount; ++c) {
      fifo[c].resize(base + std::size_t(room) + 1);
      out[c] = reinterpret_cast<std::uint8_t*>(fifo[c].data() + base);
      in[c] = reinterpret_cast<const std::uint8_t*>(mapped[c].data());
    }
    // A null input with a count of 0 makes swr_convert give out the tail it has kept back for
    // filtering.
    const int made = swr_convert(resampler.get(), out.data(), room + 1, flush ? nullptr : in.data(), flush ? 0 : count);
    if (made < 0) return fail(makeError(MediaError::Kind::decodeFailed, "resampler failed", {}, made));
    // Cuts the channels back to what was made. With 100 frames stored, room for 50 and 45 made,
    // the size goes from 100 to 151 and then to 145.
    for (auto& channel : fifo) channel.resize(base + std::size_t(made));
    return {};
  }

  // Maps the input's channels onto the output's: mean down to one, copy up from one.
  void mapChannels(const PcmBuffer& buffer) {
    const std::uint32_t count = buffer.frameLength();
    const std::uint32_t inChannels = buffer.channelCount();
    for (std::uint32_t c = 0; c < output.channelCount; ++c) mapped[c].resize(count);
    if (inChannels == output.channelCount) {
      for (std::uint32_t c = 0; c < inChannels; ++c) std::copy_n(buffer.channel(c), count, mapped[c].data());
    } else if (output.channelCount == 1) {
      // Each channel is scaled before it is added, so the mean cannot exceed the loudest channel:
      // 0.8 and 0.4 in stereo give 0.4 + 0.2 = 0.6.
      const float scale = 1.0f / float(inChannels);
      float* mono = mapped[0].data();
      for (std::uint32_t i = 0; i < count; ++i) mono[i] = buffer.channel(0)[i] * scale;
      for (std::uint32_t c = 1; c < inChannels; ++c) {
        const float* in = buffer.channel(c);
        for (std::uint32_t i = 0; i < count; ++i) mono[i] += in[i] * scale;
      }
    } else {
      // Only mono input gets here, since create() refuses any other pair of differing counts.
      for (std::uint32_t c = 0; c < output.channelCount; ++c) std::copy_n(buffer.channel(0), count, mapped[c].data());
    }
  }

  Result<void, MediaError> push(const PcmBuffer& buffer) {
    mapChannels(buffer);
    if (resampler) return resample(int(buffer.frameLength()), false);
    compact();
    for (std::uint32_t c = 0; c < output.channelCount; ++c) {
      fifo[c].insert(fifo[c].end(), mapped[c].begin(), mapped[c].end());
    }
    return {};
  }
};

FormatConverter::FormatConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FormatConverter::~FormatConverter() = default;

Result<std::unique_ptr<FormatConverter>, MediaError> FormatConverter::create(const AudioFormat& input,
                                                                             const AudioFormat& output,
                                                                             Quality quality) {
  quietLogs();
  // The resampler takes its rates as int, so a fractional one such as 44100.5 is refused instead
  // of being cut off.
  const auto usable = [](const AudioFormat& format) {
    return format.isValid() && format.isFloatPlanar() && format.sampleRate <= kMaxSampleRate &&
           format.sampleRate == std::floor(format.sampleRate) && format.channelCount <= kMaxChannels;
  };
  if (!usable(input) || !usable(output)) {
    return fail(makeError(MediaError::Kind::unsupportedFormat, "unsupported converter format", {}));
  }
  // Differing counts need mono on one side: 1 to 6 and 6 to 1 pass, 2 to 6 does not.
  if (input.channelCount != output.channelCount && input.channelCount != 1 && output.channelCount != 1) {
    return fail(makeError(MediaError::Kind::unsupportedFormat, "unsupported channel conversion", {}));
  }
  auto impl = std::make_unique<Impl>();
  impl->input = input;
  impl->output = output;
  impl->quality = quality;
  impl->fifo.resize(output.channelCount);
  impl->mapped.resize(output.channelCount);
  // With equal rates no resampler is made, and `quality` then has no effect.
  if (input.sampleRate != output.sampleRate) {
    auto started = impl->initResampler();
    if (!started) return fail(started.error());
  }
  return std::unique_ptr<FormatConverter>(new FormatConverter(std::move(impl)));
}

const AudioFormat& FormatConverter::inputFormat() const { return impl_->input; }
const AudioFormat& FormatConverter::outputFormat() const { return impl_->output; }

// Alternates between emptying the FIFO into `output` and pulling a block from `input`, until the
// output is full, the input has nothing for now, or the stream has ended. What does not fit stays
// in the FIFO for the next call.
Result<FormatConverter::OutputStatus, MediaError> FormatConverter::convert(PcmBuffer& output, const InputBlock& input) {
  Impl& state = *impl_;
  output.setFrameLength(0);
  if (output.channelCount() != state.output.channelCount || output.format().sampleRate != state.output.sampleRate) {
    return fail(makeError(MediaError::Kind::invalidArgument, "output buffer format differs", {}));
  }
  std::uint32_t length = 0;
  while (true) {
    // With 1000 frames waiting and room for 512, 512 are copied and 488 stay for the next call.
    const std::size_t take = std::min<std::size_t>(state.available(), output.frameCapacity() - length);
    for (std::uint32_t c = 0; c < state.output.channelCount; ++c) {
      std::copy_n(state.fifo[c].data() + state.fifoOffset, take, output.channel(c) + length);
    }
    state.fifoOffset += take;
    length += std::uint32_t(take);
    output.setFrameLength(length);
    if (state.available() == 0) state.compact();
    // Tested before `ended`: if the last frames fill the buffer exactly, this call returns
    // haveData and the next one returns endOfStream with no frames.
    if (length == output.frameCapacity()) return OutputStatus::haveData;
    // The buffer may still hold the last frames here, so the caller has to use its length along
    // with this status.
    if (state.ended) return OutputStatus::endOfStream;
    const Input next = input();
    // `ended` stays false, so a later call asks the input again.
    if (next.status == InputStatus::noDataNow) {
      return length > 0 ? OutputStatus::haveData : OutputStatus::inputRanDry;
    }
    // A missing buffer counts as the end of the stream too.
    if (next.status == InputStatus::endOfStream || next.buffer == nullptr) {
      state.ended = true;
      if (state.resampler) {
        auto flushed = state.resample(0, true);
        if (!flushed) return fail(flushed.error());
      }
      // Another round hands out the flushed tail before the end is reported.
      continue;
    }
    if (next.buffer->format().sampleRate != state.input.sampleRate ||
        next.buffer->channelCount() != state.input.channelCount) {
      return fail(makeError(MediaError::Kind::invalidArgument, "input buffer format differs", {}));
    }
    // An empty block does not end the stream; the input is asked again at once.
    if (next.buffer->frameLength() == 0) continue;
    auto pushed = state.push(*next.buffer);
    if (!pushed) return fail(pushed.error());
  }
}

// Makes the converter ready for an unrelated stream of the same formats, also after the end was
// reached.
void FormatConverter::reset() {
  Impl& state = *impl_;
  for (auto& channel : state.fifo) channel.clear();
  state.fifoOffset = 0;
  state.ended = false;
  if (state.resampler) {
    // Closing drops the samples the resampler holds, so they cannot leak into the next stream. The
    // options survive, and swr_init starts it again with the same settings.
    swr_close(state.resampler.get());
    swr_init(state.resampler.get());
  }
}

}  // namespace platform::media
