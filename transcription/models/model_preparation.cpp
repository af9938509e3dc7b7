/*
 * Runs the external tools that turn downloaded model files into what the runtime loads. The map
 * from makeModelPreparations picks a coroutine by family; it looks for its input in the staging
 * folder on the pool, derives limits from that file's size, and hands both to runPreparationTool.
 * That awaits the child process and lets causeOf turn its end into one Japanese sentence. A
 * missing input counts as success, so the install goes on with the folder as it is.
 */
#include "transcription/models/model_preparation.h"

#include <cstdio>
#include <system_error>

#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Failure = ToolProcess::Failure;

// The tools hold the weights they convert, once, beside libtorch; what they read declares its
// own size, and nothing past a small multiple of the file is ever needed.
constexpr std::uint64_t kToolMemoryBase = std::uint64_t(2) << 30;
// Added on top of the base: a 3 GiB checkpoint may use 2 + 2 × 3 = 8 GiB.
constexpr std::uint64_t kToolMemoryPerInputByte = 2;
// A slow computer still reports a step every few seconds; the whole is bounded far past the
// minutes the largest set takes.
constexpr platform::Nanos kToolStall = std::chrono::minutes(10);
constexpr platform::Nanos kToolWhole = std::chrono::hours(2);

// The tool beside the program once installed, else the build tree's.
fs::path toolPath(const char* name, const char* buildPath) {
  // The link names the running executable itself, so the lookup does not depend on the working
  // directory or on PATH. If the link cannot be read, or no such file lies beside the program, the
  // build tree's path is returned without checking that it exists.
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = program.parent_path() / name;
    if (fs::exists(installed, ec)) return installed;
  }
  return buildPath;
}

// Touches the disk, so both callers run it on the pool. A size that cannot be read counts as zero,
// which leaves the tool the base memory alone; the time limits do not depend on the input.
ToolProcess::Limits limitsFor(const fs::path& input) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(input, ec);
  return {kToolMemoryBase + kToolMemoryPerInputByte * (ec ? 0 : size), kToolStall, kToolWhole};
}

// Counts in units of 2^30 with one decimal: 8589934592 bytes become "8.0 GiB".
std::string gibibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(std::uint64_t(1) << 30));
  return text;
}

// The run's end as the card tells it, in Japanese; the tool's own words go to the log.
platform::Result<void, std::string> causeOf(const platform::Result<void, Failure>& ran, const fs::path& tool,
                                            const ToolProcess::Limits& limits, const std::string& step,
                                            const ExitCause& exitCause) {
  // Success leaves first, because the error read below exists only for a failed run.
  if (ran) return {};
  const Failure& failure = ran.error();
  const std::string name = tool.filename().string();
  platform::log::Logger("ModelPreparation").error(failure.description(name));
  switch (failure.kind) {
    case Failure::Kind::cannotStart: return platform::fail(name + " を起動できません");
    // The number is always shown, and the signal's name follows it only when signalName gives one.
    case Failure::Kind::signalled: {
      const std::string signal = failure.signalName();
      return platform::fail(step + "が異常終了しました：シグナル " + std::to_string(failure.code) +
                            (signal.empty() ? std::string() : "、" + signal));
    }
    case Failure::Kind::stalled:
      // The duration comes from the limits the tool ran under, not from the constants, so the
      // sentence stays right for a caller with other limits. The cast drops fractions: ten minutes
      // print as 10, ninety seconds would print as 1.
      return platform::fail(step + "が " +
                            std::to_string(std::chrono::duration_cast<std::chrono::minutes>(limits.stall).count()) +
                            " 分間進まなかったため止めました");
    case Failure::Kind::overran:
      return platform::fail(step + "が " +
                            std::to_string(std::chrono::duration_cast<std::chrono::hours>(limits.whole).count()) +
                            " 時間で終わらなかったため止めました");
    case Failure::Kind::cancelled: return platform::fail(std::string("モデルの準備を中止しました"));
    // Only a tool that ended by itself has a status to interpret, so this is the one kind that
    // reaches exitCause below.
    case Failure::Kind::exited: break;
  }
  // An empty exitCause, as prepareSilero passes, or one that returns nothing for this status leads
  // to the general sentence with the bare code, for example "音声区間検出モデルの準備に失敗しました：終了コード 1".
  if (exitCause) {
    if (auto cause = exitCause(failure.code, limits)) return platform::fail(*cause);
  }
  return platform::fail(step + "に失敗しました：終了コード " + std::to_string(failure.code));
}


}  // namespace

std::optional<std::string> nemoExportCause(int status, const std::string& file, const ToolProcess::Limits& limits) {
  const auto kind = vantrel::nemoExportKindOfExitStatus(status);
  // A status the export tool gives no meaning returns nothing, and causeOf then reports the number
  // itself.
  if (!kind) return std::nullopt;
  using Kind = vantrel::NemoExportError::Kind;
  switch (*kind) {
    case Kind::unreadable: return file + " を読めません";
    case Kind::malformed: return file + " が壊れているか、NeMo のチェックポイントではありません";
    case Kind::exceedsLimits: return file + " が、チェックポイントとしてありえない大きさを宣言しています";
    case Kind::unsupported: return file + " のモデル構成には対応していません";
    case Kind::weightsMismatch: return file + " の重みがモデルの構成と合いません";
    case Kind::cannotWrite: return "変換したモデルを書き込めません。ディスクの空きを確かめてください";
    // Names the limit the run really had, so the user can compare it with the checkpoint: for a 3
    // GiB file the sentence ends with 8.0 GiB.
    case Kind::outOfMemory: return "メモリが足りず " + file + " を変換できません。変換に使えるのは " + gibibytes(limits.memoryBytes) + " までです";
    case Kind::cannotBuild: return file + " からモデルを組み立てられません";
    // The same sentence causeOf uses for a cancelled run, so the user reads one text whether the
    // tool reported the cancel or was ended by it.
    case Kind::cancelled: return "モデルの準備を中止しました";
  }
  return std::nullopt;
}

