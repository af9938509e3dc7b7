/*
 * Simulates an input engine with clock timers instead of a sound device. A Script shared by all
 * engines of a factory supplies formats, failures and blocking points, and keeps a record of
 * calls. Delivery needs both a tap and a running engine, so installTap and start each call
 * scheduleDelivery, and whichever comes second arms the timer. Every delivery then arms the next.
 * The engine's State is shared, so timers and posted notifications can hold weak references and do
 * nothing once it is gone.
 */
#include "platform/audio/testing/fake_input_engine.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/platform_exception.h"

namespace platform::audio {

using media::AudioFormat;
using media::PcmBuffer;

namespace {

std::string describe(const AudioFormat& format) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1fHz/%uch", format.sampleRate, format.channelCount);
  return text;
}

}  // namespace

void FakeInputEngine::Script::setInputFormats(std::vector<AudioFormat> formats) {
  std::lock_guard guard(mutex_);
  inputFormats_.assign(formats.begin(), formats.end());
}

void FakeInputEngine::Script::setHardwareFormats(std::vector<AudioFormat> formats) {
  std::lock_guard guard(mutex_);
  hardwareFormats_.assign(formats.begin(), formats.end());
}

// Copied into a tap when it is installed, so a change affects later taps only.
void FakeInputEngine::Script::setTapFrameBudget(std::optional<std::uint64_t> frames) {
  std::lock_guard guard(mutex_);
  tapFrameBudget_ = frames;
}

// Sets the number of failures still to come rather than adding to it; a count of 0 cancels them.
void FakeInputEngine::Script::failNext(const std::string& operation, int count) {
  std::lock_guard guard(mutex_);
  failures_[operation] = count;
}

void FakeInputEngine::Script::setDefaultInputDevice(std::optional<std::uint32_t> id) {
  std::lock_guard guard(mutex_);
  defaultDevice_ = id;
}

void FakeInputEngine::Script::setDevice(AudioDeviceDescription description) {
  std::lock_guard guard(mutex_);
  devices_[description.deviceID] = std::move(description);
}

void FakeInputEngine::Script::blockNext(const std::string& operation) {
  std::lock_guard guard(mutex_);
  blockNext_.insert(operation);
  // Lowered so that an earlier release does not let the newly blocked call straight through.
  releasedFlag_ = false;
}

void FakeInputEngine::Script::release() {
  std::lock_guard guard(mutex_);
  // Stays raised until the next blockNext, so a release that comes before the blocked call arrives
  // still lets it pass.
  releasedFlag_ = true;
  released_.notify_all();
}

bool FakeInputEngine::Script::isBlocked() const {
  std::lock_guard guard(mutex_);
  return !blockedIn_.empty();
}

std::vector<std::string> FakeInputEngine::Script::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

int FakeInputEngine::Script::engineCount() const {
  std::lock_guard guard(mutex_);
  return made_;
}

// The most recently made engine that still exists, or null; the pointer is good only as long as
// that engine lives.
FakeInputEngine* FakeInputEngine::Script::latest() const {
  std::lock_guard guard(mutex_);
  return engines_.empty() ? nullptr : engines_.back();
}

void FakeInputEngine::Script::record(const std::string& call) {
  std::lock_guard guard(mutex_);
  calls_.push_back(call);
}

bool FakeInputEngine::Script::takeFailure(const std::string& operation) {
  std::lock_guard guard(mutex_);
  auto found = failures_.find(operation);
  if (found == failures_.end() || found->second <= 0) return false;
  --found->second;
  return true;
}

void FakeInputEngine::Script::waitIfBlocked(const std::string& operation) {
  std::unique_lock lock(mutex_);
  // Erasing the entry makes the block a one-time affair: the next call of the same operation
  // passes.
  if (!blockNext_.erase(operation)) return;
  blockedIn_ = operation;
  // The wait gives up the mutex, so isBlocked, release and the other Script methods keep working
  // meanwhile.
  released_.wait(lock, [this] { return releasedFlag_; });
  blockedIn_.clear();
}

AudioFormat FakeInputEngine::Script::nextInputFormat() {
  std::lock_guard guard(mutex_);
  if (inputFormats_.empty()) return AudioFormat{0, 0};
  const AudioFormat format = inputFormats_.front();
  // The last format is kept and repeats: a list of A and B yields A, B, B and so on.
  if (inputFormats_.size() > 1) inputFormats_.pop_front();
  return format;
}

AudioFormat FakeInputEngine::Script::nextHardwareFormat() {
  {
    std::lock_guard guard(mutex_);
    if (!hardwareFormats_.empty()) {
      const AudioFormat format = hardwareFormats_.front();
      if (hardwareFormats_.size() > 1) hardwareFormats_.pop_front();
      return format;
    }
  }
  // Without hardware formats this takes from the input formats, and so advances that list too. The
  // lock is released first because nextInputFormat takes it again.
  return nextInputFormat();
}

