/*
 * Builds the byte strings of voice and tokenizer files in memory, and writes bytes to disk, so
 * that tests need no stored fixtures. Tensor specs go through the header writer into a safetensors
 * image, while pieces are nested into length-prefixed fields. Numbers are copied in the machine's
 * own byte order.
 */
#include "vantrel/tts/pockettts/testing/test_files.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vantrel::testing {

std::string floatBytes(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::string int64Bytes(std::int64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }

// Offsets count from the start of the data section: tensors of 8 and 4 bytes get [0, 8] and [8,
// 12]. Given offsets change only their own entry, since the running offset still advances by the
// data size.
std::string safetensorsHeader(const std::vector<TensorSpec>& tensors) {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["__metadata__"] = {{"format", "pt"}};
  std::int64_t offset = 0;
  for (const auto& tensor : tensors) {
    auto offsets = tensor.offsets.value_or(std::make_pair(offset, offset + static_cast<std::int64_t>(tensor.data.size())));
    header[tensor.name] = {{"dtype", tensor.dtype}, {"shape", tensor.shape}, {"data_offsets", {offsets.first, offsets.second}}};
    offset += static_cast<std::int64_t>(tensor.data.size());
  }
  return header.dump();
}

std::string safetensors(const std::vector<TensorSpec>& tensors, const std::optional<std::string>& header) {
  const std::string json = header.value_or(safetensorsHeader(tensors));
  // The length is that of the JSON actually written, so a replaced header still gets a matching
  // prefix.
  const std::uint64_t length = json.size();
  std::string bytes(reinterpret_cast<const char*>(&length), 8);
  bytes += json;
  for (const auto& tensor : tensors) bytes += tensor.data;
  return bytes;
}

// The second term is at most 498, so layers never share a value: layer 2, index 1000 gives 2000 +
// 3 * 0.5 = 2001.5.
float voiceValue(int layer, std::int64_t index) { return static_cast<float>(layer) * 1000.0f + static_cast<float>(index % 997) * 0.5f; }

std::vector<TensorSpec> voiceTensors(int layers, std::int64_t seqLen, std::int64_t offsetBase) {
  std::vector<TensorSpec> tensors;
  for (int i = 0; i < layers; ++i) {
    // Keys and values together: 2 * T positions of 16 * 64 = 1024 floats.
    std::vector<float> cache(static_cast<std::size_t>(2 * seqLen * 1024));
    for (std::size_t k = 0; k < cache.size(); ++k) cache[k] = voiceValue(i, static_cast<std::int64_t>(k));
    const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
    tensors.push_back({prefix + "cache", "F32", {2, 1, seqLen, 16, 64}, floatBytes(cache), std::nullopt});
    tensors.push_back({prefix + "offset", "I64", {1}, int64Bytes(offsetBase + i), std::nullopt});
  }
  return tensors;
}

namespace {

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void appendField(std::string& out, char key, const std::string& body) {
  out.push_back(key);
  appendVarint(out, body.size());
  out += body;
}

}  // namespace

// Each piece is built apart first because its byte length must precede it in the outer field.
std::string sentencePieceModel(const std::vector<std::pair<std::string, float>>& pieces) {
  std::string out;
  for (const auto& [text, score] : pieces) {
    std::string piece;
    appendField(piece, 0x0A, text);
    piece.push_back(0x15);
    piece += std::string(reinterpret_cast<const char*>(&score), 4);
    // Braces make a string of these two bytes; parentheses would mean a count and a character.
    piece += std::string{0x18, 0x01};
    appendField(out, 0x0A, piece);
  }
  return out;
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Throws so that a test stops here and not later on a missing file.
  if (!stream) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace vantrel::testing
