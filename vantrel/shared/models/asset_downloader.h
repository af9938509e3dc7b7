/*
 * Declares how one remote asset gets to a local path, or comes back as a string. A Descriptor
 * carries the source, the destination and the transfer mode, and that mode brings the callable
 * which puts the body in place. Session, logger and cancellation token are passed to each call, so
 * the class holds no state of its own. Failures come back as a variant, and the free function at
 * the end turns them into text.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/http/http_client.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// Fetches one named asset to a fixed place on disk, once.
class AssetDownloader {
 public:
  struct Error {
    std::string description;
    // Stays -1 until a real status is stored, and the text then reads "status -1".
    int statusCode = -1;
    std::string localizedDescription() const {
      return "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description;
    }
  };
  using Failure = std::variant<Error, DownloadError, platform::Error>;
  template <typename T>
  using Result = platform::Result<T, Failure>;

  using Writer = std::function<Result<void>(const std::string& bytes, const std::filesystem::path& destination)>;
  using Mover = std::function<Result<void>(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

  // Default-constructed, a mode is `data` with both callables empty, and calling an empty
  // std::function throws. The two factories take the callable along with the mode.
  struct TransferMode {
    enum class Kind { data, file };
    Kind kind = Kind::data;
    Writer writer;
    Mover mover;

    // The body in memory, written atomically by default.
    static TransferMode data(Writer writer = defaultWriter());
    // The body streamed into a temporary file, then moved into place.
    static TransferMode file(Mover mover = defaultMover());
  };

  struct Descriptor {
    std::string description;
    std::string remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists = true;
    // Calls a member of TransferMode, so that struct has to be defined before this one.
    TransferMode transferMode = TransferMode::data();
  };

  static Result<std::filesystem::path> ensure(const Descriptor& descriptor, const platform::http::HttpClient& session,
                                              const AppLogger& logger, const platform::CancellationToken& token = {});
  static Result<std::string> fetch(const std::string& url, const std::string& description,
                                   const platform::http::HttpClient& session, const AppLogger& logger,
                                   const platform::CancellationToken& token = {});

  static Writer defaultWriter();
  static Mover defaultMover();
};

std::string localizedDescription(const AssetDownloader::Failure& failure);

}  // namespace vantrel