// Held by shared_ptr so that a delivery in progress keeps its block and buffer alive even when the
// tap is removed meanwhile.
struct FakeInputEngine::Tap {
  TapBlock block;
  AudioFormat format;
  std::optional<PcmBuffer> buffer;
  // Frames this tap may still deliver; empty means no limit.
  std::optional<std::uint64_t> budget;
};

struct FakeInputEngine::State {
  std::mutex mutex;
  std::shared_ptr<Tap> tap;
  bool running = false;
  // Raised by stop, removeTap and the destructor. A timer remembers the number it was armed with,
  // and its delivery is dropped when the two differ.
  std::uint64_t generation = 0;
  std::optional<TimerId> timer;
  std::uint64_t delivered = 0;
  std::map<ObserverId, std::function<void()>> observers;
  ObserverId nextObserver = 1;
};

InputEngineFactory FakeInputEngine::factory(std::shared_ptr<Script> script) {
  return [script] { return std::make_unique<FakeInputEngine>(script); };
}

FakeInputEngine::FakeInputEngine(std::shared_ptr<Script> script)
    : script_(std::move(script)), state_(std::make_shared<State>()) {
  std::lock_guard guard(script_->mutex_);
  ++script_->made_;
  script_->engines_.push_back(this);
}

FakeInputEngine::~FakeInputEngine() {
  {
    std::lock_guard guard(state_->mutex);
    ++state_->generation;
    if (state_->timer) script_->clock_.cancel(*state_->timer);
    state_->observers.clear();
  }
  // Taken only after the state's lock is released, so the two are not nested here.
  std::lock_guard guard(script_->mutex_);
  std::erase(script_->engines_, this);
}

AudioFormat FakeInputEngine::inputFormat() {
  script_->waitIfBlocked("inputFormat");
  return script_->nextInputFormat();
}

AudioFormat FakeInputEngine::hardwareInputFormat() {
  script_->waitIfBlocked("hardwareInputFormat");
  return script_->nextHardwareFormat();
}

void FakeInputEngine::installTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) {
  script_->waitIfBlocked("installTap");
  // Recorded before the scripted failure is considered, so failed attempts show up in calls() as
  // well.
  script_->record("installTap " + describe(format));
  if (script_->takeFailure("installTap")) {
    throw PlatformException("com.apple.coreaudio.avfaudio", "required condition is false: tap installation");
  }
  auto tap = std::make_shared<Tap>();
  tap->block = std::move(block);
  tap->format = format;
  tap->buffer = PcmBuffer::make(format, bufferSize);
  if (!tap->buffer) throw PlatformException("com.apple.coreaudio.avfaudio", "invalid tap format");
  tap->buffer->setFrameLength(bufferSize);
  {
    std::lock_guard guard(script_->mutex_);
    tap->budget = script_->tapFrameBudget_;
  }
  {
    std::lock_guard guard(state_->mutex);
    // Only one tap at a time; a second needs removeTap first.
    if (state_->tap) throw PlatformException("com.apple.coreaudio.avfaudio", "required condition is false: nullptr == Tap()");
    state_->tap = tap;
  }
  // Has no effect until the engine is running; start calls it again.
  scheduleDelivery();
}

void FakeInputEngine::removeTap() {
  script_->waitIfBlocked("removeTap");
  script_->record("removeTap");
  if (script_->takeFailure("removeTap")) {
    throw PlatformException("com.apple.coreaudio.avfaudio", "required condition is false: tap removal");
  }
  std::lock_guard guard(state_->mutex);
  state_->tap.reset();
  ++state_->generation;
  if (state_->timer) script_->clock_.cancel(*state_->timer);
  // Must be emptied as well as cancelled, since scheduleDelivery arms nothing while a timer is
  // set.
  state_->timer.reset();
}

void FakeInputEngine::prepare() {
  script_->waitIfBlocked("prepare");
  script_->record("prepare");
}

void FakeInputEngine::start() {
  script_->waitIfBlocked("start");
  script_->record("start");
  if (script_->takeFailure("start")) throw PlatformException("AudioEngineStart", "Connection refused");
  {
    std::lock_guard guard(state_->mutex);
    // A repeated start is recorded but changes nothing else.
    if (state_->running) return;
    state_->running = true;
  }
  scheduleDelivery();
}

void FakeInputEngine::stop() {
  script_->waitIfBlocked("stop");
  script_->record("stop");
  std::lock_guard guard(state_->mutex);
  // The tap stays installed with what is left of its budget, so a later start resumes delivery.
  state_->running = false;
  ++state_->generation;
  if (state_->timer) script_->clock_.cancel(*state_->timer);
  state_->timer.reset();
}

bool FakeInputEngine::isRunning() {
  script_->waitIfBlocked("isRunning");
  std::lock_guard guard(state_->mutex);
  return state_->running;
}

InputEngine::ObserverId FakeInputEngine::addConfigurationChangeObserver(std::function<void()> handler) {
  std::lock_guard guard(state_->mutex);
  const ObserverId id = state_->nextObserver++;
  state_->observers[id] = std::move(handler);
  return id;
}

