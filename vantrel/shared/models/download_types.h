/*
 * Holds the plain values that model hub operations exchange with their callers. A failure is a
 * HubError, which is either a DownloadError told apart by its kind or a platform error told apart
 * by domain and code. Progress reaches the caller through a ProgressHandler, as a fraction paired
 * with the phase it was measured in.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/error.h"

namespace vantrel {

// Domains of the platform-style errors the model hub passes on.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kHttpErrorDomain = "HTTP";
// isCancellationError accepts this domain whatever the code, so an error must not carry it for
// another reason.
inline constexpr const char* kCancellationDomain = "CancellationError";
inline constexpr const char* kModelErrorDomain = "com.apple.CoreML";
inline constexpr const char* kRegistryErrorDomain = "ModelRegistry.Error";
inline constexpr const char* kFilePathKey = "NSFilePath";

// One struct serves every kind. Only the fields noted for the current kind carry meaning and the
// rest keep their defaults, which is why values are best made through the factories.
struct DownloadError {
  enum class Kind {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidArtifact,
    networkDisabled,
    modelMissing,
    invalidResponse,
  };

  Kind kind = Kind::invalidResponse;
  // Set by rateLimited alone. A status made into an error by httpStatusError sits in that error's
  // `code` instead.
  int statusCode = 0;
  std::string message;    // rateLimited
  std::string path;       // downloadFailed, modelNotFound, htmlErrorResponse, invalidArtifact
  platform::Error underlying;  // downloadFailed
  std::string snippet;    // htmlErrorResponse
  std::string reason;     // invalidArtifact
  std::string operation;  // networkDisabled
  std::string repo;       // modelMissing
  // Names in the order the caller gave them; loadModels passes them sorted, since they come from a
  // std::set.
  std::vector<std::string> missing;

  static DownloadError rateLimited(int statusCode, std::string message);
  static DownloadError downloadFailed(std::string path, platform::Error underlying);
  static DownloadError modelNotFound(std::string path);
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  static DownloadError invalidResponse();

  std::string errorDescription() const;
};

// Every failure of the model hub: its own download errors, or a platform-style error
// (file system, URL loading, model folder checks, model loading).
using HubError = std::variant<DownloadError, platform::Error>;

std::string localizedDescription(const HubError& error);
std::string localizedDescription(const platform::Error& error);
platform::Error httpStatusError(int status);
platform::Error cancellationError();

struct DownloadConfig {
  double timeout = 1800;
};

// The file counts matter while downloading and the name while compiling. The factories clear
// whatever their phase does not use, so the defaulted equality does not trip over leftovers.
struct DownloadPhase {
  enum class Kind { downloading, compiling, listing };
  Kind kind = Kind::listing;
  int completedFiles = 0;
  int totalFiles = 0;
  std::string modelName;

  static DownloadPhase downloading(int completed, int total) { return {Kind::downloading, completed, total, {}}; }
  static DownloadPhase compiling(std::string name) { return {Kind::compiling, 0, 0, std::move(name)}; }
  static DownloadPhase listing() { return {Kind::listing, 0, 0, {}}; }
  bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
  // From 0 to 1 over the whole operation. loadModels gives the download the first half and loading
  // the second, while downloadRepoFiles spreads its transfer over the full range.
  double fractionCompleted = 0;
  DownloadPhase phase;
};

using ProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace vantrel
