/*
 * Passes each finishing step straight on to the object that does the work; a summary step or a
 * drive rename does nothing until its target has been attached.
 */
#include "session/finishing/recorder_finishing_steps.h"

#include "session/finishing/recorder_summaries.h"
#include "session/finishing/waveform_peaks_regeneration.h"
#include "session/shared/document_run.h"

namespace ostrel {

void RecorderFinishingSteps::recordDocumentOutcome(const DocumentOutcomeRecord& record) {
  documentRuns_.recordDocumentOutcome(record);
}

// The summary runs are attached after construction, so an earlier call is dropped, not queued.
void RecorderFinishingSteps::autoSummarizeIfEnabled(const std::string& recordingID) {
  if (summaries != nullptr) summaries->autoSummarizeIfEnabled(recordingID);
}

void RecorderFinishingSteps::cancelSummary(const std::string& recordingID) {
  if (summaries != nullptr) summaries->cancelSummary(recordingID);
}

void RecorderFinishingSteps::renameOnDrive(const std::string& recordingID) {
  if (renameHandler) renameHandler(recordingID);
}

void RecorderFinishingSteps::regenerateWaveformPeaks(const std::string& recordingID) {
  WaveformPeaksRegeneration::regenerate(recordingID, budget_);
}

}  // namespace ostrel
