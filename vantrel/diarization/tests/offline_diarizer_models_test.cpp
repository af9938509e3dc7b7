/*
 * Checks how the offline model set is loaded from an installed folder, when a failed load may
 * clear that folder, and how the psi values are read from the JSON parameter file. The fixture
 * turns the hub's static offline mode on before each test and off after it. Tests of online
 * behaviour turn it off themselves and pass load() a scripted request in place of a download.
 * Captured log messages show which path a load took.
 */
#include "vantrel/diarization/offline_diarizer_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "tiny_models.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// Base64 of little-endian float32 values.
std::string encodeFloats(const std::vector<float>& values, size_t extraBytes = 0) {
  std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * 4);
  bytes.append(extraBytes, '\x01');
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  int bits = 0;
  uint32_t accumulator = 0;
  for (unsigned char c : bytes) {
    // Only the low `bits` bits still matter; older ones may shift out at the top. Three bytes
    // leave 2, 4 and then 0 bits pending and give four characters.
    accumulator = (accumulator << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += alphabet[(accumulator >> bits) & 0x3F];
    }
  }
  // A last group of 2 or 4 bits is filled with zeros on the right. One float is 32 bits: five
  // characters, a sixth for the remaining 2 bits, then == to reach eight.
  if (bits > 0) text += alphabet[(accumulator << (6 - bits)) & 0x3F];
  while (text.size() % 4) text += '=';
  return text;
}

// Inserts the text without JSON escaping, so a caller can pass escape sequences. The shape stays
// [2] whatever the number of values; the tests read one and three values back, so the data sets
// the count.
void writePsi(const fs::path& file, const std::string& base64) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"tensors": {"psi": {"data_base64": ")" << base64 << R"(", "shape": [2]}}, "other": 1})";
}

