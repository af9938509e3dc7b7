/*
 * Plays one or two audio files against a single time line and reports the position from the
 * engine's sample clock. load opens the tracks and fixes their delays, and startPlayback schedules
 * both against one common anchor sample. While playing, a repeating task calls tick, which turns
 * the samples rendered since that anchor into a position and ends playback at the duration.
 * Pausing, seeking and finishing stop the players, so each start schedules anew from currentTime_.
 */
#include "library/mixed_playback_controller.h"

#include <algorithm>
#include <cmath>

#include "library/model/storage_locations.h"
#include "platform/media/audio_file_reader.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"

namespace ostrel {

namespace {

// How long the output plays before the first scheduled frame, so both tracks can be
// queued before their start time comes round.
constexpr double kStartLeadSeconds = 0.12;
constexpr double kTickSeconds = 0.1;

// Length in seconds at the file's own rate, such as 441000 frames at 44100 Hz for 10 s. A rate of
// 0 gives 0 instead of a division by zero.
double lengthSeconds(const platform::media::AudioFileReader& reader) {
  double rate = reader.fileFormat().sampleRate;
  return rate > 0 ? static_cast<double>(reader.length()) / rate : 0;
}

}  // namespace

MixedPlaybackController::MixedPlaybackController(std::unique_ptr<platform::audio::PlaybackEngine> engine,
                                                 platform::Clock& clock, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), clock_(clock) {}

// The tick task goes first, as its loop uses this object, the engine and the clock.
MixedPlaybackController::~MixedPlaybackController() {
  stopTickTask();
  stopPlayers();
  if (engine_->isRunning()) engine_->stop();
}

void MixedPlaybackController::load(const std::filesystem::path& micURL,
                                   const std::optional<std::filesystem::path>& speakerURL,
                                   const std::string& recordingID, double speakerOffset) {
  // Loading the same recording again keeps position and playback, and also ignores changed paths
  // or a changed offset. Call unload first to have them read again.
  if (loadedID_ == recordingID && mic_) return;
  unload();
  // The tracks are the library's: reached from the base folder, through no link.
  auto mic = platform::media::AudioFileReader::open(micURL, unboundedRecordingFileAccess());
  if (!mic) {
    setLoadedID(std::nullopt);
    setLastError("再生の準備に失敗しました: " + mic.error().description());
    return;
  }
  Track micTrack{std::shared_ptr<platform::media::AudioFileReader>(std::move(mic).value()), 0};
  std::optional<Track> speakerTrack;
  if (speakerURL) {
    // A system-audio track that is missing or cannot be played (a link among them) leaves a
    // microphone-only recording.
    auto speaker = platform::media::AudioFileReader::open(*speakerURL, unboundedRecordingFileAccess());
    // A track without a single frame counts as no track.
    if (speaker && (*speaker)->length() >= 1) {
      speakerTrack = Track{std::shared_ptr<platform::media::AudioFileReader>(std::move(speaker).value()), 0};
    }
  }
  timeline_ = MixedTimeline::aligned(speakerOffset, lengthSeconds(*micTrack.reader),
                                     speakerTrack ? lengthSeconds(*speakerTrack->reader) : 0, speakerTrack.has_value());
  // The delays come from the alignment, which needs both lengths, so they can be filled in only
  // after both files are open.
  micTrack.delay = timeline_.micDelay;
  if (speakerTrack) speakerTrack->delay = timeline_.speakerDelay;
  mic_ = std::move(micTrack);
  speaker_ = std::move(speakerTrack);
  setDuration(timeline_.duration());
  setCurrentTime(0);
  setLoadedID(recordingID);
  setLastError(std::nullopt);
}

void MixedPlaybackController::play() {
  if (!mic_ || isPlaying_) return;
  // A position within 10 ms of the end starts over.
  if (currentTime_ >= duration_ - 0.01) setCurrentTime(0);
  startPlayback();
}

// Keeps the position of the last update, and the next play starts from there. The engine itself
// stays running.
void MixedPlaybackController::pause() {
  if (!isPlaying_) return;
  stopPlayers();
  setPlaying(false);
  stopTickTask();
  setCurrentTime(std::clamp(currentTime_, 0.0, std::max(duration_, 0.0)));
}

// Limits the position to the recording: with a duration of 60, 75 becomes 60 and -3 becomes 0.
// During playback the players still hold segments queued for the old position, so they are stopped
// and scheduled again.
void MixedPlaybackController::seek(double seconds) {
  setCurrentTime(std::min(std::max(duration_, 0.0001), std::max(seconds, 0.0)));
  if (!isPlaying_) return;
  stopPlayers();
  startPlayback();
}

// Returns to the state before any load. load also calls it first, so a load that fails leaves
// nothing of the previous recording behind.
void MixedPlaybackController::unload() {
  stopPlayers();
  if (engine_->isRunning()) engine_->stop();
  setPlaying(false);
  setCurrentTime(0);
  setDuration(0);
  setLoadedID(std::nullopt);
  mic_.reset();
  speaker_.reset();
  timeline_ = {};
  stopTickTask();
}

void MixedPlaybackController::startPlayback() {
  double t0 = currentTime_;
  if (!engine_->isRunning()) {
    auto started = engine_->start();
    if (!started) {
      setLastError("再生エンジンの開始に失敗しました: " + started.error().description);
      return;
    }
  }
  double rate = engine_->outputSampleRate();
  // tick divides by this rate, so it must not be 0.
  outputSampleRate_ = rate > 0 ? rate : 48000;
  // The shared start, in output samples. At 48000 Hz the lead is 5760 samples, so with the last
  // render at 96000 both tracks count from 101760.
  double anchor = kStartLeadSeconds * outputSampleRate_ + static_cast<double>(engine_->lastRenderSampleTime().value_or(0));
  // These two belong together: output sample anchorSample_ is where the position anchorGlobal_ is
  // heard. tick relies on the pair.
  anchorSample_ = anchor;
  anchorGlobal_ = t0;
  if (mic_) startTrack(engine_->player(0), *mic_, t0, anchor);
  if (timeline_.hasSpeaker && speaker_) startTrack(engine_->player(1), *speaker_, t0, anchor);
  setPlaying(true);
  startTickTask();
}

// Turns the position t0 into a place in this file and a start sample. With a delay of 0.5 and t0
// of 2, local is 1.5 and a 44100 Hz file starts at frame 66150, right at the anchor. With t0 of
// 0.2 the file starts at frame 0, but 0.3 s after the anchor, 14400 samples at 48000 Hz.
void MixedPlaybackController::startTrack(platform::audio::PlaybackPlayer& player, const Track& track, double t0,
                                         double anchor) {
  double local = t0 - track.delay;
  // This track is already over at t0; the other one may still play.
  if (lengthSeconds(*track.reader) <= local) return;
  double fileRate = track.reader->fileFormat().sampleRate;
  // Frames within the file count at the file's rate, while the start time below counts at the
  // output rate. The two can differ.
  std::int64_t startFrame = std::llround(std::max(local, 0.0) * fileRate);
  std::int64_t frames = track.reader->length() - startFrame;
  // Rounding can put the start on the end of the file, which leaves nothing to schedule.
  if (frames < 1) return;
  // A track that starts later on the time line than the position waits for it.
  double lead = local >= 0 ? 0 : track.delay - t0;
  player.scheduleSegment(track.reader, startFrame, frames);
  player.play(static_cast<std::int64_t>(std::trunc(anchor + lead * outputSampleRate_)));
}

void MixedPlaybackController::startTickTask() {
  // Ends the loop of an earlier start, so that a seek during playback does not leave two running.
  stopTickTask();
  tickTask_ = platform::spawn(this, [this](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!token.isCancelled()) {
      tick();
      // tick may have reached the end and cancelled this very task through finishPlayback, so look
      // again before sleeping.
      if (token.isCancelled()) break;
      // Named first: temporaries inside a co_await expression are not safe with this compiler.
      auto pause = platform::sleep(clock_, platform::ClockKind::continuous, platform::seconds(kTickSeconds), token);
      if (!co_await pause) break;
    }
  });
}

