/*
 * Turns a model's source files into what its runtime loads, by running a separate tool for each
 * model family. Each function in the returned map looks in the staging folder for its input file
 * and succeeds at once if it is absent; otherwise it derives limits from the file and hands over
 * to runPreparationTool. That runs the process, logs a failure and turns it into a Japanese
 * message, asking the family's ExitCause, if it has one, about the tool's own exit status.
 */
#include "transcription/speech/model_preparation.h"

#include <cstdio>
#include <system_error>

#include "platform/log/logger.h"
#include "transcription/speech/tool_process.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Failure = ToolProcess::Failure;

// The tools hold the weights they convert, once, beside libtorch; what they read declares its
// own size, and nothing past a small multiple of the file is ever needed.
constexpr std::uint64_t kToolMemoryBase = std::uint64_t(2) << 30;
constexpr std::uint64_t kToolMemoryPerInputByte = 2;
// A slow computer still reports a step every few seconds; the whole is bounded far past the
// minutes the largest set takes.
constexpr platform::Nanos kToolStall = std::chrono::minutes(10);
constexpr platform::Nanos kToolWhole = std::chrono::hours(2);

// The tool beside the program once installed, else the build tree's.
fs::path toolPath(const char* name, const char* buildPath) {
  // This link names the running program's own file, so the lookup doesn't depend on the working
  // directory. If the link can't be read or no tool lies beside the program, the build path is
  // returned without checking that it exists.
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = program.parent_path() / name;
    if (fs::exists(installed, ec)) return installed;
  }
  return buildPath;
}

ToolProcess::Limits limitsFor(const fs::path& input) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(input, ec);
  // A 1 GiB input gets 2 + 2 × 1 = 4 GiB. On error file_size returns the largest value of its
  // type, which would wrap in this sum, so an unknown size counts as 0 and leaves the base alone.
  return {kToolMemoryBase + kToolMemoryPerInputByte * (ec ? 0 : size), kToolStall, kToolWhole};
}

std::string gibibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(std::uint64_t(1) << 30));
  return text;
}

}  // namespace

std::optional<std::string> nemoExportCause(int status, const std::string& file, const ToolProcess::Limits& limits) {
  const auto kind = vantrel::nemoExportKindOfExitStatus(status);
  // A status the export tool gives no meaning to yields no cause, and runPreparationTool then
  // reports the bare exit code.
  if (!kind) return std::nullopt;
  using Kind = vantrel::NemoExportError::Kind;
  switch (*kind) {
    case Kind::unreadable: return file + " を読めません";
    case Kind::malformed: return file + " が壊れているか、NeMo のチェックポイントではありません";
    case Kind::exceedsLimits: return file + " が、チェックポイントとしてありえない大きさを宣言しています";
    case Kind::unsupported: return file + " のモデル構成には対応していません";
    case Kind::weightsMismatch: return file + " の重みがモデルの構成と合いません";
    case Kind::cannotWrite: return "変換したモデルを書き込めません。ディスクの空きを確かめてください";
    case Kind::outOfMemory: return "メモリが足りず " + file + " を変換できません。変換に使えるのは " + gibibytes(limits.memoryBytes) + " までです";
    case Kind::cannotBuild: return file + " からモデルを組み立てられません";
    case Kind::cancelled: return "モデルの準備を中止しました";
  }
  // Reached only by a kind that no case above names. Leaving out a default label lets the compiler
  // warn when the enum gains a value.
  return std::nullopt;
}

