/*
 * Encodes JSONValue trees as compact JSON text and parses such text back, either into a tree or
 * merely checking it. Writing recurses through `appendEncoded` into one shared output string and
 * stops at the first number that JSON cannot express. Reading is a recursive descent over a single
 * position in the text, and its templates take a Build flag so that building and skipping follow
 * the same grammar. Callers that pick members out of an object drive `nextKey` themselves and must
 * consume each value before asking for the next key.
 */
#include "library/model/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/text/utf8.h"

namespace ostrel {
namespace {

// Bounds the recursion, so that a long run of '[' fails instead of exhausting the stack. The
// outermost value has depth 0, and a value at depth 512 is still read.
constexpr int kMaxDepth = 512;

// True for bytes that can be copied in bulk. The others need a closer look but are not all
// escaped: most bytes from 0x80 up are copied unchanged.
bool isSafeByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c != '/' && c < 0x80; }

void appendUnicodeEscape(std::string& out, std::uint32_t unit) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(unit >> shift) & 0xF]);
}

// Encodes one code point as one to four UTF-8 bytes. U+20AC takes the third branch: 0xE0 | 0x2,
// 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. Surrogates are not checked here; the string reader
// has refused or combined them beforehand.
void appendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  std::size_t length = 0;
  const char32_t scalar = platform::text::Utf8::next(s, i, length);
  // U+FFFD alone does not prove an error, since the text may really contain it. Its own encoding,
  // EF BF BD, is three bytes long, so a length of 1 marks the ill-formed case.
  return scalar == 0xFFFD && length == 1 ? 0 : length;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain stretches are appended in one go, and the code below handles the single character that
    // ended the run.
    std::size_t run = i;
    while (run < text.size() && isSafeByte(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Line breaks outside ASCII would split a JSON line for any reader that breaks
      // lines the Unicode way; written escaped they read back as the same text.
      if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
        // U+0085 is the byte pair C2 85, and both bytes are skipped together.
        appendUnicodeEscape(out, 0x85);
        i += 2;
      } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        // The two separators are E2 80 A8 and E2 80 A9, so the third byte alone tells which escape
        // to write.
        appendUnicodeEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
      } else {
        // A longer sequence passes through here byte by byte over several turns. Its continuation
        // bytes lie in 0x80 to 0xBF, so they cannot be mistaken for the lead bytes C2 and E2
        // tested above.
        out.push_back(static_cast<char>(c));
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: appendUnicodeEscape(out, c);
    }
    ++i;
  }
  out.push_back('"');
}

// Appends to `out` without clearing it, and on failure leaves the text written so far. A caller
// that shares the string between values has to drop or truncate it after an error. The pointers
// dereferenced here are non-null because `kind()` has already named the stored type.
platform::Result<void, platform::json::EncodingError> JSONValue::appendEncoded(std::string& out) const {
  switch (kind()) {
    case Kind::null: out += "null"; return {};
    case Kind::boolean: out += *asBool() ? "true" : "false"; return {};
    case Kind::string: appendJSONString(out, *asString()); return {};
    case Kind::number: {
      const double number = *asNumber();
      // JSON has no spelling for NaN or infinity, so the check must come before the number is
      // turned into text.
      if (!std::isfinite(number)) {
        return platform::fail(platform::json::EncodingError{
            "Invalid number value (" + std::string(std::isnan(number) ? "NaN" : "infinite") + ") in JSON write"});
      }
      out += platform::json::numberText(number);
      return {};
    }
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : *asArray()) {
        if (!first) out.push_back(',');
        first = false;
        if (auto written = element.appendEncoded(out); !written) return written;
      }
      out.push_back(']');
      return {};
    }
    case Kind::object: return appendEncoded(*asObject(), out);
  }
  return {};
}

platform::Result<void, platform::json::EncodingError> JSONValue::appendEncoded(const Object& object,
                                                                             std::string& out) {
  out.push_back('{');
  bool first = true;
  // The map orders keys by unsigned bytes, which for UTF-8 equals code-point order, so equal
  // objects give identical text.
  for (const auto& [key, member] : object) {
    if (!first) out.push_back(',');
    first = false;
    appendJSONString(out, key);
    out.push_back(':');
    if (auto written = member.appendEncoded(out); !written) return written;
  }
  out.push_back('}');
  return {};
}

platform::Result<std::string, platform::json::EncodingError> JSONValue::encoded() const {
  std::string out;
  // The partial text stays in the local string and is lost on failure, so the caller sees the
  // whole encoding or an error.
  if (auto written = appendEncoded(out); !written) return platform::fail(std::move(written).error());
  return out;
}

