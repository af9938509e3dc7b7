/*
 * Typed lookups in the user information: each returns a pointer into the map's own entry, or null
 * when the key is absent or holds another type.
 */
#include "platform/core/error.h"

namespace platform {

const std::string* Error::userInfoString(const std::string& key) const {
  auto it = userInfo.find(key);
  if (it == userInfo.end()) return nullptr;
  return std::get_if<std::string>(&it->second);
}

const std::vector<std::string>* Error::userInfoStrings(const std::string& key) const {
  auto it = userInfo.find(key);
  if (it == userInfo.end()) return nullptr;
  return std::get_if<std::vector<std::string>>(&it->second);
}

}  // namespace platform
