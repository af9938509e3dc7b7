/*
 * Turns model set manifests and install stamps from JSON into records, checks them, and writes
 * stamps back. parse() and validate() are separate steps, and either fails with a message at the
 * first problem. A stamp does not go through validate(), so read() checks paths and sizes itself,
 * and it is more lenient: once it has a revision, a malformed file list only shortens the result.
 */
#include "platform/speech/model_set_manifest.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/json/json_dates.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace platform::speech {

namespace {

// A stamp lists a set's files: a few kilobytes even for a set of many.
constexpr std::size_t kStampMaxBytes = 1 << 20;

bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Scheme and host of an absolute URL, lower-cased; empty when it has none.
std::pair<std::string, std::string> schemeAndHost(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // The path is cut off first, so that an @ in it is not taken for the end of user information.
  // That in turn goes before the port is cut, or the colon in u:p@host would leave "u" as the
  // host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  if (rest.starts_with("[")) {
    // An IPv6 literal has colons of its own, so it ends at its bracket. Without a closing one,
    // find() gives npos, npos + 1 is 0, and the empty host fails validate().
    host = std::string(rest.substr(0, rest.find(']') + 1));
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return {scheme, host};
}

bool isLoopbackHost(const std::string& host) { return host == "localhost" || host == "[::1]" || host.starts_with("127."); }

}  // namespace

bool staysInside(std::string_view path) {
  if (path.empty() || path.starts_with("/") || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  // The bound is <= so that the empty piece after a trailing slash is seen: for "a/" start reaches
  // 2, the path's size, and the piece there is refused. For "a" it reaches 2 as well, past the
  // size of 1, and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    start = end + 1;
  }
  return true;
}

std::int64_t ModelSetManifest::totalBytes() const {
  std::int64_t total = 0;
  // A negative size counts as 0, since the total may be asked of a manifest that validate() has
  // not passed.
  for (const ModelFile& file : files) total += std::max<std::int64_t>(0, file.size);
  return total;
}

Result<void, std::string> ModelSetManifest::validate() const {
  const auto [scheme, host] = schemeAndHost(hubRoot);
  if (host.empty() || !(scheme == "https" || (scheme == "http" && isLoopbackHost(host)))) {
    return fail("hubRoot は https か、ループバックのホストへの http でなければなりません: " + hubRoot);
  }
  if (repository.empty() || !staysInside(repository)) return fail("repository が不正です: " + repository);
  // A release's files have their own addresses and its version for a revision.
  const bool release = !files.empty() && std::all_of(files.begin(), files.end(), [](const auto& f) { return !f.url.empty(); });
  // One file without a url is enough to make this a hub set, as is an empty list; the revision
  // must then be 40 digits.
  if (!(release ? !revision.empty() : isLowerHex(revision, 40))) {
    return fail("revision は小文字の16進数40桁でなければなりません: " + revision);
  }
  for (const ModelFile& file : files) {
    if (!file.url.empty() && schemeAndHost(file.url).first != "https") return fail("https ではない配布元です: " + file.url);
    if (!staysInside(file.path)) return fail("インストール先の外を指すパスです: " + file.path);
    if (!isLowerHex(file.sha256, 64)) return fail("sha256 が小文字の16進数64桁ではありません: " + file.path);
    if (file.size < 0) return fail("size が負の値です: " + file.path);
  }
  return {};
}

// Checks shape and types only; ranges, paths and digests are left to validate(). A url in the JSON
// is not read, so validate() holds a parsed manifest to the 40-digit revision.
Result<ModelSetManifest, std::string> ModelSetManifest::parse(std::string_view json) {
  auto document = json::parseDocument(json);
  if (!document || !document->is_object()) return fail(std::string("JSON のオブジェクトではありません"));
  const json::ObjectReader reader(*document, "ModelSetManifest");
  auto hubRoot = reader.string("hubRoot");
  auto repository = reader.string("repository");
  auto revision = reader.string("revision");
  const json::Json* files = reader.member("files");
  if (!hubRoot || !repository || !revision || files == nullptr || !files->is_array()) {
    return fail(std::string("hubRoot・repository・revision・files のいずれかがありません"));
  }
  ModelSetManifest manifest{*hubRoot, *repository, *revision, {}};
  for (const json::Json& entry : *files) {
    if (!entry.is_object()) return fail(std::string("files の要素がオブジェクトではありません"));
    const json::ObjectReader file(entry, "ModelFile");
    auto path = file.string("path");
    auto size = file.integer("size");
    auto sha256 = file.string("sha256");
    if (!path || !size || !sha256) return fail(std::string("files の要素に path・size・sha256 のいずれかがありません"));
    manifest.files.push_back({*path, *size, *sha256, {}});
  }
  return manifest;
}

std::optional<InstallStamp> InstallStamp::read(const std::filesystem::path& folder) {
  auto bytes = fs::AtomicFile::read(folder / kFile, {.followLinks = false, .maxBytes = kStampMaxBytes});
  if (!bytes) return std::nullopt;
  auto document = json::parseDocument(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const json::ObjectReader reader(*document, "manifest stamp");
  auto revision = reader.string("revision");
  if (!revision || revision->empty()) return std::nullopt;
  InstallStamp stamp{*revision, std::nullopt, {}};
  if (auto installedAt = reader.isoDate("installedAt")) stamp.installedAt = *installedAt;
  const json::Json* files = reader.member("files");
  // From here on the revision is enough for a stamp. A malformed entry ends the reading but keeps
  // those before it: if the third of five is bad, two files remain.
  if (files == nullptr || !files->is_array()) return stamp;
  for (const json::Json& entry : *files) {
    if (!entry.is_object()) return stamp;
    const json::ObjectReader file(entry, "manifest stamp file");
    auto path = file.string("path");
    auto size = file.integer("size");
    if (!path || !size || !staysInside(*path) || *size < 0) return stamp;
    // A missing digest becomes an empty one, which isPinned() reports as not pinned.
    stamp.files.push_back({*path, *size, file.string("sha256").valueOr(""), {}});
  }
  return stamp;
}

// The files' urls are not stored, so a stamp that had them does not compare equal once read back.
// An unset date and an empty list are left out, and read() gives them back as unset and empty.
Result<void, std::string> InstallStamp::write(const std::filesystem::path& folder) const {
  json::OrderedJson object;
  object["revision"] = revision;
  if (installedAt) object["installedAt"] = json::iso8601(*installedAt);
  if (!files.empty()) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const ModelFile& file : files) list.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
    object["files"] = std::move(list);
  }
  auto bytes = json::JsonWriter({.sortKeys = false, .pretty = false, .escapeSlash = true}).write(object);
  if (!bytes) return fail(bytes.error().message);
  auto written = fs::AtomicFile::write(folder / kFile, *bytes);
  if (!written) return fail(written.error().description());
  return {};
}

}  // namespace platform::speech
