#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "transcription/bench/meeting.h"

namespace ostrel::bench {

// The process CPU and wall seconds of a set of bare decodes, and how many they were.
struct BareLengths {
  double cpu = 0;
  double wall = 0;
  std::size_t count = 0;
};

// One decode of the Whisper set's recogniser: its audio, its threads and whether it is a glimpse,
// as the engine's volatile decodes are.
struct BareDecode {
  std::vector<float> audio;
  int threads = 1;
  bool glimpse = false;
};

// The Whisper set's recogniser over the given decodes, each alone on its threads as the engine
// runs an utterance's (features, encoder and greedy decode); at most `most` of them timed
// (evenly spread), the process CPU and wall scaled to all; in `language` (the meeting's by default).
BareLengths timeBareWhisper(const std::filesystem::path& folder, const std::vector<BareDecode>& decodes,
                            std::size_t most = 100, const std::string& language = whisperLanguage());

// One bare decode per turn of both tracks, each with 0.1 s before and 0.3 s after it, on
// `threads`: what the live path's finals would cost at the least. A turn longer than the model's
// window is decoded as the live path takes it, window after window, and counted.
struct PerTurn {
  BareLengths bare;
  int turnsLongerThanTheWindow = 0;
};
PerTurn timeOneBareDecodePerTurn(const std::filesystem::path& folder, const Meeting& meeting, int threads,
                                 const std::string& language = whisperLanguage());

}  // namespace ostrel::bench
