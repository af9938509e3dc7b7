/*
 * Makes an echo-cancelled copy of the microphone track while the recording still runs. Observers
 * on both tracks turn buffers into mono samples and post them to queue_, where they are held until
 * the offset between the tracks is known, then cleaned and written to a mono file. The canceller,
 * writer and held samples have no lock: between construction and destruction they are touched in
 * posted tasks, which have to run one at a time and in order. A failed step or check ends in
 * giveUp, which deletes the file; finish hands the copy over once its frames match the recorded
 * tracks.
 */
#include "capture/streaming_echo_canceller.h"

#include <algorithm>
#include <cstdio>

#include "capture/alac_file_writer.h"
#include "capture/channel_mix.h"
#include "capture/offline_aec.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

using platform::media::AudioFileSettings;
using platform::media::AudioFileWriter;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// Takes each buffer as its track will read back, mono, and hands it to the queue.
class StreamingEchoCanceller::TrackObserver final : public AudioObserver {
 public:
  // Holds the canceller weakly, so an observer still attached to a track does not keep it alive;
  // buffers that come after it is gone are dropped.
  TrackObserver(std::weak_ptr<StreamingEchoCanceller> owner, Track track, bool mixedBeforeStoring)
      : owner_(std::move(owner)), track_(track), mixedBeforeStoring_(mixedBeforeStoring) {}

  void consume(const PcmBuffer& buffer, std::int64_t) override {
    const auto owner = owner_.lock();
    if (!owner || owner->isGivenUp()) return;
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0 || buffer.channelCount() == 0) return;
    std::vector<float> mono(frames);
    if (mixedBeforeStoring_) {
      // The system-audio track is mixed down as it is written, then stored.
      averageChannels(buffer, frames, mono.data());
      for (float& sample : mono) sample = ALACFileWriter::storedSample(sample);
    } else {
      // The microphone track keeps its channels; reading it back mixes the stored samples.
      if (!stored_ || stored_->frameCapacity() < frames || stored_->channelCount() != buffer.channelCount()) {
        stored_ = PcmBuffer::make(buffer.format(), frames);
        if (!stored_) {
          // Posted and not called here, because giveUp clears state that the queued tasks use.
          owner->queue_.post([owner] { owner->giveUp("no buffer for the microphone's samples"); });
          return;
        }
      }
      stored_->setFrameLength(frames);
      for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
        const float* in = buffer.channel(c);
        float* out = stored_->channel(c);
        for (std::uint32_t i = 0; i < frames; ++i) out[i] = ALACFileWriter::storedSample(in[i]);
      }
      averageChannels(*stored_, frames, mono.data());
    }
    // The task keeps the canceller alive until it has run. Posting order is sample order, which
    // the alignment of the two tracks depends on.
    owner->queue_.post([owner, track = track_, mono = std::move(mono)]() mutable { owner->add(track, std::move(mono)); });
  }
  // As the writer, which takes every buffer the pipeline writes, silence too.
  bool acceptsSilence() const override { return true; }
  bool bypassesMuteGate() const override { return false; }

 private:
  std::weak_ptr<StreamingEchoCanceller> owner_;
  Track track_;
  bool mixedBeforeStoring_;
  std::optional<PcmBuffer> stored_;
};

std::shared_ptr<StreamingEchoCanceller> StreamingEchoCanceller::create(const AudioFormat& micFormat,
                                                                       std::filesystem::path output,
                                                                       ProcessorFactory makeProcessor,
                                                                       RoomCheck hasRoom) {
  // At a rate the offline canceller resamples, its resampler's output could not be matched here.
  if (OfflineAEC::processingRate(micFormat.sampleRate) != micFormat.sampleRate || micFormat.channelCount == 0 || !makeProcessor || !hasRoom) return nullptr;
  return std::shared_ptr<StreamingEchoCanceller>(new StreamingEchoCanceller(
      std::int32_t(micFormat.sampleRate), std::move(output), std::move(makeProcessor), std::move(hasRoom)));
}

StreamingEchoCanceller::StreamingEchoCanceller(std::int32_t rate, std::filesystem::path output,
                                               ProcessorFactory makeProcessor, RoomCheck hasRoom)
    : rate_(rate), output_(std::move(output)), makeProcessor_(std::move(makeProcessor)), hasRoom_(std::move(hasRoom)) {}

