/*
 * Runs the model preparations on real folders: a tiny checkpoint becomes models that the
 * recogniser loads, and damaged or crafted ones are refused with an exact Japanese cause. A
 * preparation is looked up by family and called with a staging folder, a description of the set
 * and a progress callback. The first test follows the staging folder through its rename and an
 * offline load, while the second builds malformed archives in memory and gives each a fresh
 * staging folder.
 */
#include "transcription/speech/model_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/clock/manual_clock.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/nemo/testing/crafted_nemo.h"
#include "vantrel/shared/model_hub_offline.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The preparations run the package's own tools, as an install does before its stamp.
TEST(ModelPreparation, TheTdtSetsCheckpointBecomesTheRecognisersModels) {
  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  auto preparations = makeModelPreparations(clock);
  const PreparedSet japanese{"tdt-ja", "tdt", {"ja"}};
  const fs::path staging = dir.path() / "parakeet-ja.staging-1234";
  fs::create_directories(staging);
  // The checkpoint's name is not fixed: broken.nemo below and model.nemo in the next test are
  // taken up too.
  fs::copy_file(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", staging / "parakeet-tdt_ctc-0.6b-ja.nemo");
  std::vector<double> heard;
  auto prepared = preparations.at("tdt")(staging, japanese, [&](double fraction) { heard.push_back(fraction); }, {});
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_FALSE(heard.empty());
  // Equal neighbours pass this check, so a fraction may be repeated but may not fall back.
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  EXPECT_EQ(heard.back(), 1.0);
  // Once swapped into its place the folder loads as the Japanese set.
  const fs::path folder = dir.path() / "parakeet-ja";
  fs::rename(staging, folder);
  // Offline, the load has to find all it needs in the folder. The mode is switched back before the
  // assertion on the result, since a failed ASSERT returns at once and would leave it on for the
  // tests that follow.
  vantrel::ModelHub::setOfflineMode(true);
  auto models = vantrel::AsrModels::load(folder, std::nullopt, vantrel::AsrModelVersion::tdtJa,
                                         vantrel::ParakeetEncoderPrecision::int8);
  vantrel::ModelHub::setOfflineMode(false);
  ASSERT_TRUE(models) << models.error().localizedDescription();
  EXPECT_EQ(models->blank, 512);

  // A folder of exports of its own needs nothing; a broken checkpoint fails with its cause.
  const fs::path exports = dir.path() / "parakeet-ja.staging-exports";
  fs::create_directories(exports);
  // The folder is still empty here, so there is no checkpoint to convert and the call succeeds.
  // The progress callback may be empty as well.
  EXPECT_TRUE(preparations.at("tdt")(exports, japanese, {}, {}));
  EXPECT_TRUE(preparations.at("silero-vad")(exports, {"silero-vad", "silero-vad", {}}, {}, {}));
  // The same folder now holds one unreadable checkpoint, so the changed result comes from that
  // file alone.
  std::ofstream(exports / "broken.nemo") << std::string(4096, 'x');
  auto broken = preparations.at("tdt")(exports, japanese, {}, {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "broken.nemo が壊れているか、NeMo のチェックポイントではありません");
  // A set that names no one language of its own is refused, whatever its folder is called.
  const fs::path stranger = dir.path() / "parakeet-ja.staging-1";
  fs::create_directories(stranger);
  // This is the fixture that converted above, so the refusal is due to the set's description and
  // not to the checkpoint.
  fs::copy_file(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", stranger / "model.nemo");
  EXPECT_FALSE(preparations.at("tdt")(stranger, {"tdt-x", "tdt", {"ja", "en"}}, {}, {}));
}

// Checkpoints that declare what they do not hold, through the export tool as an install runs it
// (its memory limited to a small multiple of the file): each gives its cause, none a signal.
TEST(ModelPreparation, ACraftedCheckpointIsRefusedWithItsCauseInJapanese) {
  namespace crafted = vantrel::testing;
  const std::uint64_t eightGiB = std::uint64_t(8) << 30;
  const std::int64_t k2p27 = std::int64_t(1) << 27;
  // Whatever shapes and strides the pickle declares, the archive holds a single storage of 16
  // bytes.
  const auto weights = [](std::vector<crafted::CraftedTensor> tensors) {
    return crafted::torchArchive({{"data.pkl", crafted::stateDictPickle(tensors)}, {"data/0", std::string(16, '\0')}});
  };
  // With stride 0 every element of a view is element 0, so no view leaves the 16 bytes, yet
  // together they declare 8 * 2^27 = 2^30 elements. That is why the expected cause is the size and
  // not a broken file.
  std::vector<crafted::CraftedTensor> eightViews;
  for (int i = 0; i < 8; ++i) eightViews.push_back({"w" + std::to_string(i), {k2p27}, {0}});
  std::string striding = crafted::craftedConfig();
  // 11 is the length of "dw_striding". The crafted config has to contain that word, because
  // replace throws when find gives npos.
  striding.replace(striding.find("dw_striding"), 11, "striding");
  const std::string broken = "model.nemo が壊れているか、NeMo のチェックポイントではありません";
  const std::string tooLarge = "model.nemo が、チェックポイントとしてありえない大きさを宣言しています";
  struct Case {
    const char* what;
    std::string nemo;
    std::string expected;
  };
  // The large shapes and strides aim at 64-bit overflow. For shape [9] and stride [2^61] the last
  // element lies at 8 * 2^61 = 2^64, which wraps to 0 and would seem to be inside the storage if
  // the product were not checked.
  const std::vector<Case> cases{
      {"shape [2^62], stride [0] over 16 bytes", crafted::craftedNemo(weights({{"w", {std::int64_t(1) << 62}, {0}}})),
       broken},
      {"shape [9], stride [2^61]", crafted::craftedNemo(weights({{"w", {9}, {std::int64_t(1) << 61}}})), broken},
      {"a pickle nested 2,000,000 deep",
       crafted::craftedNemo(crafted::torchArchive({{"data.pkl", "\x80\x02)" + std::string(2'000'000, '\x85') + "."}})),
       tooLarge},
      {"a tar member declaring 8 GiB", crafted::ustar({{"./model_config.yaml", std::string(17'000, ' '), '0', eightGiB}}),
       broken},
      {"a pax header declaring 8 GiB",
       crafted::ustar({{"./PaxHeaders/model_weights.ckpt", std::string(17'000, 'p'), 'x', eightGiB}}), broken},
      {"eight [2^27] stride-0 views over one 16-byte storage", crafted::craftedNemo(weights(eightViews)), tooLarge},
      {"a config the recogniser does not run",
       crafted::craftedNemo(weights({}), striding),
       "model.nemo のモデル構成には対応していません"},
      {"weights the config has no place for", crafted::craftedNemo(weights({{"w", {4}, {1}}})),
       "model.nemo の重みがモデルの構成と合いません"},
  };
  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  const auto preparations = makeModelPreparations(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path staging = dir.path() / "parakeet-ja.staging-crafted";
    // Clears the checkpoint of the case before, and whatever its run left, so that each case is
    // judged on its own file.
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::ofstream(staging / "model.nemo", std::ios::binary) << c.nemo;
    auto prepared = preparations.at("tdt")(staging, {"tdt-ja", "tdt", {"ja"}}, {}, {});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.expected);
  }
}

}  // namespace
}  // namespace ostrel
