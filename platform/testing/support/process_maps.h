#pragma once

#include <fstream>
#include <string>

namespace platform::testing {

// Whether this process has a file of that name mapped: a library that was loaded, say.
inline bool isMapped(const std::string& fileName) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/" + fileName) != std::string::npos) return true;
  }
  return false;
}

}  // namespace platform::testing
