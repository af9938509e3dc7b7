#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vantrel/shared/models/download_types.h"
#include "vantrel/shared/models/model_hub.h"

// Synthesis assets that count as present only once the hub has verified them. Each
// download through `fetch` is checked against the listing's size (and SHA-256 where listed)
// and recorded in the folder's ".verified.json"; `isPresent` then needs no network.
namespace vantrel::TtsVerifiedFiles {

inline constexpr const char* kManifestFileName = ".verified.json";

// Whether `relative` (a file, or a folder such as a model bundle) below `root` was verified
// and every file recorded for it still has its recorded size.
bool isPresent(const std::filesystem::path& root, const std::string& relative);
bool allPresent(const std::filesystem::path& root, const std::vector<std::string>& relatives);

struct FetchRequest {
  std::string repoId;
  // Folder of `root` inside the hub repository ("" for its top).
  std::string remoteFolder;
  std::vector<std::string> relatives;
  std::filesystem::path root;
  ProgressHandler progress;
};

// Why a wanted path could not be had: the listing does not hold it.
struct NotListed {
  std::string relative;
};

// Lists each wanted path, keeps local files whose size and hash match the listing, fetches
// the others through the hub's verified download and records them. Offline mode fails at
// once with networkDisabled. A path the listing lacks fails with `notListed` set.
ModelHub::HubResult<void> fetch(const FetchRequest& request, std::string* notListed = nullptr);

}  // namespace vantrel::TtsVerifiedFiles
