// What a Whisper set costs in memory and in load time, beside CTranslate2 int8 (faster-whisper)
// in the same run on the same cores. Each iteration is a fresh process that loads the sets,
// transcribes one clip with each and reports its resident memory before the load, after it, after
// the transcriptions and at its peak, so that no figure carries what an earlier one left behind,
// and the seconds of the load and of the transcriptions.
//
//   VANTREL_WHISPER_SETS    the sets' folders (snapshot folders of the hub cache), ':'-separated:
//                           one set, or the live and the stored set the app holds together
//   VANTREL_WHISPER_CLIP    a 16 kHz mono 16-bit WAV of at most 30 s; without it the load alone
//                           is measured (its peak, no transcription)
//   VANTREL_WHISPER_PEER    the same sets converted by ct2-transformers-converter, ':'-separated,
//                           and VANTREL_WHISPER_PEER_PYTHON the interpreter of the virtual
//                           environment that has faster-whisper (both optional)
//
// The argument is the thread count; BM_WhisperSetsInMemory's second is whether the allocator keeps
// what it frees, as the app sets it (platform::keepFreedMemoryForReuse). Pin the run with taskset:
// the children inherit its cores. Precision is int8 unless VANTREL_WHISPER_PRECISION says float32.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/memory.h"
#include "platform/testing/support/measured_child.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"
#include "vantrel/shared/audio_converter.h"

extern char** environ;

namespace {

struct Figures {
  double before = 0, loaded = 0, transcribed = 0, peak = 0, loadSeconds = 0, transcribeSeconds = 0;
  bool ok = false;
};

std::vector<std::string> listOf(const char* variable) {
  std::vector<std::string> items;
  const char* text = std::getenv(variable);
  if (text == nullptr) return items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ':');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::vector<float> clip() {
  const char* path = std::getenv("VANTREL_WHISPER_CLIP");
  auto samples = vantrel::AudioConverter().resampleAudioFile(path != nullptr ? path : "");
  return samples ? std::move(*samples) : std::vector<float>();
}

// The child's part: load, transcribe, measure; the figures go back through `out`.
[[noreturn]] void measureOurs(int out, int threads, bool keepFreed) {
  if (keepFreed) platform::keepFreedMemoryForReuse();
  const bool transcribes = std::getenv("VANTREL_WHISPER_CLIP") != nullptr;
  const auto samples = transcribes ? clip() : std::vector<float>();
  Figures figures;
  figures.before = platform::testing::statusMegabytes("VmRSS:");
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<const vantrel::WhisperRecognizer>> sets;
  for (const auto& folder : listOf("VANTREL_WHISPER_SETS")) {
    auto loaded = vantrel::WhisperRecognizer::load(folder, vantrel::defaultWhisperPrecision());
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().description.c_str());
      ::_exit(1);
    }
    sets.push_back(*loaded);
  }
  figures.loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  figures.loaded = platform::testing::statusMegabytes("VmRSS:");
  const auto transcribing = std::chrono::steady_clock::now();
  for (const auto& set : transcribes ? sets : decltype(sets)()) {
    auto text = set->transcribe({samples}, "ja", threads, {});
    if (!text) ::_exit(1);
  }
  figures.transcribeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - transcribing).count();
  figures.transcribed = platform::testing::statusMegabytes("VmRSS:");
  figures.peak = platform::testing::statusMegabytes("VmHWM:");
  figures.ok = !sets.empty() && (!transcribes || !samples.empty());
  if (::write(out, &figures, sizeof figures) != sizeof figures) ::_exit(1);
  ::_exit(0);
}

// The peer's script prints the same six figures on one line.
Figures peer(int threads) {
  const char* python = std::getenv("VANTREL_WHISPER_PEER_PYTHON");
  const char* models = std::getenv("VANTREL_WHISPER_PEER");
  const char* wav = std::getenv("VANTREL_WHISPER_CLIP");
  if (python == nullptr || models == nullptr) return {};
  const std::string script = std::string(VANTREL_WHISPER_BENCH_DIR) + "/peer/faster_whisper_memory.py";
  const std::string threadText = std::to_string(threads);
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  std::vector<std::string> arguments{python, script, "--threads", threadText, "--models", models};
  if (wav != nullptr) arguments.insert(arguments.end(), {"--clip", wav});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(n));
  ::close(pipe[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(child, &status, 0);
  Figures figures;
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return figures;
  std::istringstream line(output);
  line >> figures.before >> figures.loaded >> figures.transcribed >> figures.peak >> figures.loadSeconds >>
      figures.transcribeSeconds;
  figures.ok = bool(line);
  return figures;
}

void report(benchmark::State& state, const Figures& ours, const Figures& theirs) {
  state.counters["before_MB"] = ours.before;
  state.counters["loaded_MB"] = ours.loaded;
  state.counters["transcribed_MB"] = ours.transcribed;
  state.counters["peak_MB"] = ours.peak;
  state.counters["load_s"] = ours.loadSeconds;
  state.counters["transcribe_s"] = ours.transcribeSeconds;
  if (!theirs.ok) return;
  state.counters["peer_before_MB"] = theirs.before;
  state.counters["peer_loaded_MB"] = theirs.loaded;
  state.counters["peer_peak_MB"] = theirs.peak;
  state.counters["peer_load_s"] = theirs.loadSeconds;
  state.counters["peer_transcribe_s"] = theirs.transcribeSeconds;
  // What each holds for its model, past the process it runs in.
  state.counters["loaded_vs_peer"] = (ours.loaded - ours.before) / (theirs.loaded - theirs.before);
  state.counters["peak_vs_peer"] = (ours.peak - ours.before) / (theirs.peak - theirs.before);
  state.counters["load_vs_peer"] = ours.loadSeconds / theirs.loadSeconds;
  if (theirs.transcribeSeconds > 0) state.counters["transcribe_vs_peer"] = ours.transcribeSeconds / theirs.transcribeSeconds;
}

void BM_WhisperSetsInMemory(benchmark::State& state) {
  if (listOf("VANTREL_WHISPER_SETS").empty()) {
    state.SkipWithError("Set VANTREL_WHISPER_SETS.");
    return;
  }
  const int threads = int(state.range(0));
  Figures ours, theirs;
  for (auto _ : state) {
    ours = platform::testing::figuresFromChild<Figures>([&](int out) { measureOurs(out, threads, state.range(1) != 0); });
    if (!ours.ok) {
      state.SkipWithError("The sets did not load or transcribe.");
      return;
    }
    theirs = peer(threads);
  }
  report(state, ours, theirs);
}

}  // namespace

// On two cores and on every core the run may use.
BENCHMARK(BM_WhisperSetsInMemory)
    ->Apply([](benchmark::internal::Benchmark* bench) {
      for (const int threads : {2, int(std::thread::hardware_concurrency())}) bench->Args({threads, 1})->Args({threads, 0});
    })
    ->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