QCoro::Task<platform::Result<void, std::string>> runPreparationTool(platform::Clock& clock, fs::path tool,
                                                                    std::vector<std::string> arguments,
                                                                    ToolProcess::Limits limits, std::string step,
                                                                    std::function<void(double)> progress,
                                                                    platform::CancellationToken token,
                                                                    ExitCause exitCause) {
  // The tool's path and the limits are passed without a move because causeOf reads both after the
  // run. Everything but the clock is held by value in the coroutine's frame; the clock must
  // outlive the task.
  auto running = ToolProcess::run(clock, tool, std::move(arguments), limits, std::move(progress), std::move(token));
  auto ran = co_await std::move(running);
  co_return causeOf(ran, tool, limits, step, exitCause);
}

namespace {

// The checkpoint a staging folder holds, and the limits of its export; none for a folder of
// exports of its own.
struct Checkpoint {
  fs::path file;
  ToolProcess::Limits limits;
};

std::optional<Checkpoint> checkpointIn(const fs::path& staging) {
  std::error_code ec;
  fs::path checkpoint;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    // Looks at the folder's direct entries only, and the extension must match exactly, in lower
    // case.
    if (entry.path().extension() == ".nemo") checkpoint = entry.path();
  }
  if (checkpoint.empty()) return std::nullopt;
  return Checkpoint{checkpoint, limitsFor(checkpoint)};
}

QCoro::Task<platform::Result<void, std::string>> prepareTdt(platform::Clock& clock, platform::ThreadPool& pool,
                                                            fs::path staging, PreparedSet set,
                                                            std::function<void(double)> progress,
                                                            platform::CancellationToken token) {
  // A set with no language or with several gets an empty string, which the check below refuses
  // once a checkpoint is found: {"ja"} passes, {"ja", "en"} does not.
  const std::string language = set.languages.size() == 1 ? set.languages.front() : std::string();
  auto looking = platform::runOn(pool, [staging] { return checkpointIn(staging); });
  const auto checkpoint = co_await std::move(looking);
  // A folder of exports of its own (a packager's or a test's manifest) needs nothing.
  if (!checkpoint) co_return platform::Result<void, std::string>{};
  // Comes after the search for a checkpoint, so a folder that needs no export is accepted whatever
  // languages its set lists.
  if (language != "ja" && language != "en") {
    co_return platform::fail(set.id + " に作るモデルの言語がカタログで一つに決まっていません");
  }
  // The bare file name is for the messages; the tool itself receives the full path. The callback
  // keeps its own copy, as it is called only when the tool has ended.
  const std::string file = checkpoint->file.filename().string();
  auto running = runPreparationTool(
      clock, toolPath("vantrel-nemo-export", OSTREL_NEMO_EXPORT_BUILD_PATH),
      {checkpoint->file.string(), staging.string(), language}, checkpoint->limits, "モデルの変換", std::move(progress),
      std::move(token), [file](int status, const ToolProcess::Limits& limits) { return nemoExportCause(status, file, limits); });
  co_return co_await std::move(running);
}

QCoro::Task<platform::Result<void, std::string>> prepareSilero(platform::Clock& clock, platform::ThreadPool& pool,
                                                               fs::path staging, std::function<void(double)> progress,
                                                               platform::CancellationToken token) {
  const fs::path model = staging / "silero_vad.jit";
  // One trip to the pool answers both questions: no limits means the file is not there, otherwise
  // they are already sized for it.
  auto looking = platform::runOn(pool, [model]() -> std::optional<ToolProcess::Limits> {
    std::error_code ec;
    if (!fs::exists(model, ec)) return std::nullopt;
    return limitsFor(model);
  });
  const auto limits = co_await std::move(looking);
  if (!limits) co_return platform::Result<void, std::string>{};
  // The last argument is an empty ExitCause: this tool's statuses get no wording of their own and
  // are shown as numbers.
  auto running = runPreparationTool(clock, toolPath("vantrel-silero-prepare", OSTREL_SILERO_PREPARE_BUILD_PATH),
                                    {model.string(), staging.string()}, *limits, "音声区間検出モデルの準備",
                                    std::move(progress), std::move(token), {});
  co_return co_await std::move(running);
}

}  // namespace

// The map's entries keep references to the clock and the pool, so both must outlive the map and
// any preparation still running. The keys are the family names to look up; a family without an
// entry has no preparation here.
std::map<std::string, ModelPreparation> makeModelPreparations(platform::Clock& clock, platform::ThreadPool& pool) {
  std::map<std::string, ModelPreparation> preparations;
  preparations["tdt"] = [&clock, &pool](fs::path staging, PreparedSet set, std::function<void(double)> progress,
                                        platform::CancellationToken token) {
    return prepareTdt(clock, pool, std::move(staging), std::move(set), std::move(progress), std::move(token));
  };
  // The set is ignored, since this preparation depends on neither language nor id.
  preparations["silero-vad"] = [&clock, &pool](fs::path staging, PreparedSet, std::function<void(double)> progress,
                                               platform::CancellationToken token) {
    return prepareSilero(clock, pool, std::move(staging), std::move(progress), std::move(token));
  };
  return preparations;
}

}  // namespace ostrel
