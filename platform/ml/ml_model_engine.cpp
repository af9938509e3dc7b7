#include "platform/ml/ml_model_engine.h"

#include <dlfcn.h>

#include <system_error>

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

// Where an installed program keeps its modules, relative to its own folder.
constexpr const char* kInstalledModuleDir = OSTREL_ML_INSTALLED_MODULE_DIR;
constexpr const char* kModuleFileName = OSTREL_ML_TORCH_MODULE_NAME;
// The module as the build tree makes it, for the tests, benchmarks and scripts/run.sh.
constexpr const char* kBuildTreeModule = OSTREL_ML_TORCH_MODULE_BUILD_PATH;

fs::path torchModulePath() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = program.parent_path() / kInstalledModuleDir / kModuleFileName;
    if (fs::exists(installed, ec)) return installed;
  }
  return kBuildTreeModule;
}

}  // namespace

Result<MLEngineLoader, MLModelError> openEngineModule(const fs::path& module) {
  // Never closed: engines and the tensors they returned may live until the process ends.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    return fail(MLModelError{MLModelErrorCode::io, "Unable to open the model engine " + module.string() + ": " +
                                                       (text ? text : "unknown error")});
  }
  dlerror();
  void* entry = dlsym(handle, kEngineEntryPoint);
  if (entry == nullptr) {
    const char* text = dlerror();
    return fail(MLModelError{MLModelErrorCode::io, "The model engine " + module.string() + " has no entry point: " +
                                                       (text ? text : kEngineEntryPoint)});
  }
  return reinterpret_cast<MLEngineLoader>(entry);
}

Result<MLEngineLoader, MLModelError> torchEngine() {
  static const Result<MLEngineLoader, MLModelError> engine = openEngineModule(torchModulePath());
  return engine;
}

}  // namespace platform::ml
