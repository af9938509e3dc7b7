#pragma once

#include <set>
#include <string>

#include "platform/audio/process_audio_usage.h"

namespace ostrel {

// Which applications are capturing audio input right now.
struct MicUsageSnapshot {
  // An identifier per capturing process (its application id, else its binary, else its
  // name), this process left out; empty when the sound server cannot be asked.
  static std::set<std::string> currentInputBundleIDs();
  static std::set<std::string> currentInputBundleIDs(const platform::audio::ProcessAudioUsage& usage);
};

}  // namespace ostrel
