#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/aec/aec3_processing.h"
#include "capture/aligned_echo_canceller.h"
#include "capture/audio_observer.h"
#include "platform/concurrency/strand.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// Makes the offline canceller's echo-cancelled copy of a recording's microphone track while
// the recording goes: it observes both capture pipelines as their writers do, takes each
// sample as its track will read back, and cleans the blocks on a queue of its own as both
// tracks' samples come, so that the stop is left only the last moment's blocks. The copy is
// the offline canceller's of the finished tracks, sample for sample; wherever it could not
// be (a rate the offline canceller resamples, a second system-audio track, an offset that
// moved, a count that differs from what the writers wrote, a failed write) it is given up
// and the stop's pass makes its own.
class StreamingEchoCanceller : public std::enable_shared_from_this<StreamingEchoCanceller> {
 public:
  using ProcessorFactory = std::function<std::unique_ptr<AEC3Processing>(std::int32_t sampleRate)>;
  // Whether the copy's volume has room for it to grow beside the recording's own tracks.
  using RoomCheck = std::function<bool()>;

  // The finished copy: a mono file at the microphone's rate.
  struct Copy {
    std::filesystem::path file;
    std::int32_t rate = 0;
    AlignedEchoCanceller::Alignment alignment;
    std::int64_t frames = 0;
  };

  // What the recording may hold before the copy is given up: the microphone's samples while
  // the tracks' offset is not known, or while the system audio lags behind it.
  static constexpr double kMaxHeldSeconds = 60;
  // The copy asks for room each time it has grown by this much.
  static constexpr double kRoomCheckSeconds = 5;

  // Nothing for a microphone rate the offline canceller resamples (it runs at 16, 32 or
  // 48 kHz). The copy is written to `output`, which it removes unless handed over; it is given
  // up as soon as `hasRoom` says no, leaving the room to the recording.
  static std::shared_ptr<StreamingEchoCanceller> create(const platform::media::AudioFormat& micFormat,
                                                        std::filesystem::path output, ProcessorFactory makeProcessor,
                                                        RoomCheck hasRoom);
  ~StreamingEchoCanceller();
  StreamingEchoCanceller(const StreamingEchoCanceller&) = delete;
  StreamingEchoCanceller& operator=(const StreamingEchoCanceller&) = delete;

  // The microphone pipeline's observer.
  std::shared_ptr<AudioObserver> microphoneObserver();
  // The system-audio pipeline's observer; nothing (and the copy given up) for a track at
  // another rate than the microphone's, or for a second track of the same recording.
  std::shared_ptr<AudioObserver> speakerObserver(const platform::media::AudioFormat& format);
  // Start of the system-audio track minus start of the microphone's, once known.
  void setSpeakerOffset(double seconds);

  // After both pipelines have drained: the frames each writer wrote (none for a system-audio
  // track that did not finish), and the offset the recording keeps. Cleans what is left and
  // calls `done` on the canceller's queue with the copy, or nothing.
  void finish(std::int64_t micFrames, std::optional<std::int64_t> speakerFrames, double speakerOffset,
              std::function<void(std::optional<Copy>)> done);

  bool isGivenUp() const { return givenUp_.load(std::memory_order_acquire); }

 private:
  class TrackObserver;
  enum class Track { microphone, speaker };

  StreamingEchoCanceller(std::int32_t rate, std::filesystem::path output, ProcessorFactory makeProcessor,
                         RoomCheck hasRoom);

  // Queue jobs.
  void add(Track track, std::vector<float> samples);
  void align(double seconds);
  // Cleans what has come and writes it once a second has been cleaned, or all of it when `last`.
  void cleanAndWrite(bool last = false);
  void giveUp(const char* why);
  std::optional<Copy> complete(std::int64_t micFrames, std::optional<std::int64_t> speakerFrames, double speakerOffset);

  const std::int32_t rate_;
  const std::filesystem::path output_;
  ProcessorFactory makeProcessor_;
  RoomCheck hasRoom_;
  std::int64_t writtenAtRoomCheck_ = 0;
  std::atomic<bool> givenUp_{false};
  std::atomic<bool> hasSpeaker_{false};
  // The queue's own.
  std::optional<AlignedEchoCanceller> canceller_;
  // What came before the offset was known.
  std::vector<float> heldMicrophone_;
  std::vector<float> heldSpeaker_;
  std::vector<float> cleaned_;
  std::optional<platform::media::PcmBuffer> written_;
  std::unique_ptr<platform::media::AudioFileWriter> writer_;
  bool handedOver_ = false;
  platform::log::Logger log_{"StreamingAEC"};
  mutable platform::Strand queue_{"com.ostrel.recorder.aec.streaming"};
};

}  // namespace ostrel
