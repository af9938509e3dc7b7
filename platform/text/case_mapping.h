#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Unicode case of UTF-8 text, by the root locale's full mappings ("ß" upper-cases to "SS").
class CaseMapping {
 public:
  static std::string uppercased(std::string_view utf8);
  static std::string lowercased(std::string_view utf8);
  // A user-perceived character whose first scalar has the Uppercase property.
  static bool isUppercase(std::string_view character);
};

}  // namespace platform::text