StreamingEchoCanceller::~StreamingEchoCanceller() {
  // The file is closed before it is removed. A copy that was not handed over is deleted here;
  // after giveUp it is already gone, and the error is ignored.
  writer_.reset();
  if (handedOver_) return;
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
}

std::shared_ptr<AudioObserver> StreamingEchoCanceller::microphoneObserver() {
  return std::make_shared<TrackObserver>(weak_from_this(), Track::microphone, false);
}

std::shared_ptr<AudioObserver> StreamingEchoCanceller::speakerObserver(const AudioFormat& format) {
  // The flag is set even if the format is then refused. A second call gives up the whole copy,
  // including what the first speaker observer has delivered.
  const bool second = hasSpeaker_.exchange(true);
  if (second || format.sampleRate != double(rate_) || format.channelCount == 0) {
    queue_.post([self = shared_from_this(), second] {
      self->giveUp(second ? "a second system-audio track" : "the system audio is at another rate");
    });
    return nullptr;
  }
  return std::make_shared<TrackObserver>(weak_from_this(), Track::speaker, true);
}

void StreamingEchoCanceller::setSpeakerOffset(double seconds) {
  queue_.post([self = shared_from_this(), seconds] { self->align(seconds); });
}

void StreamingEchoCanceller::finish(std::int64_t micFrames, std::optional<std::int64_t> speakerFrames,
                                    double speakerOffset, std::function<void(std::optional<Copy>)> done) {
  // Queued behind the samples already posted, so complete counts them. The callback runs on the
  // queue and gets nullopt when there is no copy.
  queue_.post([self = shared_from_this(), micFrames, speakerFrames, speakerOffset, done = std::move(done)] {
    auto copy = self->complete(micFrames, speakerFrames, speakerOffset);
    if (done) done(std::move(copy));
  });
}

void StreamingEchoCanceller::add(Track track, std::vector<float> samples) {
  if (isGivenUp()) return;
  const bool microphone = track == Track::microphone;
  if (!canceller_) {
    auto& held = microphone ? heldMicrophone_ : heldSpeaker_;
    held.insert(held.end(), samples.begin(), samples.end());
    if (double(held.size()) > kMaxHeldSeconds * rate_) giveUp("the tracks' offset did not come");
    return;
  }
  if (microphone) {
    canceller_->addMicrophone(samples);
  } else {
    canceller_->addSpeaker(samples);
  }
  cleanAndWrite();
  // cleanAndWrite may have given up and reset the canceller, hence the test before it is used.
  // Microphone samples pile up when the system audio stops coming.
  if (canceller_ && double(canceller_->pendingMicrophone()) > kMaxHeldSeconds * rate_) {
    giveUp("the system audio fell behind");
  }
}

void StreamingEchoCanceller::align(double seconds) {
  if (isGivenUp()) return;
  const auto alignment = AlignedEchoCanceller::align(seconds, rate_);
  if (canceller_) {
    // Alignments are compared, not seconds, so a new offset that gives the same alignment changes
    // nothing. A different one ends the copy, since samples may already have been cleaned with the
    // old one.
    if (!alignment || *alignment != canceller_->alignment()) giveUp("the tracks' offset moved");
    return;
  }
  if (!alignment) {
    giveUp("the tracks' offset cannot be aligned");
    return;
  }
  auto processor = makeProcessor_(rate_);
  if (!processor) {
    giveUp("no echo canceller");
    return;
  }
  canceller_.emplace(std::move(processor), rate_, *alignment);
  canceller_->addMicrophone(heldMicrophone_);
  canceller_->addSpeaker(heldSpeaker_);
  heldMicrophone_ = {};
  heldSpeaker_ = {};
  cleanAndWrite();
}

