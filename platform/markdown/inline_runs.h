#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::markdown {

// One styled piece of a line of inline Markdown.
struct InlineRun {
  std::string text;
  bool code = false;
  bool strikethrough = false;
  bool emphasized = false;
  bool strong = false;
  std::optional<std::string> link;  // the destination as written

  bool sameStyle(const InlineRun& other) const {
    return code == other.code && strikethrough == other.strikethrough && emphasized == other.emphasized &&
           strong == other.strong && link == other.link;
  }
};

// Splits text into styled runs, inline syntax only: leading block markers ("# ", "- ",
// "1. ", "> " ...) stay text, and spaces and line breaks are kept. Nothing when the
// parser fails.
std::optional<std::vector<InlineRun>> parseInlineRuns(std::string_view text);

}  // namespace platform::markdown
