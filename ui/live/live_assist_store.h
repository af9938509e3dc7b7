#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/assist_clients.h"
#include "library/model/transcript_segment.h"
#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

// The segments a live assist request sends: those ending at most 600 s before the last
// one's end, then cut by capLiveAssistSegments.
std::vector<TranscriptSegment> recentLiveAssistSegments(const std::vector<TranscriptSegment>& segments);
// At most 500 segments and 20000 UTF-16 units of text, the oldest dropped first; a single
// oversized segment keeps its last 20000 units.
std::vector<TranscriptSegment> capLiveAssistSegments(std::vector<TranscriptSegment> segments);

// The live assist of one assist section: one request at a time, the last result and error,
// 15 s of cooldown after a success, replies after a reset dropped. Main thread.
class LiveAssistStore : public QObject {
  Q_OBJECT

 public:
  using ResultPayload = std::variant<CatchupResult, ExplainResult>;
  using ClientFactory = std::function<std::unique_ptr<LiveAssistAPI>(TokenProvider)>;

  static constexpr double kWindowSeconds = 600;
  static constexpr std::size_t kMaxSegments = 500;
  static constexpr std::ptrdiff_t kMaxTextUnits = 20000;
  static constexpr double kCooldownSeconds = 15;

  LiveAssistStore(platform::Clock& clock, ClientFactory makeClient, QObject* parent = nullptr);

  bool isRunning() const { return isRunning_; }
  const std::optional<ResultPayload>& result() const { return result_; }
  // The card's close button: removes the result only.
  void setResult(std::optional<ResultPayload> value);
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  const std::optional<platform::Date>& lastSuccessAt() const { return lastSuccessAt_; }
  std::int64_t generation() const { return generation_; }

  // Refused silently while a request runs, during the cooldown, or with nothing to send.
  void run(LiveAssistMode mode, const std::vector<TranscriptSegment>& segments, std::optional<std::string> locale,
           TokenProvider tokenProvider);
  // Whole seconds until a new request is allowed, rounded up; 0 when allowed.
  int cooldownRemaining() const;
  // Forgets the request in flight, the result, the message and the cooldown.
  void reset();

  static std::string messageForError(const AssistFailure& failure);

 Q_SIGNALS:
  void changed();

 private:
  void finishWithSuccess(ResultPayload payload, std::int64_t generation);
  void finishWithError(const AssistFailure& failure, std::int64_t generation);
  platform::Date now() const;

  platform::Clock& clock_;
  ClientFactory makeClient_;
  bool isRunning_ = false;
  std::optional<ResultPayload> result_;
  std::optional<std::string> errorMessage_;
  std::optional<platform::Date> lastSuccessAt_;
  std::int64_t generation_ = 0;
  std::optional<platform::TaskHandle> task_;
};

}  // namespace ostrel
