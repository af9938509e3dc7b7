/*
 * Drops microphone segments that repeat what the system audio said at the same time. A segment
 * must pass two tests in isEcho: enough of its time is covered by speaker segments, and its
 * character bigrams resemble theirs. removeEchoDuplicateSegments runs this over a whole
 * transcript, finding the overlapping speakers through a sorted index and reusing their bigrams;
 * isEchoOfSpeakerSegments does it for one segment with a plain scan.
 */
#include "transcription/echo_duplicate_removal.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

#include "platform/text/case_mapping.h"
#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"

namespace ostrel {

namespace {

using platform::text::CharacterProperties;

// The share must be exceeded, while the similarities need only be reached: 5 s covered out of 10 s
// is no echo, but a similarity of exactly 0.5 is enough.
constexpr double kOverlapShare = 0.5;
constexpr double kSimilarity = 0.5;
constexpr double kLowConfidenceSimilarity = 0.3;
constexpr double kLowConfidence = 0.4;

// Sorted and unique, so that two sets intersect in one linear pass.
using Bigrams = std::vector<std::string>;

Bigrams bigramList(std::string_view text) {
  const std::string lowered = platform::text::CaseMapping::lowercased(text);
  // These views point into lowered, which therefore has to outlive them; the bigrams own their
  // text. A character's first code point decides whether the whole character is dropped, so "Ab,
  // c" keeps a, b, c and gives "ab" and "bc".
  std::vector<std::string_view> kept;
  for (std::string_view character : platform::text::Graphemes::split(lowered)) {
    std::size_t length = 0;
    const char32_t first = platform::text::Utf8::next(character, 0, length);
    if (CharacterProperties::isWhitespace(first) || CharacterProperties::isPunctuation(first)) continue;
    kept.push_back(character);
  }
  Bigrams bigrams;
  if (kept.size() == 1) {
    bigrams.emplace_back(kept.front());
  } else if (kept.size() > 1) {
    bigrams.reserve(kept.size() - 1);
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
      std::string pair(kept[i]);
      pair += kept[i + 1];
      bigrams.push_back(std::move(pair));
    }
  }
  std::sort(bigrams.begin(), bigrams.end());
  bigrams.erase(std::unique(bigrams.begin(), bigrams.end()), bigrams.end());
  return bigrams;
}

// Both lists must be sorted and free of repeats, as bigramList leaves them, or the merge
// miscounts. {ab, bc} against {ab, cd} shares one, giving 2 * 1 / 4 = 0.5. The early return also
// avoids dividing zero by zero.
double dice(const Bigrams& a, const Bigrams& b) {
  if (a.empty() || b.empty()) return 0;
  std::size_t common = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++common, ++i, ++j;
    }
  }
  return 2.0 * double(common) / double(a.size() + b.size());
}

// The echo verdict over the overlapping system-audio segments (in input order) with their
// bigrams computed once per segment.
bool isEcho(const TranscriptSegment& mic, const Bigrams& micBigrams, const std::vector<const TranscriptSegment*>& speakers,
            const std::vector<const Bigrams*>& speakerBigrams) {
  const double duration = mic.endSeconds - mic.startSeconds;
  // Written as a negation so that a NaN duration is refused along with zero and negative ones.
  if (!(duration > 0)) return false;
  double covered = 0;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    const double overlap = std::min(speakers[i]->endSeconds, mic.endSeconds) -
                           std::max(speakers[i]->startSeconds, mic.startSeconds);
    if (overlap > 0) {
      covered += overlap;
      kept.push_back(i);
    }
  }
  if (!(covered / duration > kOverlapShare)) return false;
  double best = 0;
  for (std::size_t i : kept) best = std::max(best, dice(micBigrams, *speakerBigrams[i]));
  // One microphone segment may span several speaker segments and resemble none of them alone.
  // "abcdef" scores 2 / 6 = 0.33 against each of "ab", "cd" and "ef", but 1.0 against the three
  // joined, which also restores the pairs across the seams. Taking the maximum means that joining
  // cannot lower the score.
  if (kept.size() >= 2) {
    std::string joined;
    for (std::size_t i : kept) joined += speakers[i]->text;
    best = std::max(best, dice(micBigrams, bigramList(joined)));
  }
  if (best >= kSimilarity) return true;
  // A segment without a confidence never gets the lower bar.
  return mic.confidence && best >= kLowConfidenceSimilarity && *mic.confidence < kLowConfidence;
}

}  // namespace

