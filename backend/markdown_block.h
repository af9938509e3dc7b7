#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One block-level line (or run of lines) of a summary's Markdown. Blocks do not nest;
// list nesting is a level number.
struct MarkdownBlock {
  enum class Kind { heading, bullet, ordered, quote, table, code, paragraph, rule };
  Kind kind = Kind::paragraph;
  int level = 0;
  std::string marker;  // ordered: the digits and "."
  std::string text;
  std::vector<std::string> rawRows;               // table
  std::vector<std::vector<std::string>> cells;    // table
  bool hasHeader = false;                         // table
  std::vector<std::string> lines;                 // code

  bool operator==(const MarkdownBlock&) const = default;

  static std::vector<MarkdownBlock> parse(std::string_view text);
};

}  // namespace ostrel
