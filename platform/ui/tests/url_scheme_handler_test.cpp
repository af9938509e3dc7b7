/*
 * Checks how a URL scheme's handler is registered, first as pure text edits of a mimeapps.list and
 * then on real files in a temporary home. The second test seeds a list, registers from one program
 * path, repeats that, and registers from another path, so each step relies on the files the
 * previous one left. Besides reading the files, it asks xdg-mime which handler it finds, which
 * ties the written format to the tool's own reading of it.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/url_scheme_handler.h"

namespace platform::ui {
namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// text search in the test.
std::string readSchemeFile(const stdfs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What the desktop's own tool answers as the scheme's handler over these folders.
std::string xdgMimeDefault(const stdfs::path& data, const stdfs::path& config) {
  QProcess query;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
  // The system-wide folders are pointed at a path the test never creates. Unset or empty variables
  // would fall back to the standard system folders, and handlers installed on the machine could
  // then influence the answer.
  environment.insert("XDG_DATA_DIRS", QString::fromStdString((data / "none").string()));
  environment.insert("XDG_CONFIG_DIRS", QString::fromStdString((config / "none").string()));
  // With a desktop named here, xdg-mime may follow that desktop's own tools or lists, and the
  // result would depend on where the test runs.
  environment.remove("XDG_CURRENT_DESKTOP");
  query.setProcessEnvironment(environment);
  query.start("xdg-mime", {"query", "default", "x-scheme-handler/ostrelrecorder"});
  // This is also false when the tool could not be started. The returned text cannot equal a
  // desktop file name, so the comparison in the test fails visibly.
  if (!query.waitForFinished(10000)) return "<no answer>";
  return query.readAllStandardOutput().trimmed().toStdString();
}

TEST(XdgUrlSchemeHandler, TheDefaultIsSetInItsGroupAndEverythingElseIsKept) {
  const std::string key = "x-scheme-handler/ostrelrecorder";
  const std::string file = XdgUrlSchemeHandler::kFileName;
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Each case gives the list before and after the edit. Together they cover a missing group, a
  // group that ends at another header, a group that ends with the text, and a key that occurs
  // twice: there the first line is replaced where it stands and the second is dropped.
  const Case cases[] = {
      {"no file", "", "[Default Applications]\n" + key + "=" + file + "\n"},
      {"another group only", "[Added Associations]\ntext/plain=a.desktop;",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n" + key + "=" + file + "\n"},
      {"the group, without the key, before another group",
       "[Default Applications]\ntext/html=b.desktop\n[Added Associations]\ntext/plain=a.desktop;\n",
       "[Default Applications]\ntext/html=b.desktop\n" + key + "=" + file + "\n[Added Associations]\ntext/plain=a.desktop;\n"},
      {"an older handler, twice", "[Default Applications]\n" + key + "=old.desktop\ntext/html=b.desktop\n" + key + "=x\n",
       "[Default Applications]\n" + key + "=" + file + "\ntext/html=b.desktop\n"},
      {"the same key in another group stays",
       "[Added Associations]\n" + key + "=other.desktop;\n[Default Applications]\n",
       "[Added Associations]\n" + key + "=other.desktop;\n[Default Applications]\n" + key + "=" + file + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XdgUrlSchemeHandler::withDefaultApplication(c.before, key, file), c.after) << c.name;
    // Applying it again changes nothing.
    EXPECT_EQ(XdgUrlSchemeHandler::withDefaultApplication(c.after, key, file), c.after) << c.name;
  }
}

TEST(XdgUrlSchemeHandler, ALaunchRegistersItsOwnProgramAndALaunchFromElsewhereMovesTheEntry) {
  testing::TemporaryDirectory home;
  const stdfs::path data = home.path() / "data", config = home.path() / "config";
  // Only the configuration folder is made here, because the list is seeded in it. The applications
  // folder is left for the registration to create.
  stdfs::create_directories(config);
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
  // Every handler shares the same two files and differs only in its program, as launches of
  // different builds do for one user.
  auto handler = [&](const std::string& program) {
    return XdgUrlSchemeHandler("ostrelrecorder", {program}, data / "applications", config / "mimeapps.list");
  };

  const auto first = handler("/build/app/ostrel-recorder");
  EXPECT_EQ(first.ensureRegistered(), XdgUrlSchemeHandler::Outcome::updated);
  const std::string entry = readSchemeFile(first.entryFile());
  EXPECT_NE(entry.find("\nExec=/build/app/ostrel-recorder %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/ostrelrecorder;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos) << entry;
  EXPECT_NE(readSchemeFile(config / "mimeapps.list").find("text/html=firefox.desktop\n"), std::string::npos);
  EXPECT_EQ(xdgMimeDefault(data, config), XdgUrlSchemeHandler::kFileName);

  // The same program again writes nothing.
  const auto entryTime = stdfs::last_write_time(first.entryFile());
  // Rewriting a file with the same bytes would not show in its contents, so the modification times
  // are kept for comparison.
  const auto listTime = stdfs::last_write_time(first.mimeApps());
  EXPECT_EQ(handler("/build/app/ostrel-recorder").ensureRegistered(), XdgUrlSchemeHandler::Outcome::unchanged);
  EXPECT_EQ(stdfs::last_write_time(first.entryFile()), entryTime);
  EXPECT_EQ(stdfs::last_write_time(first.mimeApps()), listTime);

  // A build in another folder takes the links over; a path with a space is quoted.
  EXPECT_EQ(handler("/home/me/other build/ostrel-recorder").ensureRegistered(), XdgUrlSchemeHandler::Outcome::updated);
  EXPECT_NE(readSchemeFile(first.entryFile()).find("\nExec=\"/home/me/other build/ostrel-recorder\" %u\n"), std::string::npos);
  // The list names the entry file and not the program, so moving to another build changes the
  // entry alone and this answer stays the same.
  EXPECT_EQ(xdgMimeDefault(data, config), XdgUrlSchemeHandler::kFileName);

  // A folder that cannot be made is a failure, not a silence.
  std::ofstream(home.path() / "blocker") << "x";
  // The applications folder would lie below a regular file, so creating it fails before the list
  // is considered.
  EXPECT_EQ(XdgUrlSchemeHandler("ostrelrecorder", {"/x"}, home.path() / "blocker" / "applications",
                                config / "mimeapps.list")
                .ensureRegistered(),
            XdgUrlSchemeHandler::Outcome::failed);
}

}  // namespace
}  // namespace platform::ui
