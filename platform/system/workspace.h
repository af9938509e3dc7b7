#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::system {

// The desktop's own handling of links, and its file viewer. Main thread.
struct Workspace {
  virtual ~Workspace() = default;

  // Hands the link to the user's browser (xdg-open); true when the desktop took it.
  static bool openURL(const std::string& url);

  // Opens a file-viewer window with the files selected; best effort, never fails.
  virtual void activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) = 0;

  // The session bus's file manager, else the folder opened with xdg-open.
  static std::shared_ptr<Workspace> system();
};

// Remembers what it was asked to show.
class RecordingWorkspace final : public Workspace {
 public:
  void activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) override {
    revealed.push_back(files);
  }
  std::vector<std::vector<std::filesystem::path>> revealed;
};

}  // namespace platform::system
