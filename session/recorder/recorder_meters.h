#pragma once

#include <QObject>

#include <vector>

namespace ostrel {

// The live levels of the running recording for the level meters and the live waveform.
// Each setter notifies only on a real change, so views do not redraw on equal values.
// Main thread only.
class RecorderMeters : public QObject {
  Q_OBJECT
  Q_PROPERTY(float level READ level NOTIFY levelChanged)
  Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
  Q_PROPERTY(float speakerLevel READ speakerLevel NOTIFY speakerLevelChanged)

 public:
  using QObject::QObject;

  float level() const { return level_; }
  const std::vector<float>& waveformBins() const { return waveformBins_; }
  float micLevel() const { return micLevel_; }
  float speakerLevel() const { return speakerLevel_; }

  void setLevel(float value);
  // The bins are replaced whole; equal length and elements store nothing.
  void setWaveformBins(std::vector<float> bins);
  void setMicLevel(float value);
  void setSpeakerLevel(float value);
  void reset();

 Q_SIGNALS:
  void levelChanged();
  void waveformBinsChanged();
  void micLevelChanged();
  void speakerLevelChanged();

 private:
  float level_ = 0;
  std::vector<float> waveformBins_;
  float micLevel_ = 0;
  float speakerLevel_ = 0;
};

}  // namespace ostrel
