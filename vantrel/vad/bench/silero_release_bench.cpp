// The makers' voice-activity release over a minute of the committed meeting, on one thread: the
// detector's chunks (the release prepared on this computer, as the endpointer calls it) against
// the release itself called once per 512 samples with its state kept inside, as its makers call
// it, in the same run. The release is the one the tests fetch into the build folder.
#include <benchmark/benchmark.h>
#include <torch/script.h>

#include <ctime>
#include <filesystem>

#include "platform/ml/ml_model.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/vad/release/silero_release.h"
#include "vantrel/vad/vad_manager.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using namespace vantrel;

const fs::path kRelease = OSTREL_SILERO_RELEASE;
const fs::path kMeeting = OSTREL_VAD_MEETING;
constexpr std::size_t kSeconds = 60;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The meeting again and again up to a minute.
std::vector<float> minute() {
  auto samples = AudioConverter(AudioFormat::monoFloat(16000)).resampleAudioFile(kMeeting);
  if (!samples || samples->empty()) return {};
  std::vector<float> audio;
  while (audio.size() < kSeconds * 16000) audio.insert(audio.end(), samples->begin(), samples->end());
  audio.resize(kSeconds * 16000);
  return audio;
}

// A pass once untimed (TorchScript optimises a method over its first runs), then each iteration's
// processor time; the counter is the best pass's audio seconds a second of processor time.
template <typename Pass>
void timePasses(benchmark::State& state, const Pass& pass) {
  pass();
  double best = 1e30;
  for (auto _ : state) {
    const double start = threadSeconds();
    pass();
    const double seconds = threadSeconds() - start;
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["audio_s_per_cpu_s"] = double(kSeconds) / best;
}

void BM_DetectorChunks(benchmark::State& state) {
  if (!fs::exists(kRelease)) {
    state.SkipWithError("the release is fetched by the tests (silero_vad_release)");
    return;
  }
  platform::testing::TemporaryDirectory dir;
  if (!prepareSileroVad(kRelease, dir.path() / "silero-vad")) {
    state.SkipWithError("the release could not be prepared");
    return;
  }
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
  auto model = ml::MLModel::load(dir.path() / "silero-vad" / ModelNames::VAD::modelFile, configuration);
  if (!model) {
    state.SkipWithError("the prepared model does not load");
    return;
  }
  const auto audio = minute();
  VadManager detector(VadConfig::releaseConfig(), *model);
  const auto config = VadSegmentationConfig::releaseConfig();
  const auto pass = [&] {
    auto stream = VadManager::makeStreamState();
    for (std::size_t at = 0; at + 4096 <= audio.size(); at += 4096) {
      auto result = detector.processStreamingChunk({audio.begin() + std::ptrdiff_t(at), audio.begin() + std::ptrdiff_t(at + 4096)},
                                                   stream, config, false, 1);
      if (!result) std::abort();
      stream = result->state;
    }
  };
  timePasses(state, pass);
}
BENCHMARK(BM_DetectorChunks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReleaseAsItsMakersCallIt(benchmark::State& state) {
  if (!fs::exists(kRelease)) {
    state.SkipWithError("the release is fetched by the tests (silero_vad_release)");
    return;
  }
  torch::NoGradGuard noGrad;
  torch::jit::Module release = torch::jit::load(kRelease.string());
  const auto audio = minute();
  const auto pass = [&] {
    release.run_method("reset_states");
    for (std::size_t at = 0; at + 512 <= audio.size(); at += 512) {
      auto chunk = torch::from_blob(const_cast<float*>(audio.data() + at), {1, 512}, torch::kFloat32);
      benchmark::DoNotOptimize(release.forward({chunk, 16000}).toTensor().item<float>());
    }
  };
  timePasses(state, pass);
}
BENCHMARK(BM_ReleaseAsItsMakersCallIt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
