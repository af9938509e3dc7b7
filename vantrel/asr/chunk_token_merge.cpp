// Joining the token arrays of neighbouring chunks and removing words the join doubled.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/text/character_properties.h"
#include "platform/text/utf8.h"
#include "vantrel/asr/chunk_processor.h"
#include "vantrel/asr/sequence_matching.h"

namespace vantrel {
namespace {

using platform::text::CharacterProperties;
using platform::text::Utf8;

constexpr std::string_view kChunkTokenMergeWordMark = "\xE2\x96\x81";  // U+2581
// Token timestamps count frames of this length, which is 1280 samples at 16 kHz.
constexpr double kChunkTokenMergeFrameSeconds = 0.08;

// A token copied into a comparison window, with its index in the full array so that a match can be
// traced back there.
struct IndexedToken {
  std::size_t index;
  ChunkToken token;
  double start;
  double end;
};

double startOf(const ChunkToken& token) { return static_cast<double>(token.timestamp) * kChunkTokenMergeFrameSeconds; }
// Every token is taken to last one frame; its own duration is not used.
double endOf(const ChunkToken& token) { return startOf(token) + kChunkTokenMergeFrameSeconds; }

bool startsWord(const std::string& text) { return text.starts_with(kChunkTokenMergeWordMark) || text.starts_with(' '); }

// Removes one mark at most, so a second leading space would stay in the text.
std::string withoutLeadingMark(const std::string& text) {
  if (text.starts_with(kChunkTokenMergeWordMark)) return text.substr(kChunkTokenMergeWordMark.size());
  if (text.starts_with(' ')) return text.substr(1);
  return text;
}

// The range test comes before the cast, since a 64-bit id could otherwise wrap onto some other
// entry. The pointer refers into the vocabulary and lasts only as long as that entry.
const std::string* textOf(const AsrVocabulary& vocabulary, std::int64_t id) {
  if (id < INT32_MIN || id > INT32_MAX) return nullptr;
  const auto found = vocabulary.find(static_cast<int>(id));
  return found == vocabulary.end() ? nullptr : &found->second;
}

// Ids missing from the canonical map match only themselves.
bool equivalent(std::int64_t a, std::int64_t b, const std::optional<ChunkProcessor::CanonicalIds>& canonical) {
  if (a == b) return true;
  if (!canonical || canonical->empty()) return false;
  const auto first = canonical->find(a);
  const auto second = canonical->find(b);
  return first != canonical->end() && second != canonical->end() && first->second == second->second;
}

// The comparison is strict. With 2 s of overlap the tolerance is 1 s, so starts 12 frames apart
// (0.96 s) match and 13 frames apart (1.04 s) do not. A zero overlap lets nothing match.
bool tokensMatch(const IndexedToken& a, const IndexedToken& b,
                 const std::optional<ChunkProcessor::CanonicalIds>& canonical, double tolerance) {
  return equivalent(a.token.tokenId, b.token.tokenId, canonical) && std::fabs(a.start - b.start) < tolerance;
}

// Searches backwards from `from`, which is itself included and is clamped to the last token.
std::optional<std::size_t> lastBoundaryIndex(const std::vector<ChunkToken>& tokens, std::size_t from,
                                             const ChunkProcessor::BoundaryIds& ids) {
  if (tokens.empty()) return std::nullopt;
  for (std::size_t i = std::min(from, tokens.size() - 1) + 1; i-- > 0;) {
    if (ids.count(tokens[i].tokenId)) return i;
  }
  return std::nullopt;
}

// Index of the last boundary token of `tokens`, if any.
std::optional<std::size_t> lastBoundary(const std::vector<ChunkToken>& tokens, const ChunkProcessor::BoundaryIds& ids) {
  for (std::size_t i = tokens.size(); i-- > 0;) {
    if (ids.count(tokens[i].tokenId)) return i;
  }
  return std::nullopt;
}

// Rebuilds `left` from the anchors on: the tokens before the first anchor stay where they are.
// Returns the index from which `left` changed.
std::size_t mergeAtAnchors(const std::vector<std::pair<std::size_t, std::size_t>>& anchors,
                           std::vector<ChunkToken>& merged, const std::vector<ChunkToken>& right,
                           const std::optional<ChunkProcessor::BoundaryIds>& boundaryIds) {
  // At least one anchor is required. Each pair holds an index into the left and one into the right
  // array, both counted in the full arrays and not in the windows.
  const std::size_t base = anchors.front().first;
  // The part of the left tokens the anchors read, before `merged` is rewritten over it.
  const std::vector<ChunkToken> tail(merged.begin() + static_cast<std::ptrdiff_t>(base), merged.end());
  // Takes an index into the left array as it was before the merge.
  auto leftAt = [&](std::size_t i) -> const ChunkToken& { return tail[i - base]; };
  const std::size_t leftSize = base + tail.size();
  merged.resize(base);
  std::size_t changedFrom = base;
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const auto [l, r] = anchors[k];
    // Where both sides agree, the left copy stays with its timestamp and confidence.
    merged.push_back(leftAt(l));
    if (k + 1 < anchors.size()) {
      const auto [nextL, nextR] = anchors[k + 1];
      // The guards keep the unsigned subtraction from wrapping. For anchors (10, 2) and (13, 4)
      // the gaps are 2 and 1.
      const std::size_t leftGap = nextL > l + 1 ? nextL - l - 1 : 0;
      const std::size_t rightGap = nextR > r + 1 ? nextR - r - 1 : 0;
      // Between anchors the side that heard more tokens wins, and a tie goes to the left, so the
      // two versions are never mixed within one gap.
      if (leftGap >= rightGap) {
        for (std::size_t i = l + 1; i < l + 1 + leftGap; ++i) merged.push_back(leftAt(i));
      } else {
        merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(r + 1),
                      right.begin() + static_cast<std::ptrdiff_t>(r + 1 + rightGap));
      }
    }
  }
  // Past the last anchor the right chunk takes over. Later left tokens come back only where they
  // are needed to finish a split word.
  const auto [lastL, lastR] = anchors.back();
  const std::size_t t = lastR + 1;
  if (t >= right.size()) return changedFrom;
  auto appendRight = [&](std::size_t from) {
    merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(from), right.end());
  };
  // The next right token opens a word, or word starts are unknown, so the right side can follow
  // directly.
  if (!boundaryIds || boundaryIds->count(right[t].tokenId)) {
    appendRight(t);
    return changedFrom;
  }
  // The last anchor falls inside a word that continues across the cut.
  if (auto b = lastBoundaryIndex(right, lastR, *boundaryIds)) {
    // Both sides back up to the start of the word and the right side supplies all of it. With
    // merged "▁a ▁trans crib" and right "▁trans crib ing", the cut is at 1 and the right is
    // appended from 0, giving "▁a ▁trans crib ing".
    if (auto cut = lastBoundary(merged, *boundaryIds)) {
      merged.resize(*cut);
      // The word may begin before the first anchor, so the change can reach further back than
      // `base`.
      changedFrom = std::min(changedFrom, *cut);
      appendRight(*b);
      return changedFrom;
    }
  }
  // One side has no word start to return to, so the left finishes the word with its own pieces and
  // the right resumes at its next word.
  for (std::size_t i = lastL + 1; i < leftSize && !boundaryIds->count(leftAt(i).tokenId); ++i) merged.push_back(leftAt(i));
  std::size_t from = t;
  while (from < right.size() && !boundaryIds->count(right[from].tokenId)) ++from;
  // If no further word starts on the right, its remaining pieces are kept rather than lost.
  appendRight(from < right.size() ? from : t);
  return changedFrom;
}

}  // namespace

