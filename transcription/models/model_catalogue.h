#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/speech/model_set_manifest.h"

namespace ostrel {

// A file taken out of a downloaded archive into the set's folder.
struct ModelSetMember {
  std::string member;
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  bool operator==(const ModelSetMember&) const = default;
};

// A set of model files that serves one or more jobs, from its makers' own release.
struct ModelSet {
  enum class Source { hub, pypi };
  std::string id;
  // "whisper", "tdt", "silero-vad", "pyannote".
  std::string family;
  std::string displayName;
  std::string maker;
  // Its SPDX identifier as the makers write it ("Apache-2.0", "MIT", "CC-BY-4.0").
  std::string licence;
  // What the licence asks to be shown with the model; empty when it asks nothing.
  std::string attribution;
  std::vector<std::string> languages;
  Source source = Source::hub;
  std::string repository;
  std::string package;
  std::string version;
  // Its folder's name under BASE/models.
  std::string folder;
  // Pinned revision; none for a set the hub refused when the catalogue was pinned, which is
  // resolved from the hub's API at install time.
  std::optional<std::string> revision;
  // The makers' files, each at its repository path; once pinned, with its size and SHA-256.
  std::vector<platform::speech::ModelFile> files;
  std::vector<ModelSetMember> extract;
  // Behind a token and the maker's conditions.
  bool gated = false;

  // Every file's size and digest are known (and, from the hub, its revision).
  bool isPinned() const;
  // The bytes downloaded for it, when pinned.
  std::int64_t downloadBytes() const;
  bool operator==(const ModelSet&) const = default;
};

// One step of a job's chain, with what this computer must have to run the set.
struct ModelChainEntry {
  std::string set;
  int minCores = 1;
  std::int64_t minMemoryMB = 0;
  // Sets installed together with this one.
  std::vector<std::string> with;
  bool operator==(const ModelChainEntry&) const = default;
};

// The model sets the recorder knows and, per job, the order it tries them in, best first:
// data written by scripts/pin_model_sets.py into transcription/models/model_sets.json and
// compiled in.
class ModelCatalogue {
 public:
  static constexpr std::string_view kSpeakerLabelsJob = "speakerLabels";

  // Errors name the first entry that breaks a rule: unknown sets in a chain, repeated ids,
  // folders or paths that leave their place, malformed revisions or digests.
  static platform::Result<ModelCatalogue, std::string> parse(std::string_view json);
  // The catalogue this build carries.
  static const ModelCatalogue& builtIn();

  const std::string& hub() const { return hub_; }
  const std::vector<ModelSet>& sets() const { return sets_; }
  const ModelSet* set(std::string_view id) const;
  // Empty for a job the catalogue does not name.
  const std::vector<ModelChainEntry>& chain(std::string_view job) const;
  // The sets the user may choose for a job, by id: its chain's and the others that can do it.
  const std::vector<std::string>& offers(std::string_view job) const;

 private:
  std::string hub_;
  std::vector<ModelSet> sets_;
  std::vector<std::pair<std::string, std::vector<ModelChainEntry>>> jobs_;
  std::vector<std::pair<std::string, std::vector<std::string>>> offers_;
};

}  // namespace ostrel
