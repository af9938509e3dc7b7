#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// An error in a named domain with a code, a readable description and user information,
// the shape that errors crossing from platform layers into the application take.
struct Error {
  using UserInfoValue = std::variant<std::string, std::vector<std::string>, long long>;

  std::string domain;
  long long code = 0;
  std::string description;
  std::map<std::string, UserInfoValue> userInfo;

  const std::string* userInfoString(const std::string& key) const;
  const std::vector<std::string>* userInfoStrings(const std::string& key) const;
};

}  // namespace platform
