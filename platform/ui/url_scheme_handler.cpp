/*
 * Registers a program as the handler of a URL scheme by writing two files: a desktop entry that
 * runs the program, and the user's mimeapps.list that names this entry as the default. Both texts
 * are computed in full first and written only when they differ from what is on disk. One flag
 * shared by the two writes decides whether the outcome is updated or unchanged.
 */
#include "platform/ui/url_scheme_handler.h"

#include <sstream>
#include <system_error>

#include "platform/core/standard_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/ui/login_item.h"

namespace platform::ui {
namespace {

constexpr const char* kDefaultsGroup = "[Default Applications]";

std::string readText(const std::filesystem::path& file) {
  auto text = fs::AtomicFile::read(file);
  return text ? std::move(text).value() : std::string();
}

// Writes `text` unless the file holds it already; false when it could not be written.
bool writeIfDifferent(const std::filesystem::path& file, const std::string& text, bool& written) {
  std::error_code error;
  // The existence check matters for an empty text: a failed read also gives an empty string, and a
  // missing file would otherwise count as already written.
  if (std::filesystem::exists(file, error) && readText(file) == text) return true;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return false;
  if (!fs::AtomicFile::write(file, text)) return false;
  // The flag is only ever raised, never cleared, so a later call that writes nothing keeps the
  // news of an earlier write.
  written = true;
  return true;
}

}  // namespace

XdgUrlSchemeHandler::XdgUrlSchemeHandler(std::string scheme, std::vector<std::string> command,
                                         std::filesystem::path applicationsFolder, std::filesystem::path mimeApps)
    : scheme_(std::move(scheme)),
      command_(std::move(command)),
      applicationsFolder_(applicationsFolder.empty() ? defaultApplicationsFolder() : std::move(applicationsFolder)),
      mimeApps_(mimeApps.empty() ? defaultMimeApps() : std::move(mimeApps)) {}

std::filesystem::path XdgUrlSchemeHandler::defaultApplicationsFolder() {
  return StandardPaths::applicationSupport() / "applications";
}

std::filesystem::path XdgUrlSchemeHandler::defaultMimeApps() { return StandardPaths::configHome() / "mimeapps.list"; }

// The launcher replaces %u with the link. It is appended after the quoting, because execValue
// would treat it as an argument and double its percent sign.
std::string XdgUrlSchemeHandler::entryText(const std::string& scheme, const std::vector<std::string>& command) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Ostrel Recorder\n"
       << "Comment=Returns the browser's sign-in to Ostrel Recorder\n"
       << "Exec=" << XdgAutostartLoginItem::execValue(command) << " %u\n"
       << "Terminal=false\n"
       << "NoDisplay=true\n"
       << "MimeType=x-scheme-handler/" << scheme << ";\n";
  return text.str();
}

// Copies the list line by line and tracks whether the current line is inside the defaults group
// and whether the key has been placed. With "[Default Applications]", "text/html=b.desktop",
// "[Added Associations]", the third line ends the group with nothing placed, so the key goes in
// just before it.
std::string XdgUrlSchemeHandler::withDefaultApplication(const std::string& text, const std::string& mimeType,
                                                        const std::string& desktopFile) {
  const std::string entry = mimeType + "=" + desktopFile;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  bool inDefaults = false;
  bool placed = false;
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!line.empty() && line.front() == '[') {
      // The defaults group ends here: the key goes at its end when it was not in it.
      if (inDefaults && !placed) {
        out.push_back(entry);
        placed = true;
      }
      inDefaults = line == kDefaultsGroup;
    } else if (inDefaults && line.rfind(mimeType + "=", 0) == 0) {
      if (!placed) out.push_back(entry);
      placed = true;
      continue;
    }
    out.push_back(line);
  }
  // The group was the last one in the text, so no following header triggered the insertion.
  if (inDefaults && !placed) {
    out.push_back(entry);
    placed = true;
  }
  // No defaults group yet.
  if (!placed) {
    // A blank line separates the new group from earlier text; an empty list gets none.
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.emplace_back(kDefaultsGroup);
    out.push_back(entry);
  }
  std::string result;
  // Every line is ended here, so a text that lacked its final newline gains one.
  for (const auto& line : out) result += line + "\n";
  return result;
}

XdgUrlSchemeHandler::Outcome XdgUrlSchemeHandler::ensureRegistered() const {
  if (command_.empty()) return Outcome::failed;
  bool written = false;
  // The entry goes first: if it cannot be written, the list is left alone and does not name an
  // entry that failed.
  if (!writeIfDifferent(entryFile(), entryText(scheme_, command_), written)) return Outcome::failed;
  const std::string mimeApps = withDefaultApplication(readText(mimeApps_), "x-scheme-handler/" + scheme_, kFileName);
  if (!writeIfDifferent(mimeApps_, mimeApps, written)) return Outcome::failed;
  return written ? Outcome::updated : Outcome::unchanged;
}

}  // namespace platform::ui
