// The language-hint filters the decoder applies to each joint decision.
#include <cmath>
#include <limits>
#include <string_view>

#include "vantrel/asr/tdt_decoder_v3.h"

namespace vantrel {
namespace {

constexpr std::string_view kTokenLanguageFilterWordMark = "\xE2\x96\x81";  // U+2581

// The search resumes at the erased position, not past it, so that two marks in a row are both
// removed.
std::string withoutWordMarks(std::string text) {
  for (auto at = text.find(kTokenLanguageFilterWordMark); at != std::string::npos; at = text.find(kTokenLanguageFilterWordMark, at)) {
    text.erase(at, kTokenLanguageFilterWordMark.size());
  }
  return text;
}

// A script value outside the cases counts as left, so its text never passes as matching.
bool leavesScript(Script script, std::string_view text) {
  switch (script) {
    case Script::latin: return containsNonLatinScalar(text);
    case Script::cyrillic: return containsNonCyrillicScalar(text);
    case Script::greek: return containsNonGreekScalar(text);
  }
  return true;
}

// The vocabulary is keyed by int. Without the range check an id such as 4294967297 could narrow to
// 1 and return another token's text. The pointer refers into the vocabulary and lasts only as long
// as that entry.
const std::string* textOfTokenLanguageFilter(const AsrVocabulary& vocabulary, std::int64_t id) {
  if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return nullptr;
  const auto found = vocabulary.find(static_cast<int>(id));
  return found == vocabulary.end() ? nullptr : &found->second;
}

}  // namespace

// The set is built once, on the first call, and then shared by reference.
const std::unordered_set<std::int64_t>& TdtDecoderV3::restrictedTokenIds() {
  static const std::unordered_set<std::int64_t> ids = {
      506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
      4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
      3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
  return ids;
}

// Replaces a token whose text leaves the script of the hinted language with the best matching
// candidate. Token and confidence change together at the end; each early return leaves both as the
// decoder chose them.
void TdtDecoderV3::applyScriptFilter(std::int64_t& token, float& confidence,
                                     const std::optional<std::vector<std::int64_t>>& topKIds,
                                     const std::optional<std::vector<float>>& topKLogits,
                                     const std::optional<Language>& language, const AsrVocabulary* vocabulary,
                                     std::int64_t blankId) {
  if (token == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
  if (topKIds->empty() || vocabulary->empty()) return;
  const std::string* text = textOfTokenLanguageFilter(*vocabulary, token);
  if (!text) return;
  const std::string piece = withoutWordMarks(*text);
  // A piece made only of word marks has no letters to judge and is kept.
  if (piece.empty()) return;
  const Script wanted = script(*language);
  if (!leavesScript(wanted, piece)) return;
  // Keeps one entry per candidate, in the same order, so that ids[i] still belongs to the logit at
  // i. Dropping an unusable id would shift the later pairs.
  std::vector<int> ids;
  ids.reserve(topKIds->size());
  for (auto id : *topKIds) {
    // An id beyond the vocabulary's key range can name no text; keep it out of the choice.
    ids.push_back(id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()
                      ? std::numeric_limits<int>::min()
                      : static_cast<int>(id));
  }
  const auto choice = bestMatchingToken(wanted, ids, *topKLogits, *vocabulary);
  // With no candidate in the wanted script the original token stands.
  if (!choice) return;
  token = choice->tokenId;
  confidence = clampedConfidence(choice->probability);
}

// Swaps a restricted token for the candidate with the highest logit that is neither blank nor
// restricted, has a vocabulary entry and contains no non-Latin scalar. It takes no language hint,
// and without such a candidate it changes nothing.
void TdtDecoderV3::replaceRestrictedToken(std::int64_t& token, float& confidence,
                                          const std::vector<std::int64_t>& topKIds,
                                          const std::vector<float>& topKLogits, const AsrVocabulary& vocabulary,
                                          std::int64_t blankId) {
  const auto& restricted = restrictedTokenIds();
  if (token == blankId || !restricted.count(token)) return;
  // The two lists may differ in length; only positions present in both can be paired.
  const std::size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return;
  std::optional<std::size_t> winner;
  for (std::size_t j = 0; j < n; ++j) {
    const auto id = topKIds[j];
    if (id == blankId || restricted.count(id) || vocabulary.empty()) continue;
    const std::string* text = textOfTokenLanguageFilter(vocabulary, id);
    if (!text) continue;
    const std::string piece = withoutWordMarks(*text);
    // Unlike the script filter, this accepts a candidate made only of word marks.
    if (!piece.empty() && containsNonLatinScalar(piece)) continue;
    // The strict comparison keeps the earlier candidate on a tie.
    if (!winner || topKLogits[j] > topKLogits[*winner]) winner = j;
  }
  if (!winner) return;
  // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow for finite
  // logits.
  float maximum = -std::numeric_limits<float>::infinity();
  for (float logit : topKLogits) maximum = std::max(maximum, logit);
  float sum = 0;
  // The sum covers all the logits, skipped candidates included. For logits 5, 4, 3 with the second
  // as winner, the confidence is 0.368 / (1 + 0.368 + 0.135), about 0.245.
  for (float logit : topKLogits) sum += std::exp(logit - maximum);
  token = topKIds[*winner];
  // If a NaN or infinite logit turns the sum into NaN, the comparison fails and the confidence is
  // 0.
  confidence = sum > 0 ? std::exp(topKLogits[*winner] - maximum) / sum : 0.0f;
}

}  // namespace vantrel
