/*
 * Gives a benchmark its two-track meeting and the measures taken against it. Audio and turns come
 * from the speech folder when the environment names one, else from seeded tones, and the texts
 * come from the same folder. Turns then serve to cut 16 kHz audio and to find the final that
 * closes a turn, and the lags measured from there are boiled down to three numbers. The
 * environment is read afresh on every call, so it must stay the same through a run.
 */
#include "transcription/bench/meeting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "vantrel/asr/metrics/character_error_rate.h"

namespace ostrel::bench {

namespace fs = std::filesystem;

// The draws come in a fixed order from one seeded generator, so with the same standard library a
// seed gives the same track again.
std::vector<float> speechLike(unsigned seed, double seconds, double& talked, Turns* turns) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> talk(0.6, 4.0), pause(0.3, 1.5), pitch(110, 240);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> out(std::size_t(seconds * kCaptureRate));
  for (auto& sample : out) sample = noise(random);
  talked = 0;
  double at = pause(random);
  while (at < seconds) {
    const double length = talk(random);
    const double f0 = pitch(random);
    const auto from = std::size_t(at * kCaptureRate);
    // Since `at` is below `seconds`, `from` can't pass the end of the track, so `to - from`
    // doesn't wrap below zero when the last turn is cut short.
    const auto to = std::min(out.size(), std::size_t((at + length) * kCaptureRate));
    talked += double(to - from) / kCaptureRate;
    if (turns) turns->emplace_back(double(from) / kCaptureRate, double(to) / kCaptureRate);
    for (std::size_t i = from; i < to; ++i) {
      const double t = double(i - from) / kCaptureRate;
      const double syllables = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t);
      // Added onto the noise, not written over it; the envelope swings between 0.2 and 1.0 four
      // times a second, so the tone stays within 0.25 * 1.4 = 0.35.
      out[i] += float(0.25 * syllables * (std::sin(2 * M_PI * f0 * t) + 0.4 * std::sin(4 * M_PI * f0 * t)));
    }
    at += length + pause(random);
  }
  return out;
}

Meeting Meeting::make(double seconds) {
  Meeting meeting;
  const char* folder = std::getenv("OSTREL_BENCH_SPEECH");
  if (!folder) {
    meeting.mic = speechLike(1, seconds, meeting.micSpeech, &meeting.micTurns);
    meeting.speaker = speechLike(2, seconds, meeting.speakerSpeech, &meeting.speakerTurns);
    return meeting;
  }
  meeting.spoken = true;
  const auto frames = std::size_t(seconds * kCaptureRate);
  auto read = [&](const char* name) {
    std::vector<float> samples(frames, 0.0f);
    std::ifstream in(fs::path(folder) / name, std::ios::binary);
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(frames * sizeof(float)));
    // A file shorter than asked leaves a shorter track, and one that can't be opened an empty one,
    // not a tail of zeros.
    samples.resize(std::size_t(in.gcount()) / sizeof(float));
    return samples;
  };
  meeting.mic = read("mic.f32");
  meeting.speaker = read("spk.f32");
  std::ifstream turns(fs::path(folder) / "turns.txt");
  std::string who;
  double start = 0, end = 0;
  while (turns >> who >> start >> end) {
    // A turn across the limit is clipped: with 60 s asked, 58-63 counts as 58-60 and adds 2 s of
    // talk.
    if (start >= seconds) continue;
    end = std::min(end, seconds);
    (who == "mic" ? meeting.micTurns : meeting.speakerTurns).emplace_back(start, end);
    (who == "mic" ? meeting.micSpeech : meeting.speakerSpeech) += end - start;
  }
  return meeting;
}

std::string benchLocale() {
  const char* locale = std::getenv("OSTREL_BENCH_LOCALE");
  return locale ? locale : "en-US";
}

std::string whisperLanguage() { return benchLocale().starts_with("ja") ? "ja" : "en"; }

std::map<std::string, std::string> spokenTexts(double seconds) {
  std::map<std::string, std::string> texts;
  const char* folder = std::getenv("OSTREL_BENCH_SPEECH");
  if (!folder) return texts;
  std::ifstream in(fs::path(folder) / "texts.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string track, text;
    double start = 0, end = 0;
    fields >> track >> start >> end;
    std::getline(fields, text);
    // Unlike a turn, a text can't be clipped, so a line ending past the limit is left out whole.
    if (end > seconds) continue;
    texts[track] += text.substr(text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  }
  return texts;
}

double characterErrorRate(const std::string& reference, const std::string& hypothesis) {
  // Strings rather than chars, because marks such as 。 take several bytes in UTF-8.
  static const std::set<std::string> kLeftOut{" ", "。", "、", ".", ",", "?", "？", "!"};
  return vantrel::characterErrorRate(reference, hypothesis, kLeftOut);
}

std::vector<float> at16k(const std::vector<float>& audio, double from, double to) {
  std::vector<float> out;
  const auto first = std::size_t(std::max(0.0, from) * kCaptureRate);
  const auto last = std::min(audio.size(), std::size_t(to * kCaptureRate));
  // One or two samples left at the end are dropped; 1.0 to 2.0 s reads 48000 samples and gives
  // 16000.
  for (std::size_t i = first; i + 3 <= last; i += 3) out.push_back((audio[i] + audio[i + 1] + audio[i + 2]) / 3.0f);
  return out;
}

// Turns must be sorted by start. With turns 0-2, 3-5, 6-8 and words ends 1.0, 2.1, 7.5, the finals
// belong to turns 0, 0, 2 and the result is 1, 2, 2.
std::vector<std::optional<std::size_t>> finalsEndingTurns(const Turns& turns, const std::vector<double>& wordsEnds) {
  // The turn each final's words end in: the last to have begun by then, so that an end the
  // recogniser places just past its turn's stays with it. Before every turn, none.
  std::vector<std::optional<std::size_t>> turnOf;
  for (const double end : wordsEnds) {
    const auto later = std::find_if(turns.begin(), turns.end(), [&](const auto& t) { return t.first > end; });
    turnOf.push_back(later == turns.begin() ? std::nullopt : std::optional(std::size_t(later - turns.begin()) - 1));
  }
  std::vector<std::optional<std::size_t>> ending(turns.size());
  for (std::size_t turn = 0; turn < turns.size(); ++turn) {
    for (std::size_t f = 0; f < wordsEnds.size(); ++f) {
      if (!turnOf[f]) continue;
      // Overwrites, so the last final in the turn wins, while the next line fills only an empty
      // slot, so the first later one does.
      if (*turnOf[f] == turn) ending[turn] = f;
      if (*turnOf[f] > turn && !ending[turn]) ending[turn] = f;
    }
  }
  return ending;
}

LagSummary summarize(std::vector<double> lags) {
  if (lags.empty()) return {};
  std::sort(lags.begin(), lags.end());
  double sum = 0;
  for (double lag : lags) sum += lag;
  // The index is rounded down: 50 lags give 47.5, so element 47; with ten lags the 95th percentile
  // is the worst one.
  return {sum / double(lags.size()), lags[std::min(lags.size() - 1, std::size_t(0.95 * double(lags.size())))], lags.back()};
}

}  // namespace ostrel::bench