// GCC 12 reports the move of a variant into the result's own variant as a read of
// uninitialised members; it is not one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
platform::Result<JSONValue, platform::json::DecodingError> JSONValue::decode(std::string_view text) {
  JSONScanner scanner(text);
  JSONValue value;
  if (!scanner.readValueInto(value)) return platform::fail(platform::json::DecodingError{"unsupported JSON value"});
  scanner.skipSpace();
  // A value may end before the text does: "1 2" reads 1 and is refused here because of the 2.
  if (!scanner.atEnd()) return platform::fail(platform::json::DecodingError{"unexpected text after the JSON value"});
  return value;
}
#pragma GCC diagnostic pop

// Skips white space before comparing, and that skip stays in effect even when the character does
// not match.
bool JSONScanner::consume(char c) {
  if (peek() != c) return false;
  ++position_;
  return true;
}

// With Build false `out` is null and must not be touched, hence the `if constexpr` around each
// use. Both versions apply the same checks, so a skipped string is held to the same rules as a
// built one.
template <bool Build>
bool JSONScanner::string(std::string* out) {
  if (!consume('"')) return false;
  auto push = [out](char c) {
    if constexpr (Build) out->push_back(c);
  };
  for (;;) {
    std::size_t run = position_;
    while (run < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    if constexpr (Build) out->append(text_.data() + position_, run - position_);
    position_ = run;
    // The text ended before the closing quote.
    if (atEnd()) return false;
    const unsigned char c = static_cast<unsigned char>(text_[position_]);
    if (c == '"') {
      ++position_;
      return true;
    }
    // JSON requires control characters inside a string to be escaped, so a raw line break is an
    // error.
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const std::size_t length = utf8Length(text_, position_);
      if (length == 0) return false;
      if constexpr (Build) out->append(text_.data() + position_, length);
      position_ += length;
      continue;
    }
    // An escape.
    if (position_ + 1 >= text_.size()) return false;
    const char escape = text_[position_ + 1];
    // Steps over the backslash and the letter, so that `unit` below starts at the first hex digit.
    position_ += 2;
    switch (escape) {
      case '"': push('"'); break;
      case '\\': push('\\'); break;
      case '/': push('/'); break;
      case 'b': push('\b'); break;
      case 'f': push('\f'); break;
      case 'n': push('\n'); break;
      case 'r': push('\r'); break;
      case 't': push('\t'); break;
      case 'u': {
        auto unit = [&]() -> int {
          // Yields -1 when fewer than four characters remain or one is not a hex digit.
          if (position_ + 4 > text_.size()) return -1;
          int value = 0;
          for (int k = 0; k < 4; ++k) {
            const int digit = hexDigit(text_[position_ + k]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
          }
          position_ += 4;
          return value;
        };
        const int first = unit();
        if (first < 0) return false;
        std::uint32_t cp = static_cast<std::uint32_t>(first);
        // A low surrogate cannot come first; a valid one is consumed below together with its high
        // half.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // Only a complete surrogate pair is a character.
          if (position_ + 2 > text_.size() || text_[position_] != '\\' || text_[position_ + 1] != 'u') {
            return false;
          }
          position_ += 2;
          const int second = unit();
          // Also catches the -1 of a malformed second unit.
          if (second < 0xDC00 || second > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        }
        if constexpr (Build) appendCodePoint(*out, cp);
        break;
      }
      default: return false;
    }
  }
}

std::optional<std::string> JSONScanner::readString() {
  std::string out;
  if (!string<true>(&out)) return std::nullopt;
  return out;
}

// Finds the extent of a number by the JSON grammar without converting it. On failure the position
// has moved past leading white space at most.
bool JSONScanner::numberSpan(std::string_view& span) {
  skipSpace();
  const std::size_t start = position_;
  auto digitAt = [&](std::size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
  std::size_t i = position_;
  if (i < text_.size() && text_[i] == '-') ++i;
  if (!digitAt(i)) return false;
  // A leading zero ends the integer part. From "012" the span is "0", and the remaining "12" then
  // fails in the caller, which expects a separator or the end.
  if (text_[i] == '0') {
    ++i;
  } else {
    while (digitAt(i)) ++i;
  }
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    // At least one digit must follow the point, so "1." is refused; the exponent has the same
    // rule.
    if (!digitAt(i)) return false;
    while (digitAt(i)) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!digitAt(i)) return false;
    while (digitAt(i)) ++i;
  }
  position_ = i;
  span = text_.substr(start, i - start);
  return true;
}

