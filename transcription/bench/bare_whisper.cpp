/*
 * Measures what Whisper decoding costs by itself, in wall and CPU time. timeOneBareDecodePerTurn
 * cuts both tracks of a meeting into one decode per turn, or several for a long turn, and hands
 * them to timeBareWhisper, which times an even sample of them and scales the result up to the full
 * count.
 */
#include "transcription/bench/bare_whisper.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>

#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace ostrel::bench {

namespace {

// This clock adds up the time of all threads in the process, so with several threads the figure
// can exceed the wall time.
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::shared_ptr<const vantrel::WhisperRecognizer> load(const std::filesystem::path& folder) {
  auto recognizer = vantrel::WhisperRecognizer::load(folder, vantrel::defaultWhisperPrecision());
  if (!recognizer) std::abort();
  return *recognizer;
}

}  // namespace

BareLengths timeBareWhisper(const std::filesystem::path& folder, const std::vector<BareDecode>& decodes,
                            std::size_t most, const std::string& language) {
  BareLengths out;
  out.count = decodes.size();
  if (decodes.empty()) return out;
  const auto recognizer = load(folder);
  const auto run = [&](const BareDecode& decode) {
    vantrel::WhisperRecognizer::Options options;
    options.context = decode.glimpse ? vantrel::WhisperContext::glimpse : vantrel::WhisperContext::wholeWindow;
    return recognizer->transcribe({decode.audio}, language, decode.threads, {}, {}, options);
  };
  (void)run(decodes.front());
  // Rounding up keeps the timed decodes within `most`, which must not be zero. For 250 decodes and
  // a limit of 100 the step is 3, so 84 are timed and the totals are scaled by 250 / 84.
  const std::size_t step = std::max<std::size_t>(1, (decodes.size() + most - 1) / most);
  std::size_t timed = 0;
  // Both clocks start after the model load and one untimed decode, which keeps start-up costs out
  // of the figures.
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = processCpuSeconds();
  for (std::size_t i = 0; i < decodes.size(); i += step, ++timed) {
    if (!run(decodes[i])) std::abort();
  }
  const double scale = double(decodes.size()) / double(timed);
  out.cpu = (processCpuSeconds() - cpu) * scale;
  out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count() * scale;
  return out;
}

PerTurn timeOneBareDecodePerTurn(const std::filesystem::path& folder, const Meeting& meeting, int threads,
                                 const std::string& language) {
  // This recognizer is loaded only to learn the window size and is released at once;
  // timeBareWhisper loads its own.
  const auto window = std::size_t(load(folder)->windowSamples());
  PerTurn out;
  std::vector<BareDecode> decodes;
  const std::pair<const std::vector<float>*, const Turns*> tracks[] = {{&meeting.mic, &meeting.micTurns},
                                                                       {&meeting.speaker, &meeting.speakerTurns}};
  for (const auto& [track, turns] : tracks) {
    for (const auto& [from, to] : *turns) {
      const auto audio = at16k(*track, from - 0.1, to + 0.3);
      out.turnsLongerThanTheWindow += audio.size() > window;
      // Audio of two and a half windows becomes three decodes, the last one short, yet it counts
      // as one long turn.
      for (std::size_t at = 0; at < audio.size(); at += window) {
        const auto end = std::min(audio.size(), at + window);
        decodes.push_back({std::vector<float>(audio.begin() + std::ptrdiff_t(at), audio.begin() + std::ptrdiff_t(end)),
                           threads});
      }
    }
  }
  out.bare = timeBareWhisper(folder, decodes, 100, language);
  return out;
}

}  // namespace ostrel::bench
