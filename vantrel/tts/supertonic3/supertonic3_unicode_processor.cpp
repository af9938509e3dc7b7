/*
 * Cuts raw text into chunks and turns texts into fixed-width rows of ids with masks. Chunking goes
 * from coarse to fine, paragraphs, sentences, comma parts, words, where each level packs its
 * pieces greedily and hands a piece that is too long to the next level through a callback.
 * Encoding is a separate path: process() normalises and tags each text, looks its scalars up in
 * `indexer`, and builds the masks from the row lengths at the end. Chunk lengths are measured in
 * graphemes before normalisation, row lengths in scalars after it, so the two counts can differ.
 */
#include "vantrel/tts/supertonic3/supertonic3_unicode_processor.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/regex.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"

namespace vantrel {

using platform::fail;
using platform::text::Graphemes;
using platform::text::Regex;

namespace {

// Counts what a reader sees as one character: "é" is 1 here, though NFKD later makes it two
// scalars, which take two positions in a row of process().
std::size_t count(std::string_view text) { return Graphemes::count(text); }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would be found again at the same position forever. Inserted text is not
  // searched again, as the scan resumes behind the match in the input.
  if (from.empty()) return text;
  std::string out;
  std::size_t position = 0;
  while (true) {
    const auto found = text.find(from, position);
    if (found == std::string::npos) break;
    out.append(text, position, found - position);
    out.append(to);
    position = found + from.size();
  }
  out.append(text, position, std::string::npos);
  return out;
}

std::string replaceMatches(const Regex& pattern, std::string_view text, std::string_view with) {
  std::string out;
  std::size_t position = 0;
  for (const auto& match : pattern.matches(text)) {
    // Copies the gap before each match. This relies on matches that come in order and do not
    // overlap, since otherwise the length of the gap would go below zero.
    out.append(text.substr(position, match.whole().begin - position));
    out.append(with);
    position = match.whole().end;
  }
  out.append(text.substr(position));
  return out;
}

// Greedy packing of pieces into chunks of at most `maxLength` characters.
void pack(const std::vector<std::string>& pieces, std::size_t maxLength, std::string_view joiner,
          const std::function<void(const std::string&)>& packLonger, std::vector<std::string>& out) {
  // The open chunk. It is written to `out` when the next piece does not fit, when a piece is too
  // long by itself, or at the end.
  std::string current;
  for (const auto& raw : pieces) {
    const std::string piece = platform::text::trimWhitespace(raw);
    if (piece.empty()) continue;
    if (count(piece) > maxLength) {
      // The open chunk has to go out before packLonger runs, because the callback appends to the
      // same `out` and the text would otherwise change order.
      const std::string pending = platform::text::trimWhitespace(current);
      if (!pending.empty()) out.push_back(pending);
      current.clear();
      packLonger(piece);
      continue;
    }
    // The joiner is counted in bytes, which equals characters because both joiners in use are
    // ASCII. With a limit of 10, "Hello" and "you" make 5 + 3 + 1 = 9 and share a chunk; "Hello"
    // and "world!" make 12, so "Hello" is written out and "world!" opens the next chunk.
    if (!current.empty() && count(current) + count(piece) + joiner.size() > maxLength) {
      out.push_back(current);
      current = piece;
    } else {
      current = current.empty() ? piece : current + std::string(joiner) + piece;
    }
  }
  const std::string pending = platform::text::trimWhitespace(current);
  if (!pending.empty()) out.push_back(pending);
}

// Ends a sentence at . ! or ? followed by whitespace, unless the text up to the mark ends in a
// listed abbreviation. In "Dr. Lee came. He sat." the first match is skipped and `start` stays at
// 0, the second yields "Dr. Lee came. ", and the rest, with no whitespace after its last mark, is
// added as the tail.
std::vector<std::string> splitSentences(const std::string& paragraph) {
  static const char* const abbreviations[] = {"Dr.",  "Mr.",  "Mrs.", "Ms.",  "Prof.", "Sr.",  "Jr.",
                                              "St.",  "Ave.", "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                              "Co.",  "Corp.", "etc.", "vs.",  "i.e.", "e.g.", "Ph.D."};
  std::vector<std::string> sentences;
  auto pattern = Regex::compile("([.!?])\\s+");
  if (pattern) {
    std::size_t start = 0;
    for (const auto& match : pattern->matches(paragraph)) {
      const auto begin = match.whole().begin;
      std::string candidate(platform::text::trimHorizontalWhitespace(std::string_view(paragraph).substr(start, begin - start)));
      // The pattern matches an ASCII mark first, so one byte at `begin` is the whole mark.
      candidate.push_back(paragraph[begin]);
      bool abbreviation = false;
      for (const char* known : abbreviations) abbreviation = abbreviation || endsWith(candidate, known);
      if (abbreviation) continue;
      sentences.push_back(paragraph.substr(start, match.whole().end - start));
      start = match.whole().end;
    }
    if (start < paragraph.size()) sentences.push_back(paragraph.substr(start));
  }
  // Reached with an empty list if the pattern did not compile or the paragraph is empty; the
  // caller then still gets one piece to work on.
  if (sentences.empty()) sentences.push_back(paragraph);
  return sentences;
}

// The finest level: its callback stores the word instead of splitting further, which ends the
// descent.
void packWords(const std::string& part, std::size_t maxLength, std::vector<std::string>& out) {
  pack(platform::text::splitAtWhitespace(part), maxLength, " ", [&](const std::string& word) { out.push_back(word); },
       out);
}

// The commas are cut away here and the ", " joiner puts them back between parts that share a
// chunk. A sentence without a comma gives a single part that is still too long, so it goes
// straight on to packWords.
void packCommas(const std::string& sentence, std::size_t maxLength, std::vector<std::string>& out) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto comma = sentence.find(',', start);
    parts.push_back(sentence.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  pack(parts, maxLength, ", ", [&](const std::string& part) { packWords(part, maxLength, out); }, out);
}

bool inEmojiRange(char32_t scalar) {
  static const std::pair<char32_t, char32_t> ranges[] = {
      {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F700, 0x1F7FF}, {0x1F800, 0x1F9FF},
      {0x1FA00, 0x1FAFF}, {0x2600, 0x26FF},   {0x2700, 0x27BF},   {0x1F1E6, 0x1F1FF}};
  // Both ends are inclusive, and gaps between the ranges are kept: 0x1F600 is removed, 0x1F650
  // stays.
  for (const auto& [low, high] : ranges) {
    if (scalar >= low && scalar <= high) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> Supertonic3UnicodeProcessor::chunkText(std::string_view text, std::size_t maxLength) {
  const std::string whole = platform::text::trimWhitespace(text);
  if (whole.empty()) return {};
  std::vector<std::string> paragraphs;
  if (auto breaks = Regex::compile("\\n\\s*\\n")) {
    std::size_t start = 0;
    for (const auto& match : breaks->matches(whole)) {
      paragraphs.push_back(whole.substr(start, match.whole().begin - start));
      start = match.whole().end;
    }
    // The text behind the last blank line, or all of it if there is none. The fallback below
    // therefore only serves a pattern that failed to compile.
    paragraphs.push_back(whole.substr(start));
  }
  if (paragraphs.empty()) paragraphs.push_back(whole);
  std::vector<std::string> chunks;
  for (const auto& raw : paragraphs) {
    const std::string paragraph = platform::text::trimWhitespace(raw);
    if (paragraph.empty()) continue;
    if (count(paragraph) <= maxLength) {
      chunks.push_back(paragraph);
      continue;
    }
    // `chunks` is both the output of this call and the target of the callback, which keeps short
    // and split sentences in reading order. Packing starts anew for each paragraph, so a chunk
    // never spans two of them.
    pack(splitSentences(paragraph), maxLength, " ",
         [&](const std::string& sentence) { packCommas(sentence, maxLength, chunks); }, chunks);
  }
  return chunks;
}

std::string Supertonic3UnicodeProcessor::removeEmojis(std::string_view text) {
  std::u32string kept;
  // The ranges are defined on scalars, so the bytes are decoded first. Nothing takes the place of
  // a removed scalar: "a😀b" becomes "ab".
  for (char32_t scalar : platform::text::Utf8::decode(text)) {
    if (!inEmojiRange(scalar)) kept.push_back(scalar);
  }
  return platform::text::Utf8::encode(kept);
}

std::string Supertonic3UnicodeProcessor::preprocessText(std::string_view input, std::string_view language) {
  std::string text = removeEmojis(platform::text::Normalization::nfkd(input));
  static const std::pair<const char*, const char*> replacements[] = {
      {"\u2013", "-"}, {"\u2014", "-"}, {"_", " "},     {"\u201C", "\""}, {"\u201D", "\""},
      {"\u2018", "'"}, {"\u2019", "'"}, {"`", "'"},     {"[", " "},       {"]", " "},
      {"|", " "},      {"/", " "},      {"#", " "},     {"\u2192", " "},  {"\u2190", " "},
  };
  // Has to come before the marks are pulled left, since it creates the spaces they are freed from:
  // "[x]." becomes " x ." here, " x." in the mark loop and "x." after trimming.
  for (const auto& [from, to] : replacements) text = replaceAll(std::move(text), from, to);
  for (const char* removed : {"\u00A9", "\\"}) text = replaceAll(std::move(text), removed, "");
  text = replaceAll(std::move(text), "@", " at ");
  text = replaceAll(std::move(text), "e.g.,", "for example, ");
  text = replaceAll(std::move(text), "i.e.,", "that is, ");
  for (const char* mark : {",", ".", "!", "?", ";", ":", "'"}) {
    text = replaceAll(std::move(text), std::string(" ") + mark, mark);
  }
  // Repeated because one pass does not rescan its own output: three apostrophes become two, and
  // only the second pass leaves one.
  for (const char* pair : {"\"\"", "''", "``"}) {
    while (text.find(pair) != std::string::npos) text = replaceAll(std::move(text), pair, std::string(1, pair[0]));
  }
  // Runs after the replacements, which leave doubled spaces behind, for instance "for example, "
  // in front of a space.
  if (auto spaces = Regex::compile("\\s+")) text = replaceMatches(*spaces, text, " ");
  text = platform::text::trimWhitespace(text);
  // Empty text gets no full stop and ends up as the bare pair of tags. Otherwise "Hello" becomes
  // "Hello." while "Hello!" is left alone.
  if (!text.empty()) {
    auto closing = Regex::compile(
        "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB]$");
    if (closing && !closing->contains(text)) text += ".";
  }
  // The tags go on last, as the steps above turn "/" into a space and would break the closing tag.
  return "<" + std::string(language) + ">" + text + "</" + std::string(language) + ">";
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::lengthToMask(
    const std::vector<std::int64_t>& lengths, std::int64_t maxLength) {
  // Each length yields one row inside a list of its own, which gives the middle dimension of 1.
  // Length 2 with maxLength 4 gives {1, 1, 0, 0}; a length above maxLength gives all ones, and a
  // negative one all zeros.
  std::vector<std::vector<std::vector<float>>> mask;
  for (auto length : lengths) {
    std::vector<float> row(static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 0)), 0.0f);
    const auto ones = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, maxLength));
    std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(ones), 1.0f);
    mask.push_back({std::move(row)});
  }
  return mask;
}

