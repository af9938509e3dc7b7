#include "vantrel/tts/shared/tts_cache_directory.h"

#include <system_error>

#include "platform/core/standard_paths.h"

namespace vantrel {
namespace {

platform::Result<std::filesystem::path, platform::fs::FsError> ensureFolder(std::filesystem::path path) {
  std::error_code ec;
  // Whatever already stands at the path is taken as it is.
  if (std::filesystem::exists(path, ec)) return path;
  ec.clear();
  std::filesystem::create_directories(path, ec);
  // Another caller may have created it in the meantime; that is success too.
  if (ec && !std::filesystem::is_directory(path)) {
    return platform::fail(platform::fs::FsError::fromErrno(ec.value(), "create directory", path.string()));
  }
  return path;
}

std::filesystem::path root() { return platform::StandardPaths::home() / ".cache" / "vantrel"; }

}  // namespace

platform::Result<std::filesystem::path, platform::fs::FsError> TtsCacheDirectory::url() {
  return ensureFolder(root());
}

platform::Result<std::filesystem::path, platform::fs::FsError> TtsCacheDirectory::modelsDirectory() {
  return ensureFolder(root() / "Models");
}

}  // namespace vantrel
