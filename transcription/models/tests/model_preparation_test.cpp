// The preparations an install runs before its stamp, and how their tools' ends reach the card in
// Japanese.
#include "transcription/models/model_preparation.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>

#include "platform/clock/manual_clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/nemo/testing/crafted_nemo.h"
#include "vantrel/shared/model_hub_offline.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Prepared = platform::Result<void, std::string>;

// The failure cases below use this test tool; the missing-tool case looks beside it, in its parent
// folder.
const fs::path kTool = OSTREL_PREPARATION_TEST_TOOL;
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
// Memory, stall and whole time, in that order. The expected messages are written out from these
// values: 512 MiB reads as 0.5 GiB, the stall as 10 分間 and the whole as 2 時間, so a change here
// needs those texts changed too.
const ToolProcess::Limits kLimits{512 * kMiB, std::chrono::minutes(10), std::chrono::hours(2)};

// Reads the export tool's statuses, as the TDT preparation does; `into` holds the end.
QCoro::Task<void> runAsExport(std::optional<Prepared>& into, platform::Clock& clock, std::vector<std::string> arguments,
                              ToolProcess::Limits limits = kLimits, fs::path tool = kTool,
                              platform::CancellationToken token = {}) {
  // The name モデルの変換 is the subject of the general messages (a signal, an unknown exit code, a time
  // limit), while the callback turns the export tool's own statuses into causes that name
  // model.nemo. That name is fixed text, so no checkpoint has to exist.
  auto running = runPreparationTool(clock, std::move(tool), std::move(arguments), limits, "モデルの変換", {},
                                    std::move(token), [](int status, const ToolProcess::Limits& limits) {
                                      return nemoExportCause(status, "model.nemo", limits);
                                    });
  // Set only once the tool has ended, so a value in `into` is the sign the waiting tests poll for.
  // It is a reference held across the co_await: the caller keeps the optional alive until then.
  into.emplace(co_await std::move(running));
}

// Starts the task and runs the event loop until the optional is filled, for at most 30 s. A run
// that does not end by then fails the expectation and comes back as the error "never ended", so
// callers can read error() without touching an empty optional.
Prepared exportToEnd(platform::Clock& clock, std::vector<std::string> arguments, fs::path tool = kTool) {
  std::optional<Prepared> into;
  auto task = runAsExport(into, clock, std::move(arguments), kLimits, std::move(tool));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return into.has_value(); }, 30s));
  return into.value_or(platform::fail(std::string("never ended")));
}

Prepared prepare(const ModelPreparation& preparation, fs::path staging, PreparedSet set,
                 std::function<void(double)> progress = {}) {
  return platform::testing::awaitTask(preparation(std::move(staging), std::move(set), std::move(progress), {}));
}

// The preparations run the package's own tools, as an install does before its stamp.
TEST(ModelPreparation, TheTdtSetsCheckpointBecomesTheRecognisersModels) {
  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  auto preparations = makeModelPreparations(clock, platform::ThreadPool::shared());
  const PreparedSet japanese{"tdt-ja", "tdt", {"ja"}};
  const fs::path staging = dir.path() / "parakeet-ja.staging-1234";
  fs::create_directories(staging);
  fs::copy_file(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", staging / "parakeet-tdt_ctc-0.6b-ja.nemo");
  std::vector<double> heard;
  auto prepared = prepare(preparations.at("tdt"), staging, japanese, [&](double fraction) { heard.push_back(fraction); });
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_FALSE(heard.empty());
  // Equal neighbours pass is_sorted, so a repeated fraction is accepted and a step back is not.
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  EXPECT_EQ(heard.back(), 1.0);
  // Once swapped into its place the folder loads as the Japanese set.
  const fs::path folder = dir.path() / "parakeet-ja";
  fs::rename(staging, folder);
  // The switch is static and so shared by the whole process. It is on for the load, which then has
  // to manage with the folder alone, and off again before the ASSERT: a failed ASSERT returns at
  // once and would leave later tests offline.
  vantrel::ModelHub::setOfflineMode(true);
  auto models = vantrel::AsrModels::load(folder, std::nullopt, vantrel::AsrModelVersion::tdtJa,
                                         vantrel::ParakeetEncoderPrecision::int8);
  vantrel::ModelHub::setOfflineMode(false);
  ASSERT_TRUE(models) << models.error().localizedDescription();
  EXPECT_EQ(models->blank, 512);

  // A folder of exports of its own needs nothing; a broken checkpoint fails with its cause.
  const fs::path exports = dir.path() / "parakeet-ja.staging-exports";
  fs::create_directories(exports);
  EXPECT_TRUE(prepare(preparations.at("tdt"), exports, japanese));
  EXPECT_TRUE(prepare(preparations.at("silero-vad"), exports, {"silero-vad", "silero-vad", {}}));
  // The folder was empty for the two calls above, which succeed with nothing to convert. One .nemo
  // file of 4096 x's is enough to make the same tdt call fail.
  std::ofstream(exports / "broken.nemo") << std::string(4096, 'x');
  auto broken = prepare(preparations.at("tdt"), exports, japanese);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "broken.nemo が壊れているか、NeMo のチェックポイントではありません");
  // A set that names no one language of its own is refused, whatever its folder is called.
  const fs::path stranger = dir.path() / "parakeet-ja.staging-1";
  fs::create_directories(stranger);
  fs::copy_file(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", stranger / "model.nemo");
  EXPECT_FALSE(prepare(preparations.at("tdt"), stranger, {"tdt-x", "tdt", {"ja", "en"}}));
}

// Checkpoints that declare what they do not hold, through the export tool as an install runs it
// (its memory limited to a small multiple of the file): each gives its cause, none a signal.
TEST(ModelPreparation, ACraftedCheckpointIsRefusedWithItsCauseInJapanese) {
  namespace crafted = vantrel::testing;
  const std::uint64_t eightGiB = std::uint64_t(8) << 30;
  const std::int64_t k2p27 = std::int64_t(1) << 27;
  // Each tensor is declared over the one storage data/0, which holds 16 bytes however large the
  // shape claims to be.
  const auto weights = [](std::vector<crafted::CraftedTensor> tensors) {
    return crafted::torchArchive({{"data.pkl", crafted::stateDictPickle(tensors)}, {"data/0", std::string(16, '\0')}});
  };
  std::vector<crafted::CraftedTensor> eightViews;
  for (int i = 0; i < 8; ++i) eightViews.push_back({"w" + std::to_string(i), {k2p27}, {0}});
  std::string striding = crafted::craftedConfig();
  // Eleven characters are the length of dw_striding, so the rest of the config stays as it was.
  // Were the text not in the config, find would give npos and replace would throw.
  striding.replace(striding.find("dw_striding"), 11, "striding");
  const std::string broken = "model.nemo が壊れているか、NeMo のチェックポイントではありません";
  const std::string tooLarge = "model.nemo が、チェックポイントとしてありえない大きさを宣言しています";
  struct Case {
    const char* what;
    std::string nemo;
    std::string expected;
  };
  // Two of the shapes overflow 64-bit arithmetic. With stride 2^61 the ninth element lies at 8 *
  // 2^61 = 2^64, which wraps to 0 and would look like the first. 2^62 elements of four bytes would
  // come to 2^64 as well. The eight views each stay within the 16 bytes, since stride 0 reads one
  // element over and over, but together they declare 8 * 2^27 = 2^30 elements.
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
  const auto preparations = makeModelPreparations(clock, platform::ThreadPool::shared());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path staging = dir.path() / "parakeet-ja.staging-crafted";
    // The cases share one staging path, so the previous checkpoint and whatever its run left are
    // cleared first.
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::ofstream(staging / "model.nemo", std::ios::binary) << c.nemo;
    auto prepared = prepare(preparations.at("tdt"), staging, {"tdt-ja", "tdt", {"ja"}});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.expected);
  }
}

