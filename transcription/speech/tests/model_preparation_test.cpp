#include "transcription/speech/model_preparation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/shared/model_hub_offline.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The preparations run the package's own tools, as an install does before its stamp.
TEST(ModelPreparation, TheTdtSetsCheckpointBecomesTheRecognisersModels) {
  platform::testing::TemporaryDirectory dir;
  auto preparations = makeModelPreparations({{"parakeet-ja", "ja"}, {"parakeet-tdt-0.6b-v2", "en"}});
  const fs::path staging = dir.path() / "parakeet-ja.staging-1234";
  fs::create_directories(staging);
  fs::copy_file(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", staging / "parakeet-tdt_ctc-0.6b-ja.nemo");
  auto prepared = preparations.at("tdt")(staging, {}, {});
  ASSERT_TRUE(prepared) << prepared.error();
  // Once swapped into its place the folder loads as the Japanese set.
  const fs::path folder = dir.path() / "parakeet-ja";
  fs::rename(staging, folder);
  vantrel::ModelHub::setOfflineMode(true);
  auto models = vantrel::AsrModels::load(folder, std::nullopt, vantrel::AsrModelVersion::tdtJa,
                                         vantrel::ParakeetEncoderPrecision::int8);
  vantrel::ModelHub::setOfflineMode(false);
  ASSERT_TRUE(models) << models.error().localizedDescription();
  EXPECT_EQ(models->blank, 512);

  // A folder of exports of its own needs nothing; a broken checkpoint fails with the tool's words.
  const fs::path exports = dir.path() / "parakeet-ja.staging-exports";
  fs::create_directories(exports);
  EXPECT_TRUE(preparations.at("tdt")(exports, {}, {}));
  EXPECT_TRUE(preparations.at("silero-vad")(exports, {}, {}));
  std::ofstream(exports / "broken.nemo") << std::string(4096, 'x');
  auto broken = preparations.at("tdt")(exports, {}, {});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("not a tar archive"), std::string::npos) << broken.error();
  // A staging folder of no TDT set of the catalogue is refused.
  const fs::path stranger = dir.path() / "elsewhere.staging-1";
  fs::create_directories(stranger);
  fs::copy_file(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", stranger / "model.nemo");
  EXPECT_FALSE(preparations.at("tdt")(stranger, {}, {}));
}

}  // namespace
}  // namespace ostrel
