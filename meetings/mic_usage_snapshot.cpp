#include "meetings/mic_usage_snapshot.h"

namespace ostrel {

std::set<std::string> MicUsageSnapshot::currentInputBundleIDs() {
  static const auto usage = platform::audio::ProcessAudioUsage::system();
  return currentInputBundleIDs(*usage);
}

std::set<std::string> MicUsageSnapshot::currentInputBundleIDs(const platform::audio::ProcessAudioUsage& usage) {
  std::set<std::string> identifiers;
  for (const auto& process : usage.runningInputs()) {
    if (!process.appID.empty()) identifiers.insert(process.appID);
    else if (!process.binary.empty()) identifiers.insert(process.binary);
    else if (!process.name.empty()) identifiers.insert(process.name);
  }
  return identifiers;
}

}  // namespace ostrel
