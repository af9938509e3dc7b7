// What loading makes of a set's files that are not what they say: each crafted set is refused
// with its cause, in a process whose address space is bounded, so that a size taken from a file
// and allocated before it was checked fails the test instead of the computer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/half.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace vantrel {
namespace {

using testing::TinyWhisperSet;

// Room for the tiny set and the test's own libraries, nowhere near what a size taken on trust
// from a file would ask for.
constexpr std::size_t kAllowedBytes = 256u << 20;

// Reads the process's present virtual size from its VmSize line, which the kernel gives in kB; the
// shift by 10 makes it bytes, so 20480 kB becomes 20971520. Without such a line the result is 0.
std::size_t addressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The search from position 0 tests for a prefix. The number starts after the label's 7
    // characters, and atoll skips the blanks before it and stops at the unit.
    if (line.rfind("VmSize:", 0) == 0) return std::size_t(std::atoll(line.c_str() + 7)) << 10;
  }
  return 0;
}

// Holds one of three endings: loaded is true, or error says why the set was refused, or died is
// not empty and the other two mean nothing.
struct Outcome {
  bool loaded = false;
  WhisperError error;
  std::string died;  // set when the child did not end on its own
};

// Loads the set in a child whose address space may grow by kAllowedBytes only.
Outcome loadBounded(const std::filesystem::path& folder, WhisperPrecision precision) {
  // The local array hides the system call of the same name, which is why the call is written with
  // its leading colons.
  int pipe[2];
  if (::pipe(pipe) != 0) return {false, {}, "no pipe"};
  // RLIMIT_AS bounds the whole address space and not its growth, so what is already mapped is
  // added. It is measured before the fork because the child starts with a copy of the same
  // mappings.
  const std::size_t limit = addressSpaceBytes() + kAllowedBytes;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
    // Whatever escapes the load ends the child here, not in the test runner's copy of itself.
    try {
      // An allocation past the bound throws std::bad_alloc, which the catch below turns into exit
      // code 4 if the loader lets it out.
      auto loaded = WhisperRecognizer::load(folder, precision);
      std::string report = "loaded\n";
      if (!loaded) {
        const auto& error = loaded.error();
        // The report is one line each for the kind, the file, the subject and the weights' kind,
        // then the description. The description comes last because it may itself hold line breaks.
        // When the error has no weights' kind a filler is written to keep the lines in place, and
        // the parent ignores it unless the kind is badWeights.
        report = std::to_string(int(error.kind)) + "\n" + error.file + "\n" + error.subject + "\n" +
                 std::to_string(int(error.weights.value_or(SafetensorsError::Kind::unreadable))) + "\n" +
                 error.description;
      }
      // A report written in part exits with 3, so the parent never parses a truncated one. The
      // child leaves by _exit, which skips the exit handlers and stream buffers it copied from the
      // test runner.
      if (::write(pipe[1], report.data(), report.size()) != ssize_t(report.size())) ::_exit(3);
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  // Read to the end before waiting for the child: a report larger than the pipe holds would block
  // the child's write while the parent waited for its exit. The end is seen only because the
  // parent has closed its own copy of the writing side.
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Outcome outcome;
  // The exit code has a meaning only when the child exited by itself, so WIFEXITED is asked first;
  // a child killed by a signal is named by the signal's number below.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome.died = WIFSIGNALED(status)           ? "signal " + std::to_string(WTERMSIG(status))
                   : WEXITSTATUS(status) == 4 ? "an exception"
                                              : "exit " + std::to_string(WEXITSTATUS(status));
    return outcome;
  }
  std::istringstream lines(report);
  std::string kind, weights;
  std::getline(lines, kind);
  if (kind == "loaded") return {true, {}, {}};
  std::getline(lines, outcome.error.file);
  std::getline(lines, outcome.error.subject);
  std::getline(lines, weights);
  // The zero delimiter makes getline take all that is left, line breaks included.
  std::getline(lines, outcome.error.description, '\0');
  outcome.error.kind = WhisperError::Kind(std::stoi(kind));
  // For any other kind the number read is the filler, so weights stays unset.
  if (outcome.error.kind == WhisperError::Kind::badWeights) outcome.error.weights = SafetensorsError::Kind(std::stoi(weights));
  return outcome;
}

// Every test gets a fixture of its own and with it a directory of its own, so the sets one test
// writes are not seen by another.
class WhisperSetFilesTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir;
};