// One character outside the two classes is enough, and empty text has none.
bool ChunkProcessor::hasWordCharacters(std::string_view text) {
  for (char32_t scalar : Utf8::decode(text)) {
    if (!CharacterProperties::isPunctuation(scalar) && !CharacterProperties::isSymbol(scalar)) return true;
  }
  return false;
}

// Tokens that start a word, and those made only of punctuation or symbols, are places where a cut
// splits no word. An absent result tells the merge that it may cut anywhere.
std::optional<ChunkProcessor::BoundaryIds> ChunkProcessor::boundaryTokenIds(const AsrVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  BoundaryIds ids;
  for (const auto& [id, text] : vocabulary) {
    if (text.empty()) continue;
    if (startsWord(text) || !hasWordCharacters(text)) ids.insert(id);
  }
  return ids;
}

// Links ids whose texts differ only in case, so that "The" in one chunk can match "the" in the
// next. With 5 = "The" and 9 = "the" both map to 9, the lower-case spelling; with 5 = "THE" and 8
// = "The" both map to 5, the smallest id.
std::optional<ChunkProcessor::CanonicalIds> ChunkProcessor::caseVariantCanonicalIds(const AsrVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  // Ordered by id, so that "the first one met" does not depend on hashing.
  std::map<std::string, std::vector<int>> groups;
  std::map<int, const std::string*> ordered;
  for (const auto& [id, text] : vocabulary) ordered.emplace(id, &text);
  for (const auto& [id, text] : ordered) groups[CharacterProperties::lowercased(*text)].push_back(id);
  CanonicalIds map;
  for (const auto& [lower, ids] : groups) {
    // A token without variants needs no entry, because `equivalent` compares the plain ids first.
    if (ids.size() < 2) continue;
    int canonical = *std::min_element(ids.begin(), ids.end());
    for (int id : ids) {
      if (vocabulary.at(id) == lower) {
        canonical = id;
        break;
      }
    }
    for (int id : ids) map[id] = canonical;
  }
  if (map.empty()) return std::nullopt;
  return map;
}

