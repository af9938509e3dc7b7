#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/streaming_echo_canceller.h"
#include "platform/media/audio_format.h"

namespace ostrel {

// The microphone copies the recorder's cancellers make while recording, from the stop that
// finishes one to the stored pass that takes it: each is a file of `directory`, the taker's
// once taken, removed with this object when nobody took it.
class EchoCancelledCopies {
 public:
  using Copy = StreamingEchoCanceller::Copy;

  EchoCancelledCopies(std::filesystem::path directory, StreamingEchoCanceller::ProcessorFactory makeProcessor,
                      StreamingEchoCanceller::RoomCheck hasRoom);
  ~EchoCancelledCopies();
  EchoCancelledCopies(const EchoCancelledCopies&) = delete;
  EchoCancelledCopies& operator=(const EchoCancelledCopies&) = delete;

  // A canceller for a new microphone track of `micFormat`; nothing where no copy can be made
  // alike (see StreamingEchoCanceller::create).
  std::shared_ptr<StreamingEchoCanceller> start(const platform::media::AudioFormat& micFormat);
  // The stop of `recordingID` hands its canceller over with what the writers wrote.
  void finish(const std::string& recordingID, const std::shared_ptr<StreamingEchoCanceller>& canceller,
              std::int64_t micFrames, std::optional<std::int64_t> speakerFrames, double speakerOffset);
  // The copy of `recordingID`, once its canceller has finished it (this waits: not on the main
  // thread), and the caller's from then on; nothing when none was made or it was given up.
  std::optional<Copy> take(const std::string& recordingID);

 private:
  struct Pending;

  const std::filesystem::path directory_;
  StreamingEchoCanceller::ProcessorFactory makeProcessor_;
  StreamingEchoCanceller::RoomCheck hasRoom_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
};

}  // namespace ostrel