// The control for the crafted sets below: the unchanged set fits the same bound, so their refusals
// come from what was changed and not from the limit on memory.
TEST_F(WhisperSetFilesTest, TheTinySetLoadsWithinTheBoundInEitherPrecision) {
  TinyWhisperSet().write(dir.path());
  for (auto precision : {WhisperPrecision::float32, WhisperPrecision::int8}) {
    const auto outcome = loadBounded(dir.path(), precision);
    EXPECT_TRUE(outcome.loaded) << outcome.died << outcome.error.description;
  }
}

// The same values held as float16 and as float32: the one set's weights are converted and rounded
// from the file, the other's are read where the file holds them, and both give the same encoding
// and the same logits to the bit, in either precision.
TEST_F(WhisperSetFilesTest, ASetInFloat16RunsAsTheSameValuesInFloat32Do) {
  // Both start as the same tiny set, so the tensor at index t is the same one in each.
  TinyWhisperSet wide, half;
  for (std::size_t t = 0; t < wide.tensors.size(); ++t) {
    auto& values = wide.tensors[t].bytes;
    // Two bytes for every four of the float32 values.
    std::string halves(values.size() / 2, '\0');
    for (std::size_t i = 0; i < values.size() / 4; ++i) {
      float value;
      std::memcpy(&value, values.data() + 4 * i, 4);
      // Each value is rounded to float16 and the rounded value is written back into the float32
      // set, so that both hold the same number: 0.1 becomes 0.0999755859375 in each. Without the
      // write back the wide set would keep digits the other cannot hold. The values are copied
      // with memcpy because they lie in a string's bytes.
      const std::uint16_t bits = platform::floatToHalf(value);
      value = platform::halfToFloat(bits);
      std::memcpy(values.data() + 4 * i, &value, 4);
      std::memcpy(halves.data() + 2 * i, &bits, 2);
    }
    half.tensors[t].dtype = "F16";
    half.tensors[t].bytes = halves;
  }
  wide.write(dir.path() / "f32");
  half.write(dir.path() / "f16");
  std::vector<float> features(80 * 3000);
  // A fixed pattern from -0.5 up to 0.499 that needs no random source: index 0 gives -0.5, and
  // index 1 gives 919 / 1000 - 0.5 = 0.419.
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = float((i * 7919) % 1000) / 1000.0f - 0.5f;
  for (auto precision : {WhisperPrecision::float32, WhisperPrecision::int8}) {
    auto a = WhisperModel::load(dir.path() / "f32", precision);
    auto b = WhisperModel::load(dir.path() / "f16", precision);
    // The message is built only on failure, so if a did load, the error must be b's.
    ASSERT_TRUE(a && b) << (a ? b.error().description : a.error().description);
    auto encodedA = (*a)->encode(features, 1, {});
    auto encodedB = (*b)->encode(features, 1, {});
    ASSERT_TRUE(encodedA && encodedB);
    EXPECT_EQ(*encodedA, *encodedB);
    // Each model decodes from its own encoding in its own batch, so the logits compare the whole
    // path from the features on and not the decoder alone.
    auto batchA = (*a)->startBatch({&*encodedA}, 1);
    auto batchB = (*b)->startBatch({&*encodedB}, 1);
    const std::vector<WhisperModel::Feed> prompt{{0, {51, 52, 53, 55, 7, 12}, {3, 5}}};
    EXPECT_EQ((*a)->step(batchA, prompt, false, 1).logits, (*b)->step(batchB, prompt, false, 1).logits);
  }
}