std::optional<double> JSONScanner::readNumber() {
  std::string_view span;
  if (!numberSpan(span)) return std::nullopt;
  double value = 0;
  // `from_chars` ignores the locale but also accepts words such as "inf", which is why the span is
  // checked against the grammar first. A number beyond a double's range, such as 1e400, yields
  // nothing.
  auto [end, ec] = std::from_chars(span.data(), span.data() + span.size(), value);
  if (ec != std::errc() || end != span.data() + span.size()) return std::nullopt;
  return value;
}

bool JSONScanner::literal(std::string_view word) {
  // `substr` stops at the end of the text, so a cut-off word like "tru" compares unequal without
  // reading past the end. What follows the word is left to the caller.
  if (text_.substr(position_, word.size()) != word) return false;
  position_ += word.size();
  return true;
}

template <bool Build>
bool JSONScanner::value(JSONValue* out, int depth) {
  if (depth > kMaxDepth) return false;
  switch (peek()) {
    case '{': {
      ++position_;
      JSONValue::Object object;
      bool first = true;
      bool ok = true;
      // The loop ends both at the closing brace and on a syntax error; `ok` tells them apart
      // afterwards.
      while (auto key = nextKey(first, ok)) {
        if constexpr (Build) {
          JSONValue member;
          if (!value<true>(&member, depth + 1)) return false;
          // The last of duplicate keys wins: {"a":1,"a":2} gives 2.
          object.insert_or_assign(std::move(*key), std::move(member));
        } else {
          if (!value<false>(nullptr, depth + 1)) return false;
        }
      }
      if (!ok) return false;
      if constexpr (Build) *out = JSONValue(std::move(object));
      return true;
    }
    case '[': {
      ++position_;
      JSONValue::Array array;
      // The empty array is settled before the loop. After a comma a value is therefore required,
      // and "[1,]" fails.
      if (consume(']')) {
        if constexpr (Build) *out = JSONValue(std::move(array));
        return true;
      }
      for (;;) {
        if constexpr (Build) {
          JSONValue element;
          if (!value<true>(&element, depth + 1)) return false;
          array.push_back(std::move(element));
        } else {
          if (!value<false>(nullptr, depth + 1)) return false;
        }
        if (consume(']')) break;
        if (!consume(',')) return false;
      }
      if constexpr (Build) *out = JSONValue(std::move(array));
      return true;
    }
    case '"': {
      if constexpr (Build) {
        std::string text;
        if (!string<true>(&text)) return false;
        *out = JSONValue(std::move(text));
        return true;
      } else {
        return string<false>(nullptr);
      }
    }
    case 't':
      if (!literal("true")) return false;
      if constexpr (Build) *out = JSONValue(true);
      return true;
    case 'f':
      if (!literal("false")) return false;
      if constexpr (Build) *out = JSONValue(false);
      return true;
    case 'n':
      if (!literal("null")) return false;
      if constexpr (Build) *out = JSONValue();
      return true;
    default: {
      if constexpr (Build) {
        auto number = readNumber();
        if (!number) return false;
        *out = JSONValue(*number);
        return true;
      } else {
        // Only a long number or one with an exponent can fall out of range.
        std::string_view span;
        if (!numberSpan(span)) return false;
        // Without an exponent, fewer than 300 characters stay below 1e300, within a double's range
        // of about 1.8e308, so conversion can be skipped. Other spans are converted, so that
        // skipping refuses the same numbers as reading.
        if (span.size() < 300 && span.find_first_of("eE") == std::string_view::npos) return true;
        double number = 0;
        auto [end, ec] = std::from_chars(span.data(), span.data() + span.size(), number);
        return ec == std::errc() && end == span.data() + span.size();
      }
    }
  }
}

// On failure `out` keeps its earlier value, because it is assigned only once the whole value has
// been read.
bool JSONScanner::readValueInto(JSONValue& out) { return value<true>(&out, 0); }

bool JSONScanner::skipValue() { return value<false>(nullptr, 0); }

std::optional<std::string> JSONScanner::nextKey(bool& first, bool& ok) {
  // Assumes failure first, so the early returns below report a syntax error unless they set `ok`
  // again.
  ok = false;
  const char c = peek();
  if (c == '}') {
    ++position_;
    ok = true;
    return std::nullopt;
  }
  // The caller starts with `first` true and passes the same variable each time; it decides whether
  // a comma is required. After that comma a key must follow, so {"a":1,} is refused.
  if (!first) {
    if (c != ',') return std::nullopt;
    ++position_;
  }
  first = false;
  auto key = readString();
  if (!key || !consume(':')) return std::nullopt;
  ok = true;
  return key;
}

}  // namespace ostrel
