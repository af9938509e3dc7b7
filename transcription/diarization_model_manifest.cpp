/*
 * Turns JSON text into a DiarizationModelManifest and, as a separate step, checks the values one
 * holds. parse looks at the shape alone and does not call validate, so a caller that wants the
 * rules enforced calls both. validate stops at the first broken rule and treats URLs and paths as
 * plain text, without touching network or disk.
 */
#include "transcription/diarization_model_manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"

namespace ostrel {

namespace {

bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Scheme and host of an absolute URL, lower-cased; empty when it has none.
std::pair<std::string, std::string> schemeAndHost(std::string_view url) {
  // Order matters here: the path, query and fragment go first, so that an '@' in them is not taken
  // for the end of user information. That goes next, since it may hold a ':' that would be
  // mistaken for the port's. "u@LocalHost:8080/x" thus gives "localhost".
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  if (rest.starts_with("[")) {
    // The brackets stay, because isLoopbackHost compares with "[::1]". With no closing bracket,
    // find gives npos, npos + 1 wraps to 0 and the host comes out empty, which validate refuses
    // for the hub.
    host = std::string(rest.substr(0, rest.find(']') + 1));
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return {scheme, host};
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

bool climbsOut(std::string_view path) {
  if (path.empty() || path.starts_with("/") || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return true;
  }
  std::size_t start = 0;
  // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2, the
  // size, and finds an empty piece. "a//b" fails the same way, while "a/..b" passes, as only whole
  // pieces are compared.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

platform::Result<void, std::string> DiarizationModelManifest::validate() const {
  const auto [scheme, host] = schemeAndHost(hubRoot);
  if (host.empty() || !(scheme == "https" || (scheme == "http" && isLoopbackHost(host)))) {
    return platform::fail("hubRoot は https か、ループバックのホストへの http でなければなりません: " + hubRoot);
  }
  if (repository.empty() || climbsOut(repository)) return platform::fail("repository が不正です: " + repository);
  // A release's files have their own addresses and its version for a revision.
  const bool release = !files.empty() && std::all_of(files.begin(), files.end(), [](const auto& f) { return !f.url.empty(); });
  if (!(release ? !revision.empty() : isLowerHex(revision, 40))) {
    return platform::fail("revision は小文字の16進数40桁でなければなりません: " + revision);
  }
  for (const DiarizationModelFile& file : files) {
    if (!file.url.empty() && schemeAndHost(file.url).first != "https") {
      return platform::fail("https ではない配布元です: " + file.url);
    }
    if (climbsOut(file.path)) return platform::fail("インストール先の外を指すパスです: " + file.path);
    if (!isLowerHex(file.sha256, 64)) return platform::fail("sha256 が小文字の16進数64桁ではありません: " + file.path);
    if (file.size < 0) return platform::fail("size が負の値です: " + file.path);
  }
  return {};
}

platform::Result<DiarizationModelManifest, std::string> DiarizationModelManifest::parse(std::string_view json) {
  auto document = platform::json::parseDocument(json);
  if (!document || !document->is_object()) return platform::fail(std::string("JSON のオブジェクトではありません"));
  const platform::json::ObjectReader reader(*document, "DiarizationModelManifest");
  DiarizationModelManifest manifest;
  auto hubRoot = reader.string("hubRoot");
  auto repository = reader.string("repository");
  auto revision = reader.string("revision");
  // Unlike the strings, the list is a pointer into the document, null when the member is absent.
  // An empty array is accepted here and by validate; isEmpty is what reports it.
  const platform::json::Json* files = reader.member("files");
  if (!hubRoot || !repository || !revision || files == nullptr || !files->is_array()) {
    return platform::fail(std::string("hubRoot・repository・revision・files のいずれかがありません"));
  }
  manifest.hubRoot = *hubRoot;
  manifest.repository = *repository;
  manifest.revision = *revision;
  for (const platform::json::Json& entry : *files) {
    if (!entry.is_object()) return platform::fail(std::string("files の要素がオブジェクトではありません"));
    const platform::json::ObjectReader file(entry, "DiarizationModelFile");
    auto path = file.string("path");
    auto size = file.integer("size");
    auto sha256 = file.string("sha256");
    if (!path || !size || !sha256) return platform::fail(std::string("files の要素に path・size・sha256 のいずれかがありません"));
    // The values go by position, and path and sha256 are both text, so swapping them would still
    // compile. The file's url is not read from the JSON.
    manifest.files.push_back({*path, *sha256, *size});
  }
  return manifest;
}

}  // namespace ostrel
