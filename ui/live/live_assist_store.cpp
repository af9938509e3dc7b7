/*
 * Sends one assist request at a time about the latest part of the transcript and keeps its result,
 * its error and the cooldown. run picks the segments and starts a coroutine, which ends in
 * finishWithSuccess or finishWithError. reset raises the generation number, so a reply to an older
 * request no longer matches and is dropped. Observers learn of changes through changed, which is
 * emitted after the fields are set.
 */
#include "ui/live/live_assist_store.h"

#include <QPointer>

#include <cmath>
#include <limits>

#include "platform/text/utf16_fitting.h"

namespace ostrel {

namespace {

// Counts UTF-16 units straight from UTF-8: continuation bytes are skipped, and a four-byte
// character counts 2 for its surrogate pair. "aあ😀" has 8 bytes and gives 1 + 1 + 2 = 4.
std::ptrdiff_t utf16Length(const std::string& text) {
  std::ptrdiff_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::vector<TranscriptSegment> recentLiveAssistSegments(const std::vector<TranscriptSegment>& segments) {
  if (segments.empty()) return {};
  // The window is measured back from the end of the last segment, not from the clock, so a pause
  // in speech does not empty it. A segment that began before the cutoff is kept whole if it ends
  // after it. If the last end is NaN, nothing is kept.
  const double cutoff = segments.back().endSeconds - LiveAssistStore::kWindowSeconds;
  std::vector<TranscriptSegment> kept;
  for (const auto& s : segments) {
    // A NaN end compares false and is dropped.
    if (s.endSeconds >= cutoff) kept.push_back(s);
  }
  return capLiveAssistSegments(std::move(kept));
}

std::vector<TranscriptSegment> capLiveAssistSegments(std::vector<TranscriptSegment> segments) {
  if (segments.size() > LiveAssistStore::kMaxSegments)
    segments.erase(segments.begin(), segments.end() - static_cast<std::ptrdiff_t>(LiveAssistStore::kMaxSegments));
  std::ptrdiff_t total = 0;
  for (const auto& s : segments) total += utf16Length(s.text);
  std::size_t first = 0;
  // Drops whole segments from the oldest on. With a limit of 100 and texts of 60, 50 and 40 units,
  // the total falls from 150 to 90 after one step. A single segment that is still too long is
  // shortened to its tail instead; the break is needed there, since total is not updated.
  while (total > LiveAssistStore::kMaxTextUnits) {
    if (segments.size() - first >= 2) {
      total -= utf16Length(segments[first].text);
      ++first;
    } else {
      auto& only = segments[first];
      only.text = platform::text::suffixFittingUTF16(LiveAssistStore::kMaxTextUnits, only.text);
      break;
    }
  }
  segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(first));
  return segments;
}

LiveAssistStore::LiveAssistStore(platform::Clock& clock, ClientFactory makeClient, QObject* parent)
    : QObject(parent), clock_(clock), makeClient_(std::move(makeClient)) {}

platform::Date LiveAssistStore::now() const {
  return platform::Date::fromUnixSeconds(platform::toSeconds(clock_.now(platform::ClockKind::wall)));
}

void LiveAssistStore::setResult(std::optional<ResultPayload> value) {
  // Closing the card comes through here and leaves the cooldown and the error as they are.
  if (value == result_) return;
  result_ = std::move(value);
  Q_EMIT changed();
}

int LiveAssistStore::cooldownRemaining() const {
  if (!lastSuccessAt_) return 0;
  const double left = kCooldownSeconds - now().secondsSince(*lastSuccessAt_);
  // Written this way so that a NaN also gives 0 and never reaches the cast. Rounding up below
  // turns 0.2 seconds left into 1, so 0 means that the cooldown is over.
  if (!(left > 0)) return 0;
  return static_cast<int>(std::ceil(left));
}

void LiveAssistStore::run(LiveAssistMode mode, const std::vector<TranscriptSegment>& segments,
                          std::optional<std::string> locale, TokenProvider tokenProvider) {
  if (isRunning_ || cooldownRemaining() >= 1) return;
  std::vector<TranscriptSegment> chosen = recentLiveAssistSegments(segments);
  if (chosen.empty()) return;
  isRunning_ = true;
  // Only the old error goes; the previous result stays until a new one replaces it.
  errorMessage_.reset();
  const std::int64_t generation = generation_;
  std::shared_ptr<LiveAssistAPI> client = makeClient_(std::move(tokenProvider));
  Q_EMIT changed();
  QPointer<LiveAssistStore> self(this);
  // The coroutine can finish inside spawn, before task_ is assigned, which is why isRunning_ is
  // tested again afterwards. The store can also be gone when a reply arrives, so self is checked
  // before it is used.
  task_ = platform::spawn(this, [self, mode, client, chosen = std::move(chosen), locale = std::move(locale),
                                 generation](platform::CancellationToken) -> QCoro::Task<void> {
    if (mode == LiveAssistMode::catchup) {
      auto asking = client->catchup(chosen, locale);
      auto reply = co_await asking;
      if (!self) co_return;
      if (reply) self->finishWithSuccess(*reply, generation);
      else self->finishWithError(reply.error(), generation);
    } else {
      auto asking = client->explain(chosen, locale);
      auto reply = co_await asking;
      if (!self) co_return;
      if (reply) self->finishWithSuccess(*reply, generation);
      else self->finishWithError(reply.error(), generation);
    }
  });
  // A client that answers at once has finished the request already.
  if (!isRunning_) task_.reset();
}

void LiveAssistStore::finishWithSuccess(ResultPayload payload, std::int64_t generation) {
  if (generation != generation_) return;
  // Set directly and not through setResult, so that observers get one signal, with isRunning_
  // already false, even when the result equals the old one.
  result_ = std::move(payload);
  lastSuccessAt_ = now();
  isRunning_ = false;
  task_.reset();
  Q_EMIT changed();
}

void LiveAssistStore::finishWithError(const AssistFailure& failure, std::int64_t generation) {
  if (generation != generation_) return;
  // lastSuccessAt_ is not touched, so a failure starts no cooldown and the user can retry at once.
  errorMessage_ = messageForError(failure);
  isRunning_ = false;
  task_.reset();
  Q_EMIT changed();
}

void LiveAssistStore::reset() {
  // The number changes before the cancel, so a request that still completes is already stale. It
  // wraps by hand because signed overflow is undefined behaviour.
  generation_ = generation_ == std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::min()
                                                                          : generation_ + 1;
  if (task_) task_->cancel();
  task_.reset();
  isRunning_ = false;
  result_.reset();
  errorMessage_.reset();
  // Clearing this also ends the cooldown, so a new recording can be asked about immediately.
  lastSuccessAt_.reset();
  Q_EMIT changed();
}

std::string LiveAssistStore::messageForError(const AssistFailure& failure) {
  const auto* error = std::get_if<AssistError>(&failure);
  // A failure that holds no AssistError is reported as a communication problem.
  if (!error) return "通信に失敗しました";
  switch (error->kind) {
    case AssistError::Kind::badResponse: return "応答の解析に失敗しました";
    case AssistError::Kind::notSignedIn:
    case AssistError::Kind::unauthorized: return "サインインが必要です";
    case AssistError::Kind::forbidden: return "権限がありません";
    case AssistError::Kind::rateLimited: return "しばらく待ってから再実行してください";
    case AssistError::Kind::server: return "サーバでエラーが発生しました";
  }
  return "通信に失敗しました";
}

}  // namespace ostrel
