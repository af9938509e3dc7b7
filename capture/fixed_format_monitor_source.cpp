/*
 * Captures a monitor stream in one fixed format and feeds it to a ring. Preparing opens and starts
 * a stream, startProducing supplies the ring, and stopping ends the stream. The stream's callback
 * only pushes tagged buffers into the sample queue; the queue's handler checks the layout of the
 * first one and appends the samples interleaved. Stream state, ring and wakeup are changed on that
 * queue, while mutex_ guards the stream pointer and the callbacks. Each prepare takes a new
 * generation number, which tells current buffers and reports from stale ones.
 */
#include "capture/fixed_format_monitor_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel {
namespace {

constexpr double kFirstDeliveryWait = 1.0;

}  // namespace

using platform::audio::MonitorBuffer;
using platform::audio::MonitorSource;
using platform::audio::StreamDescription;
using platform::media::AudioFormat;

FixedFormatMonitorSource::FixedFormatMonitorSource(std::uint32_t channelCount, double sampleRate, platform::Clock& clock,
                                                   std::shared_ptr<MonitorSource> monitors)
    : sampleRate_(sampleRate), channelCount_(channelCount), clock_(clock), monitors_(std::move(monitors)) {
  sampleQueue_ = std::make_unique<SampleQueue>("com.ostrel.recorder.sckit.audio",
                                               [this](const SampleQueue::Item& item) { handle(item); });
}

FixedFormatMonitorSource::~FixedFormatMonitorSource() {
  stop();
  // The handler uses this object's members, so the queue goes explicitly, while they all still
  // exist.
  sampleQueue_.reset();
}

void FixedFormatMonitorSource::setOnFormatMismatch(Callback callback) {
  std::lock_guard guard(mutex_);
  onFormatMismatch_ = std::move(callback);
}

void FixedFormatMonitorSource::setOnStreamStopped(Callback callback) {
  std::lock_guard guard(mutex_);
  onStreamStopped_ = std::move(callback);
}

bool FixedFormatMonitorSource::hasStream() const {
  std::lock_guard guard(mutex_);
  return stream_ != nullptr;
}

void FixedFormatMonitorSource::syncSampleQueue() { sampleQueue_->sync([] {}); }

double FixedFormatMonitorSource::hostSeconds() const { return clock_.uptimeSeconds(); }

platform::Result<AudioFormat, SystemAudioError> FixedFormatMonitorSource::prepare() {
  // Between buffers, never inside one.
  sampleQueue_->sync([this] { state_ = StreamState{}; });
  {
    std::lock_guard guard(mutex_);
    // A new flag for each prepare: a late report that already holds the old one cannot use up the
    // new stream's single notification.
    onStreamStoppedFlag_ = std::make_shared<OnceFlag>();
  }
  supplyMonitor_.reset();
  // The monitor of the default sink plays the display's part: there is always one.
  auto opened = monitors_->open(MonitorSource::Request{MonitorSource::Mode::fixedFormat, "OstrelRecorder system audio",
                                                       std::round(sampleRate_), channelCount_});
  if (!opened) return platform::fail(SystemAudioError{platformError(opened.error())});
  auto stream = std::move(opened).value();
  std::shared_ptr<platform::audio::MonitorStream> earlier;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(mutex_);
    earlier = std::move(stream_);
    stream_ = stream;
    // Generation 0 stands for no stream; stop() sets it and both receivers reject it.
    generation = ++lastGeneration_;
    currentGeneration_.store(generation, std::memory_order_release);
  }
  // A stream of an earlier prepare that was not stopped stops now, its callbacks stale.
  // Outside the lock: its stop waits for the server's thread, which may be reporting.
  if (earlier) earlier->stop();
  // Running from here on, with its buffers dropped until startProducing: a sink that was
  // idle (after a default-sink change) takes a while to deliver, and that wait must fall
  // inside the gap a bounce fills, not after it.
  SampleQueue* queue = sampleQueue_.get();
  // The buffer callback touches only the queue, which keeps checking and conversion off the
  // delivering thread. The generation travels with each buffer as its tag.
  auto connected = stream->connect(
      [queue, generation](const MonitorBuffer& buffer) { queue->push(buffer, generation); },
      [this, generation](const std::string& reason) { streamStopped(generation, reason); });
  // On a failure from here on stream_ stays set, so the next stop() or prepare() is what stops
  // this stream.
  if (!connected) return platform::fail(SystemAudioError{platformError(connected.error())});
  auto started = stream->start();
  if (!started) return platform::fail(SystemAudioError{platformError(started.error())});
  // A stream that does not deliver in time is the supply monitor's business.
  (void)stream->waitUntilDelivering(kFirstDeliveryWait);
  const auto format = AudioFormat::floatPlanar(sampleRate_, channelCount_);
  if (!format.isValid()) {
    return platform::fail(SystemAudioError{MonitorSourceError{MonitorSourceError::Kind::streamUnavailable}});
  }
  return format;
}

