/*
 * Gathers the identifiers of processes with running audio input into a set; the form without
 * arguments asks a system source obtained once, on its first call.
 */
#include "meetings/mic_usage_snapshot.h"

#include "platform/audio/app_identity.h"

namespace ostrel {

MicUsageSnapshot MicUsageSnapshot::currentInputBundleIDs() {
  static const auto usage = platform::audio::ProcessAudioUsage::system();
  return currentInputBundleIDs(*usage);
}

MicUsageSnapshot MicUsageSnapshot::currentInputBundleIDs(const platform::audio::ProcessAudioUsage& usage) {
  MicUsageSnapshot snapshot;
  for (const auto& process : usage.runningInputs()) {
    std::string identifier = platform::audio::AppIdentity::bundleIDOf(process);
    // Processes without an identifier are skipped, and several processes with the same one leave a
    // single entry.
    if (!identifier.empty()) snapshot.activeBundleIDs.insert(std::move(identifier));
  }
  return snapshot;
}

}  // namespace ostrel
