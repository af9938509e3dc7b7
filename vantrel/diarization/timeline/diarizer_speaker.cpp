/*
 * Keeps one speaker's finalized and tentative segments in two lists that other threads may read
 * while they are being filled. Each list is treated as oldest first, and the tentative list is
 * taken to follow the finalized one, so the newest segment is the back of the tentative list, or
 * of the finalized list when there is no tentative one. The speaker's mutex isn't recursive, so a
 * method that holds it works on the fields directly and doesn't call another locking method.
 */
#include "vantrel/diarization/timeline/diarizer_speaker.h"

#include "vantrel/diarization/speakers/speaker.h"

namespace vantrel {

namespace {

// Sums segment by segment, so a stretch covered by two overlapping segments counts twice. The
// caller holds the lock.
float durationOf(const std::vector<DiarizerSegment>& segments) {
  float total = 0;
  for (const auto& s : segments) total += s.duration();
  return total;
}

std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
  std::int64_t total = 0;
  for (const auto& s : segments) total += s.frameCount();
  return total;
}

std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
  if (segments.empty()) return std::nullopt;
  // The element is copied out first because pop_back destroys it.
  DiarizerSegment last = segments.back();
  segments.pop_back();
  return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name)
    : id_(std::move(id)), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(std::int64_t index, std::optional<std::string> name)
    : DiarizerSpeaker(randomUuidText(), index, std::move(name)) {}

// The snapshot carries no id, so a speaker built from one gets a new id; restore() is the way to
// bring back state under the existing id.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(randomUuidText()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

// Returns a copy, as a reference would let the caller read the name after the lock is released.
std::optional<std::string> DiarizerSpeaker::name() const {
  std::lock_guard guard(lock_);
  return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) {
  std::lock_guard guard(lock_);
  name_ = std::move(name);
}
std::int64_t DiarizerSpeaker::index() const {
  std::lock_guard guard(lock_);
  return index_;
}
void DiarizerSpeaker::setIndex(std::int64_t index) {
  std::lock_guard guard(lock_);
  index_ = index;
}
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  std::lock_guard guard(lock_);
  return finalized_;
}
// The list is taken as given, without sorting. Pass it oldest first, because lastSegment() and the
// pop methods take the back as the newest.
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard guard(lock_);
  finalized_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  std::lock_guard guard(lock_);
  return tentative_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard guard(lock_);
  tentative_ = std::move(segments);
}

// An empty but present name is returned as it is; only a missing one falls back to the index, such
// as "Speaker 2" for index 2.
std::string DiarizerSpeaker::label() const {
  std::lock_guard guard(lock_);
  return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
  std::lock_guard guard(lock_);
  return !finalized_.empty() || !tentative_.empty();
}
std::int64_t DiarizerSpeaker::segmentCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(finalized_.size() + tentative_.size());
}
std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(finalized_.size());
}
std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(tentative_.size());
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  std::lock_guard guard(lock_);
  if (!tentative_.empty()) return tentative_.back();
  if (!finalized_.empty()) return finalized_.back();
  return std::nullopt;
}
float DiarizerSpeaker::speechDuration() const {
  std::lock_guard guard(lock_);
  return durationOf(finalized_) + durationOf(tentative_);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
  std::lock_guard guard(lock_);
  return durationOf(finalized_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
  std::lock_guard guard(lock_);
  return durationOf(tentative_);
}
std::int64_t DiarizerSpeaker::speechFrameCount() const {
  std::lock_guard guard(lock_);
  return framesOf(finalized_) + framesOf(tentative_);
}
std::int64_t DiarizerSpeaker::finalizedSpeechFrameCount() const {
  std::lock_guard guard(lock_);
  return framesOf(finalized_);
}
std::int64_t DiarizerSpeaker::tentativeSpeechFrameCount() const {
  std::lock_guard guard(lock_);
  return framesOf(tentative_);
}

// Tentative segments go after the finalized ones in their existing order, which keeps the newest
// at the back. The insert must come before the clear, or the segments would be lost.
void DiarizerSpeaker::finalizeSegments() {
  std::lock_guard guard(lock_);
  finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
  tentative_.clear();
}
void DiarizerSpeaker::clearSegments() {
  std::lock_guard guard(lock_);
  finalized_.clear();
  tentative_.clear();
}
// Overwrites the state in place, so holders of a pointer to this speaker see the restored
// segments. The id stays the same, and keepingName leaves the current name alone while index and
// segments still change.
void DiarizerSpeaker::restore(const Snapshot& snapshot, bool keepingName) {
  std::lock_guard guard(lock_);
  if (!keepingName) name_ = snapshot.name;
  index_ = snapshot.index;
  finalized_ = snapshot.finalizedSegments;
  tentative_ = snapshot.tentativeSegments;
}
DiarizerSpeaker::Snapshot DiarizerSpeaker::snapshot() const {
  std::lock_guard guard(lock_);
  return Snapshot{name_, index_, finalized_, tentative_};
}
void DiarizerSpeaker::clearTentativeSegments(bool keepingCapacity) {
  std::lock_guard guard(lock_);
  tentative_.clear();
  // Keeping the buffer suits a list that is refilled for every chunk; otherwise shrink_to_fit asks
  // for the memory back, which the library may decline.
  if (!keepingCapacity) tentative_.shrink_to_fit();
}
void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
  std::lock_guard guard(lock_);
  tentative_.push_back(segment);
}
void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
  std::lock_guard guard(lock_);
  finalized_.push_back(segment);
}
// The segment's own flag picks the list, unlike appendTentative and appendFinalized, which ignore
// it.
void DiarizerSpeaker::append(const DiarizerSegment& segment) {
  std::lock_guard guard(lock_);
  (segment.isFinalized ? finalized_ : tentative_).push_back(segment);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
  std::lock_guard guard(lock_);
  return popBack(tentative_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
  std::lock_guard guard(lock_);
  return popBack(finalized_);
}
// Takes no lock of its own: both methods it forwards to lock, and locking the same std::mutex
// twice on one thread is undefined.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool finalized) {
  return finalized ? popLastFinalized() : popLastTentative();
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment() {
  return popLastSegment([](const DiarizerSegment&) { return true; });
}
// Removes the newest segment only if accepts agrees; a refusal leaves both lists untouched and
// doesn't go on to an older segment. The callback runs under the lock, so it must not call back
// into this speaker.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment(
    const std::function<bool(const DiarizerSegment&)>& accepts) {
  std::lock_guard guard(lock_);
  // The finalized list is considered only when there is nothing tentative.
  auto& list = tentative_.empty() ? finalized_ : tentative_;
  if (list.empty() || !accepts(list.back())) return std::nullopt;
  return popBack(list);
}
// With a limit of 50, a newest segment starting at 50 is removed and one starting at 49 stays.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment(std::int64_t startingAtOrAfter) {
  return popLastSegment([&](const DiarizerSegment& s) { return s.startFrame >= startingAtOrAfter; });
}

}  // namespace vantrel
