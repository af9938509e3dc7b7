/*
 * Checks the QML and scripts held in the program's resources, by loading them and by reading their
 * text. Both tests take their file list from one helper. The first compiles each QML file on the
 * shared engine; the second gathers the symbols in the sources and lays each out in the
 * application font.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTextLayout>

#include <set>

#include "ui/quick/shared_engine.h"

namespace ostrel {
namespace {

// The views' QML and scripts as the program carries them.
std::vector<QString> viewSources(const QStringList& patterns) {
  std::vector<QString> files;
  // With no Subdirectories flag, the iterator lists only the files directly in this folder.
  QDirIterator it(QStringLiteral(":/ostrel/ui"), patterns, QDir::Files);
  while (it.hasNext()) files.push_back(it.next());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ViewSources, EveryViewCompilesWithTheModulesItImports) {
  const auto files = viewSources({QStringLiteral("*.qml")});
  ASSERT_GT(files.size(), 40u);
  for (const QString& file : files) {
    // The iterator gives paths such as :/ostrel/ui/A.qml, and the prefix makes them
    // qrc:/ostrel/ui/A.qml, the URL form the engine loads.
    QQmlComponent component(&quick::sharedEngine(), QUrl(QStringLiteral("qrc") + file));
    EXPECT_TRUE(component.isReady()) << file.toStdString() << ": " << component.errorString().toStdString();
  }
}

// The symbols the views draw as text: everything past general punctuation that is not kana,
// kanji or a full-width form.
bool isSymbol(char32_t c) {
  // U+2192 counts, while U+3042 (kana) and U+FF01 (full-width) do not. Code points past U+FFFF
  // count too, so the text is walked as UCS-4.
  return c >= 0x2000 && !(c >= 0x3000 && c <= 0x9fff) && !(c >= 0xff00 && c <= 0xffef);
}

TEST(ViewSources, EverySymbolTheViewsDrawHasAGlyphInTheInstalledFonts) {
  std::set<char32_t> symbols;
  for (const QString& file : viewSources({QStringLiteral("*.qml"), QStringLiteral("*.js")})) {
    QFile source(file);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
    for (char32_t c : QString::fromUtf8(source.readAll()).toUcs4())
      if (isSymbol(c)) symbols.insert(c);
  }
  ASSERT_FALSE(symbols.empty());
  for (char32_t c : symbols) {
    const QString text = QString::fromUcs4(&c, 1);
    QTextLayout layout(text, QGuiApplication::font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool drawn = false;
    // Glyph index 0 is a font's missing glyph, so one non-zero index shows that some font,
    // fallbacks included, draws the symbol.
    for (const QGlyphRun& run : layout.glyphRuns())
      for (quint32 glyph : run.glyphIndexes()) drawn = drawn || glyph != 0;
    EXPECT_TRUE(drawn) << "no font draws U+" << std::hex << static_cast<unsigned>(c) << " " << text.toStdString();
  }
}

}  // namespace
}  // namespace ostrel
