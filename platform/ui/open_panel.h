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

struct OpenPanelAnswer {
  // The chosen local paths, empty when the user cancelled.
  std::vector<std::filesystem::path> chosen;
  // When choosing files: those of the filter in the folder the panel showed last that it could
  // not offer, their names being no text it can hold (bytes that are not UTF-8, a line break).
  std::vector<std::filesystem::path> unlisted;
};

// Asks the user which existing files to open. Main thread.
class OpenPanel {
 public:
  virtual ~OpenPanel() = default;
  virtual QCoro::Task<OpenPanelAnswer> present(OpenPanelOptions options) = 0;

  // A file dialog, window-modal on the active window when there is one.
  static std::shared_ptr<OpenPanel> system();
};

// Answers with a prepared answer and remembers what it was shown.
class ScriptedOpenPanel final : public OpenPanel {
 public:
  QCoro::Task<OpenPanelAnswer> present(OpenPanelOptions options) override;

  OpenPanelAnswer answer;
  std::vector<OpenPanelOptions> presented;
};

}  // namespace platform::ui
