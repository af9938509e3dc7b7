#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {

// A shared library opened on the first call of one of its functions, for code that calls a
// few of them and should not have the program load the library, and bind its symbols, at
// launch. The functions it forwards are defined in the source that calls them, under their
// own names, each finding its counterpart once. One object per library, kept as a static.
class LazyLibrary {
 public:
  // `fileName` as the loader finds it ("libcurl.so.4"); `name` as a message names it.
  LazyLibrary(const char* fileName, const char* name) : fileName_(fileName), name_(name) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Null when the library cannot be opened. Any thread.
  void* handle() const {
    std::call_once(opened_, [this] {
      handle_ = ::dlopen(fileName_, RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error_ = why != nullptr ? why : "cannot be opened";
      }
    });
    return handle_;
  }

  // Null when the library or the function is missing.
  template <typename Function>
  Function* find(const char* function) const {
    void* library = handle();
    return library != nullptr ? reinterpret_cast<Function*>(::dlsym(library, function)) : nullptr;
  }

  // For functions only reached with what the library made, or without which nothing can go
  // on: a missing one stops the process with the reason.
  template <typename Function>
  Function* resolve(const char* function) const {
    Function* found = find<Function>(function);
    if (found == nullptr) {
      std::fprintf(stderr, "%s's %s cannot be loaded: %s\n", name_, function,
                   handle() != nullptr ? "not in its library" : error_.c_str());
      std::abort();
    }
    return found;
  }

 private:
  const char* fileName_;
  const char* name_;
  mutable std::once_flag opened_;
  mutable void* handle_ = nullptr;
  mutable std::string error_;
};

}  // namespace platform
