#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::ui {

// Starting the application when the user logs in. Failures are reported to the caller only
// as false; the screens drop them.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool isEnabled() const = 0;
  virtual bool registerItem() = 0;
  virtual bool unregisterItem() = 0;
};

// The XDG autostart entry "ostrel-recorder.desktop" in $XDG_CONFIG_HOME/autostart: written
// to register, removed to unregister. An entry that says Hidden=true counts as off.
class XdgAutostartLoginItem : public LoginItem {
 public:
  static constexpr const char* kFileName = "ostrel-recorder.desktop";

  // `command` is the program and its arguments as the session should start them.
  explicit XdgAutostartLoginItem(std::vector<std::string> command, std::filesystem::path autostartFolder = {});

  // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
  static std::filesystem::path defaultFolder();
  // The running program's own executable.
  static std::vector<std::string> currentExecutable();
  // One argument as a desktop entry's Exec key needs it: quoted when it holds a reserved
  // character, with ", `, $ and \ escaped inside the quotes and % doubled.
  static std::string quoteExecArgument(const std::string& argument);
  // The Exec key's value for `command`, escaped as a desktop entry's string value.
  static std::string execValue(const std::vector<std::string>& command);
  // The entry's text.
  static std::string entryText(const std::vector<std::string>& command);

  std::filesystem::path file() const { return folder_ / kFileName; }
  bool isEnabled() const override;
  bool registerItem() override;
  bool unregisterItem() override;

 private:
  std::vector<std::string> command_;
  std::filesystem::path folder_;
};

}  // namespace platform::ui
