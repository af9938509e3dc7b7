#pragma once

#include <filesystem>

class QFileDialog;

namespace platform::ui {

// Where the program's file dialogs open, and how their side bar shows its places: in the folder
// of the file last chosen in one of them during this run, else in the home folder, never in the
// folder the program was started from. Main thread.
class FileDialogPlace {
 public:
  // Opens `dialog` there, its side bar wide enough for the names of its places.
  static void prepare(QFileDialog& dialog);
  // The folder of a chosen file (or the chosen folder) is where the next dialog opens.
  static void remember(const std::filesystem::path& chosen);
  static std::filesystem::path folder();
};

}  // namespace platform::ui
