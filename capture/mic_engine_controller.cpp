/*
 * Keeps a microphone tap feeding the recording's pipeline through device changes, stalls and
 * sleep, and writes silence for what the tap misses. After activate, work runs as named operations
 * on one serial queue; delayed steps carry a generation or token and give up once it is outdated.
 * Trouble climbs a ladder: reinstall the tap, restart the engine, replace it with a fresh one,
 * then suspend. A suspension holds the tap's gate, writes silence on a timer and tries fresh
 * engines until one delivers frames. A stop closes the gate first and tears the engine down on the
 * queue, while a static table keeps the controller alive.
 */
#include "capture/mic_engine_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "capture/mic_format_converter.h"
#include "platform/core/platform_exception.h"

namespace ostrel {

using platform::Error;
using platform::fail;
using platform::Result;
using platform::media::AudioFormat;
using Reason = MicCaptureFailureContext::Reason;

namespace {

// Longer than kPendingTapGrace: when the check runs, a tap that has delivered nothing no longer
// counts as in force, so it is reinstalled instead of skipped.
constexpr double kInsuranceRetapDelay = 0.4;
constexpr double kSettleRetryInterval = 0.3;
// Ten checks 0.3 s apart: rates that never agree hold a retap back for about 3 s, then it goes
// ahead with the format as read.
constexpr std::int64_t kSettleChecks = 10;
constexpr double kRestartPause = 0.35;
constexpr double kEpochWait = 0.05;
constexpr double kGateWait = 0.05;
constexpr double kDebounce = 0.7;
constexpr double kPendingTapGrace = 0.25;
constexpr double kSupplyStartDelay = 1.0;
constexpr double kSupplyTick = 1.0;
constexpr double kFillTick = 1.0;
// At 48000 Hz a chunk is 12000 frames, and the smallest gap filled when no end time is given is
// 2400.
constexpr double kChunkSeconds = 0.25;
constexpr double kSmallestGapSeconds = 0.05;
constexpr double kRingFullPause = 0.02;
constexpr double kGiveUpSeconds = 10.0;
// Counted from the start of the tail fill, so a stop meets this limit before the 10 s of
// kGiveUpSeconds.
constexpr double kTailCapSeconds = 2.5;
// Buffers that may come while the resume writes its silence, each moving its end.
constexpr int kResumeFillRounds = 4;

// `format` must hold exactly one conversion for a double. Text beyond 63 characters is cut, not
// overflowed.
std::string printf1(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string deviceText(const std::optional<std::uint32_t>& device) {
  return device ? std::to_string(*device) : std::string("nil");
}

// Written with > 0 so that a NaN sample rate fails as well as zero.
bool usable(const AudioFormat& format) { return format.channelCount > 0 && format.sampleRate > 0; }

// Guards teardownTable(); each access to the table holds it. Both are function-local statics,
// built at first use.
std::mutex& teardownMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds each controller strongly until its teardown has run.
std::map<const MicEngineController*, std::pair<std::shared_ptr<MicEngineController>, double>>& teardownTable() {
  static std::map<const MicEngineController*, std::pair<std::shared_ptr<MicEngineController>, double>> table;
  return table;
}

MicCaptureFailureContext::Format recordFormat(const AudioFormat& format) {
  return {format.sampleRate, std::int64_t(format.channelCount)};
}

}  // namespace

// 48000 Hz with one channel becomes "48000.0Hz/1ch"; no format becomes "nil".
std::string describeFormat(const std::optional<AudioFormat>& format) {
  if (!format) return "nil";
  char text[64];
  std::snprintf(text, sizeof text, "%.1fHz/%uch", format->sampleRate, format->channelCount);
  return text;
}

std::string_view label(Reason reason) {
  switch (reason) {
    case Reason::retapExceptionThreshold: return "retap exception threshold";
    case Reason::tapConverterUnavailable: return "tap converter unavailable";
    case Reason::restartFailed: return "restart failed on a fresh engine";
    case Reason::supplyStalled: return "mic supply stalled";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new reason lacks its text.
  return "unknown";
}

// Ownership must be by shared_ptr, since queued work and the teardown table take
// shared_from_this(). The queue and the clock are kept by reference and must outlive the
// controller.
std::shared_ptr<MicEngineController> MicEngineController::make(platform::SerialExecutor& queue, platform::Clock& clock,
                                                               platform::audio::InputEngineFactory makeEngine,
                                                               Pause pause) {
  return std::shared_ptr<MicEngineController>(
      new MicEngineController(queue, clock, std::move(makeEngine), std::move(pause)));
}

MicEngineController::MicEngineController(platform::SerialExecutor& queue, platform::Clock& clock,
                                         platform::audio::InputEngineFactory makeEngine, Pause pause)
    : queue_(queue),
      clock_(clock),
      makeEngine_(std::move(makeEngine)),
      pause_(std::move(pause)),
      ops_([&clock] { return clock.uptimeSeconds(); }) {
  // The default pause blocks the calling thread, which on the engine queue holds up the operations
  // behind it. A caller can inject its own.
  if (!pause_) {
    pause_ = [&clock](double seconds) { clock.sleepFor(platform::ClockKind::uptime, platform::seconds(seconds)); };
  }
}

// Only the observer is withdrawn here; stopping the engine belongs to the queued teardown, which
// runs while the table still holds the controller.
MicEngineController::~MicEngineController() {
  if (engine_ && configChangeObserver_) engine_->removeConfigurationChangeObserver(*configChangeObserver_);
}

// The uptime clock's count, in nanoseconds. Anchors, buffer times and fill targets are compared
// with it, so they must share this clock and unit.
std::uint64_t MicEngineController::hostNanos() const {
  return std::uint64_t(clock_.now(platform::ClockKind::uptime).count());
}

// Creates the engine at first use. Code that must not bring one into being, such as the teardown
// after a stop, tests engine_ instead.
platform::audio::InputEngine& MicEngineController::engine() {
  if (!engine_) engine_ = makeEngine_();
  return *engine_;
}

// MARK: queueing

void MicEngineController::runQueued(const std::string& operation, bool allowedWhileSuspended,
                                    const std::function<void()>& body) {
  // Tested when the job runs, not when it is queued, so a timer armed before a stop, a terminal
  // failure or a suspension ends here without effect. A flag that the dropped job would have
  // cleared must be reset by whoever ended it, as suspend() does.
  if (stopRequested_ || abandoned_ || didNotifyCaptureUnavailable_) return;
  if (suspension_ && !allowedWhileSuspended) return;
  // While the body runs, ops_ can name the operation and its latest stage; makeFailureContext()
  // copies both into the failure record.
  ops_.begin(operation);
  body();
  ops_.clear();
}

void MicEngineController::queueAfter(double delay, const std::string& operation, bool allowedWhileSuspended,
                                     std::function<void()> body) {
  // The strong reference keeps the controller alive until the job has run or been turned away by
  // runQueued.
  auto self = shared_from_this();
  auto job = [self, operation, allowedWhileSuspended, body = std::move(body)] {
    self->runQueued(operation, allowedWhileSuspended, body);
  };
  if (delay <= 0) {
    queue_.post(std::move(job));
    return;
  }
  // The timer only posts; the body still runs on the engine queue. The queue is captured as a
  // plain pointer, so it must outlive pending timers.
  platform::SerialExecutor* queue = &queue_;
  clock_.scheduleAfter(platform::ClockKind::uptime, platform::seconds(delay),
                       [queue, job = std::move(job)]() mutable { queue->post(std::move(job)); });
}

// MARK: instrumented calls

template <typename Call>
auto MicEngineController::loggedStage(const std::string& stage, Call&& call) -> decltype(call()) {
  // Marks the stage before the call, so that a call that hangs leaves its own name as the latest
  // progress.
  ops_.progress(stage);
  stageTracker_.begin(stage);
  // A destructor closes the stage, so it is closed on a throw too, and the call's result, void or
  // not, can be returned directly. `stage` is a reference that lives only as long as the caller's
  // argument.
  struct End {
    MicEngineController* self;
    const std::string& stage;
    ~End() {
      self->stageTracker_.end(stage);
      self->ops_.progress(stage + " done");
    }
  } end{this, stage};
  return call();
}

template <typename Call>
auto MicEngineController::silentStage(const std::string& stage, Call&& call) -> decltype(call()) {
  // The same wrapping as loggedStage, but it sets the tracker's current stage and returns it to
  // "idle" instead of using begin and end. Used for reads.
  ops_.progress(stage);
  stageTracker_.setCurrent(stage);
  struct End {
    MicEngineController* self;
    const std::string& stage;
    ~End() {
      self->stageTracker_.setCurrent("idle");
      self->ops_.progress(stage + " done");
    }
  } end{this, stage};
  return call();
}

// The exception is caught inside the stage, so callers get an Error to act on and the stage still
// closes in the normal way.
Result<void, Error> MicEngineController::bridgedStage(const std::string& stage, const std::function<void()>& call) {
  return loggedStage(stage, [&] { return platform::catchPlatformException(call); });
}

// The value is also kept for failure records, which are built without asking the engine again.
AudioFormat MicEngineController::readInputFormat() {
  const AudioFormat format = silentStage("engine.inputFormat", [&] { return engine().inputFormat(); });
  lastReadInputFormat_ = format;
  return format;
}

bool MicEngineController::readEngineRunning() {
  const bool running = silentStage("engine.isRunning", [&] { return engine().isRunning(); });
  lastReadEngineRunning_ = running;
  return running;
}

// Device id 0 is turned into no device, so callers that compare devices treat it as unknown rather
// than as a change.
std::optional<std::uint32_t> MicEngineController::readDefaultInputDevice() {
  const auto device = silentStage("engine.defaultInputDevice", [&] { return engine().defaultInputDeviceID(); });
  if (device && *device == 0) return std::nullopt;
  return device;
}

MicCaptureFailureContext::Device MicEngineController::describeDevice(std::uint32_t id) {
  const auto description = silentStage("engine.describeDevice", [&] { return engine().describeDevice(id); });
  return {description.name.value_or("unknown"), description.transport, description.nominalSampleRate};
}

// MARK: start path

Result<AudioFormat, MicCaptureError> MicEngineController::configureInput() {
  const AudioFormat format = loggedStage("start.inputFormat", [&] { return engine().inputFormat(); });
  // Zero channels or a zero rate ends the start here, before a tap is installed with a format that
  // later becomes the divisor of the time calculations.
  if (!usable(format)) return fail(MicCaptureError::invalidInputFormat());
  return format;
}

// Expects the tap to be installed already: a failed start removes it again. The caller gets the
// start's error; a second error from the removal is only logged.
Result<void, Error> MicEngineController::startEngine() {
  loggedStage("start.prepare", [&] { engine().prepare(); });
  auto started = bridgedStage("start.engine.start", [&] { engine().start(); });
  if (started) return {};
  auto removed = platform::catchPlatformException([&] { engine().removeTap(); });
  if (!removed) log_.error("removeTap threw during start-failure cleanup: " + removed.error().description);
  return started;
}

Result<void, Error> MicEngineController::removeInputTap() {
  return bridgedStage("tap.removeTap", [&] { engine().removeTap(); });
}

// The epoch is raised before the block is made, so the new block carries a number of its own and
// the gate can tell it from the blocks of earlier taps.
Result<void, Error> MicEngineController::installTap(const AudioFormat& format) {
  const std::uint64_t epoch = shared_->gate.bumpEpoch(kEpochWait);
  return bridgedStage("tap.installTap", [&] {
    engine().installTap(kTapBufferFrames, format, makeMicTapBlock(shared_, epoch));
  });
}

// A failed tap removal is logged and does not keep the engine from being stopped. engine_ itself
// stays set; only the record of its tap is cleared.
void MicEngineController::teardownEngine() {
  auto removed = bridgedStage("teardown.removeTap", [&] { engine().removeTap(); });
  if (!removed) log_.error("removeTap threw during engine teardown: " + removed.error().description);
  loggedStage("teardown.engine.stop", [&] { engine().stop(); });
  clearTapState();
}

// The observer token belongs to the old engine, so it is handed back before that engine is let go.
// The new engine has no observer until observeConfigurationChanges() runs.
void MicEngineController::replaceEngine() {
  if (engine_ && configChangeObserver_) engine_->removeConfigurationChangeObserver(*configChangeObserver_);
  configChangeObserver_.reset();
  engine_ = makeEngine_();
}

// Plain assignments without a lock, so they belong before installTap(), whose block receives the
// same shared_ object.
void MicEngineController::setTapTarget(std::shared_ptr<AudioPipeline> pipeline,
                                       std::shared_ptr<FirstHostTimeAnchor> anchor) {
  shared_->pipeline = std::move(pipeline);
  shared_->anchor = std::move(anchor);
}

void MicEngineController::activate(Context context) {
  activated_ = true;
  // Copied before the lambda moves `context` away.
  const AudioFormat locked = context.lockedFormat;
  auto self = shared_from_this();
  queue_.post([self, context = std::move(context), locked]() mutable {
    // The context is stored outside runQueued, so it is set even when a stop came first and the
    // activation itself is dropped.
    self->context_ = std::move(context);
    self->runQueued("activate", false, [&] { self->doActivate(locked); });
  });
}

// MARK: tap tracking

void MicEngineController::notePendingTap(const AudioFormat& format) {
  // A freshly installed tap is only pending: installTap succeeding does not prove that buffers
  // arrive. The record of the former tap goes at once, so nothing relies on a tap that has been
  // removed.
  installedTapFormat_.reset();
  installedTapDeviceID_.reset();
  pendingTapFormat_ = format;
  pendingTapDeviceID_ = readDefaultInputDevice();
  if (pendingTapDeviceID_) attemptedTapDevice_ = describeDevice(*pendingTapDeviceID_);
  // Frames are counted across all taps, so the present count is the baseline: at 9600 here, the
  // tap is confirmed once the count passes 9600.
  pendingTapFrameBaseline_ = shared_->frames.load();
  pendingTapInstalledAtWall_ = platform::toSeconds(clock_.now(platform::ClockKind::wall));
}

// Promotes the pending tap once the frame count has risen above its baseline. Nothing calls this
// when a buffer arrives; the periodic checks do, so a tap may deliver for a while before it counts
// as installed.
void MicEngineController::confirmTapDelivering() {
  if (!pendingTapFormat_ || shared_->frames.load() <= pendingTapFrameBaseline_) return;
  installedTapFormat_ = pendingTapFormat_;
  installedTapDeviceID_ = pendingTapDeviceID_;
  deliveringTapDevice_ = attemptedTapDevice_;
  pendingTapFormat_.reset();
  log_.notice("tap confirmed delivering: " + describeFormat(installedTapFormat_) +
              " device=" + deviceText(installedTapDeviceID_));
}

// The tap that a format or device change is measured against. A confirmed tap counts without a
// time limit, a pending one for 0.25 s after installation. After that there is none, which makes
// callers retap even if the format is unchanged.
MicEngineController::TapInForce MicEngineController::currentTap() const {
  if (installedTapFormat_) return {installedTapFormat_, installedTapDeviceID_};
  if (pendingTapFormat_ && pendingTapInstalledAtWall_ &&
      platform::toSeconds(clock_.now(platform::ClockKind::wall)) - *pendingTapInstalledAtWall_ < kPendingTapGrace) {
    return {pendingTapFormat_, pendingTapDeviceID_};
  }
  return {};
}

// Unlike currentTap(), this ignores the grace period: logs and failure records name the last tap
// tried even if it never delivered.
std::optional<AudioFormat> MicEngineController::tapFormatForRecords() const {
  return installedTapFormat_ ? installedTapFormat_ : pendingTapFormat_;
}

// Besides the log line, this is where lastSeenDefaultInput_ is refreshed, so a failure record
// shows the default input as of the last diagnostics.
void MicEngineController::logDiagnostics(const std::string& reason) {
  auto& input = engine();
  std::string device = "none";
  AudioFormat in;
  AudioFormat out;
  silentStage("diag.readInput", [&] {
    in = input.hardwareInputFormat();
    out = input.inputFormat();
    const auto id = input.defaultInputDeviceID();
    if (id && *id != 0) {
      const auto description = input.describeDevice(*id);
      device = description.logDescription();
      lastSeenDefaultInput_ =
          MicCaptureFailureContext::Device{description.name.value_or("unknown"), description.transport,
                                           description.nominalSampleRate};
    } else {
      lastSeenDefaultInput_.reset();
    }
  });
  log_.notice(reason + " diag: defaultInput=[" + device + "] hardware=" + describeFormat(in) +
              " input=" + describeFormat(out));
}

// The described devices, deliveringTapDevice_ and attemptedTapDevice_, are left alone: failure
// records still need them after the engine is gone.
void MicEngineController::clearTapState() {
  installedTapFormat_.reset();
  installedTapDeviceID_.reset();
  pendingTapFormat_.reset();
  pendingTapDeviceID_.reset();
  pendingTapFrameBaseline_ = 0;
  pendingTapInstalledAtWall_.reset();
}

void MicEngineController::observeConfigurationChanges() {
  if (configChangeObserver_) return;
  // Weak because the controller owns the engine: a strong reference stored there would form a
  // cycle.
  std::weak_ptr<MicEngineController> weak = weak_from_this();
  configChangeObserver_ = engine().addConfigurationChangeObserver([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Allowed in a suspension, so that changes are still counted then for the failure records;
    // noteConfigurationChange() itself stops before any rebuild.
    self->runQueued("configChange.note", true, [&] { self->noteConfigurationChange(); });
  });
}

void MicEngineController::stopObservingConfigurationChanges() {
  if (!configChangeObserver_) return;
  if (engine_) engine_->removeConfigurationChangeObserver(*configChangeObserver_);
  configChangeObserver_.reset();
}

// MARK: activation, stop, abandon

void MicEngineController::doActivate(const AudioFormat& tapFormat) {
  // Installs nothing: the tap in the locked format is taken as already in place and is recorded as
  // pending. The insurance retap at 0.4 s and the supply watch from 1 s then check that it
  // delivers.
  notePendingTap(tapFormat);
  logDiagnostics("start");
  observeConfigurationChanges();
  armInsuranceRetap();
  startSupplyWatch();
}

// Keeps the first entry and its time when a stop is followed by an abandon. The strong reference
// lets the owner drop its pointer while the queue still works on the engine.
void MicEngineController::requestTeardown() {
  std::lock_guard guard(teardownMutex());
  teardownTable().try_emplace(this, shared_from_this(), now());
}

// A copy taken under the lock: each controller still awaiting teardown with the uptime of its
// first request. Use the keys as identities only, since a controller may be released once the lock
// is gone.
std::map<const MicEngineController*, double> MicEngineController::pendingMicEngineTeardowns() {
  std::lock_guard guard(teardownMutex());
  std::map<const MicEngineController*, double> pending;
  for (const auto& [key, entry] : teardownTable()) pending.emplace(key, entry.second);
  return pending;
}

void MicEngineController::stop() {
  // The gate closes before anything else, so new tap writes are refused while the engine still
  // runs. The caller then waits up to 0.05 s for a write already under way.
  shared_->gate.close();
  if (!shared_->gate.drainInFlight(kGateWait)) {
    log_.error("mic gate close timed out; an in-flight tap write may land after stop");
  }
  stopRequested_ = true;
  requestTeardown();
  auto self = shared_from_this();
  // Posted directly, not through runQueued, which turns work away once stopRequested_ is set.
  queue_.post([self] { self->teardownAfterStop(); });
}

// Like stop(), with the silence of a running suspension completed first. `tailFill` is called on
// the engine queue with the seconds filled before and during the stop, and before the teardown, so
// its receiver does not wait for the engine to stop.
void MicEngineController::stop(std::function<void(double, double)> tailFill) {
  shared_->gate.close();
  if (!shared_->gate.drainInFlight(kGateWait)) {
    log_.error("mic gate close timed out; an in-flight tap write may land after stop");
  }
  stopRequested_ = true;
  requestTeardown();
  auto self = shared_from_this();
  queue_.post([self, tailFill = std::move(tailFill)] {
    self->ops_.begin("stop.tailFill");
    const auto [incremental, residual] = self->stopTailFill();
    self->ops_.clear();
    if (tailFill) tailFill(incremental, residual);
    self->teardownAfterStop();
  });
}

// The way out when the queue cannot be waited for: it neither waits for a tap write nor posts
// work. abandoned_ makes queued operations and running fills give up, and the table entry keeps
// the controller and its engine alive for a call still in progress.
void MicEngineController::abandon() {
  shared_->gate.close();
  if (!shared_->gate.drainInFlight(0)) log_.error("mic gate closed with an in-flight tap write (abandon)");
  abandoned_ = true;
  requestTeardown();
}

void MicEngineController::teardownAfterStop() {
  ops_.begin("stop");
  if (debouncer_) debouncer_->cancel();
  // Raising the generations outdates the ticks and retries still waiting on timers.
  ++supplyWatchGeneration_;
  supplyPolicy_.reset();
  stallOnsetTracker_.reset();
  ++settleRetryGeneration_;
  stopObservingConfigurationChanges();
  // Tests engine_ directly: calling engine() here would create an engine just to stop it.
  if (engine_) {
    loggedStage("stop.engine.stop", [&] { engine_->stop(); });
    auto removed = bridgedStage("stop.removeTap", [&] { engine_->removeTap(); });
    if (!removed) log_.error("removeTap threw during stop teardown: " + removed.error().description);
    clearTapState();
  }
  ops_.clear();
  std::shared_ptr<MicEngineController> keep;
  {
    std::lock_guard guard(teardownMutex());
    auto found = teardownTable().find(this);
    if (found != teardownTable().end()) {
      // Released after the lock: this may be the last reference.
      keep = std::move(found->second.first);
      teardownTable().erase(found);
    }
  }
}

// MARK: retap, restart, rebuild

// Reinstalls the tap in `format`, through a converter when it differs from the locked
// format; a failed installation bounces to a fresh engine until exceptions pile up.
bool MicEngineController::retap(const AudioFormat& format) {
  // Before activation there is no locked format to convert to, so there is nothing to do. An
  // unusable format also returns true, with the present tap untouched.
  if (!context_) return true;
  if (usable(format)) {
    auto removed = bridgedStage("tap.removeTap", [&] { engine().removeTap(); });
    // Starts as the removal's result, so a failed removal takes the same path as a failed
    // installation.
    Result<void, Error> installed = removed;
    if (removed) {
      // Order matters: the old tap is removed, the epoch moves on, the gap is filled, and only
      // then is a new tap installed. Filling after the installation would let silence and new
      // buffers compete for the same ring.
      const std::uint64_t epoch = shared_->gate.bumpEpoch(kEpochWait);
      fillRetapGap();
      // The track's format is locked for the whole recording. With a lock at 48000 Hz, a device at
      // 44100 Hz needs the converter, while a device at 48000 Hz with the same channels can feed
      // the ring directly.
      if (formatsMatch(format, context_->lockedFormat)) {
        installed = bridgedStage("tap.installTap", [&] {
          engine().installTap(kTapBufferFrames, format, makeMicTapBlock(shared_, epoch));
        });
      } else {
        std::shared_ptr<MicFormatConverter> converter = MicFormatConverter::make(format, context_->lockedFormat);
        // A new engine would not change which conversions exist, so this ends the capture instead
        // of bouncing.
        if (!converter) {
          captureUnavailable(Reason::tapConverterUnavailable);
          return false;
        }
        installed = bridgedStage("tap.installTap(converter)", [&] {
          engine().installTap(kTapBufferFrames, format, makeMicTapBlock(shared_, epoch, converter));
        });
      }
    }
    if (!installed) {
      log_.error("retap: the tap could not be installed: " + installed.error().description);
      ++consecutiveCaptureExceptions_;
      // Ends the recursion between retap() and bounceToFreshEngine(), which call each other while
      // installations fail. With a limit of N, the Nth failure in a row ends it; the count returns
      // to zero only when a retap gets through.
      if (consecutiveCaptureExceptions_ > kMaxConsecutiveCaptureExceptions - 1) {
        log_.error("capture exception threshold reached (" + std::to_string(consecutiveCaptureExceptions_) +
                   "); stopping");
        captureUnavailable(Reason::retapExceptionThreshold);
        return false;
      }
      return bounceToFreshEngine();
    }
    // Noted only after a successful installation; the frame baseline is taken here.
    notePendingTap(format);
  }
  consecutiveCaptureExceptions_ = 0;
  return true;
}

// Keeps domain and code for the failure record, where they remain until a later failed start
// replaces them.
void MicEngineController::recordStartFailure(const std::string& label, const Error& error) {
  lastEngineStartErrorDomain_ = error.domain;
  lastEngineStartErrorCode_ = error.code;
  log_.error("engine.start failed after config change (" + label + "): " + error.description +
             " domain=" + error.domain + " code=" + std::to_string(error.code));
}

// Gets the engine running by rising steps: start; pause 0.35 s, retap with the format read afresh
// and start again; replace the engine. True means it runs, false that the failure has been
// reported through captureUnavailable().
bool MicEngineController::restartEngine(const std::string& reason) {
  if (readEngineRunning()) return true;
  loggedStage("restart.prepare", [&] { engine().prepare(); });
  auto first = bridgedStage("restart.engine.start", [&] { engine().start(); });
  if (first) return true;
  recordStartFailure(reason + " attempt 1", first.error());
  ops_.progress("restart.settle");
  pause_(kRestartPause);
  const AudioFormat refreshed = readInputFormat();
  log_.notice(reason + ": retap with refreshed format " + describeFormat(refreshed) + " (was " +
              describeFormat(tapFormatForRecords()) + ")");
  if (!retap(refreshed)) return false;
  // The retap may itself have bounced to a fresh engine, which is then already started.
  if (readEngineRunning()) return true;
  loggedStage("restart.prepare", [&] { engine().prepare(); });
  auto second = bridgedStage("restart.engine.start", [&] { engine().start(); });
  if (second) return true;
  recordStartFailure(reason + " attempt 2", second.error());
  log_.error(reason + ": restart still failing after retap; bouncing to a fresh engine");
  readInputFormat();
  return bounceToFreshEngine();
}

// Replaces the engine and brings tap, observer and start back in that order. False means that
// captureUnavailable() has been told, so callers just unwind. During a suspension this is the body
// of each recovery attempt.
bool MicEngineController::bounceToFreshEngine() {
  // A bounce counts as a flap cycle, so repeated rebuilds make the guard hold back the next
  // configuration change.
  flapGuard_.record(now());
  // Frames counted beyond this point show in a failure record that a tap delivered after the
  // bounce.
  lastBounceTapBaseline_ = shared_->frames.load();
  stopObservingConfigurationChanges();
  teardownEngine();
  engine_ = stageTracker_.makeEngine("bounce.newEngine", [&] { return makeEngine_(); });
  const AudioFormat format = loggedStage("bounce.inputFormat", [&] { return engine_->inputFormat(); });
  lastReadInputFormat_ = format;
  if (!retap(format)) return false;
  observeConfigurationChanges();
  loggedStage("bounce.prepare", [&] { engine_->prepare(); });
  auto started = bridgedStage("bounce.engine.start", [&] { engine_->start(); });
  if (!started) {
    log_.error("restart failed on a fresh engine");
    lastEngineStartErrorDomain_ = started.error().domain;
    lastEngineStartErrorCode_ = started.error().code;
    // No retry follows a fresh engine that will not start. Outside a suspension this begins one;
    // inside, it marks the attempt as failed.
    captureUnavailable(Reason::restartFailed);
    return false;
  }
  return true;
}

void MicEngineController::armInsuranceRetap() {
  // One timer at a time: further calls join the one already waiting.
  if (insuranceRetapArmed_) return;
  insuranceRetapArmed_ = true;
  auto self = shared_from_this();
  queueAfter(kInsuranceRetapDelay, "insuranceRetap", false, [self] { self->insuranceRetap(); });
}

// Keeps the insurance going until a tap is confirmed. Each retap clears the installed format, so
// the check returns 0.4 s later and stops coming once frames have arrived.
void MicEngineController::armWhenUntapped() {
  if (!installedTapFormat_) armInsuranceRetap();
}

void MicEngineController::insuranceRetap() {
  insuranceRetapArmed_ = false;
  // A configuration change in progress or waiting out its debounce does its own retap and arms the
  // insurance again afterwards.
  if (isHandlingConfigChange_ || (debouncer_ && debouncer_->isPending())) return;
  confirmTapDelivering();
  const AudioFormat format = readInputFormat();
  const auto device = readDefaultInputDevice();
  if (settleRetryPending_) return;
  if (!settleRetryExhausted_) {
    // The input's two rates may still disagree after a device switch; a tap installed in that
    // state would use a format about to change. After the retries are exhausted this test is
    // skipped.
    if (auto unsettled = tapFormatNotSettled()) {
      log_.notice("insurance retap: tap format not settled (" + *unsettled + "); deferring");
      scheduleSettleRetry(1);
      return;
    }
  }
  const TapInForce tap = currentTap();
  // An unknown device on either side counts as the same, so the format alone decides.
  if (tap.format && formatsMatch(*tap.format, format) && (!tap.device || !device || *tap.device == *device)) {
    log_.debug("insurance retap skipped (format/device unchanged): " + describeFormat(format));
    armWhenUntapped();
    return;
  }
  if (retap(format)) armWhenUntapped();
}

std::optional<std::string> MicEngineController::tapFormatNotSettled() {
  AudioFormat in;
  AudioFormat out;
  silentStage("tap.readRates", [&] {
    in = engine().hardwareInputFormat();
    out = engine().inputFormat();
  });
  // Settled means both rates are above zero and equal. 48000 against 44100 gives "in=48000.0Hz
  // out=44100.0Hz", text that serves the logs as well as the answer.
  if (in.sampleRate > 0 && out.sampleRate > 0 && in.sampleRate == out.sampleRate) return std::nullopt;
  return "in=" + printf1("%.1f", in.sampleRate) + "Hz out=" + printf1("%.1f", out.sampleRate) + "Hz";
}

// One chain of retries at a time. `attempt` starts at 1 and travels in the job, not in a member.
void MicEngineController::scheduleSettleRetry(std::int64_t attempt) {
  if (settleRetryPending_) return;
  settleRetryPending_ = true;
  auto self = shared_from_this();
  const std::int64_t generation = settleRetryGeneration_;
  queueAfter(kSettleRetryInterval, "settleRetry", false,
             [self, generation, attempt] { self->settleRetry(generation, attempt); });
}

void MicEngineController::settleRetry(std::int64_t generation, std::int64_t attempt) {
  // A newer configuration change or a suspension has taken over and has already cleared the
  // pending flag. Clearing it here would disturb a chain begun since.
  if (generation != settleRetryGeneration_) return;
  settleRetryPending_ = false;
  if (isHandlingConfigChange_ || (debouncer_ && debouncer_->isPending())) return;
  confirmTapDelivering();
  if (auto unsettled = tapFormatNotSettled()) {
    if (attempt < kSettleChecks) {
      log_.notice("settle retry " + std::to_string(attempt) + ": still not settled (" + *unsettled + ")");
      scheduleSettleRetry(attempt + 1);
      return;
    }
    // Attempt 10 no longer defers. The flag keeps the insurance and the supply watch from starting
    // the same wait again, until the next configuration change or suspension clears it.
    settleRetryExhausted_ = true;
    log_.error("settle retry exhausted (" + *unsettled + "); falling through to retap");
  }
  const AudioFormat format = readInputFormat();
  log_.notice("settle retry " + std::to_string(attempt) + ": retap with " + describeFormat(format));
  if (retap(format) && (readEngineRunning() || restartEngine("settle retry restart"))) armWhenUntapped();
}

// MARK: configuration changes

MicConfigChangeDebouncer& MicEngineController::debouncer() {
  if (!debouncer_) {
    // The controller owns the debouncer, whose callbacks therefore hold the controller weakly.
    std::weak_ptr<MicEngineController> weak = weak_from_this();
    debouncer_ = MicConfigChangeDebouncer::make(
        kDebounce,
        [weak](double delay, std::function<void()> work) {
          auto self = weak.lock();
          if (!self) return;
          // Not allowed while suspended: a fire that comes due then is dropped in runQueued.
          self->queueAfter(delay, "configChange", false, std::move(work));
        },
        [weak] {
          if (auto self = weak.lock()) self->debouncedConfigurationChange();
        });
  }
  return *debouncer_;
}

void MicEngineController::noteConfigurationChange() {
  lastConfigChangeAt_ = now();
  configChangeLog_.note(lastConfigChangeAt_);
  // A suspension tries fresh engines itself, so the change is recorded but starts no rebuild.
  if (suspension_) return;
  // The new change outdates settle retries begun for the former one.
  ++settleRetryGeneration_;
  settleRetryPending_ = false;
  debouncer().poke(kDebounce);
}

// Runs once changes have been quiet for 0.7 s. While the device flaps, the guard returns the
// seconds still to wait, and poking with that time keeps one pending fire; a new notification
// replaces it with its own 0.7 s.
void MicEngineController::debouncedConfigurationChange() {
  const double at = now();
  const double held = flapGuard_.holdRemaining(at, lastConfigChangeAt_);
  if (held <= 0) {
    handleConfigurationChange();
    return;
  }
  log_.notice("config change: holding rebuild (flapping: " + std::to_string(flapGuard_.recentCycles(at).size()) +
              " cycles in window); retry in " + printf1("%.2f", held) + "s");
  debouncer().poke(held);
}

void MicEngineController::handleConfigurationChange() {
  if (isHandlingConfigChange_) return;
  isHandlingConfigChange_ = true;
  // Clears the flag on each return path below; left set, it would block later changes and the
  // insurance retap.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{isHandlingConfigChange_};
  ++settleRetryGeneration_;
  settleRetryPending_ = false;
  settleRetryExhausted_ = false;
  confirmTapDelivering();
  const AudioFormat format = readInputFormat();
  const auto device = readDefaultInputDevice();
  const bool running = readEngineRunning();
  logDiagnostics("config change");
  log_.notice("config change: new=" + describeFormat(format) + " installed=" + describeFormat(installedTapFormat_) +
              " pending=" + describeFormat(pendingTapFormat_) + " device=" + deviceText(device) +
              " running=" + boolText(running));
  const TapInForce tap = currentTap();
  if (tap.format) {
    bool suppress = false;
    // A change is suppressed when the tap in force still fits. With both devices known, both must
    // agree: 48000 Hz on device 81 against 48000 Hz on device 93 leads to a retap, though the
    // format is equal. With either unknown, the format alone decides.
    if (!tap.device || !device) {
      suppress = formatsMatch(format, *tap.format);
    } else if (formatsMatch(format, *tap.format)) {
      if (*tap.device == *device) {
        suppress = true;
      } else {
        log_.notice("config change: default input device changed (" + deviceText(tap.device) + " -> " +
                    deviceText(device) + "); not suppressing");
      }
    }
    if (suppress) {
      if (running) {
        log_.notice("config change: suppress (format unchanged, engine running)");
        return;
      }
      // The tap still fits but the engine has stopped, so only a restart is needed.
      log_.notice("config change: suppress (format unchanged, engine stopped); restarting");
      if (restartEngine("suppress restart")) armInsuranceRetap();
      return;
    }
  }
  // Suppressed changes do not reach this line, so notifications without a real change do not count
  // as flapping.
  flapGuard_.record(now());
  if (auto unsettled = tapFormatNotSettled()) {
    log_.notice("config change: tap format not settled (" + *unsettled + "); deferring retap");
    scheduleSettleRetry(1);
    return;
  }
  if (!retap(format)) return;
  if (readEngineRunning() || restartEngine("defensive restart")) armInsuranceRetap();
}

// MARK: supply watch

void MicEngineController::startSupplyWatch() {
  // A new generation ends an older chain of ticks, so two watches never run side by side.
  const std::int64_t generation = ++supplyWatchGeneration_;
  auto self = shared_from_this();
  queueAfter(kSupplyStartDelay, "supplyWatch.start", false, [self, generation] { self->supplyWatchStart(generation); });
}

// The position on the track in seconds, with dropped frames counted along with written ones:
// 470400 written and 9600 dropped at 48000 Hz give 10.0 s. Without a usable context it stays 0.
MicStallOnset MicEngineController::stallSnapshot() const {
  MicStallOnset onset;
  if (context_ && context_->lockedFormat.sampleRate > 0 && context_->pipeline) {
    const auto& ring = context_->pipeline->ringBuffer();
    onset.audioSeconds = double(ring.writtenFrames() + ring.droppedFrames()) / context_->lockedFormat.sampleRate;
  }
  onset.wallMs = platform::toSeconds(clock_.now(platform::ClockKind::wall)) * 1000.0;
  onset.uptime = now();
  return onset;
}

void MicEngineController::supplyWatchStart(std::int64_t generation) {
  if (generation != supplyWatchGeneration_ || !context_) return;
  MicSupplyStallPolicy policy;
  policy.lastProducedFrameCount = shared_->frames.load();
  supplyPolicy_ = policy;
  // The first snapshot serves as the last healthy point if no frame arrives after the watch
  // begins.
  stallOnsetTracker_ = MicStallOnsetTracker{shared_->frames.load(), stallSnapshot(), false};
  auto self = shared_from_this();
  queueAfter(kSupplyTick, "supplyWatch", false, [self, generation] { self->supplyWatchTick(generation); });
}

// Confirms the tap, asks the policy for a verdict on the frame count, reports the beginning of a
// stall, then carries the verdict out. The tick queues its successor itself, so a failed recovery
// ends the watch simply by not queueing one.
void MicEngineController::supplyWatchTick(std::int64_t generation) {
  if (generation != supplyWatchGeneration_ || !supplyPolicy_ || !context_) return;
  confirmTapDelivering();
  const std::uint64_t frames = shared_->frames.load();
  const MicSupplyVerdict verdict =
      supplyPolicy_->evaluate(frames, insuranceRetapArmed_, debouncer_ && debouncer_->isPending());
  // The onset is the last tick at which frames had still grown, not the moment the stall is
  // noticed. If the count grew at 5 s and stands still at 6 s and 7 s, the event carries the 5 s
  // snapshot, and it is sent once per stall.
  if (stallOnsetTracker_) {
    if (frames > stallOnsetTracker_->lastFrames) {
      stallOnsetTracker_->lastFrames = frames;
      stallOnsetTracker_->lastHealthy = stallSnapshot();
      stallOnsetTracker_->reported = false;
    } else if (supplyPolicy_->consecutiveStalls > 0 || supplyPolicy_->recoveryAttempt > 0 ||
               verdict != MicSupplyVerdict::healthy) {
      if (!stallOnsetTracker_->reported) {
        stallOnsetTracker_->reported = true;
        sendEvent({MicEngineEvent::StallOnset{stallOnsetTracker_->lastHealthy}});
      }
    }
  }
  const std::string attempt = std::to_string(supplyPolicy_->recoveryAttempt);
  bool keepWatching = true;
  switch (verdict) {
    case MicSupplyVerdict::healthy:
      break;
    case MicSupplyVerdict::restored:
      log_.notice("mic supply recovered: " + describeFormat(tapFormatForRecords()));
      break;
    case MicSupplyVerdict::retap: {
      const AudioFormat format = readInputFormat();
      const bool running = readEngineRunning();
      log_.error("mic supply stalled; retapping (attempt " + attempt + ") hw=" + describeFormat(format) +
                 " tap=" + describeFormat(tapFormatForRecords()) + " running=" + boolText(running));
      // These breaks leave only the switch: the watch goes on while the settle retry does the
      // retap.
      if (settleRetryPending_) break;
      if (!settleRetryExhausted_) {
        if (auto unsettled = tapFormatNotSettled()) {
          log_.notice("supply stall retap: tap format not settled (" + *unsettled + "); deferring");
          scheduleSettleRetry(1);
          break;
        }
      }
      if (retap(format) && (readEngineRunning() || restartEngine("supply stall retap"))) {
        armWhenUntapped();
      } else {
        keepWatching = false;
      }
      break;
    }
    case MicSupplyVerdict::bounce:
      log_.error("mic supply still stalled after retaps (attempt " + attempt + "); bouncing to a fresh engine");
      readInputFormat();
      if (bounceToFreshEngine()) {
        armWhenUntapped();
      } else {
        keepWatching = false;
      }
      break;
    case MicSupplyVerdict::beyondRecovery:
      log_.error("mic supply stalled beyond recovery (attempt " + attempt + ")");
      captureUnavailable(Reason::supplyStalled);
      keepWatching = false;
      break;
  }
  // A recovery step may have led to a suspension, which raises the generation; the resume then
  // starts a watch of its own.
  if (!keepWatching || generation != supplyWatchGeneration_) return;
  auto self = shared_from_this();
  queueAfter(kSupplyTick, "supplyWatch", false, [self, generation] { self->supplyWatchTick(generation); });
}

// MARK: capture failure

void MicEngineController::captureUnavailable(Reason reason) {
  log_.error("capture unavailable (terminal): " + std::string(label(reason)) + " hw=" +
             describeFormat(lastReadInputFormat_) + " tap=" + describeFormat(tapFormatForRecords()) +
             " duplicate=" + boolText(didNotifyCaptureUnavailable_) + " suspended=" + boolText(suspension_.has_value()));
  // Within a suspension a failure ends only the attempt under way; recoveryAttempt() reads the
  // mark and goes on to the next wait. A missing converter is the exception and ends the capture
  // there too.
  if (suspension_ && reason != Reason::tapConverterUnavailable) {
    suspension_->failAttempt();
    return;
  }
  if (didNotifyCaptureUnavailable_) return;
  // Taken before the resets below, which would wipe the recovery count and stall onset it records,
  // and before suspend() tears the tap down.
  const MicCaptureFailureContext failure = makeFailureContext(reason);
  ++supplyWatchGeneration_;
  supplyPolicy_.reset();
  stallOnsetTracker_.reset();
  if (reason == Reason::tapConverterUnavailable) {
    // Set before the callback, so a second report returns early and runQueued turns away the
    // remaining work.
    didNotifyCaptureUnavailable_ = true;
    if (context_ && context_->onTerminal) context_->onTerminal(failure);
    return;
  }
  suspend(failure, false);
}

// Built from values kept at earlier reads, so describing a failure makes no engine call that might
// fail or hang in turn. Fields without a value stay empty.
MicCaptureFailureContext MicEngineController::makeFailureContext(Reason reason) const {
  const double at = now();
  MicCaptureFailureContext context;
  context.reason = reason;
  if (const auto snapshot = ops_.snapshot()) {
    context.operation = snapshot->operation;
    context.stage = snapshot->stage;
  }
  context.previousDevice = deliveringTapDevice_;
  context.attemptedDevice = attemptedTapDevice_;
  context.defaultInputDevice = lastSeenDefaultInput_;
  if (lastReadInputFormat_) context.hardwareFormat = recordFormat(*lastReadInputFormat_);
  if (const auto tap = tapFormatForRecords()) context.tapFormat = recordFormat(*tap);
  if (context_) context.lockedFormat = recordFormat(context_->lockedFormat);
  context.errorDomain = lastEngineStartErrorDomain_;
  context.errorCode = lastEngineStartErrorCode_;
  context.consecutiveExceptions = consecutiveCaptureExceptions_;
  context.recoveryAttempt = supplyPolicy_ ? supplyPolicy_->recoveryAttempt : 0;
  context.recentFlapCycles = std::int64_t(flapGuard_.recentCycles(at).size());
  context.rawConfigChangeCycles = configChangeLog_.recentCount(at);
  if (!configChangeLog_.times.empty()) {
    context.secondsSinceLastConfigChange = std::max(0.0, at - configChangeLog_.times.back());
  }
  if (stallOnsetTracker_) {
    context.stallOnsetSeconds = stallOnsetTracker_->lastHealthy.audioSeconds;
    context.stallOnsetWallMs = stallOnsetTracker_->lastHealthy.wallMs;
    context.stallOnsetUptime = stallOnsetTracker_->lastHealthy.uptime;
  }
  if (lastBounceTapBaseline_) context.tapLandedAfterBounce = shared_->frames.load() > *lastBounceTapBaseline_;
  context.engineRunning = lastReadEngineRunning_;
  return context;
}

// Runs on the engine queue, inside the current operation; the receiver has to pass the event on to
// its own thread.
void MicEngineController::sendEvent(MicEngineEvent event) {
  if (context_ && context_->onEvent) context_->onEvent(event);
}

// MARK: suspension

void MicEngineController::suspend(std::optional<MicCaptureFailureContext> failure, bool isSleep) {
  if (suspension_) return;
  // Holds off the tap first, so that silence and late buffers do not mix in the ring.
  if (shared_->gate.suspend() && !shared_->gate.drainInFlight(kGateWait)) {
    log_.error("mic gate suspend timed out; an in-flight tap write may land late");
  }
  // Jobs still waiting for these flags would be dropped while suspended and never clear them. A
  // flag left set would block the insurance, the settle retries or the debounce check after the
  // resume.
  if (debouncer_) debouncer_->cancel();
  ++settleRetryGeneration_;
  settleRetryPending_ = false;
  settleRetryExhausted_ = false;
  insuranceRetapArmed_ = false;
  ++supplyWatchGeneration_;
  supplyPolicy_.reset();
  stallOnsetTracker_.reset();
  const std::int64_t generation = ++suspensionGeneration_;
  // For a sleep the present host time is kept as well. Once set, suspension_ makes runQueued admit
  // only work marked for it.
  suspension_.emplace(generation, now(), isSleep ? std::optional(hostNanos()) : std::nullopt);
  auto self = shared_from_this();
  queueAfter(kFillTick, "suspended.fill", true, [self, generation] { self->suspendedFillTick(generation); });
  log_.error("mic suspended (" + (isSleep || !failure ? std::string("sleep") : std::string(label(failure->reason))) +
             "); recording continues");
  releaseEngine();
  // Asleep, no attempt is scheduled; the wake does that. Any other suspension begins with the
  // back-off delay.
  if (isSleep) {
    sendEvent({MicEngineEvent::SleepSuspended{now()}});
    return;
  }
  if (failure) sendEvent({MicEngineEvent::Suspended{*failure, now()}});
  scheduleRecoveryAttempt(std::nullopt, std::nullopt);
}

void MicEngineController::releaseEngine() {
  stopObservingConfigurationChanges();
  teardownEngine();
}

MicEngineController::FillResult MicEngineController::fillSilence(bool allowWaiting, const std::string& stage,
                                                                 std::optional<double> tailStartedAt,
                                                                 std::optional<std::uint64_t> until) {
  // Adds the frames to the suspension's total, from which the resume and the stop report the
  // filled seconds.
  if (!suspension_) return {};
  const FillResult result = fillToNow(allowWaiting, stage, tailStartedAt, until);
  suspension_->noteFilled(result.frames);
  return result;
}

// Between the old tap's removal and the new one's installation the ring has no other
// writer: what the old tap never delivered (a stream that died with the server, a stall
// before the retap, the frames it still held) becomes silence, so that the track keeps the
// clock and stays beside the system-audio track after the retap. Before the first frame
// there is no track to keep up: a microphone that never delivered leaves it empty.
void MicEngineController::fillRetapGap() {
  // A suspension writes its own silence, so a retap made during a recovery attempt adds none here.
  if (suspension_ || !context_ || !context_->anchor || !context_->anchor->firstHostTime()) return;
  if (!shared_->gate.drainInFlight(kGateWait)) {
    log_.error("retap: an old tap write is still in flight; the gap is left unfilled");
    return;
  }
  const FillResult fill = fillToNow(true, "tap.fillGap");
  if (fill.gaveUp) log_.error("retap: ring not draining; gave up filling silence");
  const double rate = context_->lockedFormat.sampleRate;
  if (fill.frames > 0 && rate > 0) {
    log_.notice("retap: filled " + printf1("%.2f", double(fill.frames) / rate) + "s of silence the old tap missed");
  }
}

MicEngineController::FillResult MicEngineController::fillToNow(bool allowWaiting, const std::string& stage,
                                                               std::optional<double> tailStartedAt,
                                                               std::optional<std::uint64_t> until) {
  FillResult result;
  if (!context_ || !context_->pipeline) return result;
  const auto& anchor = context_->anchor;
  // When no buffer ever came, the track's timeline begins at activation, and the whole wait
  // becomes silence.
  if (anchor && !anchor->firstHostTime()) anchor->record(context_->activatedHostTime);
  const std::uint64_t anchorHost = anchor && anchor->firstHostTime() ? *anchor->firstHostTime() : context_->activatedHostTime;
  const std::uint64_t timelineStart = anchorHost;
  const bool isTail = tailStartedAt.has_value();
  const auto mustStop = [&] {
    if (abandoned_) return true;
    // A tail fill runs after stopRequested_ is set, so that flag cannot end it; its own 2.5 s
    // limit does. Other fills end on a stop, and both kinds end on an abandon.
    if (isTail) return now() - *tailStartedAt > kTailCapSeconds;
    return stopRequested_.load();
  };
  if (mustStop()) {
    result.stopped = true;
    return result;
  }
  auto& ring = context_->pipeline->ringBuffer();
  const double rate = context_->lockedFormat.sampleRate;
  const auto chunk = std::int64_t(std::max(1.0, std::round(rate * kChunkSeconds)));
  double blockedSince = -1;  // uptime since which nothing could be written
  for (;;) {
    // The target is worked out anew each round from the start of the timeline, so a missed tick is
    // made up and time spent writing is covered too. At 48000 Hz, 10 s after the start, 480000
    // frames are expected; with 470400 written the gap is 9600, less than a chunk, and goes out in
    // one piece.
    const std::uint64_t current = hostNanos();
    if (!(rate > 0)) return result;
    std::uint64_t target = until ? std::min(current, *until) : current;
    if (suspension_) target = suspension_->fillTarget(target, current);
    if (target <= timelineStart) break;
    const auto expected = std::int64_t(std::llround(rate * double(target - timelineStart) / 1e9));
    const std::int64_t gap = expected - std::int64_t(ring.writtenFrames());
    // Silence that must end at a given moment ends there; otherwise no dribbles.
    if ((!until && double(gap) < rate * kSmallestGapSeconds) || gap < 1) break;
    ops_.progress(stage);
    const std::int64_t frames = std::min(chunk, gap);
    if (ring.fillSilence(frames)) {
      context_->pipeline->signalWakeup();
      result.frames += frames;
      blockedSince = -1;
    } else {
      // A timer tick does not hold up the queue for a full ring: the next tick finds the larger
      // gap and fills it.
      if (!allowWaiting) {
        result.ringFull = true;
        break;
      }
      // The give-up time runs from the first refusal in a row; a chunk that gets through resets
      // it.
      if (blockedSince < 0) blockedSince = now();
      if (now() - blockedSince > kGiveUpSeconds) {
        result.gaveUp = true;
        break;
      }
      pause_(kRingFullPause);
    }
    // Checked after each chunk or pause, so a stop waits for one such step at most.
    if (mustStop()) {
      result.stopped = true;
      break;
    }
  }
  return result;
}

void MicEngineController::suspendedFillTick(std::int64_t generation) {
  if (!suspension_ || suspension_->generation() != generation) return;
  // While an attempt's tap is observed its buffers may soon be taken: the silence keeps
  // clear of where they begin, and the resume fills up to there exactly.
  fillSilence(false, "suspended.fill", {}, suspension_->periodicFillEnd(hostNanos()));
  auto self = shared_from_this();
  queueAfter(kFillTick, "suspended.fill", true, [self, generation] { self->suspendedFillTick(generation); });
}

// Without a delay the wait is the suspension's back-off.
void MicEngineController::scheduleRecoveryAttempt(std::optional<double> delay,
                                                  std::optional<std::int64_t> sleepGeneration) {
  if (!suspension_) return;
  const double wait = delay.value_or(suspension_->backoffDelay());
  // A new wait outdates the former token, so only the latest scheduled attempt runs. With
  // `sleepGeneration` the wait is also tied to one sleep.
  const std::int64_t token = suspension_->beginWait();
  const std::int64_t generation = suspension_->generation();
  auto self = shared_from_this();
  queueAfter(wait, "suspended.wait", true, [self, token, generation, sleepGeneration] {
    if (!self->suspension_ || !self->suspension_->isCurrentWait(token, sleepGeneration)) return;
    self->recoveryAttempt(generation);
  });
}

void MicEngineController::recoveryAttempt(std::int64_t generation) {
  if (!suspension_ || suspension_->generation() != generation || !context_) return;
  // Nothing is taken off the timeline for the sleep: the host clock stood still while the
  // machine slept, and what it counted around the sleep, awake, the system-audio track kept
  // recording; silence fills it here so that the two tracks stay side by side.
  suspension_->beginAttempt(shared_->frames.load());
  log_.notice("mic suspended: recovery attempt " + std::to_string(suspension_->attemptsStarted()));
  // The gate stays suspended through the bounce: the new tap's buffers are counted but not taken
  // into the track, and the count is what shows that the attempt works.
  const bool bounced = bounceToFreshEngine();
  if (!bounced || !suspension_ || suspension_->generation() != generation || suspension_->attemptFailed()) {
    attemptFailed(generation);
    return;
  }
  suspension_->beginObserving(now());
  const std::int64_t token = suspension_->waitToken();
  auto self = shared_from_this();
  queueAfter(MicSuspension::kObserveInterval, "suspended.observe", true,
             [self, generation, token] { self->observeAttempt(generation, token); });
}

void MicEngineController::observeAttempt(std::int64_t generation, std::int64_t token) {
  if (!suspension_ || suspension_->generation() != generation || !suspension_->isCurrentObservation(token)) return;
  // Success means frames counted since the attempt began, not merely an engine that says it is
  // running.
  if (suspension_->tapDelivered(shared_->frames.load())) {
    sendEvent({MicEngineEvent::Attempt{{suspension_->attemptsStarted(), true, lastReadEngineRunning_}}});
    resume();
    return;
  }
  if (suspension_->observationOver(now())) {
    attemptFailed(generation);
    return;
  }
  auto self = shared_from_this();
  queueAfter(MicSuspension::kObserveInterval, "suspended.observe", true,
             [self, generation, token] { self->observeAttempt(generation, token); });
}

void MicEngineController::attemptFailed(std::int64_t generation) {
  if (!suspension_ || suspension_->generation() != generation) return;
  // Read before releaseEngine(), which stops the engine and would make the answer meaningless.
  const bool running = readEngineRunning();
  log_.error("mic suspended: recovery attempt " + std::to_string(suspension_->attemptsStarted()) +
             " failed (tap not delivering, running=" + boolText(running) + ")");
  sendEvent({MicEngineEvent::Attempt{{suspension_->attemptsStarted(), false, running}}});
  const bool wasAsleepOnly = suspension_->endFailedAttempt();
  releaseEngine();
  // A suspension that began as a sleep has now failed while awake, so it is reported as a failure
  // for the first time, marked as coming after a wake.
  if (wasAsleepOnly) {
    MicCaptureFailureContext failure = makeFailureContext(Reason::supplyStalled);
    failure.afterWake = true;
    sendEvent({MicEngineEvent::Suspended{failure, now()}});
  }
  scheduleRecoveryAttempt(std::nullopt, std::nullopt);
}

void MicEngineController::resume() {
  if (!suspension_ || !context_) return;
  // The tap has run unheard since the attempt. Its next buffer, the first the track takes,
  // begins where the last one it counted ended: the silence ends exactly there, so the voice
  // after the resume sits where it was said; again after each buffer counted while the
  // silence was being written.
  FillResult fill;
  for (int round = 0; round < kResumeFillRounds; ++round) {
    const std::uint64_t next = shared_->nextBufferHostTime.load();
    const std::uint64_t current = hostNanos();
    std::optional<std::uint64_t> until;
    // The order of the tests matters: the times are unsigned, and subtracting a later `next` would
    // wrap around. A zero, future or stale time leaves `until` empty, and the silence then runs up
    // to now.
    if (next != 0 && next <= current && current - next < std::uint64_t(MicSuspension::kFreshTapSeconds * 1e9)) {
      until = next;
    }
    const FillResult part = fillSilence(true, "suspend.silence", {}, until);
    fill.frames += part.frames;
    fill.gaveUp = part.gaveUp;
    // If the silence ended at 5.00 s and a counted buffer moved the end to 5.10 s meanwhile,
    // another round adds 0.10 s, 4800 frames at 48000 Hz. An unchanged end finishes the loop, and
    // four rounds are the limit.
    if (!until || part.gaveUp || part.stopped || shared_->nextBufferHostTime.load() == next) break;
  }
  if (fill.gaveUp) log_.error("mic resume: ring not draining; gave up filling silence");
  if (stopRequested_ || abandoned_) return;
  // If the gate does not reopen, suspension_ is left in place.
  if (!shared_->gate.resume()) return;
  // Copied because the report below needs its counts after suspension_ is cleared.
  const MicSuspension ended = *suspension_;
  suspension_.reset();
  confirmTapDelivering();
  startSupplyWatch();
  armWhenUntapped();
  const double rate = context_->lockedFormat.sampleRate;
  MicResumeInfo info;
  if (rate > 0) {
    const auto& ring = context_->pipeline->ringBuffer();
    // The total includes the residual part: 96000 frames in all, 12000 of them written here, give
    // 2.0 s and 0.25 s at 48000 Hz.
    info.filledSeconds = double(ended.filledFrames()) / rate;
    info.residualFilledSeconds = double(fill.frames) / rate;
    info.resumedAudioSeconds = double(ring.writtenFrames() + ring.droppedFrames()) / rate;
  }
  info.attempts = ended.attemptsStarted();
  info.uptime = now();
  info.fillTruncated = fill.gaveUp;
  info.afterSleepOnly = ended.isSleep();
  log_.notice("mic resumed after " + std::to_string(ended.attemptsStarted()) + " attempt(s); filled " +
              printf1("%.1f", info.filledSeconds) + "s");
  sendEvent({MicEngineEvent::Resumed{info}});
}

void MicEngineController::sleep() {
  auto self = shared_from_this();
  queue_.post([self] { self->runQueued("sleep", true, [&] { self->doSleep(); }); });
}

void MicEngineController::wake() {
  auto self = shared_from_this();
  // Allowed while suspended, since a wake has something to do only in a suspension.
  queue_.post([self] { self->runQueued("wake", true, [&] { self->doWake(); }); });
}

void MicEngineController::doSleep() {
  if (!suspension_) {
    suspend(std::nullopt, true);
    return;
  }
  // Already suspended: the sleep may cut short the observation of an attempt, whose engine is then
  // released.
  if (suspension_->sleep() == MicSuspension::SleepEffect::endedObservation) releaseEngine();
}

void MicEngineController::doWake() {
  if (!suspension_ || !suspension_->wake()) return;
  // Bound to this sleep's generation, so falling asleep again before the delay is over cancels the
  // attempt.
  scheduleRecoveryAttempt(MicSuspension::kWakeAttemptDelay, suspension_->sleepGeneration());
}

std::pair<double, double> MicEngineController::stopTailFill() {
  // Outside a suspension there is no tail to fill, and both figures are zero.
  if (!suspension_ || !context_ || abandoned_) return {0, 0};
  const double rate = context_->lockedFormat.sampleRate;
  if (!(rate > 0)) return {0, 0};
  const FillResult tail = fillSilence(true, "stop.tailFill", now());
  if (tail.gaveUp || tail.stopped) {
    log_.error("mic stop: tail silence fill cut short at " + std::to_string(tail.frames) + " frames");
  }
  // Unlike the resume's report, the two parts do not overlap: 96000 frames in all with 12000 in
  // the tail give 1.75 s and 0.25 s at 48000 Hz.
  return {double(suspension_->filledFrames() - tail.frames) / rate, double(tail.frames) / rate};
}

}  // namespace ostrel
