/*
 * Assigns speaker names to transcript segments by comparing their times with labelled spans, and
 * divides or rejoins segments around speaker changes. The choice of span follows one rule, largest
 * overlap and otherwise smallest gap, which exists as a plain scan and as an index that answers
 * many queries over the same spans. Dividing looks up each word, groups neighbouring words with
 * the same label and folds very short groups away. Each piece stores the bounds and confidence of
 * the undivided segment, which is what lets coalesceSplitSegments rebuild it later. Pieces come
 * out without a label, so labelling has to follow dividing.
 */
#include "transcription/speaker_labels.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "transcription/confidence_mean.h"

namespace ostrel {

namespace {

constexpr double kShortestGroupSeconds = 0.3;

// Negative when the two are apart: a span of 0 to 2 against a range of 3 to 5 gives 2 - 3 = -1.
// Callers therefore test for a value above 0.
double overlapOf(const LabelledSpan& span, double start, double end) {
  return std::min(span.end, end) - std::max(span.start, start);
}

// At most one of the two differences is positive for ordered ranges, and the 0.0 covers touching
// or overlapping. A span of 0 to 2 against 3 to 5 gives max(1, -5, 0) = 1.
double gapOf(const LabelledSpan& span, double start, double end) {
  return std::max({start - span.end, span.start - end, 0.0});
}

// The rule itself: one pass in list order.
std::optional<std::size_t> linearChoice(const std::vector<LabelledSpan>& spans, double start, double end) {
  // Both winners are tracked in the same pass, since it is not known until the end whether any
  // span overlaps. The strict comparisons below keep the earlier span on a tie.
  std::optional<std::size_t> overlapWinner;
  double bestOverlap = 0;
  std::optional<std::size_t> gapWinner;
  double bestGap = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const double overlap = overlapOf(spans[i], start, end);
    if (overlap > 0 && (!overlapWinner || overlap > bestOverlap)) {
      overlapWinner = i;
      bestOverlap = overlap;
    }
    const double gap = gapOf(spans[i], start, end);
    if (!gapWinner || gap < bestGap) {
      gapWinner = i;
      bestGap = gap;
    }
  }
  return overlapWinner ? overlapWinner : gapWinner;
}

// The span choice over an index, for transcripts with thousands of spans and words. It
// gives the linear rule's answer: candidates are found through sorted orders, ties go to
// the lowest list index. Spans or ranges it cannot order (reversed, not finite) take the
// linear rule.
class SpanLookup {
 public:
  explicit SpanLookup(const std::vector<LabelledSpan>& spans) : spans_(spans) {
    ordered_ = std::all_of(spans.begin(), spans.end(), [](const LabelledSpan& span) {
      return std::isfinite(span.start) && std::isfinite(span.end) && span.start <= span.end;
    });
    // A NaN time would break the ordering the sorts and binary searches rely on, so the index
    // stays empty and label() takes the linear path.
    if (!ordered_) return;
    byStart_.resize(spans.size());
    std::iota(byStart_.begin(), byStart_.end(), std::size_t{0});
    std::stable_sort(byStart_.begin(), byStart_.end(),
                     [&](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; });
    byEnd_ = byStart_;
    std::stable_sort(byEnd_.begin(), byEnd_.end(),
                     [&](std::size_t a, std::size_t b) { return spans[a].end < spans[b].end; });
    // Running maximum of the span ends in start order, which lets label() stop its backward walk
    // early. Ends of 3, 9 and 5 give a reach of 3, 9 and 9; for a range starting at 4, the walk
    // visits the third and second spans and stops at the first, because nothing up to there ends
    // after 4.
    reach_.resize(spans.size());
    double maximum = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < byStart_.size(); ++k) {
      maximum = std::max(maximum, spans[byStart_[k]].end);
      reach_[k] = maximum;
    }
  }

