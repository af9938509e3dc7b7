#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/settings/defaults_store.h"

namespace ostrel {

// The settings registered at every launch, in their order. A value the user has set wins.
const std::vector<std::pair<std::string, platform::DefaultsStore::Value>>& registeredAppDefaults();
void registerAppDefaults(platform::DefaultsStore& defaults);

}  // namespace ostrel
