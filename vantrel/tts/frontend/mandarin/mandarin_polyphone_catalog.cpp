/*
 * Parses a line-based table into characters, a sorted list of distinct readings and, for each
 * character, the indices of its readings in that list. It takes two passes, because an index is
 * known only once all readings have been collected and sorted. Lookups then go from a character to
 * its candidate indices and from an index back to a reading, with the tone mark turned into a
 * digit on request. An index has meaning only within the catalog that produced it.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_polyphone_catalog.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/fs/atomic_file.h"
#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"

namespace vantrel {
namespace {

using platform::text::Utf8;

// Spaces and tabs: Unicode space separators and the tab.

}  // namespace

platform::Result<MandarinPolyphoneCatalog, MandarinPolyphoneCatalog::Failure> MandarinPolyphoneCatalog::load(
    const std::filesystem::path& file) {
  auto text = platform::fs::AtomicFile::read(file);
  if (!text) return platform::fail(text.error());
  // Bad encoding is reported as a file error, not a LoadError, and must be caught here because
  // parse does not check it.
  if (!Utf8::isValid(*text)) {
    return platform::fail(platform::fs::FsError::fromErrno(EILSEQ, "read UTF-8 text", file.string()));
  }
  auto catalog = parse(*text);
  if (!catalog) return platform::fail(catalog.error());
  return std::move(*catalog);
}

platform::Result<MandarinPolyphoneCatalog, MandarinPolyphoneCatalog::LoadError> MandarinPolyphoneCatalog::parse(
    std::string_view text) {
  MandarinPolyphoneCatalog catalog;
  std::set<std::string> labelSet;
  std::unordered_map<std::string, std::vector<std::string>> readings;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Either character ends a line, so a CRLF pair yields an extra empty line, which is skipped
    // below.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = platform::text::trimHorizontalWhitespace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t separator = line.find_first_of(" \t");
    if (separator == std::string_view::npos) {
      return platform::fail(LoadError{"expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'"});
    }
    const std::string character(line.substr(0, separator));
    const std::size_t rest = line.find_first_not_of(" \t", separator);
    if (platform::text::Graphemes::count(character) != 1) {
      return platform::fail(LoadError{"expected single hanzi in column 1, got '" + character + "'"});
    }
    const std::string reading(platform::text::trimHorizontalWhitespace(rest == std::string_view::npos ? std::string_view() : line.substr(rest)));
    if (reading.empty()) return platform::fail(LoadError{"empty bopomofo for '" + character + "'"});
    // Must come before the push into readings, which creates the key; afterwards the character
    // would look known and never enter chars.
    if (!readings.contains(character)) catalog.chars.push_back(character);
    labelSet.insert(reading);
    readings[character].push_back(reading);
  }
  // UTF-8 byte order is scalar order.
  catalog.labels.assign(labelSet.begin(), labelSet.end());
  std::unordered_map<std::string, int> labelIndex;
  for (std::size_t i = 0; i < catalog.labels.size(); ++i) labelIndex[catalog.labels[i]] = static_cast<int>(i);
  for (std::size_t i = 0; i < catalog.chars.size(); ++i) {
    const std::string& character = catalog.chars[i];
    catalog.charIndex[character] = static_cast<int>(i);
    std::vector<int>& candidates = catalog.candidatesByChar[character];
    // Candidates keep the order of the file, not of the labels, and repeated lines collapse. If 行
    // lists ㄒㄧㄥˊ and then ㄏㄤˊ, and no other readings exist, ㄏㄤˊ is label 0 and the candidates are
    // 1, 0.
    for (const std::string& reading : readings[character]) {
      const int index = labelIndex[reading];
      if (std::find(candidates.begin(), candidates.end(), index) == candidates.end()) candidates.push_back(index);
    }
  }
  return catalog;
}

// Null for a character not in the catalog. The pointer leads into the map, so it must not outlive
// the catalog.
const std::vector<int>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
  const auto it = candidatesByChar.find(std::string(character));
  return it == candidatesByChar.end() ? nullptr : &it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::label(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= labels.size()) return std::nullopt;
  return labels[static_cast<std::size_t>(index)];
}

std::optional<std::string> MandarinPolyphoneCatalog::normalizedLabel(int index) const {
  auto text = label(index);
  if (!text) return std::nullopt;
  return normalizeBopomofo(*text);
}

std::string MandarinPolyphoneCatalog::normalizeBopomofo(std::string_view text) {
  // Empty text has no last character for the lookup below to find.
  if (text.empty()) return std::string(text);
  const struct {
    std::string_view mark;
    char digit;
  } marks[] = {{"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
  const auto boundaries = platform::text::Graphemes::boundaries(text);
  // The final boundary is the end of the text, so the one before it starts the last character. ㄏㄤˊ
  // has boundaries 0, 3, 6, 8; the mark starts at 6 and the result is ㄏㄤ2.
  const std::size_t lastStart = boundaries[boundaries.size() - 2];
  const std::string_view last = text.substr(lastStart);
  for (const auto& m : marks) {
    if (last == m.mark) return std::string(text.substr(0, lastStart)) + m.digit;
  }
  // Text that already ends in a digit gets a 1 as well, so this must not be applied twice: ㄇㄚ1
  // would become ㄇㄚ11.
  return std::string(text) + '1';
}

}  // namespace vantrel