  // The result points into the caller's spans and is null only when there are none.
  const std::string* label(double start, double end) const {
    if (spans_.empty()) return nullptr;
    if (!ordered_ || !std::isfinite(start) || !std::isfinite(end) || start > end) {
      return linear(start, end);
    }
    // Positive overlap needs span.start < end and span.end > start.
    auto upper = std::lower_bound(byStart_.begin(), byStart_.end(), end,
                                  [&](std::size_t index, double value) { return spans_[index].start < value; });
    // The spans that start before `end` and reach past `start`: the only ones that can
    // overlap, and (for zero-length spans or ranges) the ones touching it with gap 0.
    std::size_t best = spans_.size();
    double bestOverlap = 0;
    // The list size stands for "none found yet", and being above every real index it also loses
    // each tie.
    std::size_t nearest = spans_.size();
    double bestGap = std::numeric_limits<double>::infinity();
    auto consider = [&](std::size_t index) {
      const double gap = gapOf(spans_[index], start, end);
      // Spans are visited in sorted order, not list order, so the tie on the lowest index has to
      // be decided explicitly to agree with linearChoice.
      if (gap < bestGap || (gap == bestGap && index < nearest)) {
        bestGap = gap;
        nearest = index;
      }
    };
    // The test happens before the decrement, so the unsigned counter reaches 0 without wrapping
    // inside the loop.
    for (std::size_t k = std::size_t(upper - byStart_.begin()); k-- > 0;) {
      if (!(reach_[k] > start)) break;
      const std::size_t index = byStart_[k];
      // The reach only says that some span up to here passes `start`; this particular one may
      // still end too early.
      if (!(spans_[index].end > start)) continue;
      const double overlap = overlapOf(spans_[index], start, end);
      if (overlap > bestOverlap || (overlap > 0 && overlap == bestOverlap && index < best)) {
        bestOverlap = overlap;
        best = index;
      }
      // Needed for spans with no positive overlap: one of zero length at 5 has overlap 0 with a
      // range of 4 to 6, yet its gap is 0, so it can win as the nearest.
      consider(index);
    }
    if (best < spans_.size()) return &spans_[best].who;

    // Otherwise every other span ends at or before `start` or starts at or after `end`.
    // After the range: the smallest start from `end` on (every span of that start).
    if (upper != byStart_.end()) {
      // Spans with a later start are further away, so only those sharing the smallest start can
      // win. The same holds below for the largest end. For a range of 4 to 5, spans of 0 to 2 and
      // 9 to 10 have gaps of 2 and 4, and the first is chosen.
      const double first = spans_[*upper].start;
      for (auto it = upper; it != byStart_.end() && spans_[*it].start == first; ++it) consider(*it);
    }
    // Before it: the largest end up to `start` (every span of that end).
    auto before = std::upper_bound(byEnd_.begin(), byEnd_.end(), start,
                                   [&](double value, std::size_t index) { return value < spans_[index].end; });
    if (before != byEnd_.begin()) {
      const double last = spans_[*(before - 1)].end;
      for (auto it = before; it != byEnd_.begin() && spans_[*(it - 1)].end == last; --it) consider(*(it - 1));
    }
    best = nearest;
    return best < spans_.size() ? &spans_[best].who : linear(start, end);
  }

 private:
  const std::string* linear(double start, double end) const {
    auto index = linearChoice(spans_, start, end);
    return index ? &spans_[*index].who : nullptr;
  }

  // A reference, not a copy: the vector must outlive the lookup and stay unchanged, or the stored
  // indices no longer fit it.
  const std::vector<LabelledSpan>& spans_;
  bool ordered_ = false;
  std::vector<std::size_t> byStart_;
  std::vector<std::size_t> byEnd_;
  std::vector<double> reach_;
};

std::optional<std::string> labelOf(const SpanLookup& lookup, double start, double end) {
  const std::string* who = lookup.label(start, end);
  if (who == nullptr) return std::nullopt;
  return *who;
}

struct WordGroup {
  std::optional<std::string> label;
  std::vector<TranscriptWord> words;

  // Measured from the start of the first word to the end of the last, so pauses between the words
  // count towards the length.
  bool isShort() const {
    return words.empty() || words.back().endSeconds - words.front().startSeconds < kShortestGroupSeconds;
  }
};

void mergeEqualNeighbours(std::vector<WordGroup>& groups) {
  std::vector<WordGroup> merged;
  for (WordGroup& group : groups) {
    if (!merged.empty() && merged.back().label == group.label) {
      auto& words = merged.back().words;
      words.insert(words.end(), std::make_move_iterator(group.words.begin()),
                   std::make_move_iterator(group.words.end()));
    } else {
      merged.push_back(std::move(group));
    }
  }
  groups = std::move(merged);
}

