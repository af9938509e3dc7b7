/*
 * Rewrites the text of a say-as request as English words. interpret normalises the requested kind
 * and dispatches to one helper per kind; the helpers extract integers through toInteger and build
 * their words from cardinalWords, ordinalWords and yearWords. Where a number, date, time or
 * fraction can't be read, the helper hands back its input, so the text is still spoken in some
 * form. The digit reading differs: it drops what isn't a digit and may return an empty string. The
 * only lasting state is three regular expressions, each compiled on first use.
 */
#include "vantrel/tts/frontend/ssml/say_as_interpreter.h"

#include <array>
#include <charconv>
#include <vector>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/number_text.h"
#include "platform/text/regex.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"

namespace vantrel {
namespace {

using platform::text::CharacterProperties;
using platform::text::Graphemes;
using platform::text::Regex;
using platform::text::Utf8;

// The empty first entry lets a month number from 1 to 12 serve directly as the index.
constexpr std::array<std::string_view, 13> kMonths = {"",     "January", "February", "March",     "April",
                                                      "May",  "June",    "July",     "August",    "September",
                                                      "October", "November", "December"};
constexpr std::array<std::string_view, 10> kSayAsInterpreterDigits = {"zero", "one", "two",   "three", "four",
                                                      "five", "six", "seven", "eight", "nine"};
// Indexed by the number itself, from 1 to 19; entry 0 is a placeholder that ordinalWords doesn't
// reach.
constexpr std::array<std::string_view, 20> kOrdinals = {
    "",          "first",      "second",     "third",      "fourth",    "fifth",   "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",  "twelfth", "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};

// A function-local static is initialised once, even with concurrent first calls, and later calls
// share it.
const Regex& digitRuns() {
  static const Regex regex = *Regex::compile("\\d+");
  return regex;
}
const Regex& durationMinutes() {
  static const Regex regex = *Regex::compile("(\\d+)'");
  return regex;
}
const Regex& durationSeconds() {
  static const Regex regex = *Regex::compile("(\\d+)\\\"");
  return regex;
}

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<int64_t> toInteger(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
  for (std::size_t i = text.front() == '-' ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  int64_t value = 0;
  // A value outside the 64-bit range is reported as an error here, so 9223372036854775808 yields
  // nothing rather than a wrapped number.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string trimHorizontal(std::string_view text) {
  return std::string(platform::text::trimHorizontalWhitespace(text));
}

// Changes ASCII letters alone, which leaves the bytes of multi-byte UTF-8 characters intact.
std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

// The characters of the text that are numbers (and hyphens, when asked).
std::string numericCharacters(std::string_view text, bool keepHyphens) {
  std::string kept;
  for (std::string_view character : Graphemes::split(text)) {
    if (CharacterProperties::isNumber(character) || (keepHyphens && character == "-")) kept += character;
  }
  return kept;
}

// Turns the words of `n` into its ordinal by changing just their ending; `words` must be the
// cardinal spelling of the same `n`.
std::string ordinalFromCardinal(int64_t n, std::string words) {
  const auto replaceEnding = [&](std::string_view ending, std::string_view replacement) {
    // The fallback is needed for teens above the table: 115 ends in digit 5, but its words end in
    // "fifteen", not "five", so it simply gains "th".
    if (!endsWith(words, ending)) return words + "th";
    return words.substr(0, words.size() - ending.size()) + std::string(replacement);
  };
  // These three come before the last digit is looked at: 111 ends in digit 1, yet its words end in
  // "eleven" and need "eleventh", not "first".
  switch (n % 100) {
    case 11:
      return replaceEnding("eleven", "eleventh");
    case 12:
      return replaceEnding("twelve", "twelfth");
    case 13:
      return replaceEnding("thirteen", "thirteenth");
    default:
      break;
  }
  switch (n % 10) {
    case 0:
      // Separates the tens from other round numbers: "twenty" becomes "twentieth", while "hundred"
      // becomes "hundredth".
      return endsWith(words, "y") ? words.substr(0, words.size() - 1) + "ieth" : words + "th";
    case 1:
      return replaceEnding("one", "first");
    case 2:
      return replaceEnding("two", "second");
    case 3:
      return replaceEnding("three", "third");
    case 5:
      return replaceEnding("five", "fifth");
    case 8:
      return replaceEnding("eight", "eighth");
    case 9:
      return replaceEnding("nine", "ninth");
    default:
      return words + "th";
  }
}

// Splits by grapheme, so a letter with its combining marks stays one unit.
std::string characters(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view character : Graphemes::split(text)) words.emplace_back(character);
  return join(words, " ");
}

std::string cardinal(const std::string& text) {
  // Grouping marks fall away, so "1,234" is read as 1234. Hyphens are kept for the sake of a minus
  // sign; one in the middle, as in "12-5", makes toInteger fail and the text comes back unchanged.
  const auto n = toInteger(numericCharacters(text, true));
  if (!n) return text;
  std::string words = SayAsInterpreter::cardinalWords(*n);
  return words.empty() ? text : words;
}

std::string ordinalSayAsInterpreter(const std::string& text) {
  // Letters are dropped, so "21st" is read as 21 and the suffix is built anew from the words.
  const auto n = toInteger(numericCharacters(text, false));
  if (!n) return text;
  return SayAsInterpreter::ordinalWords(*n);
}

// Names each ASCII digit separately, so leading zeros are spoken: "007" gives "zero zero seven".
std::string digits(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view character : Graphemes::split(text)) {
    if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
      words.emplace_back(kSayAsInterpreterDigits[static_cast<std::size_t>(character[0] - '0')]);
    }
  }
  return join(words, " ");
}

std::optional<std::string> month(int64_t m) {
  if (m < 1 || m > 12) return std::nullopt;
  return std::string(kMonths[static_cast<std::size_t>(m)]);
}

// Reads the digit runs in order, whatever separates them. With the default layout "3/5/2005" has
// components 3, 5 and 2005 and gives "March fifth two thousand five".
std::string date(const std::string& text, std::optional<std::string_view> givenFormat) {
  std::vector<int64_t> components;
  for (const auto& match : digitRuns().matches(text)) {
    if (auto value = toInteger(match.text(text, 0))) components.push_back(*value);
  }
  if (components.empty()) return text;
  // Each format letter names the reading of the component at its place.
  static constexpr std::string_view kFormats[] = {"mdy", "dmy", "ymd", "md", "dm", "y", "m", "d"};
  const std::string format = givenFormat ? lowercased(*givenFormat) : "mdy";
  // Stays in force when the given format matches none of the known ones.
  std::string_view layout = "mdy";
  for (std::string_view known : kFormats) {
    if (format == known) layout = known;
  }
  // Guards the indexing below, which takes one component per layout letter; surplus components are
  // ignored.
  if (components.size() < layout.size()) return text;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const int64_t c = components[i];
    if (layout[i] == 'm') {
      auto name = month(c);
      // An impossible month abandons the whole reading instead of leaving a date with a gap in it.
      if (!name) return text;
      words.push_back(std::move(*name));
    } else if (layout[i] == 'd') {
      words.push_back(SayAsInterpreter::ordinalWords(c));
    } else {
      words.push_back(SayAsInterpreter::yearWords(c));
    }
  }
  return join(words, " ");
}

