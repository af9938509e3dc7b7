/*
 * Builds the model hub's error values and words them for display. Each DownloadError factory
 * starts from a default value and sets the kind with the fields that belong to it, and
 * errorDescription later picks its sentence by that kind, so the two must change together.
 * Platform errors keep their own description or get a generic sentence, and the HubError overload
 * chooses between the two forms.
 */
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// The status is kept for callers to inspect; the displayed sentence uses the message alone.
DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  DownloadError error;
  error.kind = Kind::rateLimited;
  error.statusCode = statusCode;
  error.message = std::move(message);
  return error;
}

DownloadError DownloadError::downloadFailed(std::string path, platform::Error underlying) {
  DownloadError error;
  error.kind = Kind::downloadFailed;
  error.path = std::move(path);
  error.underlying = std::move(underlying);
  return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
  DownloadError error;
  error.kind = Kind::modelNotFound;
  error.path = std::move(path);
  return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError error;
  error.kind = Kind::htmlErrorResponse;
  error.path = std::move(path);
  error.snippet = std::move(snippet);
  return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError error;
  error.kind = Kind::invalidArtifact;
  error.path = std::move(path);
  error.reason = std::move(reason);
  return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError error;
  error.kind = Kind::networkDisabled;
  error.operation = std::move(operation);
  return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  DownloadError error;
  error.kind = Kind::modelMissing;
  error.repo = std::move(repo);
  error.missing = std::move(missing);
  return error;
}

// Relies on invalidResponse being the default of `kind`; another default there would change what
// this returns.
DownloadError DownloadError::invalidResponse() { return DownloadError{}; }

std::string DownloadError::errorDescription() const {
  switch (kind) {
    case Kind::rateLimited: return "Hugging Face rate limit encountered: " + message;
    // `underlying` is a platform::Error, so the exact-match overload wins over the one that would
    // first convert it to a HubError.
    case Kind::downloadFailed: return "Failed to download " + path + ": " + localizedDescription(underlying);
    case Kind::modelNotFound: return "Model file not found: " + path;
    case Kind::htmlErrorResponse:
      return "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + snippet;
    case Kind::invalidArtifact:
      return "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.";
    case Kind::networkDisabled: return "Vantrel offline mode: " + operation + " blocked";
    case Kind::modelMissing: {
      std::string joined;
      // The separator precedes every entry but the first, so two names give "a, b" and an empty
      // list leaves nothing after the colon.
      for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
      return "Vantrel offline mode: required models missing for " + repo + ": " + joined;
    }
    case Kind::invalidResponse: return "Received an invalid response from Hugging Face.";
  }
  // Reached only for a value outside the enumerators. With no default label in the switch, a
  // compiler can warn when a new kind lacks its sentence.
  return {};
}

std::string localizedDescription(const platform::Error& error) {
  // An empty description selects the generic sentence: httpStatusError(503) sets none and so reads
  // "(HTTP error 503.)" at its end.
  if (!error.description.empty()) return error.description;
  return "The operation couldn\u2019t be completed. (" + error.domain + " error " + std::to_string(error.code) + ".)";
}

std::string localizedDescription(const HubError& error) {
  if (const auto* download = std::get_if<DownloadError>(&error)) return download->errorDescription();
  // Depends on HubError having exactly two alternatives; with a third, std::get would throw for
  // it.
  return localizedDescription(std::get<platform::Error>(error));
}

platform::Error httpStatusError(int status) {
  platform::Error error;
  error.domain = kHttpErrorDomain;
  error.code = status;
  return error;
}

platform::Error cancellationError() {
  platform::Error error;
  error.domain = kCancellationDomain;
  error.code = 0;
  error.description = "The operation was cancelled.";
  return error;
}

}  // namespace vantrel
