/*
 * Moves text from a replaceable ghost tail to an append-only committed string, and reports each
 * change through the returned update and the callback. processText() commits up to the last mark
 * or, finding none, keeps the text as ghost and starts a timer. The timer and the explicit commits
 * both go through joinGhost(), which settles the spacing. Each operation that changes text first
 * cancels the pending timer and raises the generation, so an expiry that is already under way
 * cannot commit newer text.
 */
#include "vantrel/asr/streaming/punctuation_commit_layer.h"

#include <cmath>
#include <vector>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"

namespace vantrel {
namespace {

// Judges a character by its first code point, so a CR LF pair counts through its CR. An empty view
// is not white space.
bool isWhitespaceCharacter(std::string_view character) {
  std::size_t length = 0;
  return !character.empty() &&
         platform::text::CharacterProperties::isWhitespace(platform::text::Utf8::next(character, 0, length));
}

bool endsInWhitespace(const std::string& text) {
  if (text.empty()) return false;
  const auto characters = platform::text::Graphemes::split(text);
  return isWhitespaceCharacter(characters.back());
}

}  // namespace

std::set<std::string> PunctuationCommitLayer::defaultPunctuationMarks() {
  return {".", "!", "?", "\u3002", "\uFF01", "\uFF1F"};
}

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::create(platform::Clock& clock, double debounceTimeout,
                                                                       std::set<std::string> punctuationMarks,
                                                                       bool commitOnTimeout) {
  // The last bound stays just under the largest signed 64-bit integer, about 9.22e18, so the
  // nanosecond count in scheduleDebounce() fits.
  if (!std::isfinite(debounceTimeout) || debounceTimeout < 0 || debounceTimeout * 1e9 >= 9.2e18) return nullptr;
  // The constructor is private, which rules out make_shared. Shared ownership is required, because
  // scheduleDebounce() relies on weak_from_this().
  return std::shared_ptr<PunctuationCommitLayer>(
      new PunctuationCommitLayer(clock, debounceTimeout, std::move(punctuationMarks), commitOnTimeout));
}

PunctuationCommitLayer::PunctuationCommitLayer(platform::Clock& clock, double debounceTimeout,
                                               std::set<std::string> punctuationMarks, bool commitOnTimeout)
    : clock_(clock),
      debounceTimeout_(debounceTimeout),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      lastUpdateTime_(clock.date()) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
  if (debounceTask_) clock_.cancel(*debounceTask_);
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  std::lock_guard lock(mutex_);
  updateCallback_ = std::move(callback);
}

// Adds no space between the two parts: committed text already ends with its separator after a
// punctuation commit. Callers hold the lock, so both strings belong to the same moment.
CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
  std::string total = ghostText_.empty() ? committedText_ : committedText_.empty() ? ghostText_ : committedText_ + ghostText_;
  return CommitLayerUpdate{committedText_, ghostText_, std::move(total), std::move(reason), clock_.date()};
}

// The mutex is recursive, so a callback may call processText() or a commit method on the same
// thread. The outer update was built earlier and still carries the older text.
void PunctuationCommitLayer::report(const CommitLayerUpdate& update) const {
  if (updateCallback_) updateCallback_(update);
}