void FakeInputEngine::removeConfigurationChangeObserver(ObserverId id) {
  std::lock_guard guard(state_->mutex);
  state_->observers.erase(id);
}

void FakeInputEngine::Script::postConfigurationChanges(int count) {
  std::vector<std::weak_ptr<State>> states;
  {
    std::lock_guard guard(mutex_);
    // Weak references, because an engine may be destroyed before its notification runs on the
    // queue; it is then skipped.
    for (auto* engine : engines_) states.push_back(engine->state_);
  }
  for (int i = 0; i < count; ++i) {
    for (const auto& weak : states) {
      queue_.post([weak] {
        auto state = weak.lock();
        if (!state) return;
        std::vector<std::function<void()>> handlers;
        {
          std::lock_guard guard(state->mutex);
          // Copied so that the handlers run without the lock and may add or remove observers
          // themselves. The list is read when the task runs, so observers removed before then are
          // not called.
          for (auto& [id, handler] : state->observers) handlers.push_back(handler);
        }
        for (auto& handler : handlers) handler();
      });
    }
  }
}

std::optional<std::uint32_t> FakeInputEngine::defaultInputDeviceID() {
  std::lock_guard guard(script_->mutex_);
  return script_->defaultDevice_;
}

AudioDeviceDescription FakeInputEngine::describeDevice(std::uint32_t deviceID) {
  std::lock_guard guard(script_->mutex_);
  auto found = script_->devices_.find(deviceID);
  if (found != script_->devices_.end()) return found->second;
  // An unknown device is no error: it gets a default description carrying only the requested ID.
  AudioDeviceDescription description;
  description.deviceID = deviceID;
  return description;
}

bool FakeInputEngine::hasTap() const {
  std::lock_guard guard(state_->mutex);
  return state_->tap != nullptr;
}

std::uint64_t FakeInputEngine::deliveredFrames() const {
  std::lock_guard guard(state_->mutex);
  return state_->delivered;
}

// Calls the tap directly on the caller's thread with the given time, whether or not the engine is
// running. The budget is neither checked nor reduced, but the frames count as delivered.
void FakeInputEngine::deliverOne(std::uint64_t hostTime) {
  std::shared_ptr<Tap> tap;
  {
    std::lock_guard guard(state_->mutex);
    tap = state_->tap;
    if (!tap) return;
    state_->delivered += tap->buffer->frameLength();
  }
  tap->block(*tap->buffer, hostTime);
}

void FakeInputEngine::scheduleDelivery() {
  std::lock_guard guard(state_->mutex);
  // At most one timer is pending, which keeps start and installTap from starting two chains of
  // deliveries.
  if (!state_->running || !state_->tap || state_->timer) return;
  const auto& tap = *state_->tap;
  // One buffer's duration: 480 frames at 48 kHz come every 10 ms.
  const double period = double(tap.buffer->frameLength()) / tap.format.sampleRate;
  const std::uint64_t generation = state_->generation;
  std::weak_ptr<State> weak = state_;
  FakeInputEngine* self = this;
  state_->timer = script_->clock_.scheduleAfter(ClockKind::uptime, seconds(period), [weak, self, generation] {
    auto state = weak.lock();
    if (!state) return;
    self->deliver(generation);
  });
}

void FakeInputEngine::deliver(std::uint64_t generation) {
  std::shared_ptr<Tap> tap;
  {
    std::lock_guard guard(state_->mutex);
    // This timer has fired; clearing it allows the call at the end to arm the next one.
    state_->timer.reset();
    if (generation != state_->generation || !state_->running || !state_->tap) return;
    tap = state_->tap;
    const std::uint64_t frames = tap->buffer->frameLength();
    // Only whole buffers are delivered. A budget of 1000 with buffers of 480 gives two, and the
    // remaining 40 frames never come. Returning here also arms no further timer.
    if (tap->budget && *tap->budget < frames) return;  // spent: silent from now on
    if (tap->budget) *tap->budget -= frames;
    state_->delivered += frames;
  }
  // Delivered when its last frame is in: its first frame came a buffer's length earlier.
  const auto now = script_->clock_.now(ClockKind::uptime).count();
  const auto length = std::int64_t(double(tap->buffer->frameLength()) * 1e9 / tap->format.sampleRate);
  // With the clock at 2 s and a 10 ms buffer, the stamp is 1990000000 ns. The floor of 1 keeps it
  // positive when the clock has run for less than a buffer's length.
  const auto host = std::uint64_t(std::max<std::int64_t>(1, now - length));
  for (std::uint32_t c = 0; c < tap->buffer->channelCount(); ++c) {
    float* samples = tap->buffer->channel(c);
    for (std::uint32_t i = 0; i < tap->buffer->frameLength(); ++i) samples[i] = 0.25f;
  }
  // Called without the lock, so the block may itself call stop or removeTap; scheduleDelivery then
  // finds nothing to deliver and the chain ends.
  tap->block(*tap->buffer, host);
  scheduleDelivery();
}

}  // namespace platform::audio
