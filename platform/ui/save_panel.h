#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct SavePanelOptions {
  std::string suggestedFileName;
  // One filter: its label and the extensions it allows ("zip", "m4a").
  std::string contentTypeName;
  std::vector<std::string> allowedExtensions;
  bool extensionHidden = false;
  bool canCreateDirectories = true;
};

// Asks the user where to save a file. Main thread; the answer is the chosen path, or
// nothing when the user cancelled.
class SavePanel {
 public:
  virtual ~SavePanel() = default;
  virtual QCoro::Task<std::optional<std::filesystem::path>> present(SavePanelOptions options) = 0;

  // A file dialog, window-modal on the active window when there is one.
  static std::shared_ptr<SavePanel> system();
};

// Answers with a prepared path (or a cancel) and remembers what it was shown.
class ScriptedSavePanel final : public SavePanel {
 public:
  QCoro::Task<std::optional<std::filesystem::path>> present(SavePanelOptions options) override;

  std::optional<std::filesystem::path> answer;
  std::vector<SavePanelOptions> presented;
};

}  // namespace platform::ui
