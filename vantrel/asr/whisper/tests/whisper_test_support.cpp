#include "vantrel/asr/whisper/tests/whisper_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"

namespace vantrel::testing {

namespace {

std::string readAll(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) ADD_FAILURE() << file << " cannot be read";
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

std::uint32_t little32(const std::string& bytes, std::size_t at) {
  return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

}  // namespace

std::filesystem::path whisperFixtures() { return VANTREL_WHISPER_FIXTURES; }

std::filesystem::path whisperReferenceFolder() {
  const char* chosen = std::getenv("VANTREL_WHISPER_REFERENCE");
  if (chosen == nullptr || *chosen == '\0') return whisperFixtures();
  return whisperFixtures() / chosen;
}

const platform::json::Json& whisperReference() {
  static const platform::json::Json reference = [] {
    auto parsed = platform::json::parseDocument(readAll(whisperReferenceFolder() / "reference.json"));
    if (!parsed) ADD_FAILURE() << "reference.json does not parse";
    return parsed ? *parsed : platform::json::Json::object();
  }();
  return reference;
}

std::vector<float> readWav(const std::filesystem::path& file) {
  const std::string bytes = readAll(file);
  std::vector<float> samples;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << file << " is not a WAV file";
    return samples;
  }
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = little32(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0) {
      const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      samples.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        std::int16_t value;
        std::memcpy(&value, bytes.data() + at + 8 + 2 * i, 2);
        samples[i] = float(value) / 32768.0f;
      }
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << file << " has no data chunk";
  return samples;
}

std::vector<float> readFloats(const std::filesystem::path& file) {
  const std::string bytes = readAll(file);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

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

}  // namespace vantrel::testing
