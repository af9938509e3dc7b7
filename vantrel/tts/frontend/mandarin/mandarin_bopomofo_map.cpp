/*
 * Converts one pinyin syllable into voice symbols by splitting it into an initial and a final and
 * looking each up in its own table. Spelling rules are undone first, because the final table is
 * keyed by full forms such as "uei" and "iou" and writes ü as "v". The tables are function-local
 * statics, built on first use and shared by reference; the vocabulary set is derived from them, so
 * a new symbol there becomes valid input as well.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_bopomofo_map.h"

#include <array>

#include "platform/text/graphemes.h"

namespace vantrel {
namespace {

// Two-letter initials first.
constexpr std::array<std::string_view, 21> kInitialOrder = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                            "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

// Syllables written with y or w have no initial in kInitialOrder. Each is replaced by the key its
// sound has in finals(), as "you" by "iou" and "yuan" by "van".
const std::unordered_map<std::string, std::string>& wholeSyllableRewrites() {
  static const std::unordered_map<std::string, std::string> table = {
      {"yi", "i"},     {"ya", "ia"},    {"ye", "ie"},    {"yao", "iao"},  {"you", "iou"},   {"yan", "ian"},
      {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},     {"wa", "ua"},
      {"wo", "uo"},    {"wai", "uai"},  {"wei", "uei"},  {"wan", "uan"},  {"wen", "uen"},   {"wang", "uang"},
      {"weng", "ueng"}, {"yu", "v"},    {"yue", "ve"},   {"yuan", "van"}, {"yun", "vn"},
  };
  return table;
}

}  // namespace

const std::unordered_map<std::string, std::string>& MandarinBopomofoMap::initials() {
  static const std::unordered_map<std::string, std::string> table = {
      {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},
      {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},  {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},
      {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
  };
  return table;
}

const std::unordered_map<std::string, std::string>& MandarinBopomofoMap::finals() {
  static const std::unordered_map<std::string, std::string> table = {
      {"a", "ㄚ"},    {"o", "ㄛ"},    {"e", "ㄜ"},    {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
      {"ao", "ㄠ"},   {"ou", "ㄡ"},   {"an", "ㄢ"},   {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
      {"er", "ㄦ"},   {"i", "ㄧ"},    {"u", "ㄨ"},    {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},
      {"ve", "月"},   {"ia", "压"},   {"ian", "言"},  {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},
      {"ing", "应"},  {"iong", "用"}, {"iou", "又"},  {"ong", "中"},  {"ua", "穵"},   {"uai", "外"},
      {"uan", "万"},  {"uang", "王"}, {"uei", "为"},  {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},
      {"van", "元"},  {"vn", "云"},
  };
  return table;
}

const std::set<std::string, std::less<>>& MandarinBopomofoMap::punctuation() {
  static const std::set<std::string, std::less<>> set = {";", ":", ",", ".", "!", "?", "/", "\u2014",
                                                         "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
  return set;
}

const std::set<std::string, std::less<>>& MandarinBopomofoMap::vocabulary() {
  static const std::set<std::string, std::less<>> set = [] {
    std::set<std::string, std::less<>> characters;
    const auto addCharacters = [&](std::string_view symbol) {
      for (std::string_view character : platform::text::Graphemes::split(symbol)) characters.emplace(character);
    };
    for (const auto& [initial, symbol] : initials()) addCharacters(symbol);
    for (const auto& [final, symbol] : finals()) addCharacters(symbol);
    for (const char* digit : {"1", "2", "3", "4", "5"}) characters.emplace(digit);
    for (const auto& mark : punctuation()) characters.insert(mark);
    return characters;
  }();
  return set;
}

// Returns nothing when the base is empty or its final is not in the table. A tone outside 1 to 5
// is no failure: the symbols then come without a digit.
std::optional<std::string> MandarinBopomofoMap::encode(std::string_view baseIn, int tone, bool erhua) {
  if (baseIn.empty()) return std::nullopt;
  std::string base(baseIn);
  if (auto rewrite = wholeSyllableRewrites().find(base); rewrite != wholeSyllableRewrites().end()) {
    base = rewrite->second;
  }
  std::string initial;
  // The first match wins, so "zhang" splits into "zh" and "ang". Trying "z" earlier would leave
  // "hang", which is no final.
  for (std::string_view candidate : kInitialOrder) {
    if (base.starts_with(candidate)) {
      initial = candidate;
      break;
    }
  }
  std::string final = base.substr(initial.size());
  // The letter i stands for three finals, told apart by the initial: "zi" takes "ii", "zhi" takes
  // "iii", and "li" keeps plain "i".
  if (final == "i") {
    if (initial == "z" || initial == "c" || initial == "s") final = "ii";
    if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
  }
  // After j, q and x a written u is ü, so "xuan" gets the final "van". This must come before the
  // short forms are expanded: "jun" has to become "vn" here, or it would turn into "uen" below.
  if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with("u")) final[0] = 'v';
  std::string out;
  if (!initial.empty()) {
    // Short forms occur only behind an initial: "gui" is looked up as "uei", "lun" as "uen" and
    // "liu" as "iou".
    if (final == "ui") final = "uei";
    if (final == "un") final = "uen";
    if (final == "iu") final = "iou";
    const auto symbol = initials().find(initial);
    if (symbol == initials().end()) return std::nullopt;
    out += symbol->second;
  }
  if (!final.empty()) {
    const auto symbol = finals().find(final);
    if (symbol == finals().end()) return std::nullopt;
    out += symbol->second;
  }
  // The r-colouring goes between the final and the tone digit, so "hua" with tone 1 gives ㄏ穵ㄦ1.
  if (erhua) out += finals().at("er");
  if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace vantrel
