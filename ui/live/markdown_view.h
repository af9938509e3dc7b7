#pragma once

#include <QString>
#include <QVariantList>

#include <string>
#include <string_view>
#include <vector>

#include "backend/markdown_block.h"

namespace ostrel {

// How MarkdownView draws one block.
struct MarkdownViewItem {
  enum class Font { title3Bold, headline, subheadlineSemibold, calloutSemibold, callout, captionMonospaced };
  MarkdownBlock::Kind kind = MarkdownBlock::Kind::paragraph;
  // Styled inline text as rich text, or the plain text of tables and code.
  std::string text;
  bool richText = false;
  Font font = Font::callout;
  // Bullets and ordered items: "•" at level 0, "◦" deeper, or the ordered marker as written.
  std::string marker;
  double leadingIndent = 0;
  double topPadding = 0;
  bool secondary = false;
  bool operator==(const MarkdownViewItem&) const = default;
};

namespace MarkdownView {
// Inline Markdown as rich text; the text itself, escaped, when it does not parse.
std::string inlineRichText(std::string_view text);
std::vector<MarkdownViewItem> items(const std::vector<MarkdownBlock>& blocks);
// The items as the QML view reads them.
QVariantList variantItems(const std::vector<MarkdownBlock>& blocks);
const char* fontName(MarkdownViewItem::Font font);
}  // namespace MarkdownView

}  // namespace ostrel