// Stability matters: tokens that share a frame keep their order, which spells the word.
void ChunkProcessor::sortByTimestamp(std::vector<ChunkToken>& tokens) {
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
}

// Stops at the shortest array, so surplus entries in the others are dropped.
std::vector<ChunkToken> ChunkProcessor::zipTokens(const std::vector<std::int64_t>& ids,
                                                  const std::vector<std::int64_t>& timestamps,
                                                  const std::vector<float>& confidences,
                                                  const std::vector<std::int64_t>& durations) {
  const std::size_t count = std::min({ids.size(), timestamps.size(), confidences.size(), durations.size()});
  std::vector<ChunkToken> tokens;
  tokens.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tokens.push_back({ids[i], timestamps[i], confidences[i], durations[i]});
  return tokens;
}

// The non-destructive form of mergeInto; a `settled` of 0 makes it consider the whole left side.
std::vector<ChunkToken> ChunkProcessor::mergeChunks(const std::vector<ChunkToken>& left,
                                                    const std::vector<ChunkToken>& right,
                                                    const std::optional<BoundaryIds>& boundaryIds,
                                                    const std::optional<CanonicalIds>& canonicalIds) const {
  std::vector<ChunkToken> merged = left;
  mergeInto(merged, right, 0, boundaryIds, canonicalIds);
  return merged;
}

