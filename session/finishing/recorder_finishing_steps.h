#pragma once

#include <functional>
#include <memory>
#include <string>

#include "session/publishing/finishing_steps.h"

namespace platform {
class ThreadBudget;
}

namespace ostrel {

class DocumentRuns;
class RecorderSummaries;

// The finishing steps that publishing and continuation call: the document runs' one outcome
// record, the summary runs (once they are attached) and the waveform peaks.
class RecorderFinishingSteps : public FinishingSteps {
 public:
  // The peaks are rebuilt on one of the budget's threads; none: no budget.
  RecorderFinishingSteps(DocumentRuns& documentRuns, std::shared_ptr<platform::ThreadBudget> budget)
      : documentRuns_(documentRuns), budget_(std::move(budget)) {}

  void recordDocumentOutcome(const DocumentOutcomeRecord& record) override;
  void autoSummarizeIfEnabled(const std::string& recordingID) override;
  void cancelSummary(const std::string& recordingID) override;
  void renameOnDrive(const std::string& recordingID) override;
  void regenerateWaveformPeaks(const std::string& recordingID) override;

  // The summary runs are built over publishing, which is built over these steps.
  RecorderSummaries* summaries = nullptr;
  // The drive rename of a recording whose title changed after its document was stored.
  std::function<void(const std::string&)> renameHandler;

 private:
  DocumentRuns& documentRuns_;
  std::shared_ptr<platform::ThreadBudget> budget_;
};

}  // namespace ostrel