platform::Result<void, SystemAudioError> FixedFormatMonitorSource::startProducing(std::shared_ptr<AudioRingBuffer> ring,
                                                                                  std::shared_ptr<WakeupSemaphore> wakeup) {
  std::shared_ptr<platform::audio::MonitorStream> stream;
  {
    std::lock_guard guard(mutex_);
    stream = stream_;
  }
  if (!stream) return platform::fail(SystemAudioError{MonitorSourceError{MonitorSourceError::Kind::streamUnavailable}});
  // All three change in one task on the queue, so the handler never sees producing set without its
  // ring.
  sampleQueue_->sync([&] {
    ring_ = std::move(ring);
    wakeup_ = std::move(wakeup);
    state_.producing = true;
  });
  supplyMonitor_.markArmed(hostSeconds());
  return {};
}

void FixedFormatMonitorSource::stop() {
  std::shared_ptr<platform::audio::MonitorStream> stream;
  {
    std::lock_guard guard(mutex_);
    // Cleared first, so that whatever the stream still reports counts as stale.
    stream = std::move(stream_);
    stream_.reset();
    currentGeneration_.store(0, std::memory_order_release);
  }
  // Outside the lock, as in prepare: the stream's thread may be in streamStopped, waiting for
  // mutex_.
  if (stream) stream->stop();
  const auto dropped = sampleQueue_->droppedBuffers();
  // The queue's count is a running total, so only the increase is logged: with 5 reported earlier
  // and 8 now, the message says 3, and a further stop with no new drops says nothing.
  if (const auto reported = reportedDrops_.exchange(dropped); dropped > reported) {
    log_.error("SCKit sample queue full: " + std::to_string(dropped - reported) + " buffer(s) dropped");
  }
}

void FixedFormatMonitorSource::streamStopped(std::uint64_t generation, const std::string& reason) {
  log_.error("SCStream stopped: " + reason);
  Callback callback;
  std::shared_ptr<OnceFlag> flag;
  {
    std::lock_guard guard(mutex_);
    // A report from generation 3 that arrives once prepare has moved on to 4, or after stop() has
    // set 0, ends here. Past this test a prepare has run, so the flag copied below is not null.
    if (generation == 0 || generation != currentGeneration_.load(std::memory_order_acquire)) {
      log_.notice("SCStream stopped: stale stream からの通知のため無視します");
      return;
    }
    callback = onStreamStopped_;
    flag = onStreamStoppedFlag_;
  }
  // Only the first report after a prepare gets through. The callback runs with mutex_ released, so
  // it may call methods that lock it.
  if (!flag->trySet()) return;
  if (callback) callback();
}

// Runs on the sample queue, which is why state_ is used here and in the append methods without a
// lock.
void FixedFormatMonitorSource::handle(const SampleQueue::Item& item) {
  // Buffers still queued when their stream was stopped or replaced carry an old tag and are
  // dropped here.
  if (item.tag == 0 || item.tag != currentGeneration_.load(std::memory_order_acquire)) return;
  // Every buffer of the current stream counts as supply, even one rejected below.
  supplyMonitor_.markArrival(hostSeconds());
  if (item.planeCount < 1 || !ring_ || !state_.producing || state_.failed) return;
  const MonitorBuffer buffer = item.view();
  if (!state_.validated) {
    checkFirstBuffer(buffer);
    // A first buffer that passes goes on to be appended, so no audio is lost to the check. One
    // without a description settles nothing, and the next buffer is checked instead.
    if (!state_.validated) return;
  }
  if (state_.bytesPerFrame < 1) return;
  if (state_.planarChannelCount == 0) appendInterleaved(buffer);
  else appendPlanar(buffer);
}