Supertonic3Result<Supertonic3UnicodeProcessor::Encoded> Supertonic3UnicodeProcessor::process(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
  const auto& supported = Supertonic3Constants::supportedLanguages();
  constexpr std::int64_t width = Supertonic3Constants::maxTextLength;
  Encoded encoded;
  std::vector<std::int64_t> lengths;
  // Texts and languages are paired by index, and a surplus in the longer list is ignored. Two
  // empty lists give an empty result, not an error.
  const std::size_t pairs = std::min(texts.size(), languages.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // One unsupported code fails the whole call, and rows already encoded are dropped with it.
    if (std::find(supported.begin(), supported.end(), languages[i]) == supported.end()) {
      return fail(Supertonic3Error::unsupportedLanguage(languages[i]));
    }
    const auto scalars = platform::text::Utf8::decode(preprocessText(texts[i], languages[i]));
    // Scalars beyond 128 are left out, starting from the end and so with the closing tag. "Hello"
    // in "en" becomes "<en>Hello.</en>", which gives n = 15: 15 ids, then 113 zeros.
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(scalars.size()), width);
    std::vector<std::int64_t> row(static_cast<std::size_t>(width), 0);
    for (std::int64_t j = 0; j < n; ++j) {
      const auto value = static_cast<std::size_t>(scalars[static_cast<std::size_t>(j)]);
      row[static_cast<std::size_t>(j)] = value < indexer.size() ? indexer[value] : -1;
    }
    encoded.textIds.push_back(std::move(row));
    // Pushed together with the id row, so that mask i belongs to row i.
    lengths.push_back(n);
  }
  encoded.textMask = lengthToMask(lengths, width);
  return encoded;
}

}  // namespace vantrel
