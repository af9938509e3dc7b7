/*
 * Serves a small in-memory repository over HTTP, so that download code can be exercised through
 * real requests. A test fills it with put or putFolder, may make single paths fail or deliver
 * other bytes, and afterwards reads back which files were asked for. Every request ends in serve,
 * which knows two kinds of address: folder listings under /api/models/ and file contents under
 * /resolve/main/. The maps are shared between the test's calls and the server's callback, so one
 * mutex guards them.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/crypto/sha256.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel::testing {

// A model hub on 127.0.0.1 for tests: one repository's files, listed folder by folder with
// their sizes and SHA-256, and served by path. REGISTRY_URL points at it while it lives.
class FakeModelHub {
 public:
  explicit FakeModelHub(std::string repoId)
      : repoId_(std::move(repoId)),
        server_(std::make_unique<platform::http::testing::LocalHttpServer>(
            [this](const platform::http::testing::ServedRequest& request) { return serve(request); }, 2000,
            std::chrono::seconds(120))),
        registry_("REGISTRY_URL", server_->baseUrl().c_str()) {}

  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // Every file below `folder`, under `remoteFolder` of the repository.
  void putFolder(const std::filesystem::path& folder, const std::string& remoteFolder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream stream(entry.path(), std::ios::binary);
      const auto relative = std::filesystem::relative(entry.path(), folder).generic_string();
      // The generic form keeps "/" as the separator on every platform, as serve expects: sub/a.bin
      // put under "v1" is stored as v1/sub/a.bin.
      put(remoteFolder.empty() ? relative : remoteFolder + "/" + relative, {std::istreambuf_iterator<char>(stream), {}});
    }
  }
  // Takes the path out of the listing only; a status or substitute bytes set for it stay in force.
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  // Serves these bytes for a path while listing the true size and hash.
  void corrupt(const std::string& path, std::string servedBytes) {
    std::lock_guard lock(mutex_);
    served_[path] = std::move(servedBytes);
  }
  // The listing does not consult the statuses, so the path still appears there and only its
  // download fails.
  void failWith(const std::string& path, int status) {
    std::lock_guard lock(mutex_);
    statuses_[path] = status;
  }
  std::size_t requestCount() const { return server_->requestCount(); }
  // Paths of the file downloads served so far.
  std::vector<std::string> downloads() const {
    std::vector<std::string> paths;
    const std::string resolve = "/" + repoId_ + "/resolve/main/";
    for (const auto& request : server_->requests()) {
      // The filter looks at the target alone, not at the status that was answered, and a repeated
      // request appears again.
      if (request.target.rfind(resolve, 0) == 0) paths.push_back(request.target.substr(resolve.size()));
    }
    return paths;
  }

 private:
  platform::http::testing::ServedResponse serve(const platform::http::testing::ServedRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string tree = "/api/models/" + repoId_ + "/tree/main";
    const std::string resolve = "/" + repoId_ + "/resolve/main/";
    std::string target = request.target;
    if (const auto query = target.find('?'); query != std::string::npos) target = target.substr(0, query);
    // The slash in the second test keeps a longer name such as /tree/mainline from passing as this
    // tree.
    if (target == tree || target.rfind(tree + "/", 0) == 0) {
      const std::string folder = target == tree ? std::string() : target.substr(tree.size() + 1);
      const std::string prefix = folder.empty() ? std::string() : folder + "/";
      nlohmann::json entries = nlohmann::json::array();
      // A set, because many files below one subfolder must yield a single directory entry.
      std::set<std::string> directories;
      for (const auto& [path, bytes] : files_) {
        if (path.rfind(prefix, 0) != 0) continue;
        const std::string rest = path.substr(prefix.size());
        // Only one level is listed. With the prefix "a/", the file a/b/c.bin contributes the
        // directory a/b, while a/c.bin is listed as a file.
        if (const auto slash = rest.find('/'); slash != std::string::npos) {
          directories.insert(prefix + rest.substr(0, slash));
          continue;
        }
        entries.push_back({{"type", "file"},
                           {"path", path},
                           {"size", bytes.size()},
                           {"lfs", {{"oid", platform::crypto::Sha256::hexDigest(bytes)}}}});
      }
      for (const auto& directory : directories) entries.push_back({{"type", "directory"}, {"path", directory}});
      // An empty root is still a valid listing, whereas a folder without files does not exist
      // here.
      if (entries.empty() && !folder.empty()) return {404, {}, R"({"error":"not found"})", {}};
      return {200, {}, entries.dump(), {}};
    }
    if (target.rfind(resolve, 0) == 0) {
      const std::string path = target.substr(resolve.size());
      // The order sets the precedence: a forced status wins over substitute bytes, and these win
      // over the stored file.
      if (auto status = statuses_.find(path); status != statuses_.end()) return {status->second, {}, "", {}};
      if (auto corrupted = served_.find(path); corrupted != served_.end()) return {200, {{"ETag", "\"e\""}}, corrupted->second, {}};
      if (auto file = files_.find(path); file != files_.end()) return {200, {{"ETag", "\"e\""}}, file->second, {}};
    }
    return {404, {}, "", {}};
  }

  std::string repoId_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> served_;
  std::map<std::string, int> statuses_;
  // Declared after the mutex and the maps that its callback uses, so it is built after them and
  // destroyed before them.
  std::unique_ptr<platform::http::testing::LocalHttpServer> server_;
  // Must follow server_, whose address its initializer reads.
  platform::testing::ScopedEnv registry_;
};

}  // namespace vantrel::testing