// The text replaces the ghost, while its committed part is appended. A caller therefore passes
// only what is not yet committed; repeating a committed sentence would append it twice.
CommitLayerUpdate PunctuationCommitLayer::processText(const std::string& text) {
  std::lock_guard lock(mutex_);
  cancelDebounce();
  lastUpdateTime_ = clock_.date();
  const auto boundaries = platform::text::Graphemes::boundaries(text);
  // The last mark of the text: scanned from the end, character by character.
  for (std::size_t i = boundaries.size() - 1; i-- > 0 && !punctuationMarks_.empty();) {
    const std::string mark = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    // Whole user-perceived characters are compared, so a full stop carrying a combining accent
    // does not match the plain one.
    if (!punctuationMarks_.count(mark)) continue;
    const std::size_t after = boundaries[i + 1];
    std::size_t next = i + 1;
    while (next + 1 < boundaries.size() &&
           isWhitespaceCharacter(std::string_view(text).substr(boundaries[next], boundaries[next + 1] - boundaries[next]))) {
      ++next;
    }
    const std::size_t ghostStart = boundaries[next];
    // White space after the mark goes with the committed text; if there is none, one space is
    // supplied to keep the next sentence apart. "Hi.  Yes" commits "Hi." with both spaces and
    // leaves "Yes"; "Hi." commits "Hi. " and leaves an empty ghost.
    const std::string separator = ghostStart == after ? std::string(" ") : text.substr(after, ghostStart - after);
    committedText_ += text.substr(0, after) + separator;
    ghostText_ = text.substr(ghostStart);
    auto update = makeUpdate(CommitReason::punctuation(mark));
    report(update);
    return update;
  }
  ghostText_ = text;
  scheduleDebounce();
  auto update = makeUpdate(std::nullopt);
  report(update);
  return update;
}

// Inserts a space only between two non-empty parts that lack one: "one" and "two" become "one
// two", while "Hi. " and "yes" become "Hi. yes".
void PunctuationCommitLayer::joinGhost() {
  if (ghostText_.empty()) return;
  if (!committedText_.empty() && !endsInWhitespace(committedText_)) committedText_ += ' ';
  committedText_ += ghostText_;
  ghostText_.clear();
}

// Reports the reason even if the ghost was empty, unlike commitGhost(), which then stays silent.
CommitLayerUpdate PunctuationCommitLayer::commit(const CommitReason& reason) {
  std::lock_guard lock(mutex_);
  cancelDebounce();
  lastUpdateTime_ = clock_.date();
  joinGhost();
  auto update = makeUpdate(reason);
  report(update);
  return update;
}

CommitLayerUpdate PunctuationCommitLayer::commitEndOfUtterance() {
  return commit(CommitReason::of(CommitReason::Case::endOfUtterance));
}

CommitLayerUpdate PunctuationCommitLayer::commitNow() { return commit(CommitReason::of(CommitReason::Case::manualCommit)); }

// Keeps the callback and tells it about the now empty state, with no commit reason.
void PunctuationCommitLayer::reset() {
  std::lock_guard lock(mutex_);
  cancelDebounce();
  committedText_.clear();
  ghostText_.clear();
  lastUpdateTime_ = clock_.date();
  report(makeUpdate(std::nullopt));
}

void PunctuationCommitLayer::cancelDebounce() {
  if (debounceTask_) clock_.cancel(*debounceTask_);
  debounceTask_.reset();
  // Cancelling may come too late for a timer that has fired and is waiting for the lock; the new
  // number makes onDebounceExpired() drop it.
  ++debounceGeneration_;
}

void PunctuationCommitLayer::scheduleDebounce() {
  cancelDebounce();
  // Read after cancelDebounce(), which raises the number; read before it, the timer would always
  // look stale.
  const std::uint64_t generation = debounceGeneration_;
  std::weak_ptr<PunctuationCommitLayer> weak = weak_from_this();
  const bool commitOnTimeout = commitOnTimeout_;
  // 1.5 seconds become 1,500,000,000 nanoseconds.
  const auto delay = platform::Nanos(static_cast<std::int64_t>(static_cast<std::uint64_t>(debounceTimeout_ * 1e9)));
  debounceTask_ = clock_.scheduleAfter(platform::ClockKind::uptime, delay, [weak, generation, commitOnTimeout] {
    auto layer = weak.lock();
    // With commitOnTimeout off the timer still runs, but its expiry changes nothing.
    if (!layer || !commitOnTimeout) return;
    layer->onDebounceExpired(generation);
  });
}

void PunctuationCommitLayer::onDebounceExpired(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != debounceGeneration_) return;
  commitGhost(CommitReason::of(CommitReason::Case::debounceTimeout));
}

void PunctuationCommitLayer::commitGhost(const CommitReason& reason) {
  if (ghostText_.empty()) return;
  joinGhost();
  report(makeUpdate(reason));
}

}  // namespace vantrel
