#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// A model set as the screens name it.
struct ModelSetName {
  std::string id;
  std::string name;
  std::string maker;
  // Its SPDX identifier ("Apache-2.0").
  std::string licence;
  // What the licence asks to be shown with the set; empty when it asks nothing.
  std::string attribution;
  std::string repository;
  // Its download, when known before it starts.
  std::int64_t bytes = 0;
  bool operator==(const ModelSetName&) const = default;
};

}  // namespace ostrel
