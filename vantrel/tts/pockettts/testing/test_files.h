#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

// One tensor of a safetensors file written by a test; offsets follow each other unless given.
struct TensorSpec {
  std::string name;
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::string data;
  std::optional<std::pair<std::int64_t, std::int64_t>> offsets;
};

std::string floatBytes(const std::vector<float>& values);
std::string int64Bytes(std::int64_t value);

// The bytes of a safetensors file; `header` replaces the generated JSON header when given.
std::string safetensors(const std::vector<TensorSpec>& tensors, const std::optional<std::string>& header = {});
// The header JSON the writer would make for these tensors.
std::string safetensorsHeader(const std::vector<TensorSpec>& tensors);

// A voice of `layers` layers with T = seqLen; cache values encode (layer, index) so that
// every value can be checked, and layer i's offset is offsetBase + i.
std::vector<TensorSpec> voiceTensors(int layers, std::int64_t seqLen, std::int64_t offsetBase = 40);
float voiceValue(int layer, std::int64_t index);

// A SentencePiece model file of (piece, score) pairs in its wire format.
std::string sentencePieceModel(const std::vector<std::pair<std::string, float>>& pieces);

void writeBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace vantrel::testing
