/*
 * Gives a test a folder of its own and environment variables of its own, both undone by
 * destructors. Clean-up of the folder passes every error into an ignored code, so it does its best
 * and does not fail the test.
 */
#include "platform/testing/support/temporary_directory.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/core/standard_paths.h"

namespace platform::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (StandardPaths::temporary() / "ostrel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second check a link's target outside the folder
    // would have its permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The walk above visits only what lies below the root.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // Copied, as the setenv below may invalidate the pointer; left unset when the variable did not
  // exist, so the destructor removes it.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value != nullptr) ::setenv(name_.c_str(), value, 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace platform::testing
