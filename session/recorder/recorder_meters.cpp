/*
 * Passes each new meter value to platform::assignIfChanged along with the member it belongs to and
 * that member's signal. Clearing uses the same setters, so a reset of meters already at zero with
 * an empty waveform emits nothing.
 */
#include "session/recorder/recorder_meters.h"

#include "platform/qt/observable.h"

namespace ostrel {

void RecorderMeters::setLevel(float value) { platform::assignIfChanged(this, level_, value, &RecorderMeters::levelChanged); }

void RecorderMeters::setWaveformBins(std::vector<float> bins) {
  platform::assignIfChanged(this, waveformBins_, std::move(bins), &RecorderMeters::waveformBinsChanged);
}

void RecorderMeters::setMicLevel(float value) {
  platform::assignIfChanged(this, micLevel_, value, &RecorderMeters::micLevelChanged);
}

void RecorderMeters::setSpeakerLevel(float value) {
  platform::assignIfChanged(this, speakerLevel_, value, &RecorderMeters::speakerLevelChanged);
}

void RecorderMeters::reset() {
  setLevel(0);
  setWaveformBins({});
  setMicLevel(0);
  setSpeakerLevel(0);
}

}  // namespace ostrel
