#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "library/mixed_timeline.h"
#include "platform/audio/playback_engine.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"

namespace platform::media {
class AudioFileReader;
}

namespace ostrel {

// Plays a recording's two tracks together, aligned by the speaker offset, and publishes
// the play position for the screens. Main thread only.
class MixedPlaybackController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
  Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
  Q_PROPERTY(double duration READ duration NOTIFY durationChanged)

 public:
  // The engine's player 0 plays the microphone, player 1 the system audio.
  MixedPlaybackController(std::unique_ptr<platform::audio::PlaybackEngine> engine, platform::Clock& clock,
                          QObject* parent = nullptr);
  ~MixedPlaybackController() override;

  bool isPlaying() const { return isPlaying_; }
  double currentTime() const { return currentTime_; }
  double duration() const { return duration_; }
  const std::optional<std::string>& loadedID() const { return loadedID_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const MixedTimeline& timeline() const { return timeline_; }

  // `speakerURL` is given only when the recording has a system-audio track.
  void load(const std::filesystem::path& micURL, const std::optional<std::filesystem::path>& speakerURL,
            const std::string& recordingID, double speakerOffset);
  void play();
  void pause();
  void seek(double seconds);
  void unload();

  // The position update the tick task runs ten times a second.
  void tick();

 Q_SIGNALS:
  void isPlayingChanged();
  void currentTimeChanged();
  void durationChanged();
  void loadedIDChanged();
  void lastErrorChanged();

 private:
  struct Track {
    std::shared_ptr<platform::media::AudioFileReader> reader;
    double delay = 0;
  };

  void startPlayback();
  void startTrack(platform::audio::PlaybackPlayer& player, const Track& track, double t0, double anchor);
  void startTickTask();
  void stopTickTask();
  void finishPlayback();
  void stopPlayers();
  void setPlaying(bool playing);
  void setCurrentTime(double seconds);
  void setDuration(double seconds);
  void setLoadedID(std::optional<std::string> id);
  void setLastError(std::optional<std::string> message);

  std::unique_ptr<platform::audio::PlaybackEngine> engine_;
  platform::Clock& clock_;
  bool isPlaying_ = false;
  double currentTime_ = 0;
  double duration_ = 0;
  std::optional<std::string> loadedID_;
  std::optional<std::string> lastError_;
  std::optional<Track> mic_;
  std::optional<Track> speaker_;
  MixedTimeline timeline_;
  double anchorSample_ = 0;
  double anchorGlobal_ = 0;
  double outputSampleRate_ = 48000;
  std::optional<platform::TaskHandle> tickTask_;
};

}  // namespace ostrel