std::set<std::string> characterBigrams(std::string_view text) {
  Bigrams list = bigramList(text);
  return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

double bigramDiceSimilarity(std::string_view a, std::string_view b) { return dice(bigramList(a), bigramList(b)); }

bool isEchoOfSpeakerSegments(const TranscriptSegment& mic, const std::vector<TranscriptSegment>& speakers) {
  std::vector<const TranscriptSegment*> pointers;
  std::vector<Bigrams> bigrams;
  for (const TranscriptSegment& speaker : speakers) {
    const double overlap =
        std::min(speaker.endSeconds, mic.endSeconds) - std::max(speaker.startSeconds, mic.startSeconds);
    if (!(overlap > 0)) continue;
    pointers.push_back(&speaker);
    bigrams.push_back(bigramList(speaker.text));
  }
  // Addresses are taken only once bigrams has stopped growing, since push_back may move its
  // elements.
  std::vector<const Bigrams*> bigramPointers;
  for (const Bigrams& set : bigrams) bigramPointers.push_back(&set);
  return isEcho(mic, bigramList(mic.text), pointers, bigramPointers);
}

std::vector<TranscriptSegment> removeEchoDuplicateSegments(const std::vector<TranscriptSegment>& segments) {
  // System-audio segments ordered by start, with the running maximum of their ends, so that
  // each microphone segment looks only at the ones that can reach it.
  std::vector<std::size_t> speakers;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].channel == TranscriptChannel::speaker) speakers.push_back(i);
  }
  if (speakers.empty()) return segments;
  std::stable_sort(speakers.begin(), speakers.end(), [&](std::size_t a, std::size_t b) {
    return segments[a].startSeconds < segments[b].startSeconds;
  });
  // A long early segment can outlast later ones. With speakers at 0–30, 10–12 and 15–20, reach is
  // 30, 30, 30, so for a microphone segment at 25–28 the walk back goes past the two short ones to
  // the first. Stopping on each segment's own end would miss it.
  std::vector<double> reach(speakers.size());
  double maximum = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < speakers.size(); ++k) {
    const double end = segments[speakers[k]].endSeconds;
    if (end > maximum) maximum = end;
    reach[k] = maximum;
  }
  // Indexed like segments and filled on first use. The full size is set now, so pointers to its
  // elements stay valid throughout the loop.
  std::vector<std::optional<Bigrams>> speakerBigrams(segments.size());

  std::vector<TranscriptSegment> kept;
  kept.reserve(segments.size());
  std::vector<std::size_t> overlapping;
  for (const TranscriptSegment& segment : segments) {
    if (segment.channel != TranscriptChannel::mic || !(segment.endSeconds - segment.startSeconds > 0)) {
      kept.push_back(segment);
      continue;
    }
    // Speaker segments starting at or after the microphone segment's end cannot overlap it;
    // walking back, stop once no earlier one reaches past its start.
    auto upper = std::lower_bound(speakers.begin(), speakers.end(), segment.endSeconds,
                                  [&](std::size_t index, double end) { return segments[index].startSeconds < end; });
    overlapping.clear();
    for (std::size_t k = std::size_t(upper - speakers.begin()); k-- > 0;) {
      if (!(reach[k] > segment.startSeconds)) break;
      const TranscriptSegment& speaker = segments[speakers[k]];
      if (std::min(speaker.endSeconds, segment.endSeconds) - std::max(speaker.startSeconds, segment.startSeconds) > 0) {
        overlapping.push_back(speakers[k]);
      }
    }
    // The walk collected the speakers backwards by start. isEcho joins their texts in the order
    // given, so input order is restored first.
    std::sort(overlapping.begin(), overlapping.end());
    std::vector<const TranscriptSegment*> pointers;
    std::vector<const Bigrams*> bigrams;
    for (std::size_t index : overlapping) {
      if (!speakerBigrams[index]) speakerBigrams[index] = bigramList(segments[index].text);
      pointers.push_back(&segments[index]);
      bigrams.push_back(&*speakerBigrams[index]);
    }
    if (pointers.empty() || !isEcho(segment, bigramList(segment.text), pointers, bigrams)) kept.push_back(segment);
  }
  return kept;
}

}  // namespace ostrel
