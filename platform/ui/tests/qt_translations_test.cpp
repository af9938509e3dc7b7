/*
 * Installs Qt's Japanese translations and looks up two of Qt's own texts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include "platform/ui/qt_translations.h"

namespace platform::ui {
namespace {

TEST(QtTranslations, QtsOwnButtonsAndDialogsSpeakJapanese) {
  ASSERT_TRUE(installQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan)));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
  // A text without a translation comes back unchanged, so any difference proves one was found.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

}  // namespace
}  // namespace platform::ui