// Zero stands for no match as well as for a number out of range; duration leaves such a part
// unspoken.
int64_t firstCapture(const Regex& regex, const std::string& text) {
  const auto match = regex.firstMatch(text);
  if (!match) return 0;
  return toInteger(match->text(text, 1)).value_or(0);
}

// The two parts are searched for independently, so either may be missing: 5'30" gives five minutes
// and thirty seconds, and 1' alone gives "one minute".
std::string duration(const std::string& text) {
  const int64_t minutes = firstCapture(durationMinutes(), text);
  const int64_t seconds = firstCapture(durationSeconds(), text);
  std::vector<std::string> words;
  if (minutes >= 1) words.push_back(SayAsInterpreter::cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
  if (seconds >= 1) words.push_back(SayAsInterpreter::cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
  return words.empty() ? text : join(words, " ");
}

// Uses the first two numeric pieces as hour and minute and ignores later ones. "3:05" becomes
// "three oh five" and "3:00" becomes "three o'clock".
std::string clock(const std::string& text) {
  std::vector<int64_t> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    const std::string_view piece(text.data() + start, colon - start);
    if (!piece.empty()) {
      // A piece with anything besides a number is left out, so "3:05 pm" keeps just the 3 and
      // falls under the two-piece minimum below, which returns the text as it was.
      if (auto value = toInteger(trimHorizontal(piece))) pieces.push_back(*value);
    }
    start = colon + 1;
  }
  if (pieces.size() < 2) return text;
  const int64_t h = pieces[0];
  const int64_t m = pieces[1];
  const std::string hour = SayAsInterpreter::cardinalWords(h);
  if (m == 0) return hour + " o'clock";
  if (m >= 1 && m <= 9) return hour + " oh " + SayAsInterpreter::cardinalWords(m);
  return hour + " " + SayAsInterpreter::cardinalWords(m);
}

std::string time(const std::string& text) {
  // Quote marks are tested before the colon, so text holding both is taken as a duration.
  if (text.find('\'') != std::string::npos || text.find('"') != std::string::npos) return duration(text);
  if (text.find(':') != std::string::npos) return clock(text);
  return text;
}

// The pieces are views into `text`, so its storage must outlive them.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) at = text.size();
    if (at > start) pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

// Gives nothing unless there are exactly two integers around the slash and the denominator is at
// least 1, which lets fraction try another reading.
std::optional<std::string> simpleFraction(std::string_view text) {
  const auto pieces = splitDroppingEmpty(text, '/');
  if (pieces.size() != 2) return std::nullopt;
  const auto n = toInteger(trimHorizontal(pieces[0]));
  const auto d = toInteger(trimHorizontal(pieces[1]));
  if (!n || !d || *d < 1) return std::nullopt;
  // Halves and quarters have names of their own; other denominators use the ordinal, with an "s"
  // unless the numerator is 1, so 2/3 is "two thirds".
  if (*d == 2 || *d == 4) {
    const bool half = *d == 2;
    if (*n == 1) return std::string("one ") + (half ? "half" : "quarter");
    return SayAsInterpreter::cardinalWords(*n) + (half ? " halves" : " quarters");
  }
  return SayAsInterpreter::cardinalWords(*n) + " " + SayAsInterpreter::ordinalWords(*d) + (*n != 1 ? "s" : "");
}

std::string fraction(const std::string& text) {
  std::string spaced = text;
  for (char& c : spaced) {
    // Makes "1+1/2" and "1 1/2" the same mixed number, both read as "one and one half".
    if (c == '+') c = ' ';
  }
  const auto pieces = splitDroppingEmpty(spaced, ' ');
  if (pieces.size() == 2) {
    const auto whole = toInteger(pieces[0]);
    const auto part = simpleFraction(pieces[1]);
    if (whole && part) return SayAsInterpreter::cardinalWords(*whole) + " and " + *part;
  }
  // Goes back to the unsplit text, so "1 / 2", which splits into three pieces at its spaces, is
  // still read as "one half" once the sides are trimmed.
  return simpleFraction(text).value_or(text);
}

}  // namespace

