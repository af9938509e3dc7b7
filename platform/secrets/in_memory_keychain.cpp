#include "platform/secrets/keychain.h"

namespace platform::secrets {

std::optional<Bytes> InMemoryKeychain::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void InMemoryKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  items_.erase({service, account});
}

bool InMemoryKeychain::add(const std::string& service, const std::string& account, const Bytes& secret) {
  std::lock_guard lock(mutex_);
  if (failAdds_ || items_.count({service, account})) return false;
  items_[{service, account}] = secret;
  return true;
}

// Its calls are answered at once: none waits to be given up, and the items outlive the
// sessions that used them.
void InMemoryKeychain::giveUp() {}

std::size_t InMemoryKeychain::itemCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace platform::secrets
