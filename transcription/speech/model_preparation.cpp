#include "transcription/speech/model_preparation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

extern char** environ;

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The tool beside the program once installed, else the build tree's.
fs::path toolPath(const char* name, const char* buildPath) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = program.parent_path() / name;
    if (fs::exists(installed, ec)) return installed;
  }
  return buildPath;
}

// Runs the tool and waits for it; its standard error is the failure's text.
platform::Result<void, std::string> run(const fs::path& tool, const std::vector<std::string>& arguments) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return platform::fail(std::string("cannot start ") + tool.filename().string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all{tool.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    return platform::fail("cannot start " + tool.filename().string() + ": " + std::generic_category().message(spawned));
  }
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (said.size() < 65536) said.append(buffer, std::size_t(n));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (said.empty()) said = tool.filename().string() + " failed";
  return platform::fail(said);
}

}  // namespace

std::map<std::string, ModelPreparation> makeModelPreparations(std::vector<TdtSetFolder> tdtSets) {
  std::map<std::string, ModelPreparation> preparations;
  preparations["tdt"] = [sets = std::move(tdtSets)](const fs::path& staging, std::function<void(double)>,
                                                    platform::CancellationToken) -> platform::Result<void, std::string> {
    const std::string name = staging.filename().string();
    std::string language;
    for (const auto& set : sets) {
      if (name.rfind(set.folder + ".staging-", 0) == 0 || name == set.folder) language = set.language;
    }
    std::error_code ec;
    fs::path checkpoint;
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
      if (entry.path().extension() == ".nemo") checkpoint = entry.path();
    }
    // A folder of exports of its own (a packager's or a test's manifest) needs nothing.
    if (checkpoint.empty()) return {};
    if (language != "ja" && language != "en") return platform::fail("no TDT set of the catalogue is made in " + name);
    return run(toolPath("vantrel-nemo-export", OSTREL_NEMO_EXPORT_BUILD_PATH),
               {checkpoint.string(), staging.string(), language});
  };
  preparations["silero-vad"] = [](const fs::path& staging, std::function<void(double)>,
                                  platform::CancellationToken) -> platform::Result<void, std::string> {
    std::error_code ec;
    if (!fs::exists(staging / "silero_vad.jit", ec)) return {};
    return run(toolPath("vantrel-silero-prepare", OSTREL_SILERO_PREPARE_BUILD_PATH),
               {(staging / "silero_vad.jit").string(), staging.string()});
  };
  return preparations;
}

}  // namespace ostrel
