/*
 * Turns a command into a desktop entry file and treats that file as the whole state: registering
 * writes it, unregistering removes it, and isEnabled() reads it afresh. The text is built in
 * layers, from one quoted argument through the Exec line to the whole entry.
 */
#include "platform/ui/login_item.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/core/standard_paths.h"
#include "platform/fs/atomic_file.h"

namespace platform::ui {

XdgAutostartLoginItem::XdgAutostartLoginItem(std::vector<std::string> command, std::filesystem::path autostartFolder)
    : command_(std::move(command)), folder_(autostartFolder.empty() ? defaultFolder() : std::move(autostartFolder)) {}

std::filesystem::path XdgAutostartLoginItem::defaultFolder() { return StandardPaths::configHome() / "autostart"; }

std::vector<std::string> XdgAutostartLoginItem::currentExecutable() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return {self.string()};
}

std::string XdgAutostartLoginItem::quoteExecArgument(const std::string& argument) {
  // Reserved characters of the desktop entry specification's Exec key.
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  // An empty argument has to be written as a pair of quotes, or it would vanish from the command
  // line.
  bool quote = argument.empty();
  for (char c : argument) {
    if (reserved.find(c) != std::string::npos) quote = true;
    if (c == '%') {
      // A single % would start a field code such as %f.
      out += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return quote ? "\"" + out + "\"" : out;
}

// Escapes in two layers: the argument a$b leaves quoteExecArgument() as "a\$b" and stands in the
// file as "a\\$b".
std::string XdgAutostartLoginItem::execValue(const std::vector<std::string>& command) {
  std::string exec;
  for (const auto& argument : command) {
    if (!exec.empty()) exec += ' ';
    // The general escape rule of string values comes on top of the Exec quoting.
    for (char c : quoteExecArgument(argument)) exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return exec;
}

std::string XdgAutostartLoginItem::entryText(const std::vector<std::string>& command) {
  const std::string exec = execValue(command);
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Ostrel Recorder\n"
       << "Comment=Meeting recorder\n"
       << "Exec=" << exec << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

bool XdgAutostartLoginItem::isEnabled() const {
  std::ifstream in(file());
  if (!in) return false;
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    // Any other group header clears the flag, so a Hidden key in another group is ignored.
    if (!line.empty() && line.front() == '[') inMainGroup = line == "[Desktop Entry]";
    if (inMainGroup && line.rfind("Hidden=", 0) == 0 && line.substr(7) == "true") return false;
  }
  return true;
}

bool XdgAutostartLoginItem::registerItem() {
  // currentExecutable() gives an empty command when the link cannot be read; no entry is written
  // for that.
  if (command_.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return false;
  return fs::AtomicFile::write(file(), entryText(command_)).hasValue();
}

bool XdgAutostartLoginItem::unregisterItem() {
  std::error_code error;
  // A missing file is no error to remove(), so unregistering twice still succeeds.
  std::filesystem::remove(file(), error);
  return !error;
}

}  // namespace platform::ui