// Takes the leftmost short group each round and gives its words to the group before it, or to the
// one after when it is the first. Each round removes at least one group, so the loop ends, and a
// single remaining group is kept however short. For example, A for 2 s, B for 0.2 s and A for 1 s
// become A and A, which then merge into one group.
void absorbShortGroups(std::vector<WordGroup>& groups) {
  while (groups.size() >= 2) {
    auto shortGroup = std::find_if(groups.begin(), groups.end(), [](const WordGroup& g) { return g.isShort(); });
    if (shortGroup == groups.end()) return;
    std::vector<TranscriptWord> words = std::move(shortGroup->words);
    const bool wasFirst = shortGroup == groups.begin();
    // The words were moved out beforehand because erasing destroys the group. The returned
    // iterator is the element after it, so the one before that is the preceding group.
    auto next = groups.erase(shortGroup);
    if (!wasFirst) {
      auto& previous = (next - 1)->words;
      previous.insert(previous.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    } else {
      auto& first = groups.front().words;
      // Inserted at the front because these words come earlier in time order than those of the
      // group receiving them.
      first.insert(first.begin(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    }
    mergeEqualNeighbours(groups);
  }
}

std::optional<double> wordConfidence(const std::vector<TranscriptWord>& words) {
  std::vector<std::pair<double, double>> pairs;
  for (const TranscriptWord& word : words) {
    // Words without a confidence are left out instead of counting as zero.
    if (word.confidence) pairs.emplace_back(*word.confidence, durationWeight(word.startSeconds, word.endSeconds));
  }
  return meanOfSecondComponents(pairs);
}

// Requires `segment.words` to be set, as it is dereferenced unchecked;
// splitSegmentsAtSpeakerChanges tests that first.
void splitInto(const TranscriptSegment& segment, const SpanLookup& lookup, std::vector<TranscriptSegment>& out) {
  std::vector<WordGroup> groups;
  for (const TranscriptWord& word : *segment.words) {
    auto label = labelOf(lookup, word.startSeconds, word.endSeconds);
    if (!groups.empty() && groups.back().label == label) {
      groups.back().words.push_back(word);
    } else {
      groups.push_back({std::move(label), {word}});
    }
  }
  absorbShortGroups(groups);
  // With a single speaker left, the segment is passed on whole, keeping its own bounds and gaining
  // no origin.
  if (groups.size() < 2) {
    out.push_back(segment);
    return;
  }
  // Pieces take their times from words, so the outer bounds would otherwise be lost. A segment of
  // 0 to 10 with words from 0.4 to 9.7 yields pieces within 0.4 to 9.7, and the origin still says
  // 0 to 10.
  const SegmentOrigin origin{segment.startSeconds, segment.endSeconds, segment.confidence};
  for (WordGroup& group : groups) {
    TranscriptSegment piece;
    piece.startSeconds = group.words.front().startSeconds;
    piece.endSeconds = group.words.back().endSeconds;
    piece.channel = segment.channel;
    piece.id = segment.id;
    // Joined without a separator, and coalesceSplitSegments appends piece texts the same way, so
    // any spacing has to be in the word texts themselves.
    for (const TranscriptWord& word : group.words) piece.text += word.text;
    piece.confidence = wordConfidence(group.words);
    if (!piece.confidence) piece.confidence = segment.confidence;
    piece.origin = origin;
    // The words are moved last because the times, text and confidence above are read from them.
    piece.words = std::move(group.words);
    out.push_back(std::move(piece));
  }
}

}  // namespace

std::size_t distinctSpeakerCount(const std::vector<LabelledSpan>& spans) {
  std::unordered_set<std::string> names;
  for (const LabelledSpan& span : spans) names.insert(span.who);
  return names.size();
}

// Uses the plain scan, which avoids building and sorting an index for a single query.
std::optional<std::string> speakerLabel(double start, double end, const std::vector<LabelledSpan>& spans) {
  auto index = linearChoice(spans, start, end);
  if (!index) return std::nullopt;
  return spans[*index].who;
}

std::vector<TranscriptSegment> labelSegments(const std::vector<TranscriptSegment>& segments,
                                             const std::vector<LabelledSpan>& spans,
                                             const TranscriptChannelSet& channels, bool force) {
  // This early return leaves existing labels in place. With `force` and no spans, by contrast, the
  // lookup finds nothing and the labels on `channels` are emptied.
  if (!force && distinctSpeakerCount(spans) < 2) return segments;
  const SpanLookup lookup(spans);
  std::vector<TranscriptSegment> labelled = segments;
  for (TranscriptSegment& segment : labelled) {
    if (channels.contains(segment.channel)) segment.who = labelOf(lookup, segment.startSeconds, segment.endSeconds);
  }
  return labelled;
}

std::vector<TranscriptSegment> splitSegmentsAtSpeakerChanges(const std::vector<TranscriptSegment>& segments,
                                                             const std::vector<LabelledSpan>& spans,
                                                             const TranscriptChannelSet& channels) {
  // A single name cannot produce a speaker change, so there is nothing to divide.
  if (distinctSpeakerCount(spans) < 2) return segments;
  const SpanLookup lookup(spans);
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  for (const TranscriptSegment& segment : segments) {
    // The id is required because it is the key by which the pieces are found and joined again.
    if (channels.contains(segment.channel) && segment.id && segment.words && !segment.words->empty()) {
      splitInto(segment, lookup, out);
    } else {
      out.push_back(segment);
    }
  }
  return out;
}

std::vector<TranscriptSegment> coalesceSplitSegments(const std::vector<TranscriptSegment>& segments) {
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  // Maps an id to the position of its rebuilt segment in `out`. Pieces need not be adjacent, but
  // they are joined in list order, so that order decides the order of text and words.
  std::unordered_map<std::string, std::size_t> restored;
  for (const TranscriptSegment& segment : segments) {
    if (!segment.id || !segment.origin) {
      out.push_back(segment);
      continue;
    }
    auto found = restored.find(*segment.id);
    if (found == restored.end()) {
      TranscriptSegment whole = segment;
      // Bounds and confidence come from the first piece's origin; later pieces add only their text
      // and words.
      whole.startSeconds = segment.origin->startSeconds;
      whole.endSeconds = segment.origin->endSeconds;
      whole.confidence = segment.origin->confidence;
      whole.who.reset();
      // Without an origin the segment counts as whole, so joining again passes it through
      // untouched.
      whole.origin.reset();
      restored.emplace(*segment.id, out.size());
      out.push_back(std::move(whole));
      continue;
    }
    TranscriptSegment& whole = out[found->second];
    whole.text += segment.text;
    if (segment.words) {
      if (!whole.words) whole.words.emplace();
      whole.words->insert(whole.words->end(), segment.words->begin(), segment.words->end());
    }
  }
  return out;
}

}  // namespace ostrel
