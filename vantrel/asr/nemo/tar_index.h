#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/core/result.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// One file of a tar archive: where its bytes start and how many there are.
struct TarMember {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The members of an uncompressed tar (ustar, with pax or GNU long names), by their names
// without a leading "./". Members are only indexed, never extracted.
platform::Result<std::map<std::string, TarMember>, NemoExportError> readTarIndex(const std::filesystem::path& path);

}  // namespace vantrel
