#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/clock/clock.h"
#include "platform/core/date.h"

namespace vantrel {

// Why an update committed text; `mark` is set for punctuation only.
struct CommitReason {
  enum class Case { punctuation, debounceTimeout, manualCommit, endOfUtterance };
  Case kind = Case::manualCommit;
  std::string mark;  // one user-perceived character

  static CommitReason punctuation(std::string mark) { return {Case::punctuation, std::move(mark)}; }
  static CommitReason of(Case kind) { return {kind, {}}; }
  bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
  std::string committedText;
  std::string ghostText;
  // The committed text followed directly by the ghost text.
  std::string totalText;
  std::optional<CommitReason> lastCommitReason;
  platform::Date timestamp;
};

// Splits a streaming recogniser's changing text into committed text, which never changes
// again until a reset, and the volatile ghost tail. Text is committed after the last
// punctuation mark of each update, when no text arrived for the debounce time-out, on request
// and at the end of an utterance. One operation at a time; the update callback runs inside
// the operation with the layer's lock held. The debounce timer holds the layer weakly.
class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
 public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  static std::set<std::string> defaultPunctuationMarks();
  // Null when the time-out is negative or not finite: it cannot be turned into a wait.
  static std::shared_ptr<PunctuationCommitLayer> create(platform::Clock& clock, double debounceTimeout = 1.5,
                                                        std::set<std::string> punctuationMarks = defaultPunctuationMarks(),
                                                        bool commitOnTimeout = true);
  ~PunctuationCommitLayer();

  CommitLayerUpdate processText(const std::string& text);
  CommitLayerUpdate commitEndOfUtterance();
  CommitLayerUpdate commitNow();
  void reset();
  void setUpdateCallback(UpdateCallback callback);

  double debounceTimeout() const { return debounceTimeout_; }
  bool commitOnTimeout() const { return commitOnTimeout_; }

 private:
  PunctuationCommitLayer(platform::Clock& clock, double debounceTimeout, std::set<std::string> punctuationMarks,
                         bool commitOnTimeout);

  void cancelDebounce();
  void scheduleDebounce();
  void onDebounceExpired(std::uint64_t generation);
  void joinGhost();
  void commitGhost(const CommitReason& reason);
  CommitLayerUpdate commit(const CommitReason& reason);
  CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
  void report(const CommitLayerUpdate& update) const;

  platform::Clock& clock_;
  const double debounceTimeout_;
  const std::set<std::string> punctuationMarks_;
  const bool commitOnTimeout_;
  std::string committedText_;
  std::string ghostText_;
  platform::Date lastUpdateTime_;
  std::optional<platform::TimerId> debounceTask_;
  std::uint64_t debounceGeneration_ = 0;
  UpdateCallback updateCallback_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace vantrel
