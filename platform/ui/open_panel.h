#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

struct OpenPanelOptions {
  // One filter: its label and the extensions it allows ("m4a", "wav").
  std::string contentTypeName;
  std::vector<std::string> allowedExtensions;
  bool allowsMultipleSelection = true;
  // A folder rather than files.
  bool choosesFolders = false;
};

// Asks the user which existing files to open. Main thread; the answer is the chosen local
// paths, empty when the user cancelled.
class OpenPanel {
 public:
  virtual ~OpenPanel() = default;
  virtual QCoro::Task<std::vector<std::filesystem::path>> present(OpenPanelOptions options) = 0;

  // A file dialog, window-modal on the active window when there is one.
  static std::shared_ptr<OpenPanel> system();
};

// Answers with prepared paths and remembers what it was shown.
class ScriptedOpenPanel final : public OpenPanel {
 public:
  QCoro::Task<std::vector<std::filesystem::path>> present(OpenPanelOptions options) override;

  std::vector<std::filesystem::path> answer;
  std::vector<OpenPanelOptions> presented;
};

}  // namespace platform::ui
