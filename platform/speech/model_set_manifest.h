#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/date.h"
#include "platform/core/result.h"

namespace platform::speech {

// One file of a model set, the same record from the catalogue to the stamp: its path in the
// set's folder (and in the makers' repository), and, once pinned, its size and SHA-256.
struct ModelFile {
  std::string path;
  std::int64_t size = 0;
  // 64 lower-case hexadecimal digits; empty while the set is pinned only by name.
  std::string sha256;
  // A release's own https address (PyPI); empty for a hub file, fetched by repository,
  // revision and path.
  std::string url;

  bool isPinned() const { return !sha256.empty(); }
  bool operator==(const ModelFile&) const = default;
};

// Where one set's files come from and what they are: one revision of one repository on a hub
// (or one version of a release), with every file's size and SHA-256. The catalogue's pins, a
// packager's manifest and what the hub's API named at install time all take this form.
struct ModelSetManifest {
  // https, or http to a loopback host.
  std::string hubRoot;
  std::string repository;
  // 40 lower-case hexadecimal digits; a release's version.
  std::string revision;
  std::vector<ModelFile> files;

  bool isEmpty() const { return files.empty() || hubRoot.empty() || repository.empty() || revision.empty(); }
  std::int64_t totalBytes() const;
  bool operator==(const ModelSetManifest&) const = default;

  // The first rule an entry breaks, in Japanese, or nothing: a hub that is neither https nor
  // loopback http, a malformed revision or digest, a negative size, and paths that are empty,
  // absolute or climb out of the set's folder.
  Result<void, std::string> validate() const;
  // Decodes {"hubRoot", "repository", "revision", "files": [{"path", "size", "sha256"}]}; the
  // errors are in Japanese.
  static Result<ModelSetManifest, std::string> parse(std::string_view json);
};

// A relative path that stays below its folder: no empty, "." or ".." piece, no backslash.
bool staysInside(std::string_view path);

// manifest-stamp.json: written last into a complete install, naming the revision it was
// installed at and, for a set pinned only by name, the files it was installed with. The one
// reader and writer of the file.
struct InstallStamp {
  static constexpr const char* kFile = "manifest-stamp.json";

  std::string revision;
  std::optional<Date> installedAt;
  std::vector<ModelFile> files;
  bool operator==(const InstallStamp&) const = default;

  // None for a file that is missing, unreadable, not an object or without a revision; a stamp
  // larger than any install writes is not read.
  static std::optional<InstallStamp> read(const std::filesystem::path& folder);
  Result<void, std::string> write(const std::filesystem::path& folder) const;
};

}  // namespace platform::speech
