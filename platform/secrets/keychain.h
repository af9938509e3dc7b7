#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::secrets {

using Bytes = std::vector<std::uint8_t>;

// Generic-password items keyed by service and account. Secrets live only here: never in
// a file of ours and never in a log line.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's bytes, or nothing when there is no item or the store cannot be reached.
  virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;
  // Removes the item; a missing item or an unreachable store is not an error.
  virtual void remove(const std::string& service, const std::string& account) = 0;
  // Adds the item; false when the store refused it. Never falls back to plain storage.
  virtual bool add(const std::string& service, const std::string& account, const Bytes& secret) = 0;
  // For teardown: the call that waits for the user (an unlock prompt) returns now, and every
  // later call at once, each as for a store that cannot be reached. Any thread.
  virtual void giveUp() = 0;
};

// The user's Secret Service (gnome-keyring and the like) over libsecret, with the schema
// "com.ostrel.recorder.GenericPassword". The calls block on the session bus.
class KeychainStore : public Keychain {
 public:
  KeychainStore();
  ~KeychainStore() override;
  KeychainStore(const KeychainStore&) = delete;
  KeychainStore& operator=(const KeychainStore&) = delete;

  std::optional<Bytes> read(const std::string& service, const std::string& account) override;
  void remove(const std::string& service, const std::string& account) override;
  bool add(const std::string& service, const std::string& account, const Bytes& secret) override;
  void giveUp() override;

 private:
  // The cancellation every call is made with, a GCancellable.
  struct Calls;
  std::unique_ptr<Calls> calls_;
};

// For logic tests: the same contract in memory.
class InMemoryKeychain : public Keychain {
 public:
  std::optional<Bytes> read(const std::string& service, const std::string& account) override;
  void remove(const std::string& service, const std::string& account) override;
  bool add(const std::string& service, const std::string& account, const Bytes& secret) override;
  void giveUp() override;

  void failAdds(bool fail) { failAdds_ = fail; }
  std::size_t itemCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Bytes> items_;
  bool failAdds_ = false;
};

}  // namespace platform::secrets
