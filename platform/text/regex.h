#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Regular expressions in ICU syntax (look-around, Unicode \d, \s and \b) over UTF-8 text.
// Match positions are byte offsets into the text. A compiled pattern is immutable and may
// be used from any number of threads at once.
class Regex {
 public:
  struct Options {
    bool caseInsensitive = false;
  };

  struct Group {
    static constexpr std::size_t npos = std::string_view::npos;
    std::size_t begin = npos;
    std::size_t end = npos;
    bool matched() const { return begin != npos; }
  };

  struct Match {
    // Group 0, the whole match, first.
    std::vector<Group> groups;
    const Group& whole() const { return groups.front(); }
    // The text of a group; empty when it took no part in the match.
    std::string_view text(std::string_view source, std::size_t group) const;
  };

  // Nothing when the pattern does not compile.
  static std::optional<Regex> compile(std::string_view pattern, Options options);
  static std::optional<Regex> compile(std::string_view pattern);

  // Every non-overlapping match, left to right.
  std::vector<Match> matches(std::string_view text) const;
  std::optional<Match> firstMatch(std::string_view text) const;
  bool contains(std::string_view text) const { return firstMatch(text).has_value(); }

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

  std::vector<Match> find(std::string_view text, bool firstOnly) const;

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform::text