TEST(ModelPreparation, EachWayAToolFailsIsToldInJapanese) {
  platform::ManualClock clock;
  struct Case {
    const char* what;
    fs::path tool;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // 1024 MiB is twice the limit in kLimits, so the vector throws bad_alloc and the test tool
  // leaves with the export's out-of-memory status. With no argument it prints its usage and
  // returns 2, which gets the general message with the code.
  const std::vector<Case> cases{
      {"a death by a signal", kTool, {"crash"}, "モデルの変換が異常終了しました：シグナル 11、SIGSEGV"},
      {"an allocation past the memory limit", kTool, {"allocate", std::to_string(1024 * kMiB)},
       "メモリが足りず model.nemo を変換できません。変換に使えるのは 0.5 GiB までです"},
      {"a status of its own that the export does not give", kTool, {}, "モデルの変換に失敗しました：終了コード 2"},
      {"a tool that is not there", kTool.parent_path() / "no-such-tool", {}, "no-such-tool を起動できません"},
  };
  // Two arguments mark the allocate case; the crash has one and the other two have none.
  for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitized tools run without an address-space limit (platform/system/tool_process.cpp).
    if (c.arguments.size() == 2) continue;
#endif
    auto ran = exportToEnd(clock, c.arguments, c.tool);
    ASSERT_FALSE(ran) << c.what;
    EXPECT_EQ(ran.error(), c.expected) << c.what;
  }
  // Below the limit the same allocation is made: the limit, not the tool, refused it.
  auto within = exportToEnd(clock, {"allocate", std::to_string(64 * kMiB)});
  EXPECT_TRUE(within) << within.error();
}

// A tool stopped by a limit or by the install's token.
TEST(ModelPreparation, AStoppedToolIsToldInJapanese) {
  platform::testing::TemporaryDirectory dir;
  struct Case {
    const char* what;
    ToolProcess::Limits limits;
    bool cancel;
    std::string expected;
  };
  // In the second case memory and stall are zero, which leaves the whole time as the limit that
  // ends the tool.
  const std::vector<Case> cases{
      {"its stall", kLimits, false, "モデルの変換が 10 分間進まなかったため止めました"},
      {"its whole", {0, {}, std::chrono::hours(2)}, false, "モデルの変換が 2 時間で終わらなかったため止めました"},
      {"the install's token", kLimits, true, "モデルの準備を中止しました"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ManualClock clock;
    platform::CancellationSource install;
    // A file per case: with a shared name the file of the case before would already exist, and the
    // wait below could end before this tool had started.
    const fs::path pidFile = dir.path() / (std::string(c.what) + ".pid");
    std::optional<Prepared> ran;
    auto task = runAsExport(ran, clock, {"hang", pidFile.string()}, c.limits, kTool, install.token());
    // The tool writes this file once it runs, then pauses for ever. Waiting for it makes sure that
    // the stop meets a running tool.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return fs::exists(pidFile); }));
    if (c.cancel) {
      install.cancel();
    } else {
      // One second past the limit: 601 s for the stall, well short of the 2 hours of the whole, or
      // 7201 s when there is no stall limit. The clock is manual, so the test does not wait that
      // long.
      clock.advance((c.limits.stall.count() > 0 ? c.limits.stall : c.limits.whole) + 1s);
    }
    ASSERT_TRUE(platform::testing::waitUntil([&] { return ran.has_value(); }, 5s));
    ASSERT_FALSE(*ran);
    EXPECT_EQ(ran->error(), c.expected);
  }
}

}  // namespace
}  // namespace ostrel
