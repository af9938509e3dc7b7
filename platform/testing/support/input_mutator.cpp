/*
 * Makes broken variants of sample texts by picking a sample and passing it through one to three
 * random edits, each working on the result of the one before. Every choice is drawn from the one
 * seeded generator, so a case depends on all the draws before it: adding, removing or reordering a
 * draw changes the later cases of a seed. The edits look for JSON punctuation but do not parse, so
 * they work on any bytes.
 */
#include "platform/testing/support/input_mutator.h"

#include <array>
#include <string_view>

namespace platform::testing {
namespace {

constexpr std::array<std::string_view, 14> kHugeNumbers = {
    "1e999",        "-1e999", "18446744073709551616", "-9223372036854775809", "9223372036854775807",
    "1e308",        "4.9e-324", "-0", "9007199254740993", "1e-400", "123456789012345678901234567890",
    "NaN",          "Infinity", "0x7fffffff"};

constexpr std::array<std::string_view, 9> kBrokenUtf8 = {
    "\xC3\x28", "\xFF\xFE", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xE2\x82", "\x80", "\\uD800", "\\u0000"};

constexpr std::array<std::string_view, 8> kOtherValues = {"null", "{}", "[]", "true", "0", "-1", "\"\"", "[null]"};

// Where a value could stand: just after a ':' or a '[' or ',' of the text, or anywhere.
std::size_t valuePosition(const std::string& data, std::size_t from) {
  // In {"a":1} a search from 0 finds the colon at 4 and gives 5; from 5 on nothing is found and
  // the start itself is returned.
  for (std::size_t i = from; i < data.size(); ++i) {
    if (data[i] == ':' || data[i] == '[' || data[i] == ',') return i + 1;
  }
  return from;
}

}  // namespace

InputMutator::InputMutator(std::vector<std::string> samples, std::uint32_t seed)
    : samples_(std::move(samples)), random_(seed) {
  // With no samples a single empty one stands in, so that picking a sample always has an index to
  // give.
  if (samples_.empty()) samples_.emplace_back();
}

std::size_t InputMutator::below(std::size_t bound) {
  // Without this, bound - 1 would wrap round to the largest size.
  if (bound == 0) return 0;
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
}

// The end counts as a position too, so an insertion there appends and a search from there finds
// nothing.
std::size_t InputMutator::at(const std::string& data) { return below(data.size() + 1); }

std::string InputMutator::next() {
  std::string data = samples_[below(samples_.size())];
  const std::size_t rounds = 1 + below(3);
  for (std::size_t r = 0; r < rounds; ++r) data = mutate(std::move(data));
  return data;
}

std::string InputMutator::mutate(std::string data) {
  // Draws 0 to 11; 11 falls to the default. An edit that finds nothing to work on leaves the data
  // as it is.
  switch (below(12)) {
    case 0: {  // a flipped bit
      if (data.empty()) break;
      data[below(data.size())] ^= char(1u << below(8));
      break;
    }
    case 1:  // cut short
      data.resize(below(data.size() + 1));
      break;
    case 2: {  // the head of this sample, the tail of another
      // May be the same sample again, and is always an unmutated one, as the edits work on a copy.
      const std::string& other = samples_[below(samples_.size())];
      data = data.substr(0, at(data)) + other.substr(std::min(other.size(), at(other)));
      break;
    }
    case 3: {  // a number out of every range
      std::size_t i = data.find_first_of("0123456789", at(data));
      // No digit after the random position: take the first one in the text.
      if (i == std::string::npos) i = data.find_first_of("0123456789");
      const std::string_view number = kHugeNumbers[below(kHugeNumbers.size())];
      if (i == std::string::npos) {
        data.insert(valuePosition(data, at(data)), number);
        break;
      }
      // In {"a":12.5} a match at 5 ends at 9, so all of 12.5 is replaced. A minus before the first
      // digit stays in front of the new number.
      std::size_t end = data.find_first_not_of("0123456789.eE+-", i);
      data.replace(i, (end == std::string::npos ? data.size() : end) - i, number);
      break;
    }
    case 4: {  // a huge string
      const std::size_t quote = data.find('"', at(data));
      // From 1 KiB to 1 MiB of one letter, or 256 to 32768 characters of three bytes each.
      const std::string huge = below(2) == 0 ? std::string(1 << (10 + below(11)), 'a') : [&] {
        std::string wide;
        for (std::size_t n = 1 << (8 + below(8)); n > 0; --n) wide += "\xE7\x95\x8C";
        return wide;
      }();
      data.insert(quote == std::string::npos ? at(data) : quote + 1, huge);
      break;
    }
    case 5: {  // bytes that are no UTF-8, or escapes of no character, inside a string if any
      const std::size_t quote = data.find('"', at(data));
      data.insert(quote == std::string::npos ? at(data) : quote + 1, kBrokenUtf8[below(kBrokenUtf8.size())]);
      break;
    }
    case 6: {  // deep nesting where a value stands
      // One time in four 1 to 300 levels, otherwise a power of two from 256 to 131072.
      const std::size_t depth = below(4) == 0 ? 1 + below(300) : std::size_t(1) << (8 + below(10));
      const bool arrays = below(2) == 0;
      const std::string open = arrays ? "[" : "{\"k\":";
      std::string nested;
      nested.reserve(depth * (open.size() + 1));
      for (std::size_t i = 0; i < depth; ++i) nested += open;
      // One time in three the nesting is left open.
      if (below(3) != 0) nested.append(depth, arrays ? ']' : '}');
      data.insert(valuePosition(data, at(data)), nested);
      break;
    }
    case 7: {  // a value of another type in place of a string or number
      const std::size_t colon = data.find(':', at(data));
      if (colon == std::string::npos) break;
      // The value ends at the first of these characters, even one inside a string: "x,y" is
      // replaced only up to its comma.
      std::size_t end = data.find_first_of(",}]", colon + 1);
      if (end == std::string::npos) end = data.size();
      data.replace(colon + 1, end - colon - 1, kOtherValues[below(kOtherValues.size())]);
      break;
    }
    case 8: {  // a run repeated
      const std::size_t from = at(data);
      // At the end of the data the run is empty and nothing is repeated.
      const std::string run = data.substr(from, 1 + below(64));
      for (std::size_t n = 1 + below(8); n > 0; --n) data.insert(from, run);
      break;
    }
    case 9:  // a run removed
      if (!data.empty()) data.erase(below(data.size()), 1 + below(32));
      break;
    case 10: {  // control bytes and NULs
      std::string noise(1 + below(16), '\0');
      for (char& c : noise) c = char(below(32));
      data.insert(at(data), noise);
      break;
    }
    default: {  // random bytes
      std::string noise(1 + below(256), '\0');
      for (char& c : noise) c = char(below(256));
      data.insert(at(data), noise);
      break;
    }
  }
  return data;
}

}  // namespace platform::testing