// Collects what the canceller has ready in cleaned_, which grows over several calls until it holds
// a second: at 48000 Hz, 47520 samples wait, and 480 more release all 48000. With last set, a
// shorter remainder is written too. This can end in giveUp, so callers check before they go on.
void StreamingEchoCanceller::cleanAndWrite(bool last) {
  canceller_->process(cleaned_);
  // Written a second at a time; the last blocks at the stop.
  if (cleaned_.empty() || (!last && cleaned_.size() < std::size_t(rate_))) return;
  // Asked before the file is created, so a volume short of room gets none, and again after each
  // further kRoomCheckSeconds of audio written.
  if (!writer_ || double(writer_->framesWritten() - writtenAtRoomCheck_) >= kRoomCheckSeconds * rate_) {
    if (!hasRoom_()) {
      giveUp("its volume is short of room");
      return;
    }
    if (writer_) writtenAtRoomCheck_ = writer_->framesWritten();
  }
  if (!writer_) {
    auto made = AudioFileWriter::create(output_, AudioFileSettings::quickestAlac(rate_, 1, 24));
    if (!made) {
      giveUp("the copy cannot be written");
      return;
    }
    writer_ = std::move(*made);
  }
  if (!written_ || written_->frameCapacity() < cleaned_.size()) {
    written_ = PcmBuffer::make(AudioFormat::floatPlanar(rate_, 1), std::uint32_t(cleaned_.size()));
    if (!written_) {
      giveUp("no buffer for the copy");
      return;
    }
  }
  std::copy(cleaned_.begin(), cleaned_.end(), written_->channel(0));
  written_->setFrameLength(std::uint32_t(cleaned_.size()));
  cleaned_.clear();
  // Has to come last, because giveUp resets the writer and the buffer used above.
  if (auto written = writer_->write(*written_); !written) giveUp("the copy cannot be written");
}

void StreamingEchoCanceller::giveUp(const char* why) {
  // Only the first reason is logged and acted on. The flag stays set, and the observers read it
  // outside the queue to stop posting.
  if (givenUp_.exchange(true, std::memory_order_acq_rel)) return;
  log_.notice(std::string("the echo-cancelled copy is left to the stop: ") + why);
  canceller_.reset();
  heldMicrophone_ = {};
  heldSpeaker_ = {};
  cleaned_ = {};
  written_.reset();
  writer_.reset();
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
}

std::optional<StreamingEchoCanceller::Copy> StreamingEchoCanceller::complete(std::int64_t micFrames,
                                                                            std::optional<std::int64_t> speakerFrames,
                                                                            double speakerOffset) {
  if (isGivenUp()) return std::nullopt;
  if (!canceller_) {
    giveUp("the tracks' offset did not come");
    return std::nullopt;
  }
  // align may give nullopt, which differs from every alignment and so gives up here too.
  if (AlignedEchoCanceller::align(speakerOffset, rate_) != canceller_->alignment()) {
    giveUp("the recording keeps another offset");
    return std::nullopt;
  }
  // A lost or extra buffer would shift all that follows it, so both counts have to match exactly.
  // A recording that reports no speaker frames ends here as well.
  if (!speakerFrames || canceller_->microphoneSamples() != micFrames ||
      canceller_->speakerSamples() != *speakerFrames) {
    giveUp("the tracks hold other frames than were seen");
    return std::nullopt;
  }
  // Tracks the offline canceller refuses get no copy either: the microphone's pass reads its
  // own track.
  if (!OfflineAEC::overlaps(speakerOffset, double(micFrames) / rate_, double(*speakerFrames) / rate_)) {
    giveUp("the tracks do not overlap");
    return std::nullopt;
  }
  canceller_->endMicrophone();
  canceller_->endSpeaker();
  cleanAndWrite(true);
  if (isGivenUp()) return std::nullopt;
  // The copy has to be as long as the microphone track: 10 s at 48000 Hz needs 480000 frames
  // written.
  if (!canceller_->isFinished() || !writer_ || writer_->framesWritten() != micFrames) {
    giveUp("the copy is not whole");
    return std::nullopt;
  }
  if (auto finished = writer_->finish(); !finished) {
    giveUp("the copy cannot be finished");
    return std::nullopt;
  }
  writer_.reset();
  // Set only after the file is finished; from here on the destructor leaves it in place.
  handedOver_ = true;
  char line[160];
  std::snprintf(line, sizeof line, "echo-cancelled copy made while recording: rate=%d frames=%lld", rate_,
                static_cast<long long>(micFrames));
  log_.notice(line);
  return Copy{output_, rate_, canceller_->alignment(), micFrames};
}

}  // namespace ostrel
