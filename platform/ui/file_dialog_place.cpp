/*
 * Keeps one process-wide folder in memory: remember() sets it, folder() checks and returns it, and
 * prepare() applies it to a dialog about to open.
 */
#include "platform/ui/file_dialog_place.h"

#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QScrollBar>

#include <system_error>

namespace platform::ui {

namespace {

std::filesystem::path& lastFolder() {
  static std::filesystem::path folder;
  return folder;
}

}  // namespace

std::filesystem::path FileDialogPlace::folder() {
  std::error_code error;
  const std::filesystem::path& last = lastFolder();
  // The folder may have been deleted or unmounted since it was remembered, so it is checked again
  // here.
  if (!last.empty() && std::filesystem::is_directory(last, error)) return last;
  return QDir::homePath().toStdString();
}

void FileDialogPlace::remember(const std::filesystem::path& chosen) {
  std::error_code error;
  // /a/b.wav gives /a, also when the file is not written yet, as right after a save dialog.
  lastFolder() = std::filesystem::is_directory(chosen, error) ? chosen : chosen.parent_path();
}

void FileDialogPlace::prepare(QFileDialog& dialog) {
  dialog.setDirectory(QString::fromStdString(folder().string()));
  // Its own width is the English names'; a translated place such as 「コンピュータ」 was cut.
  if (auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
    const int scrollBar = places->verticalScrollBar() ? places->verticalScrollBar()->sizeHint().width() : 0;
    places->setMinimumWidth(places->sizeHintForColumn(0) + 2 * places->frameWidth() + scrollBar);
  }
}

}  // namespace platform::ui
