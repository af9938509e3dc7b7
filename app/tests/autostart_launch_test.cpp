// The autostart entry as the desktop session meets it: the entry's Exec line, read back the
// way a session reads it, starts the recorder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/recorder_launch.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/login_item.h"

namespace {

// The Exec key of the entry's main group, unescaped and split as the desktop entry format
// says: string escapes first, then quoted arguments with \", \`, \$ and \\, and %% for %.
std::vector<std::string> execCommand(const std::filesystem::path& entry) {
  std::ifstream in(entry);
  std::string line;
  std::string exec;
  while (std::getline(in, line))
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
  std::string value;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size() && exec[i + 1] == '\\') ++i;
    value += exec[i];
  }
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\' && i + 1 < value.size()) {
      current += value[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      current += '%';
      ++i;
    } else if (c == ' ' && !quoted) {
      if (any || !current.empty()) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  if (any || !current.empty()) arguments.push_back(current);
  return arguments;
}

TEST(AutostartEntry, ItsExecLineStartsTheRecorder) {
  platform::testing::TemporaryDirectory home;
  // The program in a folder whose name needs quoting in the entry.
  const auto folder = home.path() / "Ostrel Recorder $1 100%";
  std::filesystem::create_directories(folder);
  const auto program = folder / "ostrel-recorder";
  std::filesystem::create_symlink(OSTREL_RECORDER_EXECUTABLE, program);

  const auto config = home.path() / "config";
  platform::ui::XdgAutostartLoginItem item({program.string()}, config / "autostart");
  ASSERT_TRUE(item.registerItem());
  const auto command = execCommand(item.file());
  ASSERT_EQ(command, std::vector<std::string>{program.string()});

  const auto run = ostrel::testing::launchCommandUntilStarted(
      command, {{"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}});
  ASSERT_TRUE(run.started) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;

  ASSERT_TRUE(item.unregisterItem());
  EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "ostrel-recorder.desktop"));
}

}  // namespace
