#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/speech/asset_inventory.h"

namespace platform::speech::testing {

// The stamp a verified install writes last into `folder`, naming the revision installed.
inline void writeInstallStamp(const std::filesystem::path& folder, const std::string& revision) {
  std::ofstream(folder / AssetInventory::kStampFile) << "{\"revision\": \"" << revision << "\"}";
}

}  // namespace platform::speech::testing
