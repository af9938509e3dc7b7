/*
 * Names the capture outcomes and flattens a recording's capture status, audio activity and
 * optional signal report into one JSON object. Values that are not known leave their key out
 * instead of writing a zero or null, so a reader must treat every optional key as possibly absent.
 */
#include "transcription/speaker_capture_status.h"

#include "library/model/transcript.h"

namespace ostrel {

std::string_view speakerCaptureStartName(SpeakerCaptureStatus::Start start) {
  using Start = SpeakerCaptureStatus::Start;
  // With no default case, compilers can warn when a new enumerator lacks a name. The return after
  // the switch covers a value outside the enumeration.
  switch (start) {
    case Start::disabled: return "disabled";
    case Start::notAttempted: return "notAttempted";
    case Start::startFailed: return "startFailed";
    case Start::formatMismatchAtStart: return "formatMismatchAtStart";
    case Start::started: return "started";
  }
  return "notAttempted";
}

std::string_view speakerCaptureLossName(SpeakerCaptureStatus::Loss loss) {
  using Loss = SpeakerCaptureStatus::Loss;
  switch (loss) {
    case Loss::formatMismatch: return "formatMismatch";
    case Loss::bounceFailed: return "bounceFailed";
    case Loss::recoveryLimit: return "recoveryLimit";
    case Loss::debugDrop: return "debugDrop";
  }
  return "formatMismatch";
}

JSONValue SpeakerCaptureStatus::summaryJSON(const AudioActivitySnapshot& activity,
                                            const std::optional<SpeakerSignalReport>& signal) const {
  JSONValue::Object summary;
  auto putOptional = [&](const char* key, const std::optional<double>& value) {
    if (value) summary[key] = *value;
  };
  auto ratio = [](double value) { return roundedHalfAwayFromZero(value, 4); };
  auto seconds = [](double value) { return roundedHalfAwayFromZero(value, 2); };

  summary["start"] = speakerCaptureStartName(start);
  summary["observedSeconds"] = activity.currentAudioSeconds;
  // Once capture has started, the recovery counts are written even when 0, so a missing count
  // means that it never started.
  if (start == Start::started) {
    if (backend) summary["backend"] = backendName(*backend);
    summary["faultRecoveries"] = faultRecoveries;
    summary["wakeRecoveries"] = wakeRecoveries;
    putOptional("speakerStartedAtSeconds", startedAtSeconds);
  }
  // Kind and time of a loss are written as a pair; if either is unset, neither key appears.
  if (loss && lostAtSeconds) {
    summary["loss"] = speakerCaptureLossName(*loss);
    summary["lostAtSeconds"] = *lostAtSeconds;
  }
  putOptional("firstAudibleSeconds", activity.speakerFirstAudibleSeconds);
  putOptional("lastAudibleSeconds", activity.speakerLastAudibleSeconds);
  putOptional("lastSupplySeconds", activity.speakerLastSupplySeconds);
  putOptional("lastSpeechEndSeconds", activity.lastSpeakerSpeechEndSeconds);

  if (signal) {
    // Guards the division by totalSamples just below. The dropped-input counts further down stand
    // outside this check and are reported even without statistics.
    if (signal->stats && signal->stats->totalSamples > 0) {
      const SpeakerSignalStats& stats = *signal->stats;
      // One zero sample in three gives 0.3333 after rounding.
      summary["zeroRatio"] = ratio(double(stats.zeroSamples) / double(stats.totalSamples));
      if (stats.worstWindowZeroRatio) summary["worstWindowZeroRatio"] = ratio(*stats.worstWindowZeroRatio);
      // Frames are counted separately from samples, so this division has its own guard.
      if (stats.totalFrames > 0) summary["audibleRatio"] = ratio(double(stats.audibleFrames) / double(stats.totalFrames));
      summary["fragmentedSeconds"] = seconds(double(stats.fragmentedFrames) / stats.sampleRate);
      summary["silentSeconds"] = seconds(double(stats.silentFrames) / stats.sampleRate);
      if (stats.firstFragmentedWindow) {
        // The window index times the window length is a time on the track; the offset moves it to
        // the recording's axis before rounding. Window 12 of 0.5 s with an offset of 1.25 s gives
        // 7.25. The run lengths are durations and take no offset.
        summary["fragmentedFirstStartSeconds"] =
            seconds(stats.windowSeconds * double(*stats.firstFragmentedWindow) + signal->trackOffsetSeconds);
        summary["fragmentedFirstRunSeconds"] = seconds(double(stats.firstRunFrames) / stats.sampleRate);
      }
      if (stats.longestRunStartWindow) {
        summary["fragmentedLongestRunStartSeconds"] =
            seconds(stats.windowSeconds * double(*stats.longestRunStartWindow) + signal->trackOffsetSeconds);
        summary["fragmentedLongestRunSeconds"] = seconds(double(stats.longestRunFrames) / stats.sampleRate);
      }
    }
    if (signal->ringDroppedFrames) summary["ringDroppedFrames"] = *signal->ringDroppedFrames;
    if (signal->asrDroppedInputs) summary["asrDroppedInputs"] = *signal->asrDroppedInputs;
  }
  return summary;
}

}  // namespace ostrel
