#include "app/stand_ins.h"

#include "platform/log/logger.h"
#include "session/finishing/waveform_peaks_regeneration.h"

namespace ostrel::StandIns {
namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("StandIn");
  return instance;
}

}  // namespace

std::function<void()> acceptSplitSuggestion() {
  return [] { logger().notice("split suggestion accepted, but the recorder cannot split yet"); };
}

std::function<void(const std::vector<std::string>&)> importAudioFiles() {
  return [](const std::vector<std::string>& paths) {
    logger().notice("audio import of " + std::to_string(paths.size()) + " file(s) is not available yet");
  };
}

void FinishingStepsStandIn::recordDocumentOutcome(const DocumentOutcomeRecord& record) {
  logger().info("document outcome of " + record.recordingID + " not recorded");
}

void FinishingStepsStandIn::autoSummarizeIfEnabled(const std::string& recordingID) {
  logger().info("no automatic summary for " + recordingID);
}

void FinishingStepsStandIn::cancelSummary(const std::string& recordingID) {
  logger().info("no summary to cancel for " + recordingID);
}

void FinishingStepsStandIn::renameOnDrive(const std::string& recordingID) {
  logger().info("no document rename for " + recordingID);
}

void FinishingStepsStandIn::regenerateWaveformPeaks(const std::string& recordingID) {
  WaveformPeaksRegeneration::regenerate(recordingID);
}

}  // namespace ostrel::StandIns
