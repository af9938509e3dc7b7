/*
 * Turns transcript rows into named values for the list and finds a row by its id. The constructor
 * gives the base class one reader function for each name, and the chip's kind passes through
 * chipKindName() so that QML compares words, not enum numbers.
 */
#include "ui/detail/detail_transcript_rows.h"

namespace ostrel {

namespace {

using Row = DetailTranscriptRow;

QString chipKindName(Row::Chip chip) {
  switch (chip) {
    case Row::Chip::none: return QStringLiteral("none");
    case Row::Chip::self: return QStringLiteral("self");
    case Row::Chip::chip: return QStringLiteral("chip");
  }
  // The switch has no default, so a compiler can warn about a new enumerator; a value outside the
  // enum ends here.
  return QStringLiteral("none");
}

}  // namespace

DetailTranscriptRows::DetailTranscriptRows(QObject* parent)
    : DetailRows<Row>({{"rowID", [](const Row& r) { return QVariant(r.id); }},
                       {"start", [](const Row& r) { return QVariant(r.startSeconds); }},
                       {"time", [](const Row& r) { return QVariant(r.timeText); }},
                       {"text", [](const Row& r) { return QVariant(r.text); }},
                       {"editStart", [](const Row& r) { return QVariant(r.editStartSeconds); }},
                       {"editEnd", [](const Row& r) { return QVariant(r.editEndSeconds); }},
                       {"chipKind", [](const Row& r) { return QVariant(chipKindName(r.chip)); }},
                       {"chipText", [](const Row& r) { return QVariant(r.chipText); }},
                       {"chipTeal", [](const Row& r) { return QVariant(r.chipTeal); }},
                       {"lowConfidence", [](const Row& r) { return QVariant(r.lowConfidence); }},
                       {"menuRef", [](const Row& r) { return QVariant(r.menuRef); }},
                       {"help", [](const Row& r) { return QVariant(r.help); }}},
                      parent) {}

// Searches from the front and returns the first match. An empty list or an unknown id gives -1, so
// a caller must test before scrolling.
int DetailTranscriptRows::indexOf(const QString& rowID) const {
  for (std::size_t i = 0; i < rows().size(); ++i)
    if (rows()[i].id == rowID) return static_cast<int>(i);
  return -1;
}

}  // namespace ostrel
