/*
 * Downloads chosen files or folders of a hub repository below a local root and records their sizes
 * and hashes in a manifest there. fetch lists the remote folders, resolves every requested path,
 * keeps or downloads each file and writes the manifest last, so a failed fetch leaves the old
 * manifest in place. isPresent and allPresent answer from that manifest and the file sizes alone,
 * without network or hashing. One mutex guards the manifest's reads and updates but is not held
 * during downloads.
 */
#include "vantrel/tts/shared/tts_verified_files.h"

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "platform/crypto/sha256.h"
#include "platform/fs/atomic_file.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel::TtsVerifiedFiles {
namespace {

namespace fs = std::filesystem;

// The size of -1 stands for unknown, and the hash is empty when the hub listed none.
struct Entry {
  std::int64_t size = -1;
  std::optional<std::string> sha256;
};
using Manifest = std::map<std::string, Entry>;

std::mutex& manifestMutex() {
  static std::mutex mutex;
  return mutex;
}

// An unreadable or malformed manifest counts as empty and a malformed entry is skipped, so the
// files concerned are reported as not present instead of raising an error.
Manifest readManifest(const fs::path& root) {
  Manifest manifest;
  auto bytes = platform::fs::AtomicFile::read(root / kManifestFileName);
  if (!bytes) return manifest;
  // With exceptions turned off, bad input gives a discarded value, which the object test below
  // rejects.
  auto json = nlohmann::json::parse(*bytes, nullptr, false);
  if (!json.is_object()) return manifest;
  for (const auto& [path, value] : json.items()) {
    if (!value.is_object() || !value.contains("size") || !value["size"].is_number_integer()) continue;
    Entry entry;
    entry.size = value["size"].get<std::int64_t>();
    if (value.contains("sha256") && value["sha256"].is_string()) entry.sha256 = value["sha256"].get<std::string>();
    manifest[path] = entry;
  }
  return manifest;
}

ModelHub::HubResult<void> writeManifest(const fs::path& root, const Manifest& manifest) {
  // Starting from an object makes an empty manifest {} and not null.
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [path, entry] : manifest) {
    json[path] = {{"size", entry.size}};
    if (entry.sha256) json[path]["sha256"] = *entry.sha256;
  }
  if (auto written = platform::fs::AtomicFile::write(root / kManifestFileName, json.dump(1)); !written) {
    platform::Error error;
    error.domain = kCocoaErrorDomain;
    error.code = written.error().code;
    error.description = written.error().description();
    return platform::fail(error);
  }
  return {};
}

// True for the path itself and for what lies below it: "G2P" covers G2P and G2P/w.bin but not
// G2P2/w.bin, because a slash must follow the prefix.
bool covers(const std::string& relative, const std::string& path) {
  return path == relative || (path.size() > relative.size() && path.compare(0, relative.size(), relative) == 0 &&
                              path[relative.size()] == '/');
}

std::int64_t regularFileSize(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link gives -1 just like a folder or
  // an absent file.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return -1;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::optional<std::string> sha256OfFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  platform::crypto::Sha256 hash;
  char buffer[1 << 16];
  while (stream) {
    stream.read(buffer, sizeof buffer);
    // The last read usually comes up short and sets the stream's end flag, yet its bytes still
    // count, so gcount is checked and not the stream.
    if (stream.gcount() > 0) hash.update(buffer, static_cast<std::size_t>(stream.gcount()));
  }
  return platform::crypto::hexText(hash.finish());
}

// "a/b/c" gives "a/b"; a bare name gives the empty text, meaning the top folder.
std::string parentOf(const std::string& relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Leaves out the slash when either side is empty, since a leading or trailing one would spoil the
// prefix comparisons in covers.
std::string joinRemote(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  if (relative.empty()) return folder;
  return folder + "/" + relative;
}

}  // namespace

bool isPresent(const fs::path& root, const std::string& relative) {
  Manifest manifest;
  {
    // The lock is held only to copy the manifest; the file checks below work on that copy.
    std::lock_guard lock(manifestMutex());
    manifest = readManifest(root);
  }
  bool any = false;
  for (const auto& [path, entry] : manifest) {
    if (!covers(relative, path)) continue;
    any = true;
    // One absent or resized file makes the whole requested path count as not present.
    if (regularFileSize(root / path) != entry.size) return false;
  }
  // Files on disk without a manifest entry do not count, because nothing records that they were
  // fetched here.
  return any;
}

// An empty list counts as present.
bool allPresent(const fs::path& root, const std::vector<std::string>& relatives) {
  for (const auto& relative : relatives) {
    if (!isPresent(root, relative)) return false;
  }
  return true;
}

