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
    if (!pass()) return std::nullopt;
    return inner.read(service, account);
  }
  void remove(const std::string& service, const std::string& account) override {
    if (pass()) inner.remove(service, account);
  }
  bool add(const std::string& service, const std::string& account, const Bytes& secret) override {
    return pass() && inner.add(service, account, secret);
  }
  void giveUp() override {
    std::lock_guard lock(mutex_);
    givenUp_ = true;
    released_.notify_all();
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
  // Calls that were let go by giveUp while held or after it.
  int givenUpCalls() const {
    std::lock_guard lock(mutex_);
    return givenUpCalls_;
  }

  InMemoryKeychain inner;

 private:
  // False when the call was given up.
  bool pass() {
    std::unique_lock lock(mutex_);
    calledOnMainThread_ = calledOnMainThread_ || std::this_thread::get_id() == mainThread_;
    released_.wait_for(lock, std::chrono::seconds(5), [&] { return !held_ || givenUp_; });
    if (givenUp_) ++givenUpCalls_;
    return !givenUp_;
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool givenUp_ = false;
  int givenUpCalls_ = 0;
  bool calledOnMainThread_ = false;
  const std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace platform::secrets::testing