// Joins `right` onto `left` in place and returns the first index that may have changed, from which
// the caller must refresh anything derived from `left`. `settled` counts leading tokens the caller
// knows to end before the comparison window. Both arrays should be in time order, since the
// overlap is read from the last left and first right token.
std::size_t ChunkProcessor::mergeInto(std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                      std::size_t settled, const std::optional<BoundaryIds>& boundaryIds,
                                      const std::optional<CanonicalIds>& canonicalIds) const {
  if (left.empty()) {
    left = right;
    return 0;
  }
  if (right.empty()) return left.size();
  settled = std::min(settled, left.size());
  const double overlap = overlapSeconds_;
  const double tolerance = overlap * 0.5;
  const double leftEnd = endOf(left.back());
  const double rightStart = startOf(right.front());
  // The chunks do not overlap in time, so nothing can be doubled.
  if (leftEnd <= rightStart) {
    const std::size_t end = left.size();
    left.insert(left.end(), right.begin(), right.end());
    return end;
  }
  std::vector<IndexedToken> leftWindow, rightWindow;
  for (std::size_t i = settled; i < left.size(); ++i) {
    // If the right chunk starts at 13 s and the overlap is 2 s, left tokens ending after 11 s take
    // part.
    if (endOf(left[i]) > rightStart - overlap) leftWindow.push_back({i, left[i], startOf(left[i]), endOf(left[i])});
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    if (startOf(right[i]) < leftEnd + overlap) rightWindow.push_back({i, right[i], startOf(right[i]), endOf(right[i])});
  }

  // The way out when the tokens cannot be aligned: cut both sides at the middle of the shared
  // time. With the left ending at 15 s and the right starting at 13 s, the left keeps tokens
  // before 14 s and the right those from 14 s on.
  auto midpointCut = [&]() -> std::size_t {
    const double midpoint = (leftEnd + rightStart) / 2;
    std::size_t leftCut = left.size();
    for (std::size_t i = settled; i < left.size(); ++i) {
      if (startOf(left[i]) >= midpoint) {
        leftCut = i;
        break;
      }
    }
    std::size_t rightCut = right.size();
    for (std::size_t i = 0; i < right.size(); ++i) {
      if (startOf(right[i]) >= midpoint) {
        rightCut = i;
        break;
      }
    }
    if (boundaryIds) {
      // The left cut moves forward to finish its word. A cut at 0 keeps nothing of the left, so
      // there is no word to finish.
      if (leftCut > 0 && leftCut < left.size()) {
        while (leftCut < left.size() && !boundaryIds->count(left[leftCut].tokenId)) ++leftCut;
      }
      if (rightCut < right.size()) {
        std::size_t moved = rightCut;
        while (moved < right.size() && !boundaryIds->count(right[moved].tokenId)) ++moved;
        // Without a later word start the right cut stays where it was, or the whole right side
        // would vanish.
        if (moved < right.size()) rightCut = moved;
      }
    }
    left.resize(leftCut);
    left.insert(left.end(), right.begin() + static_cast<std::ptrdiff_t>(rightCut), right.end());
    return leftCut;
  };

  // One token on either side is too little to align by.
  if (leftWindow.size() <= 1 || rightWindow.size() <= 1) return midpointCut();

  // A run must cover half of the left window, for example 4 of 9 tokens, while windows of two or
  // three accept a single match.
  const std::size_t minimumRun = leftWindow.size() < 4 ? 1 : leftWindow.size() / 2;
  std::size_t bestI = 0, bestJ = 0, bestLength = 0;
  for (std::size_t i = 0; i < leftWindow.size(); ++i) {
    for (std::size_t j = 0; j < rightWindow.size(); ++j) {
      if (!tokensMatch(leftWindow[i], rightWindow[j], canonicalIds, tolerance)) continue;
      std::size_t length = 0;
      while (i + length < leftWindow.size() && j + length < rightWindow.size() &&
             tokensMatch(leftWindow[i + length], rightWindow[j + length], canonicalIds, tolerance)) {
        ++length;
      }
      // The first of several equally long runs is kept.
      if (length > bestLength) {
        bestLength = length;
        bestI = i;
        bestJ = j;
      }
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  if (bestLength >= minimumRun && bestLength > 0) {
    for (std::size_t k = 0; k < bestLength; ++k) anchors.emplace_back(bestI + k, bestJ + k);
  } else {
    // No unbroken run was long enough, so matches with gaps between them are accepted;
    // mergeAtAnchors fills those gaps.
    for (const auto& match : longestCommonSubsequenceMatches(
             leftWindow, rightWindow, [&](const IndexedToken& a, const IndexedToken& b) {
               return tokensMatch(a, b, canonicalIds, tolerance);
             })) {
      anchors.emplace_back(static_cast<std::size_t>(match.leftStartIndex), static_cast<std::size_t>(match.rightStartIndex));
    }
    if (anchors.empty()) return midpointCut();
  }
  // Anchors are window positions up to here, while mergeAtAnchors indexes the full arrays.
  for (auto& [l, r] : anchors) {
    l = leftWindow[l].index;
    r = rightWindow[r].index;
  }
  return mergeAtAnchors(anchors, left, right, boundaryIds);
}

// Drops one of two neighbouring words that differ only in case, as in "Hello hello", which a join
// can produce when the chunks disagree on capitals. Exact repeats such as "no no" stay, since a
// speaker may have said them.
std::vector<ChunkToken> ChunkProcessor::deduplicateOverlapWords(const std::vector<ChunkToken>& tokens,
                                                                const AsrVocabulary& vocabulary) const {
  if (vocabulary.empty() || tokens.size() <= 1) return tokens;
  // The overlap in frames: 2 s gives 25.
  const auto largestGap = static_cast<std::int64_t>(std::round(overlapSeconds_ / kChunkTokenMergeFrameSeconds));
  struct Word {
    std::vector<ChunkToken> tokens;
    std::string core;
    std::int64_t startTimestamp = 0;
    bool endsSentence = false;
  };
  std::vector<Word> words;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string* text = textOf(vocabulary, tokens[i].tokenId);
    // The first token opens a word even if it is a continuation, so `back()` below has an element.
    // Unknown ids join the current word.
    if (i == 0 || (text && startsWord(*text))) words.push_back({{}, {}, tokens[i].timestamp, false});
    words.back().tokens.push_back(tokens[i]);
  }
  for (auto& word : words) {
    std::string text;
    for (const auto& token : word.tokens) {
      // Unknown ids add no text, but their tokens stay with the word.
      if (const std::string* piece = textOf(vocabulary, token.tokenId)) text += withoutLeadingMark(*piece);
    }
    const std::u32string scalars = Utf8::decode(text);
    auto trimmable = [](char32_t c) {
      return CharacterProperties::isPunctuation(c) || CharacterProperties::isHorizontalWhitespace(c);
    };
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && trimmable(scalars[begin])) ++begin;
    while (end > begin && trimmable(scalars[end - 1])) --end;
    word.core = Utf8::encode(std::u32string_view(scalars).substr(begin, end - begin));
    if (!scalars.empty()) {
      // Taken from the untrimmed text: "Hello." has the core "Hello" and still ends a sentence.
      const char32_t last = scalars.back();
      word.endsSentence = last == U'.' || last == U'?' || last == U'!' || last == U':';
    }
  }
  std::vector<bool> kept(words.size(), true);
  std::optional<std::size_t> comparison;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const Word& word = words[w];
    // A word of bare punctuation becomes the comparison itself, so words on either side of it are
    // not compared with each other.
    if (!comparison || words[*comparison].core.empty() || word.core.empty()) {
      comparison = w;
      continue;
    }
    const Word& other = words[*comparison];
    const std::string lower = CharacterProperties::lowercased(word.core);
    const std::string otherLower = CharacterProperties::lowercased(other.core);
    if (word.core == other.core || lower != otherLower) {
      comparison = w;
      continue;
    }
    std::size_t length = 0;
    const char32_t first = Utf8::next(word.core, 0, length);
    // A capital after a sentence end, a word not starting with a letter, or one further away than
    // the overlap is not taken for a doubled word.
    if (!CharacterProperties::isLetter(first) || other.endsSentence ||
        word.startTimestamp - other.startTimestamp > largestGap) {
      comparison = w;
      continue;
    }
    // The lower-case copy is preferred: "Hello hello" loses its first word and "hello Hello" its
    // second. When the later word is dropped, `comparison` stays, so a third copy meets the same
    // survivor.
    if (word.core == lower && other.core != otherLower) {
      kept[*comparison] = false;
      comparison = w;
    } else {
      kept[w] = false;
    }
  }
  std::vector<ChunkToken> result;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (kept[w]) result.insert(result.end(), words[w].tokens.begin(), words[w].tokens.end());
  }
  return result;
}

