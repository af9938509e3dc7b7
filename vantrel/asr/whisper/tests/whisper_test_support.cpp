/*
 * Supplies the Whisper tests with their inputs: the fixture paths, the reference's record, audio
 * as floats, and a tiny model set that is built in memory and then written out as files. The audio
 * readers and the reference record go through helpers that note a problem with ADD_FAILURE and
 * still return a value, so the running test ends as failed but is not cut short inside a helper.
 * The tiny set holds its JSON files and tensors as plain members; a test changes those first, and
 * the file contents, offsets included, are worked out only on writing.
 */
#include "vantrel/asr/whisper/tests/whisper_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"
#include "vantrel/shared/media_bridge.h"

namespace vantrel::testing {

namespace {

// Binary mode keeps the bytes exactly as stored, which the WAV and float readers depend on. A file
// that does not open is noted as a failure and gives an empty string.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) ADD_FAILURE() << file << " cannot be read";
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Each byte passes through uint8_t first: where char is signed, a byte from 0x80 up would
// otherwise spread its sign over the higher bits. The bytes 10 00 01 00 give 0x00010010, 65552.
// The caller makes sure that four bytes follow `at`.
std::uint32_t little32(const std::string& bytes, std::size_t at) {
  return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

}  // namespace

std::filesystem::path whisperFixtures() { return VANTREL_WHISPER_FIXTURES; }

std::filesystem::path whisperReferenceFolder() {
  const char* chosen = std::getenv("VANTREL_WHISPER_REFERENCE");
  // An empty variable counts as unset.
  if (chosen == nullptr || *chosen == '\0') return whisperFixtures();
  return whisperFixtures() / chosen;
}

const platform::json::Json& whisperReference() {
  // Parsed once, at the first call, so a later change of the environment variable has no effect on
  // it. After a failed parse it is an empty object, not null, so that lookups with a default still
  // work on it.
  static const platform::json::Json reference = [] {
    auto parsed = platform::json::parseDocument(readAll(whisperReferenceFolder() / "reference.json"));
    if (!parsed) ADD_FAILURE() << "reference.json does not parse";
    return parsed ? *parsed : platform::json::Json::object();
  }();
  return reference;
}

// Walks the chunks until the first "data" one. The format chunk is skipped like the others, so the
// caller has to pass mono 16-bit PCM.
std::vector<float> readWav(const std::filesystem::path& file) {
  const std::string bytes = readAll(file);
  std::vector<float> samples;
  // The length is tested first because compare throws when its start lies past the end of the
  // string.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << file << " is not a WAV file";
    return samples;
  }
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = little32(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The smaller of the declared size and what the file still holds, so a file cut short gives
      // the samples it has. Halving drops an odd last byte: 1000 declared with 601 left gives 300
      // samples.
      const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      samples.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        std::int16_t value;
        // Copied rather than cast, since the sample's address need not be aligned for an int16_t.
        std::memcpy(&value, bytes.data() + at + 8 + 2 * i, 2);
        samples[i] = float(value) / 32768.0f;
      }
      return samples;
    }
    // RIFF chunks of odd size carry a padding byte that their size does not count: a chunk of size
    // 5 takes 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << file << " has no data chunk";
  return samples;
}

std::vector<float> readAudio(const std::filesystem::path& file) {
  std::vector<float> samples;
  auto opened = AudioFileReader::open(file);
  if (!opened) {
    ADD_FAILURE() << file << ": " << opened.error().description;
    return samples;
  }
  auto& reader = **opened;
  // With more channels the failure is noted and reading goes on with the first channel alone.
  if (reader.processingFormat().channelCount != 1) ADD_FAILURE() << file << " is not mono";
  auto buffer = PcmBuffer::make(reader.processingFormat(), 16384);
  while (buffer) {
    auto read = reader.read(*buffer, 16384);
    if (!read) ADD_FAILURE() << file << ": " << read.error().description;
    // Ends at the end of the file or at an error; the samples gathered before an error are still
    // returned.
    if (!read || *read == 0) break;
    samples.insert(samples.end(), buffer->channels[0].begin(), buffer->channels[0].begin() + *read);
  }
  return samples;
}