void FixedFormatMonitorSource::checkFirstBuffer(const MonitorBuffer& buffer) {
  if (buffer.description == nullptr) return;
  const StreamDescription& delivered = *buffer.description;
  std::optional<SystemAudioError> failure;
  if (delivered.isNonInterleaved()) {
    const std::uint32_t channels = delivered.channelsPerFrame;
    const std::uint32_t perChannel = delivered.bytesPerFrame;
    // For planar audio bytesPerFrame covers one channel, but the contract is checked on an
    // interleaved layout. So the same audio is described as interleaved: two channels of 4 bytes
    // each become 8 bytes per frame.
    StreamDescription interleaved = delivered;
    interleaved.formatFlags &= ~StreamDescription::kFlagIsNonInterleaved;
    interleaved.bytesPerPacket = perChannel * channels;
    interleaved.bytesPerFrame = perChannel * channels;
    if (auto valid = SystemAudioFormatContract::validate(interleaved); !valid) {
      failure = SystemAudioError{valid.error()};
    } else if (channels != 2) {
      failure = SystemAudioError{MonitorSourceError{MonitorSourceError::Kind::unsupportedPlanarChannelCount, channels}};
    } else {
      state_.validated = true;
      state_.planarChannelCount = 2;
      state_.planarPerChannelBytesPerFrame = perChannel;
      // The size of a frame after interleaving, not of one in a delivered plane.
      state_.bytesPerFrame = 2 * std::int64_t(perChannel);
      state_.hasPlanarBufferList = true;
    }
  } else if (auto valid = SystemAudioFormatContract::validate(delivered); !valid) {
    failure = SystemAudioError{valid.error()};
  } else {
    state_.validated = true;
    state_.bytesPerFrame = delivered.bytesPerFrame;
  }
  if (!failure) return;
  char flags[16];
  std::snprintf(flags, sizeof flags, "%x", delivered.formatFlags);
  char details[256];
  std::snprintf(details, sizeof details, " rate=%f fmt=%u flags=0x%s ch=%u bits=%u bytesPerFrame=%u",
                delivered.sampleRate, delivered.formatID, flags, delivered.channelsPerFrame, delivered.bitsPerChannel,
                delivered.bytesPerFrame);
  log_.error("SCKit first-buffer ASBD mismatch: " + failure->localizedDescription() + details);
  // Holds until the next prepare: later buffers still count as supply but are not appended, and
  // the mismatch is reported once.
  state_.failed = true;
  Callback callback;
  {
    std::lock_guard guard(mutex_);
    callback = onFormatMismatch_;
  }
  if (callback) callback();
}

void FixedFormatMonitorSource::appendInterleaved(const MonitorBuffer& buffer) {
  const auto& plane = buffer.planes[0];
  if (plane.data == nullptr || plane.byteSize == 0) return;
  // Whole frames only: 3844 bytes at 8 per frame give 480, and the last 4 bytes are left out. The
  // handler has already ruled out a divisor below 1.
  const std::int64_t frames = plane.byteSize / state_.bytesPerFrame;
  if (frames <= 0) return;
  produceFrames(*ring_, wakeup_.get(), *anchor_, static_cast<const float*>(plane.data), frames, buffer.hostTime);
}

void FixedFormatMonitorSource::appendPlanar(const MonitorBuffer& buffer) {
  if (!state_.hasPlanarBufferList) return;
  if (!state_.loggedPlanarConversion) {
    log_.notice("SCKit: 非インターリーブ音声を検出。インターリーブへ変換して取り込みます（ch=" +
                std::to_string(state_.planarChannelCount) + "）");
    state_.loggedPlanarConversion = true;
  }
  // Both planes are read below, so a buffer with another number of planes is skipped without
  // failing the stream.
  if (buffer.planeCount != static_cast<int>(state_.planarChannelCount)) return;
  const auto& left = buffer.planes[0];
  const auto& right = buffer.planes[1];
  if (left.data == nullptr || right.data == nullptr || state_.planarPerChannelBytesPerFrame <= 0) return;
  // The shorter plane sets the length, so neither is read past its end: 1920 and 1912 bytes at 4
  // per sample are 480 and 478 frames, and 478 are taken.
  const std::int64_t frames = std::min<std::int64_t>(left.byteSize / state_.planarPerChannelBytesPerFrame,
                                                     right.byteSize / state_.planarPerChannelBytesPerFrame);
  if (frames == 0) return;
  ensureScratch(frames);
  const auto* l = static_cast<const float*>(left.data);
  const auto* r = static_cast<const float*>(right.data);
  // Fetched after ensureScratch, which may move the storage.
  float* out = state_.scratch.data();
  for (std::int64_t i = 0; i < frames; ++i) {
    out[2 * i] = l[i];
    out[2 * i + 1] = r[i];
  }
  produceFrames(*ring_, wakeup_.get(), *anchor_, out, frames, buffer.hostTime);
}

void FixedFormatMonitorSource::ensureScratch(std::int64_t frameCount) {
  // Grows but never shrinks between prepares, so once the largest buffer has been seen, later ones
  // allocate nothing here.
  if (state_.scratchFrameCapacity >= frameCount) return;
  // Counted in floats of 4 bytes: 480 frames of 8 bytes need 960. The zeros are overwritten by the
  // caller for the frames it passes on.
  state_.scratch.assign(static_cast<std::size_t>(frameCount * state_.bytesPerFrame / 4), 0.0f);
  state_.scratchFrameCapacity = frameCount;
}

}  // namespace ostrel
