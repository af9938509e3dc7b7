#pragma once

#include <functional>
#include <string>

#include "session/publishing/finishing_steps.h"

namespace ostrel {

class DocumentRuns;
class RecorderSummaries;

// The finishing steps that publishing and continuation call: the document runs' one outcome
// record, the summary runs (once they are attached) and the waveform peaks.
class RecorderFinishingSteps : public FinishingSteps {
 public:
  explicit RecorderFinishingSteps(DocumentRuns& documentRuns) : documentRuns_(documentRuns) {}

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
};

}  // namespace ostrel
