/*
 * Answers every question about a Repo from one constant table, using the enum value as the row
 * index. Names, hub paths and cache folders are derived on demand, with null columns standing for
 * a default. For kokoroAne, rawValue() is "Korvath/kokoro-82m-coreml/ANE", remotePath() is
 * "Korvath/kokoro-82m-coreml", subPath() is "ANE" and folderName() is "kokoro-82m-coreml/ANE".
 */
#include "vantrel/shared/models/repo.h"

#include <array>

namespace vantrel {

namespace {

// The columns hold no owner: remotePath() adds it whether the column is set or null, so writing it
// into a row would double it.
struct Row {
  const char* name;
  const char* remotePath;  // null: "Korvath/" + name
  const char* subPath;     // null: none
  const char* folderName;  // null: name without "-coreml"
};

// Rows must stand in the order of Repo::Case, since nothing but position links them: the first is
// vad (0), the last supertonic3 (31). A new case needs its row at the same place and a larger
// array size. With too few rows the array still compiles, but the tail is filled with null names,
// which cannot be turned into a std::string.
constexpr std::array<Row, 32> kRows = {{
    {"silero-vad-coreml", nullptr, nullptr, nullptr},
    {"parakeet-tdt-0.6b-v3-coreml", nullptr, nullptr, nullptr},
    {"parakeet-tdt-0.6b-v2-coreml", nullptr, nullptr, nullptr},
    {"parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml"},
    {"parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml"},
    {"sensevoice-small-coreml", nullptr, nullptr, nullptr},
    {"paraformer-large-zh-coreml", nullptr, nullptr, nullptr},
    {"parakeet-0.6b-ja-coreml", nullptr, nullptr, "parakeet-ja"},
    {"parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms",
     "parakeet-eou-streaming/160ms"},
    {"parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms",
     "parakeet-eou-streaming/320ms"},
    {"parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml", "1280ms",
     "parakeet-eou-streaming/1280ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {"parakeet-unified-en-0.6b-coreml", nullptr, nullptr, nullptr},
    {"Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual"},
    {"speaker-diarization-coreml", nullptr, nullptr, nullptr},
    {"kokoro-82m-coreml", nullptr, nullptr, "kokoro"},
    {"kokoro-82m-coreml/ANE", "kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {"kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {"kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {"diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", nullptr, "sortformer"},
    {"ls-eend-coreml/optimized/ami", "ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {"ls-eend-coreml/optimized/ch", "ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {"ls-eend-coreml/optimized/dih2", "ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {"ls-eend-coreml/optimized/dih3", "ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {"pocket-tts-coreml", nullptr, nullptr, nullptr},
    {"charsiu-g2p-byt5-coreml", nullptr, nullptr, nullptr},
    {"parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", nullptr, "parakeet-tdt-ctc-110m"},
    {"cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml", "q8",
     "cohere-transcribe/q8"},
    {"StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml", "iteration_3/compiled",
     "styletts2"},
    {"supertonic-3-coreml", "supertonic-3-coreml", nullptr, "supertonic-3"},
}};

const Row& rowOf(Repo repo) { return kRows[static_cast<std::size_t>(repo.value())]; }

std::string owned(const std::string& name) { return std::string(kRepoOwner) + "/" + name; }

}  // namespace

// Expects the owner as well: "Korvath/silero-vad-coreml" gives vad, while "silero-vad-coreml"
// alone gives nothing. The match is exact and case-sensitive.
std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
  for (const auto& repo : allCases()) {
    if (repo.rawValue() == rawValue) return repo;
  }
  return std::nullopt;
}

// Built once, on first use, from the table's size, so the list follows the enum order and grows
// with the table. The reference stays valid until static objects are destroyed at exit.
const std::vector<Repo>& Repo::allCases() {
  static const std::vector<Repo> cases = [] {
    std::vector<Repo> all;
    for (int i = 0; i < static_cast<int>(kRows.size()); ++i) all.emplace_back(static_cast<Case>(i));
    return all;
  }();
  return cases;
}

std::string Repo::rawValue() const { return owned(name()); }

std::string Repo::name() const { return rowOf(*this).name; }

std::string Repo::remotePath() const {
  const auto& row = rowOf(*this);
  return owned(row.remotePath ? row.remotePath : row.name);
}

std::optional<std::string> Repo::subPath() const {
  const auto& row = rowOf(*this);
  if (row.subPath == nullptr) return std::nullopt;
  return std::string(row.subPath);
}

std::string Repo::folderName() const {
  const auto& row = rowOf(*this);
  // A row sets its own folder where the default would not do: parakeetCtc110m keeps its "-coreml",
  // and nemotronMultilingual ends in "-CoreML", which the case-sensitive search below would not
  // find.
  if (row.folderName) return row.folderName;
  std::string folder = row.name;
  const std::string suffix = "-coreml";
  // Removes the text wherever it occurs, not only at the end. "silero-vad-coreml" matches at 10,
  // loses 7 characters and becomes "silero-vad". The search resumes at the same index because the
  // remainder has moved up to it, and each pass shortens the string, so the loop ends.
  for (auto at = folder.find(suffix); at != std::string::npos; at = folder.find(suffix, at)) {
    folder.erase(at, suffix.size());
  }
  return folder;
}

}  // namespace vantrel
