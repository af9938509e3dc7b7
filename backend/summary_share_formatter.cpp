/*
 * Renders a Markdown summary twice in one pass: as an HTML document and as plain text lines with
 * light markup. The header comes first, then each parsed block adds to both outputs, so a change
 * to one block kind usually needs both sides changed. Paragraphs and list items are held back in
 * two buffers until a different kind of block arrives, because neighbours share one HTML element.
 * The flush steps empty those buffers and must run before any other block is written, or the order
 * of the summary would change.
 */
#include "backend/summary_share_formatter.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

#include "backend/inline_markdown.h"
#include "backend/markdown_block.h"
#include "platform/text/whitespace.h"

namespace ostrel::SummaryShareFormatter {
namespace {

namespace md = InlineMarkdown;
using Kind = MarkdownBlock::Kind;

struct ListItem {
  int level;
  bool ordered;
  std::string marker;
  std::string text;
};

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The list of the cursor item's level, with deeper lists nested in their items.
std::string listHTML(const std::vector<ListItem>& items, std::size_t& cursor) {
  // The first item fixes the level and tag of this list; the loop ends at the first item that
  // differs in either. The cursor is shared with the nested calls, so each item is written once.
  const int level = items[cursor].level;
  const bool ordered = items[cursor].ordered;
  const std::string tag = ordered ? "ol" : "ul";
  std::string out = "<" + tag + ">";
  while (cursor < items.size() && items[cursor].level == level && items[cursor].ordered == ordered) {
    out += "<li>" + md::render(items[cursor].text);
    ++cursor;
    // The nested list goes inside the still open item. Bullets a, b, c at levels 0, 1, 0 give one
    // outer list of a and c, with b in its own list within a's item.
    if (cursor < items.size() && items[cursor].level > level) out += listHTML(items, cursor);
    out += "</li>";
  }
  return out + "</" + tag + ">";
}

}  // namespace

std::pair<std::optional<std::string>, std::string> html(const std::string& markdown, const Header& header,
                                                         const QTimeZone& zone) {
  // Blank input yields no HTML and an empty text, without even the header.
  if (platform::text::trimWhitespace(markdown).empty()) return {std::nullopt, std::string()};
  std::vector<MarkdownBlock> blocks = MarkdownBlock::parse(markdown);

  QDateTime created = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(header.createdAt.unixSeconds())), zone);
  std::string date = QLocale::c().toString(created, QStringLiteral("yyyy/MM/dd HH:mm")).toStdString();
  std::string attendees = join(header.attendees, "、");
  // The title is left out when the summary itself opens with a level 1 heading of exactly the same
  // text, which would otherwise show it twice.
  bool showTitle = header.title && !header.title->empty() &&
                   !(!blocks.empty() && blocks[0].kind == Kind::heading && blocks[0].level == 1 &&
                     blocks[0].text == *header.title);

  std::vector<std::string> parts;
  std::vector<std::string> lines;
  std::string head = "<p>";
  if (showTitle) head += "<b>" + md::htmlEscape(*header.title) + "</b><br>";
  head += md::htmlEscape(date);
  if (!header.attendees.empty()) head += "・参加者: " + md::htmlEscape(attendees);
  parts.push_back(head + "</p>");
  if (showTitle) lines.push_back("*" + *header.title + "*");
  lines.push_back(header.attendees.empty() ? date : date + "・参加者: " + attendees);
  lines.push_back("");

  std::vector<std::string> paragraphs;
  std::vector<ListItem> list;
  // Consecutive paragraph blocks become one HTML paragraph with line breaks between them, but
  // separate lines in the text. With nothing held back it does nothing, so callers need not check
  // first.
  auto flushParagraphs = [&] {
    if (paragraphs.empty()) return;
    std::vector<std::string> rendered;
    for (const auto& text : paragraphs) {
      rendered.push_back(md::render(text));
      lines.push_back(md::convertLine(text));
    }
    parts.push_back("<p>" + join(rendered, "<br>") + "</p>");
    paragraphs.clear();
  };
  auto flushLists = [&] {
    if (list.empty()) return;
    // One run of items can yield several lists: two bullets followed by a numbered item at the
    // same level give a "ul" and then an "ol". Each call takes at least one item, so the loop
    // ends.
    std::size_t cursor = 0;
    while (cursor < list.size()) parts.push_back(listHTML(list, cursor));
    for (const ListItem& item : list) {
      // Plain text has no nesting, so depth is shown by four spaces a level: level 2 starts after
      // eight.
      std::string line(4 * static_cast<std::size_t>(item.level), ' ');
      // The item's own marker appears only here; in the HTML the "ol" element does the numbering.
      line += item.ordered ? item.marker + " " : (item.level == 0 ? "• " : "◦ ");
      lines.push_back(line + md::convertLine(item.text));
    }
    list.clear();
  };

  // At most one of the two buffers holds anything at a time, since a paragraph flushes the lists
  // and a list item flushes the paragraphs before being added.
  for (const MarkdownBlock& block : blocks) {
    switch (block.kind) {
      case Kind::heading:
        flushParagraphs();
        flushLists();
        parts.push_back("<p><br></p>");
        parts.push_back("<p><b>" + md::render(block.text) + "</b></p>");
        lines.push_back("");
        lines.push_back("*" + md::convertLine(block.text) + "*");
        break;
      case Kind::bullet:
        flushParagraphs();
        list.push_back({block.level, false, "", block.text});
        break;
      case Kind::ordered:
        flushParagraphs();
        list.push_back({block.level, true, block.marker, block.text});
        break;
      case Kind::quote:
        flushParagraphs();
        flushLists();
        parts.push_back("<blockquote>" + md::render(block.text) + "</blockquote>");
        lines.push_back("> " + md::convertLine(block.text));
        break;
      case Kind::table: {
        flushParagraphs();
        flushLists();
        if (block.cells.empty()) break;
        // A header needs at least one row beneath it to label. A table of a single row is written
        // as data, so its cells are not lost.
        bool withHeader = block.hasHeader && block.cells.size() >= 2;
        std::size_t first = withHeader ? 1 : 0;
        std::string htmlList = "<ul>";
        for (std::size_t r = first; r < block.cells.size(); ++r) {
          std::vector<std::string> htmlCells, textCells;
          for (std::size_t c = 0; c < block.cells[r].size(); ++c) {
            const std::string& value = block.cells[r][c];
            // Each row becomes one list item with its cells labelled by column: header Name, Role
            // over the row Ann, PM reads "Name: Ann / Role: PM".
            if (withHeader) {
              // A row may have more cells than the header; the extra ones get an empty name
              // instead of reading past the header's end.
              std::string name = c < block.cells[0].size() ? block.cells[0][c] : std::string();
              htmlCells.push_back("<b>" + md::render(name) + "</b>: " + md::render(value));
              textCells.push_back(md::convertLine(name) + ": " + md::convertLine(value));
            } else {
              htmlCells.push_back(md::render(value));
              textCells.push_back(md::convertLine(value));
            }
          }
          htmlList += "<li>" + join(htmlCells, " / ") + "</li>";
          lines.push_back("• " + join(textCells, " / "));
        }
        parts.push_back(htmlList + "</ul>");
        break;
      }
      case Kind::code:
        flushParagraphs();
        flushLists();
        // Code is escaped but not rendered, so asterisks and the like in it stay literal. The text
        // side likewise copies the lines unconverted between fences.
        parts.push_back("<pre>" + md::htmlEscape(join(block.lines, "\n")) + "</pre>");
        lines.push_back("```");
        lines.insert(lines.end(), block.lines.begin(), block.lines.end());
        lines.push_back("```");
        break;
      case Kind::paragraph:
        flushLists();
        paragraphs.push_back(block.text);
        break;
      case Kind::rule:
        flushParagraphs();
        flushLists();
        parts.push_back("<hr>");
        lines.push_back("");
        break;
    }
  }
  // A summary that ends in a paragraph or a list still has it buffered here; without these calls
  // it would be missing from both outputs.
  flushParagraphs();
  flushLists();
  std::string document = "<meta charset=\"utf-8\">";
  for (const auto& part : parts) document += part;
  return {document, join(lines, "\n")};
}

}  // namespace ostrel::SummaryShareFormatter
