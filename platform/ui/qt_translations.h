#pragma once

#include <QLocale>

namespace platform::ui {

// Loads Qt's own texts (the file dialogs, the standard buttons) in the language of `locale`
// from the system's Qt translations and installs them on the application. False when the
// system has none for it; Qt's texts then stay English.
bool installQtTranslations(const QLocale& locale);

}  // namespace platform::ui
