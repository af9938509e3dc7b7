#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::bench {

inline constexpr double kCaptureRate = 48000;

using Turns = std::vector<std::pair<double, double>>;

// Talk in turns of 0.6-4 s with pauses of 0.3-1.5 s: a voiced tone with a syllable envelope
// over noise, at the capture rate. `talked` gets the seconds of talk, `turns` (when given) each
// turn's [start, end] s.
std::vector<float> speechLike(unsigned seed, double seconds, double& talked, Turns* turns = nullptr);

// The two tracks of a meeting at the capture rate, their turns ([start, end] s) and seconds of talk.
struct Meeting {
  std::vector<float> mic, speaker;
  Turns micTurns, speakerTurns;
  double micSpeech = 0, speakerSpeech = 0;
  bool spoken = false;

  // The first `seconds` of the meeting that ../shared/tools/meeting_speech.py (or
  // japanese_meeting_speech.py) wrote to the folder OSTREL_BENCH_SPEECH names: mic.f32,
  // spk.f32 and turns.txt; else speech-like tones.
  static Meeting make(double seconds);
};

// The transcribers' locale: OSTREL_BENCH_LOCALE, "en-US" by default ("ja-JP" for the Japanese
// meeting), and the Whisper language it speaks.
std::string benchLocale();
std::string whisperLanguage();

// What was said on each track ("mic", "spk") before `seconds`, in order, when the speech
// folder holds texts.txt; and the character error rate of a text against it, spaces and
// punctuation left out.
std::map<std::string, std::string> spokenTexts(double seconds);
double characterErrorRate(const std::string& reference, const std::string& hypothesis);

// 48 kHz capture audio at 16 kHz, each three samples averaged: the bare model's input for a turn.
std::vector<float> at16k(const std::vector<float>& audio, double from, double to);

// For each turn, the final that ends it, by index into the finals' words ends (s, in the
// order they came): the last whose words lie in the turn (turnEndOf), or, where the turn's words
// went on into a later turn's final, the first of those. A final cut at a pause inside its turn
// ends nothing: its text came while the turn went on. None where no final came after the turn.
std::vector<std::optional<std::size_t>> finalsEndingTurns(const Turns& turns, const std::vector<double>& wordsEnds);

// Lags in seconds: their mean, 95th percentile and worst.
struct LagSummary {
  double mean = 0;
  double p95 = 0;
  double worst = 0;

  // As a benchmark's counters: NAME_mean_s, NAME_p95_s, NAME_worst_s.
  std::map<std::string, double> counters(const std::string& name) const {
    return {{name + "_mean_s", mean}, {name + "_p95_s", p95}, {name + "_worst_s", worst}};
  }
};
LagSummary summarize(std::vector<double> lags);

}  // namespace ostrel::bench
