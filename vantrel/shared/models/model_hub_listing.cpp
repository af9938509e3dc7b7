/*
 * Walks a hub repository's file tree page by page and folder by folder, and downloads single files
 * so that a broken transfer can continue later. downloadFile prepares the destination, lets
 * RetryPolicy::run call downloadAttempt, and then moves the finished file into place. The state
 * that attempts share lives on disk: a ".partial" file beside the destination, and a
 * ".partial.etag" file naming the server's version its bytes came from. The two belong together,
 * because bytes without a validator are thrown away rather than resumed. Listed paths must pass
 * isSafeRelativePath, and destinations must pass isInside when a root is given.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/crypto/sha256.h"
#include "platform/core/trim.h"
#include "platform/fs/atomic_file.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_hub_internal.h"
#include "vantrel/shared/models/model_registry.h"

namespace vantrel::ModelHub {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Checks the shape of UTF-8 sequences, the lead byte and its continuation bytes, to decide whether
// a body's head can be handled as text.
bool validUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The leading bits give the number of bytes that follow: 0xE2 shifted right by 4 is 0xE, so
    // two more are expected. A stray continuation byte such as 0x80 matches no case and gives -1.
    const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
    if (extra < 0) return false;
    for (int k = 1; k <= extra; ++k) {
      // A sequence cut by the 512-byte window still counts as text.
      if (i + k >= bytes.size()) return true;
      // Continuation bytes have the form 10xxxxxx, so the top two bits must equal 2; 0x99 passes
      // and 0x41 does not.
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2) return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Either letter case is accepted, and listTree
// lowers it afterwards.
bool isHexDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

// Keeps the numeric system code beside the text, so callers can still tell causes apart after the
// error_code is gone.
platform::Error fileError(const std::error_code& code, const std::string& what) {
  platform::Error error;
  error.domain = kPosixErrorDomain;
  error.code = code.value();
  error.description = what + ": " + code.message();
  return error;
}

std::optional<std::string> sha256OfFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  platform::crypto::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail state although it delivered bytes, so
    // gcount decides what is hashed, not the stream state.
    if (stream.gcount() > 0) hash.update(buffer.data(), static_cast<std::size_t>(stream.gcount()));
  }
  // Reaching the end sets eof and fail but not bad. Only a real read error ends here, so a digest
  // of half a file is not returned.
  if (stream.bad()) return std::nullopt;
  return platform::crypto::hexText(hash.finish());
}

bool isSafeRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second round starts at
  // 2, equal to the size, and finds an empty component. For "a/b" the start moves from 0 to 2 to 4
  // and the loop ends.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view component(path.data() + start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

bool isInside(const fs::path& root, const fs::path& candidate) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and accepts a tail that
  // does not, so a destination can be checked before it is created.
  const auto base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const auto resolved = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  const auto relative = resolved.lexically_relative(base);
  // With root /m/repo, the candidate /m/repo/a/b gives "a/b" and passes, /m/other gives "../other"
  // and fails, and the root itself gives "." and fails. Whole components are compared, so a name
  // like "..x" is not mistaken for a step upwards.
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

HubResult<void> rejectHTMLBody(std::string_view body, const std::string& path) {
  const auto head = body.substr(0, std::min<std::size_t>(body.size(), 512));
  if (validUtf8(head)) {
    const std::string text(platform::trimmed(head));
    // Neither a JSON listing nor other expected text starts with "<", so that character after
    // leading whitespace is enough to refuse the body. The error carries up to 100 characters of
    // it for diagnosis.
    if (startsWith(text, "<") || looksLikeHTML(head)) {
      return platform::fail(DownloadError::htmlErrorResponse(path, text.substr(0, 100)));
    }
    return {};
  }
  // The head is not valid text, so no excerpt of it goes into the error.
  if (looksLikeHTML(head)) return platform::fail(DownloadError::htmlErrorResponse(path, ""));
  return {};
}

std::int64_t fileSize(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

namespace {

// Appends instead of replacing the extension: "a.bin" becomes "a.bin.partial", so the partial
// files of "a.bin" and "a.json" do not collide.
fs::path withExtensionAdded(const fs::path& path, const std::string& extension) {
  return path.string() + "." + extension;
}

}  // namespace

void discardPartial(const fs::path& partial) {
  std::error_code ec;
  fs::remove(partial, ec);
  fs::remove(withExtensionAdded(partial, "etag"), ec);
}

std::optional<std::string> resumeValidator(const HttpResponse& response) {
  // A weak tag, marked W/, does not promise identical bytes and may not be used in If-Range, so
  // Last-Modified is taken instead.
  if (auto tag = response.headers.value("ETag"); tag && !startsWith(*tag, "W/")) return tag;
  return response.headers.value("Last-Modified");
}

void storeResumeValidator(const HttpResponse& response, const fs::path& validatorFile) {
  // A 206 continues a body whose validator is already stored, and an error response says nothing
  // about the partial file, so both leave the stored value alone.
  if (response.status < 200 || response.status > 299 || response.status == 206) return;
  std::error_code ec;
  auto validator = resumeValidator(response);
  if (!validator) {
    // A new full body without a validator must not keep the previous one, or a later attempt would
    // resume it against the wrong version.
    fs::remove(validatorFile, ec);
    return;
  }
  (void)platform::fs::AtomicFile::write(validatorFile, *validator);
}

HubResult<void> ensureDirectory(const fs::path& folder, const std::optional<fs::path>& root) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  fs::path walked;
  for (const auto& component : folder) {
    walked /= component;
    if (component == "/" || component.empty()) continue;
    // symlink_status does not follow links, so a dangling link counts as present and is not taken
    // for a gap where a folder can be made.
    const auto status = fs::symlink_status(walked, ec);
    // Below the first missing component nothing can be in the way, so the rest is created in one
    // call and the walk ends.
    if (!fs::exists(status)) {
      fs::create_directories(folder, ec);
      if (ec) return platform::fail(fileError(ec, "Unable to create " + folder.string()));
      return {};
    }
    // Here links are followed, so a link to a folder is accepted as a folder and kept.
    if (fs::is_directory(fs::status(walked, ec))) continue;
    if (root && !isInside(*root, walked)) {
      return platform::fail(fileError(std::make_error_code(std::errc::not_a_directory),
                                      "Unable to create " + folder.string()));
    }
    logger().warning("Removing file blocking directory creation: " + walked.string());
    fs::remove(walked, ec);
    if (ec) return platform::fail(fileError(ec, "Unable to remove " + walked.string()));
    // The walk goes on below the new folder. If "enc" was a file in "repo/enc/w", it is now a
    // folder, and the next round finds "w" missing and creates it.
    fs::create_directory(walked, ec);
    if (ec) return platform::fail(fileError(ec, "Unable to create " + walked.string()));
  }
  return {};
}

bool shouldIncludeRemotePath(const std::string& path, bool isDirectory, const std::optional<std::string>& subPath,
                             const std::vector<std::string>& patterns) {
  const auto matchesPrefix = [&] {
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return startsWith(path, p); });
  };
  // True for the folders on the way to a prefix: pattern "enc/model/" admits the directory "enc",
  // because the pattern starts with "enc/". It also admits "enc/model" itself, which lacks the
  // slash that matchesPrefix would need.
  const auto leadsToPrefix = [&] {
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return startsWith(p, path + "/"); });
  };
  if (!isDirectory) {
    if (subPath) {
      // The added slash keeps siblings apart: with sub-path "v2", "v2/a.json" passes and
      // "v2x/a.json" does not.
      if (!startsWith(path, *subPath + "/")) return false;
      // Inside the sub-path these endings, like .bin below, are taken whatever the patterns say.
      if (endsWith(path, ".json") || endsWith(path, ".model")) return true;
      return endsWith(path, ".bin") || patterns.empty() || matchesPrefix();
    }
    if (patterns.empty()) return true;
    // The .json and .txt files are taken outside the prefixes too, but only in folders that the
    // directory rule below lets listTree enter.
    return matchesPrefix() || endsWith(path, ".json") || endsWith(path, ".txt");
  }
  if (subPath) {
    // Refusing a directory hides everything beneath it from the listing, so this rule has to be at
    // least wide enough to reach the wanted files.
    return path == *subPath || startsWith(path, *subPath + "/") || matchesPrefix() || leadsToPrefix();
  }
  if (patterns.empty()) return true;
  return matchesPrefix() || leadsToPrefix();
}

std::optional<platform::http::Url> nextPageURL(const HttpResponse& response) {
  auto link = response.headers.value("Link");
  if (!link) return std::nullopt;
  const std::string& text = *link;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto open = text.find('<', position);
    if (open == std::string::npos) return std::nullopt;
    const auto close = text.find('>', open + 1);
    if (close == std::string::npos) return std::nullopt;
    const std::string target = text.substr(open + 1, close - open - 1);
    // The comma that separates links is searched for only after ">", so commas inside the target
    // do not split it.
    const auto comma = text.find(',', close);
    const auto paramsEnd = comma == std::string::npos ? text.size() : comma;
    std::string params = text.substr(close + 1, paramsEnd - close - 1);
    // Only the parameters are lowered; the target keeps its case, which matters in a URL.
    std::transform(params.begin(), params.end(), params.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto rel = params.find("rel=");
    if (rel != std::string::npos) {
      const auto semicolon = params.find(';', rel + 4);
      // For `; rel="next"` the name is found at 2, so the value starts at 6 and, with the quotes
      // removed, reads next.
      std::string value(platform::trimmed(
          params.substr(rel + 4, semicolon == std::string::npos ? std::string::npos : semicolon - rel - 4)));
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      std::size_t start = 0;
      // A rel value can hold several words, so "prev next" is compared word by word and matches on
      // the second.
      while (start <= value.size()) {
        const auto space = std::min(value.find(' ', start), value.size());
        if (value.substr(start, space - start) == "next") return platform::http::parseUrl(target);
        start = space + 1;
      }
    }
    if (comma == std::string::npos) return std::nullopt;
    position = comma + 1;
  }
  return std::nullopt;
}

HubResult<std::pair<std::string, HttpResponse>> fetchTreePage(const platform::http::Url& page,
                                                              const HttpClient& session,
                                                              const platform::CancellationToken& token) {
  // Checked for each page, so a listing also stops if offline mode is switched on between two
  // pages.
  if (isOfflineMode()) return platform::fail(DownloadError::networkDisabled("listTree(" + page.path + ")"));
  auto result = session.fetch(makeRequest(page), token);
  if (!result) return platform::fail(urlError(result.error()));
  // The session returns the response first; the pair is turned round here to match the declared
  // order.
  return std::make_pair(std::move(result->second), std::move(result->first));
}

HubResult<std::vector<RemoteFile>> listTree(const std::string& repoId, const std::string& folderPath,
                                            const ListingPredicate& predicate, const HttpClient& session,
                                            const platform::CancellationToken& token) {
  auto first = ModelRegistry::apiModels(repoId, folderPath.empty() ? "tree/main" : "tree/main/" + folderPath);
  if (!first) {
    platform::Error error;
    error.domain = kRegistryErrorDomain;
    error.description = first.error().description();
    return platform::fail(error);
  }
  // Later pages must share this origin, so a Link header cannot steer the listing to another host.
  const std::string origin = first->origin();
  std::set<std::string> visited;
  std::vector<RemoteFile> files;
  platform::http::Url page = *first;
  while (true) {
    // A server that hands out a cursor already seen would keep the loop going for ever. The set
    // belongs to this folder's pages; each nested call has its own.
    if (!visited.insert(page.absoluteString).second) {
      listingLogger().warning("Pagination cursor for " + (folderPath.empty() ? std::string("repo root") : folderPath) +
                              " repeats " + page.absoluteString + "; stopping after " +
                              std::to_string(visited.size()) + " page(s).");
      return files;
    }
    auto fetched = fetchTreePage(page, session, token);
    if (!fetched) return platform::fail(fetched.error());
    const auto& [body, response] = *fetched;
    // Tested before the body is looked at, so throttling is reported as such and not as a
    // malformed listing.
    if (response.status == 429 || response.status == 503) {
      return platform::fail(rateLimitError(
          response.status, folderPath.empty() ? std::string("listing files") : "listing files in " + folderPath));
    }
    if (auto rejected = rejectHTMLBody(body, folderPath); !rejected) return platform::fail(rejected.error());
    nlohmann::json entries;
    try {
      entries = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
      platform::Error parseError;
      parseError.domain = kCocoaErrorDomain;
      parseError.code = 3840;
      parseError.description = std::string("The data couldn\u2019t be read because it isn\u2019t in the correct format. ") + error.what();
      return platform::fail(parseError);
    }
    // A JSON error object parses well but is no listing, so it is refused here.
    if (!entries.is_array()) return platform::fail(DownloadError::invalidResponse());
    for (const auto& entry : entries) {
      if (!entry.is_object()) return platform::fail(DownloadError::invalidResponse());
      // Presence is tested before each access because operator[] on a const JSON object requires
      // the key to exist. An incomplete entry is skipped, whereas an entry that is not an object
      // fails the whole listing.
      if (!entry.contains("path") || !entry["path"].is_string() || !entry.contains("type") || !entry["type"].is_string()) {
        continue;
      }
      const std::string path = entry["path"].get<std::string>();
      const std::string type = entry["type"].get<std::string>();
      // Other entry types are ignored further down, so only the two that lead to local paths or
      // further requests are checked.
      if ((type == "directory" || type == "file") && !isSafeRelativePath(path)) {
        listingLogger().warning("Skipping listed path that is not a plain relative path: " + path);
        continue;
      }
      if (type == "directory") {
        if (!predicate(path, true)) continue;
        auto nested = listTree(repoId, path, predicate, session, token);
        // A failure in any subfolder fails the whole listing, so a caller does not take a tree
        // with gaps for a complete one.
        if (!nested) return platform::fail(nested.error());
        files.insert(files.end(), nested->begin(), nested->end());
      } else if (type == "file") {
        if (!predicate(path, false)) continue;
        RemoteFile file{path, entry.contains("size") && entry["size"].is_number_integer() ? entry["size"].get<std::int64_t>() : -1, {}};
        if (entry.contains("lfs") && entry["lfs"].is_object() && entry["lfs"].contains("oid") &&
            entry["lfs"]["oid"].is_string() && isHexDigest(entry["lfs"]["oid"].get<std::string>())) {
          std::string oid = entry["lfs"]["oid"].get<std::string>();
          // sha256OfFile produces lower-case hex and the digests are compared as strings, so
          // upper-case digits would look like a mismatch.
          std::transform(oid.begin(), oid.end(), oid.begin(), [](unsigned char c) { return std::tolower(c); });
          file.sha256 = oid;
        }
        files.push_back(std::move(file));
      }
    }
    auto next = nextPageURL(response);
    if (!next) return files;
    if (next->origin() != origin) {
      listingLogger().warning("Not following a listing page on another origin: " + next->origin());
      return files;
    }
    page = *next;
  }
}

platform::Result<fs::path, RetryPolicy::RetryAfterHint> downloadAttempt(int attempt, const FileDownload& file,
                                                                        const HttpRequest& baseRequest,
                                                                        const platform::CancellationToken& token) {
  // Placed before any look at the disk, so an offline call leaves a partial file untouched for
  // later.
  if (isOfflineMode()) return platform::fail(DownloadError::networkDisabled("download(" + file.path + ")"));
  const fs::path partial = withExtensionAdded(file.destination, "partial");
  const fs::path validatorFile = withExtensionAdded(partial, "etag");
  HttpRequest request = baseRequest;
  const std::int64_t partialSize = fileSize(partial);
  std::int64_t offset = 0;
  if (partialSize > 0) {
    std::string validator;
    if (std::ifstream stream{validatorFile, std::ios::binary}) {
      validator.assign(std::istreambuf_iterator<char>(stream), {});
      // Surrounding whitespace is trimmed because the value goes into a request header.
      validator = std::string(platform::trimmed(validator));
    }
    // Without a validator nothing shows that the server's file is still the one these bytes came
    // from, so the download starts again from zero.
    if (validator.empty()) {
      discardPartial(partial);
    } else if (file.size < 1 || file.size > partialSize) {
      // With 400 of 1000 bytes on disk this asks for "bytes=400-", as offsets count from 0.
      // If-Range makes a server whose file has changed answer with the full body instead of the
      // missing tail.
      request.headers.set("Range", "bytes=" + std::to_string(partialSize) + "-");
      request.headers.set("If-Range", validator);
      logger().info("Resuming " + file.path + " from byte " + std::to_string(partialSize) + " (attempt " +
                    std::to_string(attempt) + ")");
      offset = partialSize;
    } else if (validateDownloadedFile(partial, nullptr, file.path, file.size) &&
               (!file.sha256 || sha256OfFile(partial) == file.sha256)) {
      // All the bytes are already here and pass the checks, so no request is made. This happens
      // when an earlier run stopped between the last byte and the final rename.
      std::error_code ec;
      fs::remove(validatorFile, ec);
      return partial;
    } else {
      discardPartial(partial);
    }
  }
  auto response = streamDownload(request, partial, offset, *file.session, file.onProgress,
                                 [&](const HttpResponse& head) { storeResumeValidator(head, validatorFile); }, token);
  // The partial file and its validator stay on disk after a transport error, which is what lets
  // the next attempt resume.
  if (!response) return platform::fail(response.error());
  const int status = response->status;
  if (status == 429 || status == 503) {
    auto error = rateLimitError(status, "downloading " + file.path);
    // The hint carries the server's own wait to RetryPolicy; without a readable one the plain
    // error is returned.
    if (auto after = retryAfterSeconds(*response)) return platform::fail(RetryPolicy::RetryAfterHint(error, *after));
    return platform::fail(error);
  }
  if (status == 416) {
    // The server refuses the offset, and asking again with the same partial file would repeat
    // that, so the next attempt has to start from zero.
    discardPartial(partial);
    return platform::fail(DownloadError::invalidArtifact(file.path, "server rejected resume range (416)"));
  }
  if (status < 200 || status > 299) return platform::fail(DownloadError::downloadFailed(file.path, httpStatusError(status)));
  // Runs before the hash is computed. A rejected file is deleted, since resuming it would only add
  // to bad content.
  if (auto valid = validateDownloadedFile(partial, &*response, file.path, file.size); !valid) {
    discardPartial(partial);
    return platform::fail(valid.error());
  }
  if (file.sha256) {
    auto digest = sha256OfFile(partial);
    // An unreadable file yields an empty optional, which differs from the expected digest and so
    // fails too, reported as "unreadable".
    if (digest != file.sha256) {
      discardPartial(partial);
      return platform::fail(DownloadError::invalidArtifact(
          file.path, "checksum mismatch (expected " + *file.sha256 + ", got " + digest.value_or("unreadable") + ")"));
    }
  }
  std::error_code ec;
  // The validator has no use once the file is complete, and downloadFile moves only the partial
  // file, so it would otherwise stay behind.
  fs::remove(validatorFile, ec);
  return partial;
}

HubResult<DownloadOutcome> downloadFile(const FileDownload& file, const platform::CancellationToken& token) {
  std::error_code ec;
  // Links are not followed, so even a dangling link at the destination counts as existing and is
  // not replaced.
  if (fs::exists(fs::symlink_status(file.destination, ec))) return DownloadOutcome::skippedExisting;
  // Comes before any folder is made, so a path that leads outside the root creates and deletes
  // nothing there.
  if (file.root && !isInside(*file.root, file.destination)) {
    return platform::fail(DownloadError::invalidArtifact(file.path, "destination lies outside the repository folder"));
  }
  const fs::path parent = file.destination.parent_path();
  if (file.replaceBlockingFiles) {
    if (auto prepared = ensureDirectory(parent, file.root); !prepared) return platform::fail(prepared.error());
  } else {
    fs::create_directories(parent, ec);
    if (ec) return platform::fail(fileError(ec, "Unable to create " + parent.string()));
  }
  // Repeated now that the parent folders exist, because isInside can resolve links only in parts
  // that are present.
  if (file.root && !isInside(*file.root, file.destination)) {
    return platform::fail(DownloadError::invalidArtifact(file.path, "destination lies outside the repository folder"));
  }
  // Only a listed size of exactly 0 takes this way; an unknown size of -1 is downloaded.
  if (file.size == 0) {
    std::ofstream(file.destination, std::ios::binary | std::ios::trunc);
    return DownloadOutcome::createdEmpty;
  }
  // The path is percent-encoded for the URL only; log messages and errors keep the plain form.
  auto url = ModelRegistry::resolveModel(file.repoId, platform::http::percentEncodePath(file.path));
  if (!url) {
    platform::Error error;
    error.domain = kRegistryErrorDomain;
    error.description = url.error().description();
    return platform::fail(error);
  }
  const HttpRequest request = makeRequest(*url);
  // Works on a copy so that the default session can be filled in without touching the caller's
  // value.
  FileDownload attemptFile = file;
  if (!attemptFile.session) attemptFile.session = &sharedSession();
  auto completed = RetryPolicy::run<fs::path>(
      file.path, 4, 1.0, logger(),
      [&](int attempt) { return downloadAttempt(attempt, attemptFile, request, token); }, token);
  if (!completed) return platform::fail(completed.error());
  fs::remove(file.destination, ec);
  // The partial file lies in the same folder as the destination, so this is a rename within one
  // directory and not a copy.
  fs::rename(*completed, file.destination, ec);
  if (ec) return platform::fail(fileError(ec, "Unable to move " + completed->string()));
  return DownloadOutcome::downloaded;
}

}  // namespace vantrel::ModelHub
