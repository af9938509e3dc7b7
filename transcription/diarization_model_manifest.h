#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "transcription/diarization_model_files.h"

namespace ostrel {

// Where the diarization models come from: one pinned revision of one repository on a model
// hub, with the size and SHA-256 of every file. It is data, embedded by the build or read at
// launch (ModelManifests), so that a build or a user can point it at a mirror. The speech
// models' folders are installed from manifests of the same form.
struct DiarizationModelManifest {
  // https, or http to a loopback host.
  std::string hubRoot;
  std::string repository;
  // 40 lower-case hexadecimal characters.
  std::string revision;
  std::vector<DiarizationModelFile> files;

  bool operator==(const DiarizationModelManifest&) const = default;

  // Nothing to install from: no hub, repository, revision or files.
  bool isEmpty() const { return files.empty() || hubRoot.empty() || repository.empty() || revision.empty(); }

  // The first rule an entry breaks, in Japanese, or nothing: a hub that is neither https nor loopback
  // http, a malformed revision or digest, a negative size, and paths that are empty,
  // absolute or climb out of the install folder.
  platform::Result<void, std::string> validate() const;

  // Decodes {"hubRoot", "repository", "revision", "files": [{"path", "size", "sha256"}]}; the
  // errors are in Japanese.
  static platform::Result<DiarizationModelManifest, std::string> parse(std::string_view json);
};

}  // namespace ostrel