platform::Result<void, std::string> runPreparationTool(platform::Clock& clock, const fs::path& tool,
                                                       const std::vector<std::string>& arguments,
                                                       const ToolProcess::Limits& limits, const std::string& step,
                                                       const std::function<void(double)>& progress,
                                                       const platform::CancellationToken& token,
                                                       const ExitCause& exitCause) {
  auto ran = ToolProcess::run(clock, tool, arguments, limits, progress, token);
  if (ran) return {};
  const Failure& failure = ran.error();
  const std::string name = tool.filename().string();
  // Logged before the switch, so that each kind of failure, a cancel included, leaves its English
  // description whichever branch returns.
  platform::log::Logger("ModelPreparation").error(failure.description(name));
  // Each kind but exited returns its message here; exited breaks out, because its code may have a
  // meaning only the tool's ExitCause knows.
  switch (failure.kind) {
    case Failure::Kind::cannotStart: return platform::fail(name + " を起動できません");
    case Failure::Kind::signalled: {
      const std::string signal = failure.signalName();
      return platform::fail(step + "が異常終了しました：シグナル " + std::to_string(failure.code) +
                            (signal.empty() ? std::string() : "、" + signal));
    }
    case Failure::Kind::stalled:
      // The figure comes from the limits passed in, so the message follows a changed limit. The
      // cast drops fractions: a stall limit of 90 seconds would read as 1 minute, and the hours
      // below are cut the same way.
      return platform::fail(step + "が " +
                            std::to_string(std::chrono::duration_cast<std::chrono::minutes>(limits.stall).count()) +
                            " 分間進まなかったため止めました");
    case Failure::Kind::overran:
      return platform::fail(step + "が " +
                            std::to_string(std::chrono::duration_cast<std::chrono::hours>(limits.whole).count()) +
                            " 時間で終わらなかったため止めました");
    case Failure::Kind::cancelled: return platform::fail(std::string("モデルの準備を中止しました"));
    case Failure::Kind::exited: break;
  }
  // The function may be empty, as it is for silero-vad, and calling an empty std::function throws.
  if (exitCause) {
    if (auto cause = exitCause(failure.code, limits)) return platform::fail(*cause);
  }
  return platform::fail(step + "に失敗しました：終了コード " + std::to_string(failure.code));
}

std::map<std::string, ModelPreparation> makeModelPreparations(platform::Clock& clock) {
  std::map<std::string, ModelPreparation> preparations;
  // The clock is captured by reference here and in the entry below, so it has to outlive the
  // returned map and any copy of its functions.
  preparations["tdt"] = [&clock](const fs::path& staging, const PreparedSet& set, std::function<void(double)> progress,
                                 platform::CancellationToken token) -> platform::Result<void, std::string> {
    // Left empty unless the set names exactly one language, so a set listing both ja and en fails
    // the check below.
    const std::string language = set.languages.size() == 1 ? set.languages.front() : std::string();
    std::error_code ec;
    fs::path checkpoint;
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
      if (entry.path().extension() == ".nemo") checkpoint = entry.path();
    }
    // A folder of exports of its own (a packager's or a test's manifest) needs nothing.
    if (checkpoint.empty()) return {};
    // Has to come after the test for a checkpoint: a folder of ready exports needs no conversion
    // and passes whatever languages its set lists.
    if (language != "ja" && language != "en") return platform::fail(set.id + " に作るモデルの言語がカタログで一つに決まっていません");
    // Messages show the file name without its folder. The callback below holds its own copy.
    const std::string file = checkpoint.filename().string();
    return runPreparationTool(
        clock, toolPath("vantrel-nemo-export", OSTREL_NEMO_EXPORT_BUILD_PATH),
        {checkpoint.string(), staging.string(), language}, limitsFor(checkpoint), "モデルの変換", progress, token,
        [file](int status, const ToolProcess::Limits& limits) { return nemoExportCause(status, file, limits); });
  };
  preparations["silero-vad"] = [&clock](const fs::path& staging, const PreparedSet&, std::function<void(double)> progress,
                                        platform::CancellationToken token) -> platform::Result<void, std::string> {
    std::error_code ec;
    // The input has a fixed name and the tool takes no language, so the set isn't consulted. With
    // no ExitCause passed, a failing exit is reported by its number.
    if (!fs::exists(staging / "silero_vad.jit", ec)) return {};
    return runPreparationTool(clock, toolPath("vantrel-silero-prepare", OSTREL_SILERO_PREPARE_BUILD_PATH),
                              {(staging / "silero_vad.jit").string(), staging.string()},
                              limitsFor(staging / "silero_vad.jit"), "音声区間検出モデルの準備", progress, token, {});
  };
  return preparations;
}

}  // namespace ostrel
