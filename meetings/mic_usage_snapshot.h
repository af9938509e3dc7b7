#pragma once

#include <set>
#include <string>

#include "platform/audio/process_audio_usage.h"

namespace ostrel {

// Which applications are capturing audio input right now.
struct MicUsageSnapshot {
  // An identifier per capturing process: the bundle identifier its application id, binary
  // or name stands for, else the first of those that is set; this process is left out.
  std::set<std::string> activeBundleIDs;

  bool operator==(const MicUsageSnapshot&) const = default;

  // Empty when the sound server cannot be asked.
  static MicUsageSnapshot currentInputBundleIDs();
  static MicUsageSnapshot currentInputBundleIDs(const platform::audio::ProcessAudioUsage& usage);
};

}  // namespace ostrel
