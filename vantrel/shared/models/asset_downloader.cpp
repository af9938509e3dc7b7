/*
 * Downloads remote assets, either into a cached file or straight into a string. ensure can return
 * an existing destination at once; otherwise it fetches the body into memory for a writer or
 * streams it to a temporary file for a mover, as the descriptor's transfer mode says. Both ensure
 * and fetch refuse to use the network in offline mode and hand over a body only for a 2xx status.
 * Failures come back as an HTTP status error, a DownloadError or a platform error whose domain
 * tells file trouble from transport trouble.
 */
#include "vantrel/shared/models/asset_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/standard_paths.h"
#include "platform/crypto/random.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/write_all.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

platform::Error fileError(int code, const std::string& what) {
  return platform::Error{kPosixErrorDomain, code, what + ": " + std::strerror(code), {}};
}

platform::Error transportError(const platform::http::HttpError& error) {
  return platform::Error{kUrlErrorDomain, static_cast<long long>(error.code), error.description, {}};
}

// A random name lets simultaneous downloads of one asset write to separate files.
fs::path temporaryFile() {
  return platform::StandardPaths::temporary() / ("vantrel-asset-" + platform::crypto::randomUUIDString() + ".tmp");
}

platform::http::HttpRequest requestFor(const std::string& url) {
  platform::http::HttpRequest request;
  request.url = url;
  return request;
}

}  // namespace

// Whatever is neither of the first two is read as a platform::Error; std::get would throw for a
// further alternative, so a new one needs its own branch.
std::string localizedDescription(const AssetDownloader::Failure& failure) {
  if (const auto* error = std::get_if<AssetDownloader::Error>(&failure)) return error->localizedDescription();
  if (const auto* download = std::get_if<DownloadError>(&failure)) return download->errorDescription();
  return localizedDescription(std::get<platform::Error>(failure));
}

AssetDownloader::Writer AssetDownloader::defaultWriter() {
  return [](const std::string& bytes, const fs::path& destination) -> Result<void> {
    auto written = platform::fs::AtomicFile::write(destination, bytes);
    if (!written) return platform::fail(platform::Error{kPosixErrorDomain, 0, "Unable to write " + destination.string(), {}});
    return {};
  };
}

AssetDownloader::Mover AssetDownloader::defaultMover() {
  return [](const fs::path& temporary, const fs::path& destination) -> Result<void> {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link is found and removed too, and a
    // link's target is left alone. Clearing first matters because rename cannot put a file over a
    // directory.
    if (fs::exists(fs::symlink_status(destination, ec))) {
      fs::remove_all(destination, ec);
      if (ec) return platform::fail(fileError(ec.value(), "Unable to remove " + destination.string()));
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
      // Another file system: copy, then drop the temporary file.
      ec.clear();
      fs::copy_file(temporary, destination, ec);
      if (ec) return platform::fail(fileError(ec.value(), "Unable to move " + temporary.string()));
      fs::remove(temporary, ec);
    }
    return {};
  };
}

// Sets only the callable that goes with its kind; ensure picks by kind and does not look at the
// other.
AssetDownloader::TransferMode AssetDownloader::TransferMode::data(Writer writer) {
  TransferMode mode;
  mode.kind = Kind::data;
  mode.writer = std::move(writer);
  return mode;
}

AssetDownloader::TransferMode AssetDownloader::TransferMode::file(Mover mover) {
  TransferMode mode;
  mode.kind = Kind::file;
  mode.mover = std::move(mover);
  return mode;
}

AssetDownloader::Result<fs::path> AssetDownloader::ensure(const Descriptor& descriptor,
                                                          const platform::http::HttpClient& session,
                                                          const AppLogger& logger,
                                                          const platform::CancellationToken& token) {
  std::error_code ec;
  const auto& destination = descriptor.destinationURL;
  // Comes before the offline check, so a cached asset is still served without network. Only
  // existence is tested, not content.
  if (descriptor.skipIfExists && fs::exists(fs::symlink_status(destination, ec))) return destination;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return platform::fail(fileError(ec.value(), "Unable to create " + destination.parent_path().string()));
  if (ModelHub::isOfflineMode()) {
    return platform::fail(DownloadError::networkDisabled("download(" + descriptor.description + ")"));
  }
  logger.info("Downloading " + descriptor.description + "\u2026");
  const auto request = requestFor(descriptor.remoteURL);
  if (descriptor.transferMode.kind == TransferMode::Kind::data) {
    auto result = session.fetch(request, token);
    if (!result) return platform::fail(transportError(result.error()));
    const int status = result->first.status;
    if (status < 200 || status > 299) return platform::fail(Error{descriptor.description, status});
    if (auto written = descriptor.transferMode.writer(result->second, destination); !written) {
      return platform::fail(written.error());
    }
  } else {
    const fs::path temporary = temporaryFile();
    // Owner-only mode, which stays with the file when the default mover renames it; close-on-exec
    // keeps the descriptor out of child programs.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return platform::fail(fileError(errno, "Unable to create " + temporary.string()));
    std::optional<platform::Error> writeError;
    platform::http::HttpClient::Handlers handlers;
    // Keeps the local failure in writeError and returns false to signal that the transfer should
    // stop.
    handlers.onData = [&](const char* data, std::size_t size) {
      if (platform::fs::writeAll(fd, data, size)) return true;
      writeError = fileError(errno, "Unable to write " + temporary.string());
      return false;
    };
    auto response = session.stream(request, handlers, token);
    ::close(fd);
    // The local write error is reported first, since a transfer broken off by the handler may fail
    // as well and would hide the cause.
    if (writeError || !response) {
      fs::remove(temporary, ec);
      if (writeError) return platform::fail(*writeError);
      return platform::fail(transportError(response.error()));
    }
    // The body of an error response has already been streamed to disk, so it is deleted here and
    // does not reach the destination.
    if (response->status < 200 || response->status > 299) {
      fs::remove(temporary, ec);
      return platform::fail(Error{descriptor.description, response->status});
    }
    // On success the temporary file is the mover's to consume; at this step ensure deletes it only
    // when the move fails.
    if (auto moved = descriptor.transferMode.mover(temporary, destination); !moved) {
      fs::remove(temporary, ec);
      return platform::fail(moved.error());
    }
  }
  logger.info("Cached " + descriptor.description + " at " + destination.string());
  return destination;
}

AssetDownloader::Result<std::string> AssetDownloader::fetch(const std::string& url, const std::string& description,
                                                            const platform::http::HttpClient& session,
                                                            const AppLogger& logger,
                                                            const platform::CancellationToken& token) {
  // Logged before the offline check, so refused fetches show up as well.
  logger.debug("Fetching " + description + " from " + url);
  if (ModelHub::isOfflineMode()) return platform::fail(DownloadError::networkDisabled("fetch(" + description + ")"));
  auto result = session.fetch(requestFor(url), token);
  if (!result) return platform::fail(transportError(result.error()));
  const int status = result->first.status;
  if (status < 200 || status > 299) return platform::fail(Error{description, status});
  return std::move(result->second);
}

}  // namespace vantrel