std::string SayAsInterpreter::cardinalWords(int64_t n) { return platform::text::NumberText::spellOut(n); }

std::string SayAsInterpreter::ordinalWords(int64_t n) {
  if (n >= 1 && n <= 19) return std::string(kOrdinals[static_cast<std::size_t>(n)]);
  std::string words = cardinalWords(n);
  // Without a spelling there is no ending to change, so the digits with "th" stand in.
  if (words.empty()) return std::to_string(n) + "th";
  return ordinalFromCardinal(n, std::move(words));
}

// Reads four-digit years as two pairs, with exceptions: 1900 is "nineteen hundred", 1905 "nineteen
// oh five" and 2010 "twenty ten". Values outside 1000 to 9999 are plain cardinals.
std::string SayAsInterpreter::yearWords(int64_t y) {
  if (y < 1000 || y > 9999) return cardinalWords(y);
  if (y % 100 == 0) return y == 2000 ? "two thousand" : cardinalWords(y / 100) + " hundred";
  // Has to precede the general case, which would turn 2005 into "twenty oh five".
  if (y >= 2001 && y <= 2009) return "two thousand " + cardinalWords(y % 10);
  const int64_t lastTwo = y % 100;
  if (lastTwo >= 10) return cardinalWords(y / 100) + " " + cardinalWords(lastTwo);
  // Here the last two digits are 1 to 9, as round hundreds have returned above.
  return cardinalWords(y / 100) + " oh " + cardinalWords(lastTwo);
}

// `format` matters to dates alone. The kind is matched without regard to ASCII case or surrounding
// blanks.
std::string SayAsInterpreter::interpret(std::string_view text, std::string_view interpretAs,
                                        std::optional<std::string_view> format) {
  const std::string kind = lowercased(trimHorizontal(interpretAs));
  const std::string trimmed = trimHorizontal(text);
  if (kind == "characters" || kind == "spell-out") return characters(trimmed);
  if (kind == "cardinal" || kind == "number") return cardinal(trimmed);
  if (kind == "ordinal") return ordinalSayAsInterpreter(trimmed);
  if (kind == "digits") return digits(trimmed);
  if (kind == "date") return date(trimmed, format);
  if (kind == "time") return time(trimmed);
  // Punctuation and letters go first, so "555-1234" is spoken as seven separate digits.
  if (kind == "telephone") return digits(numericCharacters(trimmed, false));
  if (kind == "fraction") return fraction(trimmed);
  // An unknown kind returns the original text, with its outer blanks, rather than the trimmed
  // copy.
  return std::string(text);
}

}  // namespace vantrel
