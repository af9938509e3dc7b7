#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/json_writer.h"

namespace vantrel::testing {

// The committed clips, the reference's record of them and the arrays it kept.
std::filesystem::path whisperFixtures();
// Where the reference's record and arrays are read from: the fixtures, or the folder below them
// that VANTREL_WHISPER_REFERENCE names (a larger set's record, e.g. "sets/whisper-small").
std::filesystem::path whisperReferenceFolder();
const platform::json::Json& whisperReference();
// A mono 16-bit PCM WAV file's samples as float32, each sample / 32768, as the reference read them.
std::vector<float> readWav(const std::filesystem::path& file);
// A mono file of another format the package reads (the meeting's FLAC tracks), as float32.
std::vector<float> readAudio(const std::filesystem::path& file);
// What was said in the committed meeting (meeting_sentences.txt), by track ("mic", "spk").
struct SpokenSentence {
  std::string track;
  double start = 0;
  double end = 0;
  std::string text;
};
std::vector<SpokenSentence> meetingSentences();
std::vector<float> readFloats(const std::filesystem::path& file);
// The folder of the reference's set in the hub cache the test service fetched it into.
std::filesystem::path referenceSnapshot();

// A Whisper set in the makers' layout and names, a few hundred kilobytes of seeded random
// weights: one layer each way, a width of 64, a vocabulary of 64. Tests change a file or a value
// of it, write it, and see what loading makes of it.
struct TinyWhisperSet {
  struct Tensor {
    std::string name;
    std::string dtype = "F32";
    std::vector<std::int64_t> shape;
    std::string bytes;
  };
  platform::json::Json config, generation, preprocessor, vocabulary, addedTokens;
  std::vector<Tensor> tensors;

  TinyWhisperSet();
  Tensor& tensor(const std::string& name);
  // The set's files into `folder`; the tensors one after the other in the order they are held.
  void write(const std::filesystem::path& folder) const;
  // model.safetensors alone, its header's JSON and the tensors' bytes.
  std::string safetensors() const;

  // The set into `folder` with `change` made to it first and `afterwards` to its files (either
  // may be empty).
  static void writeChanged(const std::filesystem::path& folder, const std::function<void(TinyWhisperSet&)>& change,
                           const std::function<void(const std::filesystem::path&)>& afterwards);
};

}  // namespace vantrel::testing
