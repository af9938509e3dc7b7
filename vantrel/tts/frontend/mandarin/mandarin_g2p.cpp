/*
 * Turns Chinese text into the phoneme string of the Mandarin voice. The text is normalized and
 * split into characters, and those into segments: punctuation, literal text, dictionary readings,
 * user tokens. Characters with several readings are noted as targets, which an optional model may
 * then settle by replacing their segments. In a last pass, neighbouring syllables gather in a
 * pending group so that erhua and tone sandhi can work across segments, and any other kind of
 * segment closes the group. Segment order is output order, so buffered text must be flushed before
 * a new segment is added.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_g2p.h"

#include <algorithm>
#include <unordered_map>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "vantrel/tts/frontend/mandarin/mandarin_bopomofo_map.h"
#include "vantrel/tts/frontend/mandarin/mandarin_erhua.h"
#include "vantrel/tts/frontend/mandarin/mandarin_number_normalizer.h"
#include "vantrel/tts/frontend/mandarin/mandarin_polyphone_catalog.h"
#include "vantrel/tts/frontend/mandarin/mandarin_tone_sandhi.h"

namespace vantrel {
namespace {

using platform::text::Graphemes;
using platform::text::Utf8;
using Syllable = MandarinPinyinNormalizer::Syllable;

// Later scalars of the character, such as a variation selector, are ignored; an empty character
// gives 0.
char32_t firstScalar(std::string_view character) {
  std::size_t length = 0;
  return character.empty() ? 0 : Utf8::next(character, 0, length);
}

const std::unordered_map<std::string, std::string>& punctuationMap() {
  static const std::unordered_map<std::string, std::string> table = {
      {"\uFF0C", ","}, {"\u3001", ","}, {"\u3002", "."}, {"\uFF01", "!"},      {"\uFF1F", "?"},
      {"\uFF1B", ";"}, {"\uFF1A", ":"}, {"\uFF08", "("}, {"\uFF09", ")"},      {"\uFF0F", "/"},
      {"\u300C", "\u201C"}, {"\u300E", "\u201C"}, {"\u300D", "\u201D"}, {"\u300F", "\u201D"},
  };
  return table;
}

// A character can hold several scalars, as CR LF does, and counts as white space only if all of
// them are.
bool isWhitespaceCharacter(std::string_view character) {
  for (char32_t scalar : Utf8::decode(character)) {
    if (!platform::text::CharacterProperties::isWhitespace(scalar)) return false;
  }
  return !character.empty();
}

}  // namespace

// The working state of one segment() call. When literal and hanRun both hold text, the literal is
// the older, which is why flushHanRun writes it out first.
struct MandarinG2P::SegmentState {
  std::vector<Segment> segments;
  std::vector<PolyphoneTarget> targets;
  std::string literal;
  std::vector<std::string> hanRun;
  std::size_t hanRunStart = 0;

  void flushLiteral() {
    if (literal.empty()) return;
    segments.push_back(Literal{std::move(literal)});
    // A moved-from string has unspecified content, so it is cleared before it collects again.
    literal.clear();
  }
};

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::move(customLexicon)) {}

// Without the word cutter each character is its own word, and without the model a character with
// several readings keeps its first.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : MandarinG2P(std::move(dict), std::nullopt, nullptr, std::move(customLexicon)) {}

// Stops at the first hit. U+3007, the circle used as zero, lies outside the ranges and is tested
// separately; bopomofo letters are not in them, so bopomofo alone returns false.
bool MandarinG2P::containsHan(std::string_view text) {
  for (char32_t c : Utf8::decode(text)) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007) {
      return true;
    }
  }
  return false;
}

// For example, " 你好 ， 世界 " becomes "你好 , 世界": the outer spaces go, and the full-width comma
// becomes the ASCII one.
std::string MandarinG2P::cleanPunctuation(std::string_view text) {
  std::string out;
  bool inWhitespace = false;
  for (std::string_view character : Graphemes::split(text)) {
    if (isWhitespaceCharacter(character)) {
      // A run of white space becomes one space, once there is output before it.
      if (!inWhitespace && !out.empty()) out += ' ';
      inWhitespace = true;
      continue;
    }
    inWhitespace = false;
    const auto mapped = punctuationMap().find(std::string(character));
    out += mapped == punctuationMap().end() ? std::string(character) : mapped->second;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Neighbouring tokens of one kind share a segment: zi4, @ㄏㄤ2, @ㄦ give one syllable segment and
// then the literal ㄏㄤ2ㄦ. At most one of the two buffers is filled at a time, so the order of the
// two final flushes does not matter.
void MandarinG2P::appendLexiconSegments(const std::vector<MandarinCustomLexicon::Token>& tokens,
                                        std::vector<Segment>& segments) {
  std::vector<Syllable> group;
  std::string bopomofo;
  for (const auto& token : tokens) {
    if (const auto* syllable = std::get_if<Syllable>(&token)) {
      if (!bopomofo.empty()) segments.emplace_back(std::in_place_type<Literal>, std::move(bopomofo));
      bopomofo.clear();
      group.push_back(*syllable);
    } else {
      if (!group.empty()) segments.emplace_back(std::in_place_type<Syllables>, std::move(group));
      group.clear();
      bopomofo += std::get<MandarinCustomLexicon::Bopomofo>(token).text;
    }
  }
  if (!group.empty()) segments.emplace_back(std::in_place_type<Syllables>, std::move(group));
  if (!bopomofo.empty()) segments.emplace_back(std::in_place_type<Literal>, std::move(bopomofo));
}

// Gives each character of the run its reading from the dictionary. Target positions are counted
// along the cut words, so they are right only if these cover the run in order and without gaps.
void MandarinG2P::flushHanRun(SegmentState& state) const {
  if (state.hanRun.empty()) return;
  state.flushLiteral();
  std::vector<std::string> words;
  if (jiebaHmm_) {
    std::string run;
    for (const auto& character : state.hanRun) run += character;
    words = jiebaHmm_->cut(run);
  } else {
    words = state.hanRun;
  }
  int offset = 0;
  for (const std::string& word : words) {
    const auto characters = Graphemes::split(word);
    const auto phrase = characters.size() >= 2 ? dict_.phrases.find(word) : dict_.phrases.end();
    if (phrase != dict_.phrases.end()) {
      state.segments.push_back(Pinyin{phrase->second, static_cast<int>(characters.size()), word});
    } else {
      for (std::size_t j = 0; j < characters.size(); ++j) {
        const auto single = dict_.singles.find(static_cast<uint32_t>(firstScalar(characters[j])));
        // A character without a reading passes into the output unchanged, and as a literal it also
        // ends the syllable group.
        if (single == dict_.singles.end() || single->second.empty()) {
          state.segments.push_back(Literal{std::string(characters[j])});
          continue;
        }
        if (single->second.size() >= 2) {
          // Recorded before the push, so segments.size() is the index the new segment will get.
          // With a run starting at 3, an offset of 2 and j = 1, the character position is 6.
          state.targets.push_back(
              {state.segments.size(), static_cast<int>(state.hanRunStart) + offset + static_cast<int>(j)});
        }
        // The first reading is the default and stays unless the model supplies a label for this
        // position.
        state.segments.push_back(Pinyin{{single->second.front()}, 1, std::string(characters[j])});
      }
    }
    offset += static_cast<int>(characters.size());
  }
  state.hanRun.clear();
}

MandarinG2P::Segmentation MandarinG2P::segment(const std::vector<std::string>& characters) const {
  SegmentState state;
  // At least 2, so two-character phrases are tried even if the dictionary states a smaller limit;
  // a negative one would become huge in the cast.
  const std::size_t phraseLimit = static_cast<std::size_t>(std::max(dict_.maxPhraseCharCount, 2));
  std::size_t i = 0;
  while (i < characters.size()) {
    const std::string& character = characters[i];
    if (MandarinBopomofoMap::punctuation().contains(character)) {
      flushHanRun(state);
      state.flushLiteral();
      state.segments.push_back(Punctuation{character});
      ++i;
      continue;
    }
    // The first byte is enough to recognise ASCII, since the lead byte of a longer UTF-8 sequence
    // is 0x80 or above. Letters and digits that are not punctuation collect here and go out as
    // they are.
    if (!character.empty() && static_cast<unsigned char>(character[0]) < 0x80) {
      flushHanRun(state);
      state.literal += character;
      ++i;
      continue;
    }
    // Asked before the dictionary phrases, so at the same starting character the user's tokens win
    // even over a longer phrase.
    if (auto match = customLexicon_.longestMatch(characters, i)) {
      flushHanRun(state);
      state.flushLiteral();
      appendLexiconSegments(*match->second, state.segments);
      i += static_cast<std::size_t>(match->first);
      continue;
    }
    const std::size_t left = characters.size() - i;
    bool matchedPhrase = false;
    if (left >= 2) {
      // Longest first, so a four-character phrase is taken before a two-character one with the
      // same start. Single characters are left to flushHanRun.
      for (std::size_t length = std::min(left, phraseLimit); length >= 2; --length) {
        std::string candidate;
        for (std::size_t k = i; k < i + length; ++k) candidate += characters[k];
        const auto phrase = dict_.phrases.find(candidate);
        if (phrase == dict_.phrases.end()) continue;
        flushHanRun(state);
        state.flushLiteral();
        state.segments.push_back(Pinyin{phrase->second, static_cast<int>(length), candidate});
        i += length;
        matchedPhrase = true;
        break;
      }
    }
    if (matchedPhrase) continue;
    // Set only by the first character of a run, since target positions are counted from there.
    if (state.hanRun.empty()) state.hanRunStart = i;
    state.hanRun.push_back(character);
    ++i;
  }
  flushHanRun(state);
  state.flushLiteral();
  return {std::move(state.segments), std::move(state.targets)};
}

// Merging comes before sandhi, so the tone rules see the neighbours that remain once an "er" has
// been absorbed. A lone syllable has no neighbour and skips both. A syllable that cannot be
// encoded is logged and left out, and the rest still go out.
void MandarinG2P::flushSyllables(PendingSyllables& pending, std::string& output) const {
  if (pending.syllables.size() >= 2) {
    MandarinErhua::merge(pending.syllables, pending.mayMerge);
    MandarinToneSandhi::apply(pending.syllables);
  }
  for (const Syllable& syllable : pending.syllables) {
    if (auto symbols = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
      output += *symbols;
    } else {
      logger_.warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                      std::to_string(syllable.tone) + "'");
    }
  }
  // Both lists are emptied together because mayMerge holds one flag for each syllable.
  pending.syllables.clear();
  pending.mayMerge.clear();
}

platform::Result<std::string, KokoroError> MandarinG2P::phonemize(std::string_view text) const {
  const std::string cleaned = cleanPunctuation(MandarinNumberNormalizer::normalize(text));
  if (cleaned.empty()) return platform::fail(KokoroError::inputProcessingFailed("(empty input)"));
  std::vector<std::string> characters;
  // Segmentation and the model get this same list, so a target's charPos means the same character
  // in both.
  for (std::string_view character : Graphemes::split(cleaned)) characters.emplace_back(character);

  Segmentation segmentation = segment(characters);
  if (g2pw_ && !segmentation.targets.empty()) {
    std::vector<int> positions;
    positions.reserve(segmentation.targets.size());
    for (const auto& target : segmentation.targets) positions.push_back(target.charPos);
    auto labels = g2pw_->predict(characters, positions);
    if (labels) {
      for (const auto& target : segmentation.targets) {
        const auto label = labels->find(target.charPos);
        // No label for a position leaves the dictionary reading in place. Replacing a segment does
        // not move the others, so the remaining indices stay valid.
        if (label == labels->end()) continue;
        segmentation.segments[target.segmentIdx] =
            BopomofoOverride{MandarinPolyphoneCatalog::normalizeBopomofo(label->second)};
      }
    } else {
      logger_.warning("g2pW disambiguation failed (" + MandarinG2pwModel::description(labels.error()) +
                      ") \u2014 falling back to dict pick");
    }
  }

  std::string output;
  PendingSyllables pending;
  for (const Segment& segment : segmentation.segments) {
    if (const auto* pinyin = std::get_if<Pinyin>(&segment)) {
      const auto characters = Graphemes::split(pinyin->text);
      for (std::size_t r = 0; r < pinyin->readings.size(); ++r) {
        pending.syllables.push_back(MandarinPinyinNormalizer::fromToneMarks(pinyin->readings[r]));
        // Where readings and characters do not pair up, the character is unknown.
        const bool paired = characters.size() == pinyin->readings.size();
        // Only the character 儿 may fold into the syllable before it. A 二 read "er" keeps its own
        // syllable, so 十二 does not lose its second one.
        pending.mayMerge.push_back(!paired || characters[r] == "儿");
      }
    } else if (const auto* syllables = std::get_if<Syllables>(&segment)) {
      pending.syllables.insert(pending.syllables.end(), syllables->syllables.begin(), syllables->syllables.end());
      // User tokens carry no character to compare, so a written "er" may merge, even into a
      // syllable from the segment before.
      pending.mayMerge.insert(pending.mayMerge.end(), syllables->syllables.size(), true);
    } else {
      // The pending syllables stand earlier in the text, so they must be written before this
      // segment's own characters.
      flushSyllables(pending, output);
      if (const auto* punctuation = std::get_if<Punctuation>(&segment)) output += punctuation->character;
      if (const auto* literal = std::get_if<Literal>(&segment)) output += literal->text;
      if (const auto* override = std::get_if<BopomofoOverride>(&segment)) output += override->text;
    }
  }
  // Text that ends in syllables has no later segment to close the group.
  flushSyllables(pending, output);
  // Reached, for example, when the text was a single syllable that could not be encoded.
  if (output.empty()) {
    return platform::fail(KokoroError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                             std::string(text) + "'"));
  }
  return output;
}

}  // namespace vantrel
