#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "library/model/transcript_segment.h"
#include "platform/concurrency/cancellation.h"

namespace ostrel {

// How a summary stream ended when it did not end normally: a summarization error, or
// nothing for a cancellation.
struct SummarizeFailure {
  std::optional<SummarizationError> error;
  bool isCancellation() const { return !error; }
  bool operator==(const SummarizeFailure&) const = default;
};

// The events of one summary run as they arrive: chunks, then one done; or a failure.
// Dropping the stream, or cancel(), ends the work behind it.
class SummarizeStream {
 public:
  struct State {
    std::deque<SummarizeEvent> events;
    bool finished = false;
    std::optional<SummarizeFailure> failure;
    std::coroutine_handle<> waiter;
    platform::CancellationSource cancellation;

    void push(SummarizeEvent event);
    void finish(std::optional<SummarizeFailure> failure = std::nullopt);
    void wake();
  };

  explicit SummarizeStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~SummarizeStream();
  SummarizeStream(SummarizeStream&&) noexcept = default;
  SummarizeStream& operator=(SummarizeStream&&) noexcept = default;

  // The next event; nothing once the stream ended normally; the failure once it failed.
  QCoro::Task<platform::Result<std::optional<SummarizeEvent>, SummarizeFailure>> next();
  void cancel();

 private:
  std::shared_ptr<State> state_;
};

struct SummarizeRequest {
  std::string recordingId;
  std::string locale;
  SummaryStyle style = SummaryStyle::general;
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> context;
  std::optional<std::string> notes;
  std::optional<SummaryMeetingInfo> meeting;
  std::vector<std::string> knownCounterparties;
};

// How the recorder reaches the summariser.
class SummarizationService {
 public:
  virtual ~SummarizationService() = default;
  // Returns at once; the work starts in the background.
  virtual SummarizeStream summarize(SummarizeRequest request) = 0;
};

}  // namespace ostrel