// Fields are split at white space, so a sentence's text ends at the first blank. Lines without all
// four fields, empty ones among them, are passed over.
std::vector<SpokenSentence> meetingSentences() {
  std::vector<SpokenSentence> sentences;
  std::istringstream lines(readAll(whisperFixtures() / "meeting_sentences.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SpokenSentence sentence;
    if (fields >> sentence.track >> sentence.start >> sentence.end >> sentence.text) sentences.push_back(sentence);
  }
  return sentences;
}

// Raw float32 values in the machine's byte order, with no header. Bytes left over after the last
// whole float are dropped: 10 bytes give 2 values.
std::vector<float> readFloats(const std::filesystem::path& file) {
  const std::string bytes = readAll(file);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// Follows the hub cache's layout: the model "org/name" at revision "abc" lies in
// models--org--name/snapshots/abc.
std::filesystem::path referenceSnapshot() {
  const char* cache = std::getenv("HF_HUB_CACHE");
  if (cache == nullptr) {
    ADD_FAILURE() << "HF_HUB_CACHE is not set: the test runs with the hub service";
    return {};
  }
  std::string repository = whisperReference().value("model", std::string());
  for (std::size_t at = repository.find('/'); at != std::string::npos; at = repository.find('/', at)) {
    repository.replace(at, 1, "--");
  }
  return std::filesystem::path(cache) / ("models--" + repository) / "snapshots" /
         whisperReference().value("revision", std::string());
}

namespace {

// Drawing the values moves the shared generator on, so a tensor's content depends on the tensors
// made before it.
std::string floatBytes(std::size_t count, std::mt19937& random) {
  std::normal_distribution<float> values(0.0f, 0.05f);
  std::string bytes(count * sizeof(float), '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const float value = values(random);
    std::memcpy(bytes.data() + i * sizeof(float), &value, sizeof value);
  }
  return bytes;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
}

}  // namespace

// The configuration and the tensor shapes are built from the same constants, so changing a size
// here keeps them in agreement. The ids of the two token tables together cover the vocabulary of
// 64 without a gap: 0 to 50 in one, 51 to 63 in the other.
TinyWhisperSet::TinyWhisperSet() {
  constexpr std::int64_t d = 64, feedForward = 128, words = 64, sources = 1500, targets = 16, bins = 80;
  config = {{"model_type", "whisper"}, {"num_mel_bins", bins}, {"d_model", d}, {"encoder_layers", 1},
            {"encoder_attention_heads", 2}, {"encoder_ffn_dim", feedForward}, {"decoder_layers", 1},
            {"decoder_attention_heads", 2}, {"decoder_ffn_dim", feedForward}, {"vocab_size", words},
            {"max_source_positions", sources}, {"max_target_positions", targets}, {"median_filter_width", 7},
            {"activation_function", "gelu"}, {"scale_embedding", false}};
  // Text pieces below 50, the special tokens from there: <|endoftext|> 50, <|startoftranscript|> 51,
  // <|ja|> 52, <|transcribe|> 53, <|nospeech|> 54, <|notimestamps|> 55, timestamps from 56.
  generation = {{"decoder_start_token_id", 51}, {"eos_token_id", 50}, {"no_timestamps_token_id", 55},
                {"max_length", targets}, {"max_initial_timestamp_index", 5}, {"suppress_tokens", {1, 2}},
                {"begin_suppress_tokens", {50}}, {"lang_to_id", {{"<|ja|>", 52}}}, {"task_to_id", {{"transcribe", 53}}},
                {"alignment_heads", {{0, 1}}}};
  preprocessor = {{"feature_size", bins}, {"sampling_rate", 16000}, {"n_fft", 400}, {"hop_length", 160},
                  {"chunk_length", 30}};
  vocabulary = platform::json::Json::object();
  // The letters repeat after 26 pieces; the number keeps the keys distinct: 0 is "A0", 25 is
  // "Z25", 26 is "A26".
  for (int id = 0; id < 50; ++id) vocabulary[std::string(1, char('A' + id % 26)) + std::to_string(id)] = id;
  vocabulary["<|endoftext|>"] = 50;
  addedTokens = {{"<|startoftranscript|>", 51}, {"<|ja|>", 52}, {"<|transcribe|>", 53}, {"<|nospeech|>", 54},
                 {"<|notimestamps|>", 55}};
  // One-second steps: id 56 becomes <|0.00|> and id 63 becomes <|7.00|>.
  for (int id = 56; id < words; ++id) addedTokens["<|" + std::to_string(id - 56) + ".00|>"] = id;

  // The fixed seed gives the same weights on every run of a build. Adding, removing or reordering
  // an add call below changes the weights of the tensors after it.
  std::mt19937 random(11);
  auto add = [&](const std::string& name, std::vector<std::int64_t> shape) {
    std::size_t count = 1;
    for (auto dimension : shape) count *= std::size_t(dimension);
    tensors.push_back({name, "F32", std::move(shape), floatBytes(count, random)});
  };
  auto norm = [&](const std::string& prefix) {
    add(prefix + ".weight", {d});
    add(prefix + ".bias", {d});
  };
  auto attention = [&](const std::string& prefix) {
    for (const char* part : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      add(prefix + "." + part + ".weight", {d, d});
      // Whisper's key projection has no bias, so one attention adds seven tensors, not eight.
      if (std::string(part) != "k_proj") add(prefix + "." + part + ".bias", {d});
    }
  };
  auto feedForwardOf = [&](const std::string& prefix) {
    // Linear weights are stored as outputs by inputs: fc1 widens 64 to 128, fc2 brings it back.
    add(prefix + ".fc1.weight", {feedForward, d});
    add(prefix + ".fc1.bias", {feedForward});
    add(prefix + ".fc2.weight", {d, feedForward});
    add(prefix + ".fc2.bias", {d});
  };
  // Convolution weights are output channels, input channels, kernel width: here 64 × 80 × 3, so
  // 15360 floats or 61440 bytes.
  add("model.encoder.conv1.weight", {d, bins, 3});
  add("model.encoder.conv1.bias", {d});
  add("model.encoder.conv2.weight", {d, d, 3});
  add("model.encoder.conv2.bias", {d});
  add("model.encoder.embed_positions.weight", {sources, d});
  norm("model.encoder.layers.0.self_attn_layer_norm");
  attention("model.encoder.layers.0.self_attn");
  norm("model.encoder.layers.0.final_layer_norm");
  feedForwardOf("model.encoder.layers.0");
  norm("model.encoder.layer_norm");
  add("model.decoder.embed_tokens.weight", {words, d});
  add("model.decoder.embed_positions.weight", {targets, d});
  norm("model.decoder.layers.0.self_attn_layer_norm");
  attention("model.decoder.layers.0.self_attn");
  norm("model.decoder.layers.0.encoder_attn_layer_norm");
  attention("model.decoder.layers.0.encoder_attn");
  norm("model.decoder.layers.0.final_layer_norm");
  feedForwardOf("model.decoder.layers.0");
  norm("model.decoder.layer_norm");
}

// The reference points into `tensors` and holds only until that vector reallocates or the element
// is removed. An unknown name is noted as a failure and answered with the first tensor, so the
// caller still has something to refer to.
TinyWhisperSet::Tensor& TinyWhisperSet::tensor(const std::string& name) {
  for (auto& tensor : tensors) {
    if (tensor.name == name) return tensor;
  }
  ADD_FAILURE() << "the tiny set has no tensor " << name;
  return tensors.front();
}

// Eight bytes of header length, the JSON header, then the data. Offsets count from the start of
// the data, with the end exclusive: the first two tensors lie at 0 to 61440 and 61440 to 61696.
// They follow the bytes actually held, not the shape, so a test can write a tensor whose shape and
// data disagree.
std::string TinyWhisperSet::safetensors() const {
  platform::json::Json header = {{"__metadata__", {{"format", "pt"}}}};
  std::size_t offset = 0;
  std::string data;
  for (const auto& tensor : tensors) {
    header[tensor.name] = {{"dtype", tensor.dtype}, {"shape", tensor.shape},
                           {"data_offsets", {offset, offset + tensor.bytes.size()}}};
    offset += tensor.bytes.size();
    data += tensor.bytes;
  }
  // A header of 1001 bytes gets 7 spaces, one of 1000 none; the outer remainder turns a padding of
  // 8 into 0.
  std::string text = header.dump();
  // The makers' writer pads the header so that the data begins on 8 bytes.
  text.append((8 - text.size() % 8) % 8, ' ');
  // The length includes the padding, so it is taken after it. It is written lowest byte first on
  // any machine: 1008 becomes F0 03 and six zero bytes.
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[std::size_t(i)] = char((std::uint64_t(text.size()) >> (8 * i)) & 0xff);
  return bytes + text + data;
}

void TinyWhisperSet::write(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  writeText(folder / "config.json", config.dump());
  writeText(folder / "generation_config.json", generation.dump());
  writeText(folder / "preprocessor_config.json", preprocessor.dump());
  writeText(folder / "vocab.json", vocabulary.dump());
  writeText(folder / "added_tokens.json", addedTokens.dump());
  writeText(folder / "model.safetensors", safetensors());
}

// Each call starts from a fresh set, so no change carries over to another test. `change` works
// before the offsets are computed and leaves a well-formed file; `afterwards` can alter the
// written files themselves.
void TinyWhisperSet::writeChanged(const std::filesystem::path& folder,
                                  const std::function<void(TinyWhisperSet&)>& change,
                                  const std::function<void(const std::filesystem::path&)>& afterwards) {
  TinyWhisperSet set;
  if (change) change(set);
  set.write(folder);
  if (afterwards) afterwards(folder);
}

}  // namespace vantrel::testing