class OfflineDiarizerModelsTest : public ::testing::Test {
 protected:
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  fs::path repoFolder() const { return dir.path() / "speaker-diarization"; }
  void installComplete() {
    for (const char* name : {"Segmentation", "FBank", "Embedding", "PldaRho"}) {
      testing::TinyModelBuilder::echoScale(repoFolder() / (std::string(name) + ".mlmodelc"), 4, 1.0f);
    }
    writePsi(repoFolder() / "plda-parameters.json", encodeFloats({0.5f, 2.0f}));
  }
  bool logged(const std::string& text) const {
    for (const auto& message : sink->messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& message : sink->messages()) n += message.find(text) != std::string::npos;
    return n;
  }

  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(OfflineDiarizerModelsTest, InstalledFolderLoadsWithoutDownload) {
  installComplete();
  auto models = OfflineDiarizerModels::load(dir.path());
  ASSERT_TRUE(models) << models.error().localizedDescription();
  EXPECT_TRUE(models->segmentationModel && models->fbankModel && models->embeddingModel && models->pldaRhoModel);
  // The fbank model stays on the CPU while the others follow the caller's compute units; the
  // second load below confirms it with another setting.
  EXPECT_EQ(models->fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(models->pldaPsi, (std::vector<double>{0.5, 2.0}));
  EXPECT_TRUE(logged("Loading offline diarization models from " + dir.path().string()));
  EXPECT_TRUE(logged("computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));

  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  ASSERT_TRUE(OfflineDiarizerModels::load(dir.path(), configuration));
  EXPECT_TRUE(logged("plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"));
}

TEST_F(OfflineDiarizerModelsTest, OfflineFailuresKeepTheInstalledFolder) {
  installComplete();
  // A damaged archive: the folder passes the file check but the model cannot load.
  std::ofstream(repoFolder() / "Embedding.mlmodelc" / "model.pt", std::ios::trunc) << "broken";
  auto damaged = OfflineDiarizerModels::load(dir.path());
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. "));
  EXPECT_FALSE(logged("Deleting cache"));
  EXPECT_TRUE(fs::exists(repoFolder() / "Segmentation.mlmodelc" / "model.pt"));

  fs::remove_all(repoFolder() / "Embedding.mlmodelc");
  auto missing = OfflineDiarizerModels::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<HubError>(missing.error().error));
  EXPECT_TRUE(fs::exists(repoFolder() / "plda-parameters.json"));
}

TEST_F(OfflineDiarizerModelsTest, OnlineFirstFailureClearsTheFolderAndRetriesOnce) {
  ModelHub::setOfflineMode(false);
  installComplete();
  auto model = testing::loadModel(testing::TinyModelBuilder::echoScale(dir.path() / "Any.mlmodelc", 4, 1.0f));
  int calls = 0;
  OfflineDiarizerModels::HubRequest flaky = [&](Repo, const std::vector<std::string>& names, const fs::path& folder,
                                               MLComputeUnits, const std::optional<std::string>& variant,
                                               const ProgressHandler&, const platform::CancellationToken&)
      -> ModelHub::HubResult<ModelHub::LoadedModels> {
    EXPECT_EQ(variant, "offline");
    // Only the first request fails. The retry then asks twice, once for three models and once for
    // the remaining one, which gives 3 calls in all.
    if (++calls == 1) {
      platform::Error error;
      error.domain = kCocoaErrorDomain;
      error.code = 259;
      error.description = "corrupt";
      return platform::fail(HubError(error));
    }
    // Clearing the folder removed the parameter file as well, and load() needs it, so the request
    // puts a new one in place.
    if (names.size() == 3) writePsi(folder / "speaker-diarization" / "plda-parameters.json", encodeFloats({1.0f}));
    ModelHub::LoadedModels loaded;
    for (const auto& name : names) loaded[name] = model;
    return loaded;
  };
  auto models = OfflineDiarizerModels::load(dir.path(), std::nullopt, {}, {}, flaky);
  ASSERT_TRUE(models) << models.error().localizedDescription();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(count("First load failed: corrupt"), 1);
  EXPECT_EQ(count("Deleting cache and re-downloading\u2026"), 1);
  // The scripted request returns models without writing them, so the folder installed above stays
  // gone once it has been cleared.
  EXPECT_FALSE(fs::exists(repoFolder() / "Segmentation.mlmodelc"));
  EXPECT_GT(models->compilationDuration, 0);
}

TEST_F(OfflineDiarizerModelsTest, CancelledAndIncompleteRequests) {
  ModelHub::setOfflineMode(false);
  installComplete();
  // A cancelled request says nothing about the state of the files, so the cache is kept even
  // though a download would be possible.
  OfflineDiarizerModels::HubRequest cancelled = [](auto&&...) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    return platform::fail(HubError(cancellationError()));
  };
  auto stopped = OfflineDiarizerModels::load(dir.path(), std::nullopt, {}, {}, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().isCancellation());
  EXPECT_TRUE(logged("Load cancelled; preserving model cache. "));
  EXPECT_TRUE(fs::exists(repoFolder() / "Segmentation.mlmodelc"));

  // Succeeds with an empty map, so load() itself has to notice the missing names; it reports
  // Segmentation first.
  OfflineDiarizerModels::HubRequest empty = [](auto&&...) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    return ModelHub::LoadedModels{};
  };
  auto incomplete = OfflineDiarizerModels::load(dir.path(), std::nullopt, {}, {}, empty);
  EXPECT_EQ(incomplete.error().localizedDescription(), "Model not loaded: Segmentation");
}

TEST_F(OfflineDiarizerModelsTest, PsiParameterFile) {
  EXPECT_EQ(OfflineDiarizerModels::readPldaPsi(dir.path()).error().localizedDescription(),
            "Processing failed: PLDA parameters file not found in " + dir.path().string());

  writePsi(repoFolder() / "plda-parameters.json", encodeFloats({7.0f}));
  // Both places now hold a file, and the one directly in the given folder wins: 3.5, not 7. Its 6
  // bytes make one float, and the 2 left over are ignored.
  writePsi(dir.path() / "plda-parameters.json", encodeFloats({3.5f}, 2));
  EXPECT_EQ(*OfflineDiarizerModels::readPldaPsi(dir.path()), (std::vector<double>{3.5}));

  auto wrapped = encodeFloats({1.5f, -2.0f, 0.25f});
  // Escaped line breaks, which JSON parsing turns into real ones inside the base64 text. Twelve
  // bytes encode to 16 characters; the second insertion is at 10 because the first added two, so
  // the breaks fall after characters 4 and 8.
  wrapped.insert(4, "\\n");
  wrapped.insert(10, "\\r\\n");
  writePsi(dir.path() / "plda-parameters.json", wrapped);
  EXPECT_EQ(*OfflineDiarizerModels::readPldaPsi(dir.path()), (std::vector<double>{1.5, -2.0, 0.25}));

  // Three bytes decode well but are less than one float.
  writePsi(dir.path() / "plda-parameters.json", encodeFloats({}, 3));
  EXPECT_EQ(OfflineDiarizerModels::readPldaPsi(dir.path()).error().localizedDescription(),
            "Processing failed: PLDA psi tensor is empty");

  std::ofstream(dir.path() / "plda-parameters.json", std::ios::trunc) << R"({"tensors": {"psi": {"data": 1}}})";
  EXPECT_EQ(OfflineDiarizerModels::readPldaPsi(dir.path()).error().localizedDescription(),
            "Processing failed: Failed to decode PLDA psi parameters");
  std::ofstream(dir.path() / "plda-parameters.json", std::ios::trunc) << "{not json";
  // Broken JSON gives an error of another kind than the offline ones above.
  EXPECT_FALSE(OfflineDiarizerModels::readPldaPsi(dir.path()).error().offline());
}

}  // namespace
}  // namespace vantrel
