#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/secrets/keychain.h"

namespace platform::secrets::testing {

// A keyring that holds its calls until it is let go, as one does while it asks the user for a
// password; it lets go by itself after a while, so that a blocked main thread ends the test.
class HeldKeychain : public Keychain {
 public:
  std::optional<Bytes> read(const std::string& service, const std::string& account) override {
    pass();
    return inner.read(service, account);
  }
  void remove(const std::string& service, const std::string& account) override {
    pass();
    inner.remove(service, account);
  }
  bool add(const std::string& service, const std::string& account, const Bytes& secret) override {
    pass();
    return inner.add(service, account, secret);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  bool calledOnMainThread() const {
    std::lock_guard lock(mutex_);
    return calledOnMainThread_;
  }

  InMemoryKeychain inner;

 private:
  void pass() {
    std::unique_lock lock(mutex_);
    calledOnMainThread_ = calledOnMainThread_ || std::this_thread::get_id() == mainThread_;
    released_.wait_for(lock, std::chrono::seconds(5), [&] { return !held_; });
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool calledOnMainThread_ = false;
  const std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace platform::secrets::testing