// Folds the chunks together from left to right, then sorts and removes doubled words. A single
// chunk has no join, so it is only sorted.
std::vector<ChunkToken> ChunkProcessor::assemble(const std::vector<std::vector<ChunkToken>>& chunks,
                                                 const AsrVocabulary& vocabulary) const {
  if (chunks.empty()) return {};
  if (chunks.size() == 1) {
    std::vector<ChunkToken> only = chunks.front();
    if (only.size() > 1) sortByTimestamp(only);
    return only;
  }
  const auto boundary = boundaryTokenIds(vocabulary);
  const auto canonical = caseVariantCanonicalIds(vocabulary);
  // Merged in place: each join rewrites only the tail it overlaps. `latest[i]` is the latest
  // timestamp of merged[0..i], so the tokens that lie wholly before a join's window (the same
  // test the window itself makes) are found without scanning them.
  std::vector<ChunkToken> merged = chunks.front();
  std::vector<std::int64_t> latest;
  latest.reserve(merged.size());
  // The running maximum never falls even where merged timestamps do, and the binary search below
  // depends on that.
  auto track = [&](std::size_t from) {
    latest.resize(from);
    for (std::size_t i = from; i < merged.size(); ++i) {
      latest.push_back(i == 0 ? merged[i].timestamp : std::max(latest[i - 1], merged[i].timestamp));
    }
  };
  track(0);
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    std::size_t settled = 0;
    if (!chunks[i].empty()) {
      const double windowStart = startOf(chunks[i].front()) - overlapSeconds_;
      settled = static_cast<std::size_t>(
          std::partition_point(latest.begin(), latest.end(),
                               [&](std::int64_t timestamp) {
                                 return endOf(ChunkToken{0, timestamp, 0, 0}) <= windowStart;
                               }) -
          latest.begin());
    }
    // Only entries from the first changed index on are recomputed.
    track(mergeInto(merged, chunks[i], settled, boundary, canonical));
  }
  // Sorting has to come first, because deduplication compares neighbouring words.
  if (merged.size() > 1) sortByTimestamp(merged);
  return deduplicateOverlapWords(merged, vocabulary);
}

}  // namespace vantrel
