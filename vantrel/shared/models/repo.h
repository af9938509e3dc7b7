#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The catalogue of model repositories on the model hub, one case per engine's model set. Each
// case's names and folders are its row of the catalogue table in model_names.cpp, beside the
// files it holds.
class Repo {
 public:
  enum Case : int {
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    styletts2,
    supertonic3,
  };

  constexpr Repo(Case value) : case_(value) {}

  static std::optional<Repo> fromRawValue(std::string_view rawValue);
  static const std::vector<Repo>& allCases();

  // "Korvath/" + name.
  std::string rawValue() const;
  std::string name() const;
  // The hub repository without any sub-folder.
  std::string remotePath() const;
  std::optional<std::string> subPath() const;
  // The cache folder inside the models directory; may hold one "/".
  std::string folderName() const;

  constexpr Case value() const { return case_; }
  constexpr bool operator==(const Repo& other) const = default;

 private:
  Case case_;
};

inline constexpr const char* kRepoOwner = "Korvath";

}  // namespace vantrel

template <>
struct std::hash<vantrel::Repo> {
  std::size_t operator()(const vantrel::Repo& repo) const noexcept {
    return std::hash<std::string>()(repo.rawValue());
  }
};
