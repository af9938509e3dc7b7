/*
 * Lists the files of a hub repository, downloads them with resume and retry, and declares the
 * calls that validate, cache and load models from them. A listing yields RemoteFile values, whose
 * path, size and hash recur in FileDownload, the order that downloadFile carries out by way of
 * downloadAttempt. Failures travel as values in HubResult; the single-attempt calls return a
 * RetryPolicy::RetryAfterHint instead, so that the wait a server asks for can accompany the error.
 * The listing and download calls hand their CancellationToken down to the HTTP calls beneath them.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/http/http_client.h"
#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/shared/models/download_types.h"
#include "vantrel/shared/models/repo.h"
#include "vantrel/shared/models/retry_policy.h"

// The package's model cache, loader and model-hub client. Calls block the calling worker.
namespace vantrel::ModelHub {

namespace fs = std::filesystem;
using platform::http::HttpClient;
using platform::http::HttpRequest;
using platform::http::HttpResponse;
template <typename T>
using HubResult = platform::Result<T, HubError>;
using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::MLModel>>;
using ByteProgress = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;

const AppLogger& logger();
// Receives the warnings about skipped paths and abandoned pagination; download messages go to
// logger().
const AppLogger& listingLogger();
// One client for all hub traffic, with the proxies of the environment.
const HttpClient& sharedSession();

// --- request set-up, response checks ---
std::optional<std::string> hubToken();
HttpRequest makeRequest(const platform::http::Url& url);
// When this yields a value for a 429 or 503 response, downloadAttempt attaches it to the error as
// the wait before the next attempt.
std::optional<double> retryAfterSeconds(const HttpResponse& response);
bool looksLikeHTML(std::string_view bytes);
// `response` may be null: downloadAttempt passes nullptr to check a leftover partial file for
// which no request was made.
HubResult<void> validateDownloadedFile(const fs::path& file, const HttpResponse* response,
                                       const std::string& path, std::int64_t expectedSize);
platform::Result<std::string, RetryPolicy::RetryAfterHint> fetchAttempt(
    const std::string& label, const HttpClient& session, const HttpRequest& request,
    const platform::CancellationToken& token = {});

// --- transport ---
HubResult<HttpResponse> streamDownload(const HttpRequest& request, const fs::path& destination,
                                       std::int64_t resumeOffset, const HttpClient& session,
                                       const ByteProgress& onProgress,
                                       const std::function<void(const HttpResponse&)>& onResponse,
                                       const platform::CancellationToken& token = {});

// --- listing and resumable fetch ---
struct RemoteFile {
  // Path from the repository root, not from the folder being listed; listTree passes a directory's
  // path on unchanged when it descends.
  std::string path;
  // -1 means the listing gave no integer size. Zero is a real size: downloadFile creates such a
  // file without a request.
  std::int64_t size = -1;
  // The content hash the listing names for large files.
  std::optional<std::string> sha256;
  bool operator==(const RemoteFile&) const = default;
};

// skippedExisting says only that something already stood at the destination; its content is not
// compared with the listing. createdEmpty is the result for a listed size of 0.
enum class DownloadOutcome { skippedExisting, createdEmpty, downloaded };

using ListingPredicate = std::function<bool(const std::string& path, bool isDirectory)>;

// Listed paths are joined to local folders, so only plain relative paths are taken.
bool isSafeRelativePath(const std::string& path);
// True when `candidate` lies strictly inside `root`, symbolic links in existing parts resolved.
bool isInside(const fs::path& root, const fs::path& candidate);

// Succeeds for any body that does not look like a web page, including an empty one that
// looksLikeHTML does not object to; it does not check that the body is valid JSON.
HubResult<void> rejectHTMLBody(std::string_view body, const std::string& path);
// Returns 0 when the size cannot be read, so a missing file and an empty one look the same to the
// caller.
std::int64_t fileSize(const fs::path& file);
// Errors are swallowed, so it may be called when either file is already gone.
void discardPartial(const fs::path& partial);
// Returns the value to send later in If-Range, or nothing when the response offers no usable one,
// in which case its bytes cannot be resumed.
std::optional<std::string> resumeValidator(const HttpResponse& response);
// Must see the response that starts a fresh body, since the next attempt trusts the partial file
// only if a validator is stored beside it.
void storeResumeValidator(const HttpResponse& response, const fs::path& validatorFile);
// With `root`, files at or above it are never removed.
HubResult<void> ensureDirectory(const fs::path& folder, const std::optional<fs::path>& root = std::nullopt);
// `patterns` are plain path prefixes, not globs, and an empty list means no restriction by prefix.
bool shouldIncludeRemotePath(const std::string& path, bool isDirectory, const std::optional<std::string>& subPath,
                             const std::vector<std::string>& patterns);
// Returns nothing when there is no Link header or none of its entries is marked as next, which
// ends the listing.
std::optional<platform::http::Url> nextPageURL(const HttpResponse& response);
// Returns the body first and the response second. An HTTP error status is not turned into a
// failure here; listTree inspects it.
HubResult<std::pair<std::string, HttpResponse>> fetchTreePage(const platform::http::Url& page,
                                                              const HttpClient& session,
                                                              const platform::CancellationToken& token = {});
// Depth-first and recursive: `predicate` is asked about a directory before it is listed, and about
// a file before it is added. An empty `folderPath` lists the repository root.
HubResult<std::vector<RemoteFile>> listTree(const std::string& repoId, const std::string& folderPath,
                                            const ListingPredicate& predicate, const HttpClient& session,
                                            const platform::CancellationToken& token = {});

// Describes one file to fetch. It borrows `session`, which must outlive the call, and owns the
// rest.
struct FileDownload {
  std::string path;
  // A value below 1 makes downloadAttempt resume any partial file that has a validator, as it
  // cannot tell whether the file is already complete.
  std::int64_t size = -1;
  // Compared as text with the output of sha256OfFile, so it has to be lower-case hex. Without it,
  // only validateDownloadedFile judges the content.
  std::optional<std::string> sha256;
  std::string repoId;
  fs::path destination;
  // Null selects sharedSession() in downloadFile. downloadAttempt dereferences it unchecked, so a
  // direct caller must set it.
  const HttpClient* session = nullptr;
  // When true, a regular file standing where a parent folder is needed gets deleted; when false,
  // the download fails instead.
  bool replaceBlockingFiles = false;
  // Folder the destination must stay inside; blocking files are removed only below it.
  std::optional<fs::path> root;
  ByteProgress onProgress;
};
// On success the complete file is at `destination`; a fetched file is written under another name
// first, so a broken transfer does not appear there.
HubResult<DownloadOutcome> downloadFile(const FileDownload& file, const platform::CancellationToken& token = {});
// Makes a single try and returns the path of the finished partial file, which the caller still has
// to move to the destination. `attempt` is used only in the log message.
platform::Result<fs::path, RetryPolicy::RetryAfterHint> downloadAttempt(int attempt, const FileDownload& file,
                                                                        const HttpRequest& request,
                                                                        const platform::CancellationToken& token);

// --- cache, validation and loading ---
HubResult<LoadedModels> loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const fs::path& modelsDirectory, platform::ml::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant = std::nullopt,
                                   const ProgressHandler& progress = {},
                                   const platform::CancellationToken& token = {});
HubResult<LoadedModels> loadModelsWithFallback(Repo repo, const std::vector<std::string>& modelNames,
                                               const fs::path& modelsDirectory,
                                               platform::ml::MLComputeUnits computeUnits,
                                               const std::optional<std::string>& variant = std::nullopt,
                                               const ProgressHandler& progress = {},
                                               const platform::CancellationToken& token = {});
// Runs `attempt`; after a failure that is neither offline nor a cancellation, deletes the
// repository's folder under `modelsDirectory` and runs it once more.
HubResult<LoadedModels> withFirstLoadRecovery(Repo repo, const fs::path& modelsDirectory,
                                              const std::function<HubResult<LoadedModels>()>& attempt);
HubResult<void> downloadRepo(Repo repo, const fs::path& modelsDirectory, const std::optional<std::string>& variant,
                             const std::set<std::string>& additionalFiles = {}, const ProgressHandler& progress = {},
                             const HttpClient* session = nullptr, const platform::CancellationToken& token = {});
HubResult<void> downloadRepoFiles(Repo repo, const std::string& path, const fs::path& destination,
                                  const ProgressHandler& progress = {}, const ListingPredicate& exclude = {},
                                  const platform::CancellationToken& token = {});
HubResult<std::string> fetchFile(const platform::http::Url& url, const std::string& path, int maxAttempts,
                                 double baseDelay, const platform::CancellationToken& token = {});
HubResult<std::pair<std::string, HttpResponse>> fetchWithAuth(const platform::http::Url& url,
                                                              const platform::CancellationToken& token = {});
HubResult<void> validateModelDirectory(const fs::path& modelUrl, const std::string& name);
void removeCorruptedCache(const fs::path& folder);
HubResult<void> clearCache(Repo repo, const fs::path& directory);
void clearAllModelCaches();
bool isCancellationError(const HubError& error);
std::vector<std::string> missingModels(const fs::path& folder, const std::set<std::string>& names);

}  // namespace vantrel::ModelHub
