/*
 * Decides for each model folder whether its install manifest comes from the build, from a JSON
 * file in the user's configuration folder, or from neither. read calls choose for each folder
 * name, stores the answer in a map and logs the outcome, and choice later looks answers up without
 * touching the disk. A bad run-time file does not stop the reading: it becomes a refused entry
 * that carries its reason.
 */
#include "transcription/model_manifests.h"

#include <system_error>

#include "platform/core/standard_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/logger.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

const platform::log::Logger& manifestLogger() {
  static const platform::log::Logger instance("ModelManifests");
  return instance;
}

}  // namespace

fs::path ModelManifests::runtimeFolder() { return platform::StandardPaths::configHome() / "OstrelRecorder" / "models"; }

ModelManifests::Choice ModelManifests::choose(const platform::speech::ModelSetManifest& configured, const fs::path& runtimeFile) {
  Choice choice;
  choice.file = runtimeFile;
  if (!configured.isEmpty()) {
    choice.source = Choice::Source::configured;
    choice.manifest = configured;
    return choice;
  }
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
  // the read instead of passing for no file.
  if (!fs::exists(fs::symlink_status(runtimeFile, ec))) return choice;
  auto refuse = [&](std::string problem) {
    choice.source = Choice::Source::refused;
    choice.problem = std::move(problem);
    return choice;
  };
  // The limit is 1 << 20 = 1048576 bytes, which keeps a huge file from being loaded at launch.
  auto bytes = platform::fs::AtomicFile::read(runtimeFile, {.maxBytes = 1 << 20});
  if (!bytes) return refuse("読み込めません（" + bytes.error().description() + "）");
  auto parsed = platform::speech::ModelSetManifest::parse(*bytes);
  if (!parsed) return refuse(parsed.error());
  // An empty list is refused here because hasManifest would otherwise report a source with nothing
  // to install.
  if (parsed->files.empty()) return refuse("files が空です");
  if (auto valid = parsed->validate(); !valid) return refuse(valid.error());
  choice.source = Choice::Source::runtime;
  choice.manifest = std::move(parsed).value();
  return choice;
}

ModelManifests ModelManifests::read(const fs::path& runtimeFolder, const std::vector<std::string>& folders,
                                    const Configured& configured) {
  ModelManifests manifests;
  for (const std::string& folder : folders) {
    const fs::path file = runtimeFolder / (folder + ".json");
    Choice& choice = manifests.choices_[folder] =
        choose(configured ? configured(folder) : platform::speech::ModelSetManifest{}, file);
    switch (choice.source) {
      case Choice::Source::refused:
        manifestLogger().error("manifest " + file.string() + " refused: " + choice.problem);
        break;
      case Choice::Source::runtime:
        manifestLogger().notice("models of " + folder + " install from " + file.string() + " (" +
                                choice.manifest.repository + " at " + choice.manifest.revision + ")");
        break;
      case Choice::Source::configured:
        if (std::error_code ec; fs::exists(file, ec)) {
          manifestLogger().notice("manifest " + file.string() + " ignored: the build's own manifest wins");
        }
        break;
      case Choice::Source::none: break;
    }
  }
  return manifests;
}

const ModelManifests::Choice& ModelManifests::choice(const std::string& folder) const {
  // Static because a reference to it is returned and must outlive the call.
  static const Choice none;
  const auto found = choices_.find(folder);
  return found == choices_.end() ? none : found->second;
}

}  // namespace ostrel