TEST_F(WhisperSetFilesTest, ACraftedSetIsRefusedWithItsCauseAndNoMoreMemoryThanItsFiles) {
  using Kind = WhisperError::Kind;
  using Weights = SafetensorsError::Kind;
  using Json = platform::json::Json;
  // One way to spoil the set and the refusal expected for it. Either function may be left empty:
  // change edits the set in memory before it is written, afterwards edits the files on disk.
  // weights is given just where the kind is badWeights.
  struct Case {
    const char* what;
    std::function<void(TinyWhisperSet&)> change;
    // After the set is written, for what its files alone can say.
    std::function<void(const std::filesystem::path&)> afterwards;
    Kind kind;
    std::string file;
    std::string subject;
    std::optional<Weights> weights = std::nullopt;
  };
  // Gives a tensor a new shape and zeroed bytes of exactly that size, so the set stays consistent
  // in itself and only the shape can be refused: {65, 64} makes 4160 floats, or 16640 bytes. The
  // count is taken before the shape is moved from.
  auto resized = [](TinyWhisperSet& set, const std::string& name, std::vector<std::int64_t> shape) {
    auto& tensor = set.tensor(name);
    std::size_t count = 1;
    for (auto dimension : shape) count *= std::size_t(dimension);
    tensor.shape = std::move(shape);
    tensor.bytes.assign(count * sizeof(float), '\0');
  };
  // The returned function runs after this one has ended, so it captures the file name and text by
  // value.
  auto overwrite = [](const std::string& file, const std::string& text) {
    return [=](const std::filesystem::path& folder) { std::ofstream(folder / file, std::ios::trunc) << text; };
  };
  // Several values sit right at an edge. The width 4294967360 is 2^32 + 64, which cut to 32 bits
  // would read as the set's true width of 64, so it must be checked before it is narrowed. Token
  // 64 is the first one past a vocabulary of 64. An FFT of 100 has 51 frequencies, fewer than the
  // 80 mel bins.
  const std::vector<Case> cases = {
      {"a vocabulary of 999,999,999", [](auto& s) { s.config["vocab_size"] = 999999999; }, {}, Kind::outOfRange,
       "config.json", "vocab_size"},
      {"a vocabulary the embedding does not have", [](auto& s) { s.config["vocab_size"] = 60; }, {},
       Kind::vocabularySize, "config.json", "vocab_size"},
      {"an embedding of more rows than the vocabulary",
       [&](auto& s) { resized(s, "model.decoder.embed_tokens.weight", {65, 64}); }, {}, Kind::vocabularySize,
       "config.json", "vocab_size"},
      {"a width below one", [](auto& s) { s.config["d_model"] = -5; }, {}, Kind::outOfRange, "config.json", "d_model"},
      {"a width past int", [](auto& s) { s.config["d_model"] = 4294967360ll; }, {}, Kind::outOfRange, "config.json",
       "d_model"},
      {"a feed-forward 1,024 times the width, whose buffers a window would fill",
       [](auto& s) { s.config["encoder_ffn_dim"] = 65536; }, {}, Kind::outOfRange, "config.json", "encoder_ffn_dim"},
      {"65,536 positions", [](auto& s) { s.config["max_source_positions"] = 65536; }, {}, Kind::outOfRange,
       "config.json", "max_source_positions"},
      {"heads that do not divide the width", [](auto& s) { s.config["encoder_attention_heads"] = 3; }, {},
       Kind::dimensionsMismatch, "config.json", "encoder_attention_heads"},
      {"an even median filter", [](auto& s) { s.config["median_filter_width"] = 8; }, {}, Kind::dimensionsMismatch,
       "config.json", "median_filter_width"},
      {"another kind of model", [](auto& s) { s.config["model_type"] = "bert"; }, {}, Kind::notWhisper, "config.json",
       "model_type"},
      {"another activation", [](auto& s) { s.config["activation_function"] = "relu"; }, {}, Kind::unsupportedModel,
       "config.json", "activation_function"},
      {"no width", [](auto& s) { s.config.erase("d_model"); }, {}, Kind::missingValue, "config.json", "d_model"},
      {"a width as text", [](auto& s) { s.config["d_model"] = "64"; }, {}, Kind::wrongType, "config.json", "d_model"},
      {"an end of text outside the vocabulary", [](auto& s) { s.generation["eos_token_id"] = 999; }, {},
       Kind::outOfRange, "generation_config.json", "eos_token_id"},
      {"an alignment head the decoder does not have", [](auto& s) { s.generation["alignment_heads"] = Json::parse("[[3, 0]]"); },
       {}, Kind::unknownHead, "generation_config.json", "alignment_heads"},
      {"a suppressed token past the vocabulary", [](auto& s) { s.generation["suppress_tokens"] = Json::parse("[1, 64]"); },
       {}, Kind::tokenOutsideVocabulary, "generation_config.json", "suppress_tokens"},
      {"a language past the vocabulary", [](auto& s) { s.generation["lang_to_id"]["<|en|>"] = 99; }, {},
       Kind::tokenOutsideVocabulary, "generation_config.json", "lang_to_id"},
      {"a first timestamp past the window", [](auto& s) { s.generation["max_initial_timestamp_index"] = 1ll << 40; },
       {}, Kind::outOfRange, "generation_config.json", "max_initial_timestamp_index"},
      {"an FFT of 200,000,000", [](auto& s) { s.preprocessor["n_fft"] = 200000000; }, {}, Kind::outOfRange,
       "preprocessor_config.json", "n_fft"},
      {"an FFT of fewer frequencies than mel bins", [](auto& s) { s.preprocessor["n_fft"] = 100; }, {},
       Kind::featuresMismatch, "preprocessor_config.json", "n_fft"},
      {"a hop longer than the FFT", [](auto& s) { s.preprocessor["hop_length"] = 1000; }, {}, Kind::featuresMismatch,
       "preprocessor_config.json", "hop_length"},
      {"mel bins the model does not have", [](auto& s) { s.preprocessor["feature_size"] = 128; }, {},
       Kind::featuresMismatch, "preprocessor_config.json", "feature_size"},
      {"windows of another length", [](auto& s) { s.preprocessor["chunk_length"] = 10; }, {}, Kind::featuresMismatch,
       "preprocessor_config.json", "chunk_length"},
      {"a piece past the vocabulary", [](auto& s) { s.vocabulary["Z"] = 64; }, {}, Kind::tokenOutsideVocabulary,
       "vocab.json", ""},
      {"a piece not spelled in bytes", [](auto& s) { s.vocabulary["\xE4\xB8\x80"] = 3; }, {}, Kind::badPiece,
       "vocab.json", ""},
      {"an added token below zero", [](auto& s) { s.addedTokens["<|x|>"] = -1; }, {}, Kind::tokenOutsideVocabulary,
       "added_tokens.json", ""},
      {"a config that is not JSON", {}, overwrite("config.json", "{nope"), Kind::notJson, "config.json", ""},
      {"no vocabulary",
       {},
       [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "vocab.json"); },
       Kind::fileAccess, "vocab.json", ""},
      {"a vocabulary of 64 MB",
       {},
       [](const std::filesystem::path& folder) { std::filesystem::resize_file(folder / "vocab.json", 64u << 20); },
       Kind::fileTooLarge, "vocab.json", ""},
      {"a weights header of 2^40 bytes",
       {},
       [](const std::filesystem::path& folder) {
         // Opened for reading and writing so that the file is not emptied: the 8 bytes of the
         // length are replaced and the rest stays as written.
         std::fstream file(folder / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
         // A safetensors file opens with its header's length as a little-endian 64-bit number, so
         // a 1 in the sixth byte is 2^40.
         const char length[8] = {0, 0, 0, 0, 0, 1, 0, 0};
         file.write(length, 8);
       },
       Kind::badWeights, "model.safetensors", "", Weights::headerLength},
      {"weights cut short",
       {},
       [](const std::filesystem::path& folder) {
         // Four bytes are one float32 value. The header still describes the full data, so the
         // tensor that ends the file now reaches past it and is the one named.
         std::filesystem::resize_file(folder / "model.safetensors", std::filesystem::file_size(folder / "model.safetensors") - 4);
       },
       Kind::badWeights, "model.safetensors", "model.decoder.layer_norm.bias", Weights::outsideFile},
      {"a tensor missing",
       [](auto& s) { std::erase_if(s.tensors, [](const auto& t) { return t.name == "model.decoder.layers.0.fc1.bias"; }); },
       {}, Kind::missingTensor, "model.safetensors", "model.decoder.layers.0.fc1.bias"},
      {"a tensor of another shape",
       [&](auto& s) { resized(s, "model.encoder.embed_positions.weight", {1499, 64}); }, {}, Kind::tensorShape,
       "model.safetensors", "model.encoder.embed_positions.weight"},
      {"a tensor of integers", [](auto& s) { s.tensor("model.encoder.conv1.bias").dtype = "I32"; }, {},
       Kind::tensorType, "model.safetensors", "model.encoder.conv1.bias"},
      {"a tensor the model has no place for",
       [](auto& s) { s.tensors.push_back({"proj_out.bias", "F32", {64}, std::string(256, '\0')}); }, {},
       Kind::extraTensor, "model.safetensors", "proj_out.bias"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A numbered folder for each case keeps one case's edited files out of the next.
    const auto folder = dir.path() / std::to_string(index++);
    TinyWhisperSet::writeChanged(folder, c.change, c.afterwards);
    const auto outcome = loadBounded(folder, WhisperPrecision::int8);
    // Asked first, because a child that died leaves loaded false and the error at its defaults,
    // which would otherwise read as a refusal with the wrong cause.
    ASSERT_TRUE(outcome.died.empty()) << c.what << ": " << outcome.died;
    ASSERT_FALSE(outcome.loaded) << c.what;
    EXPECT_EQ(outcome.error.kind, c.kind) << c.what << ": " << outcome.error.description;
    EXPECT_EQ(outcome.error.file, c.file) << c.what;
    EXPECT_EQ(outcome.error.subject, c.subject) << c.what;
    // The weights' kind is compared only where the case names one.
    if (c.weights) {
      EXPECT_EQ(outcome.error.weights, c.weights) << c.what;
    }
  }
}

}  // namespace
}  // namespace vantrel
