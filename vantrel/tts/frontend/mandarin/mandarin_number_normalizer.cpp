/*
 * Rewrites numbers in text as Chinese number words, using a table of regex rules. normalize
 * applies the rules in table order, each to the output of the one before, so dates, times,
 * currency, percentages and fractions are taken before the plain number rules consume their
 * digits. The replacements read a number in one of three ways: digit by digit, as a whole integer,
 * or as a decimal. Text that no rule matches is copied through.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_number_normalizer.h"

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <vector>

#include "platform/text/character_properties.h"
#include "platform/text/regex.h"
#include "platform/text/utf8.h"

namespace vantrel {
namespace {

using platform::text::Regex;

constexpr std::array<std::string_view, 10> kDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Units for groups of four digits, lowest first. Four entries cover 16 digits, and readInteger
// turns longer numbers away before indexing.
constexpr std::array<std::string_view, 4> kGroupUnits = {"", "万", "亿", "兆"};

// A leading plus is removed because from_chars does not accept one. Empty text, a lone minus, any
// non-digit and a value outside int64_t all give nullopt, and the callers choose their own
// fallback.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (std::size_t i = text.front() == '-' ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads one group from 1 to 9999 without its unit. An inner gap gets one 零 however wide it is:
// 1050 becomes 一千零五十 and 1005 becomes 一千零五.
std::string readGroup(int64_t g, bool leading) {
  const int64_t d3 = g / 1000;
  const int64_t d2 = g / 100 % 10;
  const int64_t d1 = g / 10 % 10;
  const int64_t d0 = g % 10;
  std::string out;
  if (d3 >= 1) out += std::string(kDigits[d3]) + "千";
  if (d2 >= 1) {
    out += std::string(kDigits[d2]) + "百";
  } else if (d3 >= 1 && d1 >= 1) {
    // Added only if a tens digit follows; with empty tens as well, the branch further down
    // supplies the 零, so it is never doubled.
    out += "零";
  }
  if (d1 >= 1) {
    // At the very start of a number 10 to 19 drop the 一: 12 is 十二, but 112 is 一百一十二, and 100012 is
    // 十万零一十二 because its last group is not leading.
    if (leading && g >= 10 && g <= 19) {
      out += "十";
    } else {
      out += std::string(kDigits[d1]) + "十";
    }
  } else if (g >= 100 && d0 >= 1) {
    out += "零";
  }
  if (d0 >= 1) out += kDigits[d0];
  return out;
}

struct Rule {
  const char* pattern;
  // Receives the whole match at index 0 and the captures from 1; the views point into the text
  // being searched.
  std::function<std::string(const std::vector<std::string_view>&)> replace;
};

const std::vector<Rule>& rules() {
  using G = const std::vector<std::string_view>&;
  using N = MandarinNumberNormalizer;
  // Order is part of the meaning. Longer forms precede their own prefixes, as with hours, minutes
  // and seconds before hours and minutes, and 2024/5/6 must be read as a date before the fraction
  // rule can take 2024/5. Years go through digits, so 2024 becomes 二零二四, while months and days go
  // through integer, which drops a leading zero.
  static const std::vector<Rule> table = {
      {"(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]",
       [](G g) { return N::digits(g[1]) + "年" + N::integer(g[2]) + "月" + N::integer(g[3]) + "日"; }},
      {"(\\d{4})年(\\d{1,2})月", [](G g) { return N::digits(g[1]) + "年" + N::integer(g[2]) + "月"; }},
      {"(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b",
       [](G g) { return N::digits(g[1]) + "年" + N::integer(g[2]) + "月" + N::integer(g[3]) + "日"; }},
      {"(\\d{4})年", [](G g) { return N::digits(g[1]) + "年"; }},
      {"(\\d{1,2}):(\\d{2}):(\\d{2})",
       [](G g) { return N::integer(g[1]) + "点" + N::integer(g[2]) + "分" + N::integer(g[3]) + "秒"; }},
      {"(\\d{1,2}):(\\d{2})", [](G g) { return N::integer(g[1]) + "点" + N::integer(g[2]) + "分"; }},
      {"[¥￥](\\d+(?:\\.\\d+)?)", [](G g) { return N::decimal(g[1]) + "元"; }},
      {"\\$(\\d+(?:\\.\\d+)?)", [](G g) { return N::decimal(g[1]) + "美元"; }},
      {"€(\\d+(?:\\.\\d+)?)", [](G g) { return N::decimal(g[1]) + "欧元"; }},
      {"£(\\d+(?:\\.\\d+)?)", [](G g) { return N::decimal(g[1]) + "英镑"; }},
      {"(\\d+(?:\\.\\d+)?)%", [](G g) { return "百分之" + N::decimal(g[1]); }},
      {"(\\d+)/(\\d+)", [](G g) { return N::integer(g[2]) + "分之" + N::integer(g[1]); }},
      {"\\d+\\.\\d+", [](G g) { return N::decimal(g[0]); }},
      {"\\d+", [](G g) { return N::integer(g[0]); }},
  };
  return table;
}

const std::vector<Regex>& compiledRules() {
  // Compiled once, on first use, in table order: entry r here belongs to rule r.
  static const std::vector<Regex> compiled = [] {
    std::vector<Regex> out;
    for (const Rule& rule : rules()) out.push_back(*Regex::compile(rule.pattern));
    return out;
  }();
  return compiled;
}

// Match offsets refer to the input text, so the result is built in a separate string, and
// replacements of another length cannot shift later matches. copied marks the end of the last
// match, from which the next untouched stretch is taken.
std::string replaceAll(const Regex& pattern, const Rule& rule, const std::string& text) {
  const auto matches = pattern.matches(text);
  if (matches.empty()) return text;
  std::string out;
  std::size_t copied = 0;
  std::vector<std::string_view> groups;
  for (const auto& match : matches) {
    groups.clear();
    for (std::size_t g = 0; g < match.groups.size(); ++g) groups.push_back(match.text(text, g));
    out.append(text, copied, match.whole().begin - copied);
    out += rule.replace(groups);
    copied = match.whole().end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

// Reads character by character: 20.5 becomes 二零点五. Anything other than a digit, a minus or a point
// is dropped, and the range test keeps the index inside the ten words.
std::string MandarinNumberNormalizer::digits(std::string_view text) {
  std::string out;
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    const char32_t scalar = platform::text::Utf8::next(text, i, length);
    if (scalar == U'-') {
      out += "负";
    } else if (scalar == U'.') {
      out += "点";
    } else if (auto value = platform::text::CharacterProperties::wholeNumberValue(scalar); value && *value >= 0 && *value <= 9) {
      out += kDigits[static_cast<std::size_t>(*value)];
    }
  }
  return out;
}

std::string MandarinNumberNormalizer::readInteger(int64_t n) {
  if (n == 0) return "零";
  if (n < 0) {
    // The magnitude of the most negative value does not fit; read its digits instead.
    if (n == INT64_MIN) return "负" + digits(std::to_string(n).substr(1));
    return "负" + readInteger(-n);
  }
  std::vector<int64_t> groups;
  // Groups are collected lowest first, so 100000005 gives 5, 0, 1, and the reading loop runs
  // backwards.
  for (int64_t rest = n; rest > 0; rest /= 10000) groups.push_back(rest % 10000);
  if (groups.size() > 4) return digits(std::to_string(n));
  std::string out;
  bool anyRead = false;
  for (std::size_t i = groups.size(); i-- > 0;) {
    const int64_t group = groups[i];
    // An empty group adds neither words nor unit. The next group below 1000 then brings the one 零
    // needed: 100000005 becomes 一亿零五.
    if (group == 0) continue;
    if (anyRead && group < 1000) out += "零";
    out += readGroup(group, !anyRead);
    out += kGroupUnits[i];
    anyRead = true;
  }
  return out;
}

// Text that does not parse, such as a number too large for int64_t, is returned unchanged, whereas
// decimal falls back to reading the digits.
std::string MandarinNumberNormalizer::integer(std::string_view text) {
  const auto n = parseInteger(text);
  return n ? readInteger(*n) : std::string(text);
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
  const auto readWhole = [](std::string_view whole) {
    const auto n = parseInteger(whole);
    return n ? readInteger(*n) : digits(whole);
  };
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return readWhole(text);
  // Trailing zeros are trimmed down to at least one character, so 3.50 becomes 三点五, and 3.00
  // leaves "0", which is read as plain 三. Zeros before another digit stay: 3.05 becomes 三点零五.
  std::string_view fraction = text.substr(point + 1);
  while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
  const std::string whole = readWhole(text.substr(0, point));
  if (fraction.empty() || fraction == "0") return whole;
  return whole + "点" + digits(fraction);
}

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
  std::string out(text);
  const auto& patterns = compiledRules();
  const auto& table = rules();
  for (std::size_t r = 0; r < table.size(); ++r) out = replaceAll(patterns[r], table[r], out);
  return out;
}

}  // namespace vantrel
