#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::ui {

// The user's desktop entry through which the desktop hands links of one URL scheme to this
// program: written into the user's XDG applications folder and made the scheme's default
// handler in the user's mimeapps.list, as xdg-mime would. Registering from another folder (a
// program rebuilt elsewhere) points both at the program that registers; registering again
// from the same program changes no file.
class XdgUrlSchemeHandler {
 public:
  static constexpr const char* kFileName = "ostrel-recorder-url-handler.desktop";

  enum class Outcome { unchanged, updated, failed };

  // `command` is the program and its arguments; the link is appended to them.
  XdgUrlSchemeHandler(std::string scheme, std::vector<std::string> command,
                      std::filesystem::path applicationsFolder = {}, std::filesystem::path mimeApps = {});

  // $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME/mimeapps.list.
  static std::filesystem::path defaultApplicationsFolder();
  static std::filesystem::path defaultMimeApps();
  static std::string entryText(const std::string& scheme, const std::vector<std::string>& command);
  // `text` of a mimeapps.list with the default application of `mimeType` set to `desktopFile`
  // in its "[Default Applications]" group; every other line is kept as it was.
  static std::string withDefaultApplication(const std::string& text, const std::string& mimeType,
                                            const std::string& desktopFile);

  std::filesystem::path entryFile() const { return applicationsFolder_ / kFileName; }
  const std::filesystem::path& mimeApps() const { return mimeApps_; }
  Outcome ensureRegistered() const;

 private:
  std::string scheme_;
  std::vector<std::string> command_;
  std::filesystem::path applicationsFolder_;
  std::filesystem::path mimeApps_;
};

}  // namespace platform::ui
