#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/audio_observer.h"
#include "platform/concurrency/strand.h"
#include "platform/core/result.h"
#include "platform/media/audio_format.h"
#include "platform/media/media_error.h"

namespace ostrel {

struct WriterError {
  enum class Kind { formatDescriptionFailed, sampleBufferCreateFailed, appendFailed, writerFailed, downmixFailed };
  Kind kind = Kind::writerFailed;
  std::optional<platform::media::MediaError> cause;

  std::string description() const;
  // A full volume, which the recorder handles by its low-disk policy.
  bool isDiskFull() const;
};

// Writes one captured track as fragmented ALAC (24-bit) on its own serial queue, so the
// drain thread never waits for the encoder: appends and the finish are handed to the queue
// and return at once. Appends queue behind the encoder up to the pipeline's pool of
// buffers; when the writer falls that far behind, the pipeline's ring holds what follows
// and then drops it, counted. The first error stops all appends and what was already
// written stays readable.
class ALACFileWriter final : public PooledBufferConsumer, public std::enable_shared_from_this<ALACFileWriter> {
 public:
  static platform::Result<std::shared_ptr<ALACFileWriter>, WriterError> create(
      const std::filesystem::path& path, const platform::media::AudioFormat& format, bool downmixToMono);
  ~ALACFileWriter() override;

  // Drain thread; returns at once. The buffer goes back to its pool once written.
  void append(std::shared_ptr<PooledAudioBuffer> buffer, std::int64_t framePosition) override;
  // Once, after the last append; returns at once, and `done` runs on the writer's queue
  // when every append before it is written and the file is closed. A writer that never got
  // a frame is cancelled and leaves no file.
  void finish(Finished done) override;
  void finishWriting(std::function<void(platform::Result<void, WriterError>)> done);

  // Seconds written so far: the track's length once finished.
  double duration() const;
  std::int64_t framesWritten() const;
  // What the track reads back of `sample` once it is written.
  static float storedSample(float sample);
  std::optional<WriterError> firstError() const;
  bool downmixesToMono() const;
  std::uint32_t outputChannelCount() const;

  // Tests: the next writer created for a file named `fileName` fails every append with
  // `errorCode` (an errno) once it has written `afterFrames` frames, as a full volume would.
  struct InjectedAppendFault {
    std::string fileName;
    std::int64_t afterFrames = 0;
    int errorCode = 0;
  };
  static void injectAppendFaultForTesting(std::optional<InjectedAppendFault> fault);

 private:
  // Everything the queue touches. Jobs hold it weakly; the writer owns it and destroys
  // its queue first, so no job ever outlives it or runs its destructor.
  struct State;

  explicit ALACFileWriter(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  mutable platform::Strand queue_{"com.ostrel.recorder.alac.writer"};
};

}  // namespace ostrel
