#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

// One recognised element: phoneme, sub or say-as, with its values, and its byte range in
// the input from the "<" of its start tag to the ">" of its end tag.
struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;
    std::string ph;
    std::string content;
    bool operator==(const Phoneme&) const = default;
  };
  struct Sub {
    std::string alias;
    std::string content;
    bool operator==(const Sub&) const = default;
  };
  struct SayAs {
    std::string interpretAs;
    std::optional<std::string> format;
    std::string content;
    bool operator==(const SayAs&) const = default;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
  };

  TagType type;
  Range range;
};

// Finds the phoneme, sub and say-as elements of a text. Element contents hold no "<", so
// elements do not nest; an element without its required attribute is not recognised.
class SSMLTagParser {
 public:
  SSMLTagParser() = delete;

  // The last element in the text first.
  static std::vector<SSMLParsedTag> parse(std::string_view text);
};

}  // namespace vantrel
