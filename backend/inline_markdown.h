#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// One line of the summariser's inline Markdown, as HTML for pasting and as chat-style
// plain text. Pure functions; a parse failure falls back to bold-only HTML.
namespace InlineMarkdown {

// & < > " replaced, in that order.
std::string htmlEscape(std::string_view text);
// Code, strikethrough, emphasis, strong and links as HTML; everything else escaped. Links
// become anchors only for http, https and mailto; others show as their label.
std::string render(std::string_view line);
// Only "**bold**" recognised.
std::string fallbackHTML(std::string_view text);
// Plain text; a wholly bold line becomes "*text*".
std::string convertLine(std::string_view line);
std::string convertInline(std::string_view line);
bool isWholeLineEmphasis(std::string_view line);

}  // namespace InlineMarkdown

}  // namespace ostrel
