#pragma once

#include <optional>
#include <string>

namespace vantrel {

// Why a .nemo checkpoint gave no model set. The kind travels to the app as the export tool's
// exit status (this header needs nothing linked, so the app reads the statuses from it); the
// text names the file, the setting or the weight, for the log.
struct NemoExportError {
  enum class Kind {
    // The file cannot be opened or read.
    unreadable = 10,
    // Not a checkpoint as its makers write it, or a damaged one: what it declares is not what it
    // holds (sizes past the file, a tensor past its storage, a broken archive or pickle).
    malformed,
    // Declares more than a checkpoint ever holds: nesting, counts or sizes past the bounds.
    exceedsLimits,
    // A model the recogniser does not run: a setting of the config.
    unsupported,
    // Weights missing, of another shape than the config gives, or with no place in the set.
    weightsMismatch,
    // The model set cannot be written where it goes.
    cannotWrite,
    // An allocation failed: the machine's memory, or the limit the export runs under.
    outOfMemory,
    // libtorch refused to build a model.
    cannotBuild,
    cancelled,
  };
  Kind kind = Kind::malformed;
  std::string message;
};

// The export tool's exit status: 0 for a written set, 2 for a wrong command line, else the
// kind's.
constexpr int exitStatusOf(NemoExportError::Kind kind) { return static_cast<int>(kind); }

constexpr std::optional<NemoExportError::Kind> nemoExportKindOfExitStatus(int status) {
  using Kind = NemoExportError::Kind;
  if (status < exitStatusOf(Kind::unreadable) || status > exitStatusOf(Kind::cancelled)) return std::nullopt;
  return static_cast<Kind>(status);
}

}  // namespace vantrel
