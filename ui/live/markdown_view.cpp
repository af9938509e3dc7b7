/*
 * Turns parsed Markdown blocks into flat drawing items, and those items into maps that QML can
 * read. items() makes one item per block, in the same order, and chooses its font, marker, indent
 * and padding. Text blocks pass through inlineRichText(), which yields escaped rich text, while
 * tables and code stay plain text with richText false. variantItems() runs items() and renames
 * kinds and fonts as strings. Nothing here keeps state, so equal blocks give equal items.
 */
#include "ui/live/markdown_view.h"

#include <QVariantMap>

#include <optional>
#include <string_view>

#include "platform/markdown/inline_runs.h"

namespace ostrel {

namespace MarkdownView {

namespace {

// Works in one pass over single characters, so the "&" of an entity just written is not escaped
// again: "a<b" becomes "a&lt;b". Bytes of multi-byte UTF-8 characters match no case and are copied
// unchanged.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br/>"; break;
      default: out += c;
    }
  }
  return out;
}

// The break goes before each line but the first, so two lines "a" and "b" give "a\nb" with no
// trailing break, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

MarkdownViewItem::Font headingFont(int level) {
  switch (level) {
    case 1: return MarkdownViewItem::Font::title3Bold;
    case 2: return MarkdownViewItem::Font::headline;
    case 3: return MarkdownViewItem::Font::subheadlineSemibold;
    default: return MarkdownViewItem::Font::calloutSemibold;
  }
}

// The box of a task-list item's text ("[ ] ", "[x] ", "[X] "), none for other text.
std::optional<std::string> taskBox(std::string_view text) {
  // The size test comes first because the indexing after it reads up to position 3. "[x]" without
  // the space after it has three bytes and stays ordinary text.
  if (text.size() < 4 || text[0] != '[' || text[2] != ']' || text[3] != ' ') return std::nullopt;
  if (text[1] == ' ') return "☐";
  if (text[1] == 'x' || text[1] == 'X') return "☑";
  return std::nullopt;
}

}  // namespace

std::string inlineRichText(std::string_view text) {
  auto runs = platform::markdown::parseInlineRuns(text);
  // Spaces are kept as written, as the inline parser keeps them.
  std::string out = "<span style=\"white-space: pre-wrap\">";
  // Without runs the whole text is shown as written, its Markdown signs included.
  if (!runs) return out + escaped(text) + "</span>";
  for (const auto& run : *runs) {
    // Escaping has to come before the wrapping, or the tags added below would be escaped too. Each
    // step encloses the previous result, so a run that is both code and strong becomes
    // "<b><code>…</code></b>", and a link encloses all other styles.
    std::string piece = escaped(run.text);
    if (run.code) piece = "<code>" + piece + "</code>";
    if (run.strikethrough) piece = "<s>" + piece + "</s>";
    if (run.emphasized) piece = "<i>" + piece + "</i>";
    if (run.strong) piece = "<b>" + piece + "</b>";
    if (run.link) piece = "<a href=\"" + escaped(*run.link) + "\">" + piece + "</a>";
    out += piece;
  }
  return out + "</span>";
}

std::vector<MarkdownViewItem> items(const std::vector<MarkdownBlock>& blocks) {
  using Kind = MarkdownBlock::Kind;
  using Font = MarkdownViewItem::Font;
  std::vector<MarkdownViewItem> out;
  for (const auto& b : blocks) {
    MarkdownViewItem item;
    item.kind = b.kind;
    switch (b.kind) {
      case Kind::heading:
        item.text = inlineRichText(b.text);
        item.richText = true;
        item.font = headingFont(b.level);
        // Levels 1 and 2 get 4 units above them, deeper headings 2.
        item.topPadding = b.level <= 2 ? 4 : 2;
        break;
      case Kind::bullet:
      case Kind::ordered: {
        // A ToDo's "- [ ]" and "- [x]" draw as a box in the bullet's place.
        std::string_view text = b.text;
        item.marker = b.kind == Kind::ordered ? b.marker : (b.level == 0 ? "•" : "◦");
        // Only bullets are tested for a box, so an ordered item "1. [x] a" keeps its number and
        // its brackets. For a bullet "[x] a" the marker becomes the ticked box and the four
        // matched bytes are dropped from the view, leaving "a"; the block itself is not changed.
        if (b.kind == Kind::bullet) {
          if (const auto box = taskBox(text)) {
            item.marker = *box;
            text.remove_prefix(4);
          }
        }
        item.text = inlineRichText(text);
        item.richText = true;
        // Each nesting level adds 14 units: level 0 starts at the edge, level 2 at 28.
        item.leadingIndent = b.level * 14.0;
        break;
      }
      case Kind::quote:
        item.text = inlineRichText(b.text);
        item.richText = true;
        item.secondary = true;
        break;
      case Kind::paragraph:
        item.text = inlineRichText(b.text);
        item.richText = true;
        break;
      case Kind::table:
        // Not escaped, because richText stays false; a "<" here must reach the view as it is.
        item.text = joined(b.rawRows);
        item.font = Font::captionMonospaced;
        break;
      case Kind::code:
        item.text = joined(b.lines);
        item.font = Font::captionMonospaced;
        break;
      // A rule carries no text; its kind alone tells the view what to draw.
      case Kind::rule: break;
    }
    out.push_back(std::move(item));
  }
  return out;
}

const char* fontName(MarkdownViewItem::Font font) {
  switch (font) {
    case MarkdownViewItem::Font::title3Bold: return "title3Bold";
    case MarkdownViewItem::Font::headline: return "headline";
    case MarkdownViewItem::Font::subheadlineSemibold: return "subheadlineSemibold";
    case MarkdownViewItem::Font::calloutSemibold: return "calloutSemibold";
    case MarkdownViewItem::Font::callout: return "callout";
    case MarkdownViewItem::Font::captionMonospaced: return "captionMonospaced";
  }
  return "callout";
}

QVariantList variantItems(const std::vector<MarkdownBlock>& blocks) {
  // Indexed by the numeric value of the kind, so the names must stand in the order in which
  // MarkdownBlock::Kind declares them. A new kind needs its name here at the matching place, or
  // the lookup gives a wrong name or reads past the array.
  static const char* kinds[] = {"heading", "bullet", "ordered", "quote", "table", "code", "paragraph", "rule"};
  QVariantList list;
  for (const auto& item : items(blocks)) {
    list << QVariantMap{{"kind", kinds[static_cast<int>(item.kind)]},
                        {"text", QString::fromStdString(item.text)},
                        {"richText", item.richText},
                        {"font", fontName(item.font)},
                        {"marker", QString::fromStdString(item.marker)},
                        {"indent", item.leadingIndent},
                        {"topPadding", item.topPadding},
                        {"secondary", item.secondary}};
  }
  return list;
}

}  // namespace MarkdownView

}  // namespace ostrel
