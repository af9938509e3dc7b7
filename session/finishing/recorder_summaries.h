#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/summarization_service.h"
#include "backend/summary_model.h"
#include "library/model/recording_status.h"
#include "library/model/transcript.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"
#include "session/shared/document_run.h"

namespace platform {
class Clock;
class DefaultsStore;
}

namespace ostrel {

class BackendSession;
class ContinuationState;
class PublishingMarks;
class RecordEdits;
class RecorderPublishing;
class RecordingHolds;
class RecordingIndex;
class RecordingInProgress;
class SummaryTexts;

// Summary runs of stored recordings: the user's request from the detail screen and the
// automatic summary after a recording's transcript and labels. A run streams the summary
// from the backend into liveSummaryText, writes summary.json and the summary fields of
// meta.json, takes over the counterparty the summary names and hands the summary to
// storing and publishing. One run per recording at a time. Main thread.
class RecorderSummaries : public QObject {
  Q_OBJECT

 public:
  using Reason = DocumentOutcomeTelemetry::Reason;

  // Messages of a failed run.
  static constexpr const char* kGenericFailure = "要約に失敗しました。時間を置いて再試行してください。";
  static constexpr int kNotesLimit = 4000;
  static constexpr int kAutoSummaryMinimumCharacters = 100;

  // What a run is started with.
  struct RunParameters {
    std::string recordingID;
    RecordingStatus statusToRestore = RecordingStatus::transcribed;
    SummarizeRequest request;
    std::uint64_t runToken = 0;
    // The terms the glossary section was built from.
    std::vector<std::string> terms;
  };

  struct Dependencies {
    // The rows a run checks its recording against, and where its status goes.
    RecordingIndex& index;
    RecordEdits& edits;
    // The summarizing set holds a recording while its run streams; the other sets refuse a run.
    RecordingHolds& busy;
    SummaryTexts& summaryTexts;
    DocumentRuns& documentRuns;
    ContinuationState& continuation;
    // A recording whose backend work is held back gets no automatic summary.
    PublishingMarks& marks;
    RecordingInProgress& recording;
    SummarizationService& summarizer;
    BackendSession& backendSession;
    platform::Clock& clock;
    // "com.ostrel.autoSummarize"; none reads as off.
    platform::DefaultsStore* defaults = nullptr;
    // The glossary's terms and the known counterparties a request carries; none sends none.
    std::function<std::vector<std::string>()> glossaryProvider;
    std::function<std::vector<std::string>()> knownCounterpartiesProvider;
    // Hears the counterparty a summary named once it is in meta.json.
    std::function<void(const std::string&)> counterpartyResolver;
    RecorderPublishing& publishing;
  };

  explicit RecorderSummaries(Dependencies dependencies, QObject* parent = nullptr);
  ~RecorderSummaries() override;

  // Starts a run; a refusal code when the recording cannot be summarized now
  // ("alreadySummarizing", "trimming", "transcribing", "diarizing", "transcriptMissing").
  std::optional<std::string> summarize(const std::string& recordingID, std::optional<SummaryStyle> style = std::nullopt);
  void cancelSummary(const std::string& recordingID);
  const std::map<std::string, platform::TaskHandle>& summaryTasks() const { return summaryTasks_; }

  // The automatic summary: started unless the recording's backend work is held back, or
  // recorded as a document outcome when it does not run.
  void autoSummarizeIfEnabled(const std::string& recordingID);
  QCoro::Task<void> runAutoSummary(std::string recordingID, std::optional<std::uint64_t> runToken);
  // The style chips while recording: kept for the recording in progress and in its record.
  void setSummaryStyle(SummaryStyle style);

  // User-perceived characters of all segment texts that are not white space.
  static int nonWhitespaceCharacterCount(const Transcript& transcript);

 private:
  QCoro::Task<void> runSummary(RunParameters parameters, platform::CancellationToken token);
  // The done event; false when the run ends here without writing anything.
  bool completeRun(const RunParameters& parameters, RecordingSummary summary, bool cancelled);
  // A failed run: the status back, the message, the outcome.
  void failRun(const RunParameters& parameters, const std::optional<SummarizationError>& error);
  void finishSummaryTask(const std::string& recordingID, bool statusSettled, RecordingStatus statusToRestore,
                         bool cancelled);
  // Ends the recording's open run with no document, when it is still the run `token` names
  // (none: whatever run is open).
  void closeRun(const std::string& recordingID, std::optional<std::uint64_t> token, Reason reason,
                std::optional<std::string> failureKind = std::nullopt, std::optional<int> httpStatus = std::nullopt,
                std::optional<std::string> heldBy = std::nullopt);

  Dependencies with_;
  RecorderPublishing& publishing_;
  std::map<std::string, platform::TaskHandle> summaryTasks_;
  platform::log::Logger suppressLog_{"BackendSuppress"};
};

}  // namespace ostrel
