#pragma once

#include <functional>
#include <memory>

#include "platform/core/result.h"
#include "platform/media/audio_format.h"
#include "platform/media/media_error.h"
#include "platform/media/pcm_buffer.h"

namespace platform::media {

// A stateful pull converter between planar float formats: sample rate through
// libswresample, channels by averaging down or copying up. Input is asked for through a
// callback; the resampler's delay is flushed only at end of stream.
class FormatConverter {
 public:
  enum class Quality { standard, mastering };
  enum class InputStatus { haveData, noDataNow, endOfStream };
  struct Input {
    InputStatus status = InputStatus::endOfStream;
    const PcmBuffer* buffer = nullptr;
  };
  using InputBlock = std::function<Input()>;
  enum class OutputStatus { haveData, inputRanDry, endOfStream };

  // Fails for formats that are not valid float planar, or a channel change other than
  // to one channel or from one channel.
  static Result<std::unique_ptr<FormatConverter>, MediaError> create(const AudioFormat& input,
                                                                     const AudioFormat& output,
                                                                     Quality quality = Quality::standard);
  ~FormatConverter();
  FormatConverter(const FormatConverter&) = delete;
  FormatConverter& operator=(const FormatConverter&) = delete;

  const AudioFormat& inputFormat() const;
  const AudioFormat& outputFormat() const;

  // Fills `output` up to its capacity. `haveData` when frames came and more may follow,
  // `inputRanDry` when the input had nothing now, `endOfStream` once everything is out.
  Result<OutputStatus, MediaError> convert(PcmBuffer& output, const InputBlock& input);
  void reset();

  struct Impl;

 private:
  explicit FormatConverter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