ModelHub::HubResult<void> fetch(const FetchRequest& request, std::string* notListed) {
  // Offline mode is refused before any request goes out; the first path serves only to make the
  // message specific.
  if (ModelHub::isOfflineMode()) {
    const std::string first = request.relatives.empty() ? std::string() : request.relatives.front();
    return platform::fail(DownloadError::networkDisabled("download(" + joinRemote(request.repoId, joinRemote(request.remoteFolder, first)) + ")"));
  }
  const auto& session = ModelHub::sharedSession();
  // One listing per distinct parent folder.
  std::map<std::string, std::vector<std::string>> byParent;
  // G2P/a.bin and G2P/b.bin share the parent G2P and therefore one listing.
  for (const auto& relative : request.relatives) byParent[parentOf(relative)].push_back(relative);
  std::vector<std::pair<std::string, ModelHub::RemoteFile>> wanted;  // local relative path, remote file
  for (const auto& [parent, relatives] : byParent) {
    const std::string remoteParent = joinRemote(request.remoteFolder, parent);
    std::vector<std::string> remotes;
    for (const auto& relative : relatives) remotes.push_back(joinRemote(request.remoteFolder, relative));
    auto listed = ModelHub::listTree(
        request.repoId, remoteParent,
        [&](const std::string& path, bool isDirectory) {
          for (const auto& remote : remotes) {
            // For the wanted path v1/G2P, this admits G2P and everything in it, and the next test
            // admits the folder v1 that leads there. A sibling such as v1/docs matches neither.
            if (covers(remote, path)) return true;
            if (isDirectory && covers(path, remote)) return true;
          }
          return false;
        },
        session);
    if (!listed) return platform::fail(listed.error());
    for (const auto& remote : remotes) {
      bool found = false;
      for (const auto& file : *listed) {
        if (!covers(remote, file.path)) continue;
        found = true;
        // The extra 1 drops the slash after the folder: with the remote folder "ANE",
        // ANE/vocab.json is stored locally as vocab.json.
        const std::string local = request.remoteFolder.empty() ? file.path : file.path.substr(request.remoteFolder.size() + 1);
        wanted.emplace_back(local, file);
      }
      // A requested path without a single listed file ends the fetch before any file is downloaded
      // or replaced. The caller gets the path in its own local form through notListed, the error
      // carries the remote one.
      if (!found) {
        const std::string relative = request.remoteFolder.empty() ? remote : remote.substr(request.remoteFolder.size() + 1);
        if (notListed) *notListed = relative;
        return platform::fail(DownloadError::modelNotFound(remote));
      }
    }
  }
  std::error_code ec;
  fs::create_directories(request.root, ec);
  Manifest verified;
  const int total = static_cast<int>(wanted.size());
  for (int i = 0; i < total; ++i) {
    const auto& [local, remote] = wanted[static_cast<std::size_t>(i)];
    const fs::path destination = request.root / local;
    const std::int64_t size = regularFileSize(destination);
    // The first condition matters when the listing gives no size: an absent file also measures -1,
    // and the two would otherwise look equal.
    bool keep = remote.size >= 0 && size == remote.size;
    std::optional<std::string> digest;
    // Hashing reads the whole file, so it is done only once the size agrees. When no hash is
    // listed, an equal size is enough to keep the file.
    if (keep && remote.sha256) {
      digest = sha256OfFile(destination);
      keep = digest == remote.sha256;
    }
    if (!keep) {
      // A stale, truncated or foreign file stands where the verified one goes.
      if (fs::exists(fs::symlink_status(destination, ec))) fs::remove_all(destination, ec);
      ModelHub::FileDownload download;
      download.path = remote.path;
      download.size = remote.size;
      download.sha256 = remote.sha256;
      download.repoId = request.repoId;
      download.destination = destination;
      download.session = &session;
      download.replaceBlockingFiles = true;
      download.root = request.root;
      auto outcome = ModelHub::downloadFile(download);
      if (!outcome) return platform::fail(outcome.error());
    }
    // The size is measured on disk, so it is known even when the listing had none; the hash is the
    // listed one.
    verified[local] = Entry{regularFileSize(destination), remote.sha256};
    if (request.progress) {
      // Kept files advance the progress as well: after the third of four the fraction is 0.75.
      request.progress(DownloadProgress{static_cast<double>(i + 1) / total, DownloadPhase::downloading(i + 1, total)});
    }
  }
  // The manifest is read again under the lock only now, because another fetch may have changed it
  // during the downloads and its entries must survive.
  std::lock_guard lock(manifestMutex());
  Manifest manifest = readManifest(request.root);
  // A bundle's files are replaced as a whole: entries of a fetched path that the listing no longer has go.
  for (auto it = manifest.begin(); it != manifest.end();) {
    bool refetched = false;
    for (const auto& relative : request.relatives) refetched = refetched || covers(relative, it->first);
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = refetched ? manifest.erase(it) : std::next(it);
  }
  // Added after the removal, which would otherwise delete the new entries too.
  for (const auto& [path, entry] : verified) manifest[path] = entry;
  return writeManifest(request.root, manifest);
}

}  // namespace vantrel::TtsVerifiedFiles
