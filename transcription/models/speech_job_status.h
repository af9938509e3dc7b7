#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transcription/models/model_set_name.h"

namespace ostrel {

// One job of the speech models as the screens show it: the set it uses or will use, why, and
// the user's choice.
struct SpeechJobStatus {
  enum class Kind { installed, installing, notInstalled, unusable };
  Kind kind = Kind::notInstalled;
  // The set the job uses, or the one it installs next; none when no set can serve.
  std::optional<ModelSetName> set;
  // The installed set that serves the job until `set` is installed.
  std::optional<ModelSetName> serving;
  // While installing.
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  // While the set's files are turned into what its engine loads, the fraction done.
  std::optional<double> preparing;
  // While installing, what it does: naming its files and making room, checking files it
  // reads (from the hub's cache, a folder, or once downloaded), or downloading.
  enum class Step { starting, checking, downloading };
  Step step = Step::starting;
  // What keeps the job from `set`, in Japanese; empty when nothing does.
  std::string why;
  // The reason is a failure rather than a step still to come.
  bool failed = false;
  // An install has somewhere to come from: false for a set its makers keep behind their
  // conditions while neither a folder nor a packager's manifest holds it.
  bool installable = true;
  // The sets before `set` and why each is not used, in Japanese, by their names.
  std::vector<std::pair<std::string, std::string>> passedOver;
  // The sets the user may choose, by id and name, and the choice (empty: the chain's own
  // order) with the folder to install it from.
  std::vector<std::pair<std::string, std::string>> options;
  std::string chosenSet;
  std::string chosenFolder;
  bool operator==(const SpeechJobStatus&) const = default;
};

}  // namespace ostrel