void MixedPlaybackController::stopTickTask() {
  if (!tickTask_) return;
  tickTask_->cancel();
  tickTask_.reset();
}

void MixedPlaybackController::tick() {
  if (!isPlaying_) return;
  auto sampleTime = engine_->lastRenderSampleTime();
  // Without a render time there is nothing to measure by, and the position stays as it is.
  if (!sampleTime) return;
  // For example, with an anchor of 101760 for position 30, sample 149760 at 48000 Hz gives 31.
  double position = anchorGlobal_ + (static_cast<double>(*sampleTime) - anchorSample_) / outputSampleRate_;
  if (position >= duration_) {
    // The full duration is set before finishPlayback goes back to 0, so observers see the end
    // reached.
    setCurrentTime(duration_);
    finishPlayback();
    return;
  }
  // During the lead the sample time is still before the anchor. A start from 0 would give down to
  // -0.12 here.
  setCurrentTime(std::max(position, 0.0));
}

// Unlike pause, this rewinds to 0. The engine keeps running, so the next play need not start it.
void MixedPlaybackController::finishPlayback() {
  stopPlayers();
  setPlaying(false);
  stopTickTask();
  setCurrentTime(0);
}

void MixedPlaybackController::stopPlayers() {
  for (int index = 0; index < platform::audio::PlaybackEngine::kPlayerCount; ++index) engine_->player(index).stop();
}

// The setters from here on are the only places that assign these fields, which keeps each value
// and its change signal together.
void MixedPlaybackController::setPlaying(bool playing) {
  platform::assignIfChanged(this, isPlaying_, playing, &MixedPlaybackController::isPlayingChanged);
}

void MixedPlaybackController::setCurrentTime(double seconds) {
  platform::assignIfChanged(this, currentTime_, seconds, &MixedPlaybackController::currentTimeChanged);
}

void MixedPlaybackController::setDuration(double seconds) {
  platform::assignIfChanged(this, duration_, seconds, &MixedPlaybackController::durationChanged);
}

void MixedPlaybackController::setLoadedID(std::optional<std::string> id) {
  platform::assignIfChanged(this, loadedID_, std::move(id), &MixedPlaybackController::loadedIDChanged);
}

void MixedPlaybackController::setLastError(std::optional<std::string> message) {
  platform::assignIfChanged(this, lastError_, std::move(message), &MixedPlaybackController::lastErrorChanged);
}

}  // namespace ostrel
