/*
 * Registers a program to start with the session in a temporary autostart folder, then reads the
 * written desktop entry back to check its text. The first test takes one entry through
 * registering, being switched off, registering again and removal, so its steps build on each
 * other. The second compares the quoting of single arguments, then the same rule inside a whole
 * entry.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/login_item.h"

namespace platform::ui {
namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The newline in the search key keeps a key that merely ends in Exec, such as TryExec, from
// matching. In "[D]\nExec=/x\n" the match is at 3, the value starts at 9 and the next newline is
// at 11, so 11 - 3 - 6 = 2 characters are returned: "/x". An entry without the key gives an empty
// string.
std::string execLine(const std::string& entry) {
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  return entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
}

TEST(XdgAutostartLoginItem, TheEntryComesAndGoesWithRegistration) {
  testing::TemporaryDirectory home;
  const auto folder = home.path() / "config" / "autostart";  // not there yet
  XdgAutostartLoginItem item({"/usr/bin/ostrel-recorder"}, folder);
  EXPECT_EQ(item.file(), folder / "ostrel-recorder.desktop");
  EXPECT_FALSE(item.isEnabled());
  EXPECT_TRUE(item.unregisterItem());  // nothing to remove is no failure

  ASSERT_TRUE(item.registerItem());
  const std::string entry = read(item.file());
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // text begins with the group header.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(execLine(entry), "/usr/bin/ostrel-recorder");
  EXPECT_TRUE(item.isEnabled());

  // The session's own switch in the file turns it off.
  std::ofstream(item.file(), std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.registerItem());
  EXPECT_TRUE(item.isEnabled());

  ASSERT_TRUE(item.unregisterItem());
  EXPECT_FALSE(std::filesystem::exists(item.file()));
  EXPECT_FALSE(item.isEnabled());

  // A folder that cannot be made: the registration fails quietly.
  std::ofstream(home.path() / "file") << "x";
  // The parent of this folder is a regular file, so no directory can be created below it.
  XdgAutostartLoginItem blocked({"/usr/bin/ostrel-recorder"}, home.path() / "file" / "autostart");
  EXPECT_FALSE(blocked.registerItem());
  EXPECT_FALSE(XdgAutostartLoginItem({}, folder).registerItem());
}

TEST(XdgAutostartLoginItem, ExecArgumentsAreQuotedAsTheEntryFormatNeeds) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  // Spaces and reserved characters put the argument in double quotes, and inside them a dollar
  // sign, backtick, quote or backslash takes a backslash. A percent sign is doubled without quotes
  // because a single one starts a field code. The empty argument needs quotes to remain an
  // argument at all.
  const std::vector<Case> cases = {
      {"/usr/bin/ostrel-recorder", "/usr/bin/ostrel-recorder"},
      {"/opt/Ostrel Recorder/bin/ostrel", "\"/opt/Ostrel Recorder/bin/ostrel\""},
      {"/opt/a$HOME`x`/\"q\"\\b", "\"/opt/a\\$HOME\\`x\\`/\\\"q\\\"\\\\b\""},
      {"/opt/100%/run", "/opt/100%%/run"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgAutostartLoginItem::quoteExecArgument(c.argument), c.quoted) << c.argument;
  // In the file every backslash is doubled once more by the string escape rule.
  EXPECT_EQ(execLine(XdgAutostartLoginItem::entryText({"/a\\b c", "--x"})), "\"/a\\\\\\\\b c\" --x");
}

}  // namespace
}  // namespace platform::ui
