/*
 * Decodes and encodes UTF-8 by hand. The readers all step through decodeAt, which gives a scalar
 * and the number of bytes to move on: isValid and decodeStrict stop at the first ill-formed
 * sequence, while decode goes through next and carries on one byte later. The length is at least 1
 * even on failure, so the loops end.
 */
#include "platform/text/utf8.h"

namespace platform::text {
namespace {

// Lies above U+10FFFF, so it cannot be mistaken for a decoded scalar.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The scalar at `offset`, or kInvalid with length 1.
char32_t decodeAt(std::string_view s, std::size_t offset, std::size_t& length) {
  // Plain char may be signed, and bytes from 0x80 up would then turn negative and miss the ranges
  // below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(offset);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t count;
  char32_t value;
  char32_t minimum;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  // Tested before any continuation byte is read, so a sequence cut short does not lead past the
  // end.
  if (s.size() - offset < count) return kInvalid;
  for (std::size_t i = 1; i < count; ++i) {
    const unsigned char continuation = byte(offset + i);
    if ((continuation & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: E2 96 81 goes from 0x2 to 0x96 to 0x2581.
    value = (value << 6) | (continuation & 0x3F);
  }
  // The minimum catches overlong forms that have a permitted lead byte: E0 80 AF gives 0x2F, below
  // 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
  length = count;
  return value;
}

}  // namespace

bool Utf8::isValid(std::string_view utf8) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < utf8.size(); i += length) {
    if (decodeAt(utf8, i, length) == kInvalid) return false;
  }
  return true;
}

std::optional<std::u32string> Utf8::decodeStrict(std::string_view utf8) {
  std::u32string out;
  // A scalar takes at least one byte, so this is enough for any input.
  out.reserve(utf8.size());
  std::size_t length = 0;
  for (std::size_t i = 0; i < utf8.size(); i += length) {
    const char32_t scalar = decodeAt(utf8, i, length);
    if (scalar == kInvalid) return std::nullopt;
    out.push_back(scalar);
  }
  return out;
}

std::u32string Utf8::decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t length = 0;
  for (std::size_t i = 0; i < utf8.size(); i += length) out.push_back(next(utf8, i, length));
  return out;
}

char32_t Utf8::next(std::string_view utf8, std::size_t offset, std::size_t& length) {
  const char32_t scalar = decodeAt(utf8, offset, length);
  return scalar == kInvalid ? U'\uFFFD' : scalar;
}

// The limits are what 7, 11 and 16 payload bits can hold; U+00E9 becomes C3 A9. The value is not
// checked, so passing a Unicode scalar value is up to the caller.
void Utf8::append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8::encode(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append(out, c);
  return out;
}

}  // namespace platform::text
