#include <gtest/gtest.h>

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>

#include <string>

#include "platform/ui/interface_font.h"

namespace platform::ui {
namespace {

// The families that draw `text` in the application's font, run by run, separated by commas.
std::string familiesDrawing(const QString& text) {
  QTextLayout layout(text, QGuiApplication::font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  return families.join(",").toStdString();
}

// A label of the tray panel, drawn as one Japanese text: its closing 「…」 and its 「・」 from
// the family of its kana, not from a Latin font's low dots.
TEST(InterfaceFont, ALabelsMarksAreDrawnByTheFamilyOfItsKana) {
  const std::string kana = familiesDrawing(QStringLiteral("あ"));
  ASSERT_FALSE(kana.empty()) << "no font draws Japanese";
  ASSERT_TRUE(useJapaneseInterfaceFont());
  EXPECT_EQ(QGuiApplication::font().families().value(0).toStdString(), kana);
  EXPECT_EQ(familiesDrawing(QStringLiteral("次の録音の用語…")), kana);
  EXPECT_EQ(familiesDrawing(QStringLiteral("10:10・会議室A")), kana);
  // Asked again, the family stays first once.
  ASSERT_TRUE(useJapaneseInterfaceFont());
  EXPECT_EQ(QGuiApplication::font().families().count(QString::fromStdString(kana)), 1);
}

}  // namespace
}  // namespace platform::ui
