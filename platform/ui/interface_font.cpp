#include "platform/ui/interface_font.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>

namespace platform::ui {

namespace {

// The family that draws `text` in `font`, after the font's fallbacks; empty when none does.
QString familyDrawing(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QString family = run.rawFont().familyName();
    if (!family.isEmpty()) return family;
  }
  return {};
}

}  // namespace

bool useJapaneseInterfaceFont() {
  QFont font = QGuiApplication::font();
  // Kana, which no other script's fonts carry.
  const QString japanese = familyDrawing(QStringLiteral("あ"), font);
  if (japanese.isEmpty()) return false;
  QStringList families = font.families();
  if (families.isEmpty()) families << font.family();
  families.removeAll(japanese);
  families.prepend(japanese);
  font.setFamilies(families);
  QGuiApplication::setFont(font);
  return true;
}

}  // namespace platform::ui
