// What packing costs each utterance on the stored path: the committed meeting's two tracks (short
// sentences with pauses, two voices), cut into utterances as the endpointer would, decoded as the
// stored path packs them into windows and each alone (its own audio with the padding a window
// keeps, as an import of it gives), both against what was said. Built, never run by the tests.
//
//   OSTREL_BENCH_WHISPER   the set's folder (a hub snapshot: config, generation config, weights)
//   OSTREL_BENCH_THREADS   the threads the decodes are given (2 by default)
//   OSTREL_BENCH_SPEECH    instead of the committed meeting, a folder of japanese_meeting_speech.py
//                          with mic16.f32 and spk16.f32 (16 kHz float32) and its sentences.txt
//   OSTREL_BENCH_SECONDS   how much of each of its tracks (all by default)
//
// CER in points, spaces and punctuation left out; `worst_loss` is the largest packed minus alone
// of one utterance, `losing` counts those that lose more than 2 points. Each utterance's texts
// are printed; `packed_seconds` and `alone_seconds` are the wall time of the stored path's decodes
// and of the utterances' decodes alone, one after another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "platform/concurrency/thread_budget.h"
#include "transcription/speech/whisper_engine.h"
#include "vantrel/asr/metrics/character_error_rate.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"
#include "vantrel/asr/whisper/whisper_windows.h"

namespace ostrel {
namespace {

namespace speech = platform::speech;
using Clock = std::chrono::steady_clock;

const std::set<std::string> kLeftOut{" ", "。", "、", "？", "！", "?", "!", ",", "."};

double points(const std::string& said, const std::string& text) {
  return 100 * vantrel::characterErrorRate(said, text, kLeftOut);
}

// A track's utterances as the endpointer cuts them (sentences joined across pauses shorter than
// the engine's 0.8 s), and what was said in each.
struct Utterances {
  speech::PieceSpeech speech;
  std::vector<std::string> said;
};

// The meeting: the committed one, or the generated one OSTREL_BENCH_SPEECH names, its first
// OSTREL_BENCH_SECONDS.
struct Meeting {
  std::map<std::string, std::vector<float>> audio;
  std::vector<vantrel::testing::SpokenSentence> sentences;

  static Meeting read() {
    Meeting meeting;
    const char* folder = std::getenv("OSTREL_BENCH_SPEECH");
    const char* secondsText = std::getenv("OSTREL_BENCH_SECONDS");
    const double seconds = secondsText ? std::atof(secondsText) : 1e9;
    for (const std::string track : {"mic", "spk"}) {
      if (folder == nullptr) {
        meeting.audio[track] = vantrel::testing::readAudio(vantrel::testing::whisperFixtures() / ("meeting_" + track + ".flac"));
        continue;
      }
      const auto file = std::filesystem::path(folder) / (track + "16.f32");
      const auto samples = std::min<std::uintmax_t>(std::filesystem::file_size(file) / sizeof(float), std::uintmax_t(seconds * 16000));
      std::vector<float> audio(samples);
      std::ifstream in(file, std::ios::binary);
      in.read(reinterpret_cast<char*>(audio.data()), std::streamsize(audio.size() * sizeof(float)));
      meeting.audio[track] = std::move(audio);
    }
    if (folder == nullptr) {
      meeting.sentences = vantrel::testing::meetingSentences();
      return meeting;
    }
    std::ifstream in(std::filesystem::path(folder) / "sentences.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      vantrel::testing::SpokenSentence sentence;
      fields >> sentence.track >> sentence.start >> sentence.end >> sentence.text;
      if (!sentence.text.empty() && sentence.end <= seconds) meeting.sentences.push_back(sentence);
    }
    return meeting;
  }
};

Utterances utterancesOf(const Meeting& meeting, const std::string& track) {
  Utterances cut;
  auto& utterances = cut.speech.utterances;
  for (const auto& sentence : meeting.sentences) {
    if (sentence.track != track) continue;
    if (!utterances.empty() && sentence.start - utterances.back().second < 0.8) {
      utterances.back().second = sentence.end + 0.03;
      cut.said.back() += sentence.text;
    } else {
      utterances.emplace_back(sentence.start - 0.03, sentence.end + 0.03);
      cut.said.push_back(sentence.text);
    }
  }
  for (std::size_t i = 1; i < utterances.size(); ++i) {
    cut.speech.pauses.push_back((utterances[i - 1].second + utterances[i].first) / 2);
  }
  return cut;
}

// Each row's text to the utterance nearest its middle.
std::vector<std::string> byUtterance(const speech::RecognitionEngine::Finals& finals, const speech::PieceSpeech& within) {
  std::vector<std::string> texts(within.utterances.size());
  const auto distance = [](double at, const std::pair<double, double>& u) {
    return at < u.first ? u.first - at : (at > u.second ? at - u.second : 0.0);
  };
  for (const auto& final : finals) {
    const double middle = (final.range.start + final.range.end()) / 2;
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < within.utterances.size(); ++k) {
      if (distance(middle, within.utterances[k]) < distance(middle, within.utterances[nearest])) nearest = k;
    }
    texts[nearest] += final.text.characters();
  }
  return texts;
}

void BM_PackedAgainstAlone(benchmark::State& state) {
  const char* folder = std::getenv("OSTREL_BENCH_WHISPER");
  if (folder == nullptr) {
    state.SkipWithError("OSTREL_BENCH_WHISPER names no set");
    return;
  }
  const char* threadsText = std::getenv("OSTREL_BENCH_THREADS");
  const int threads = std::max(1, threadsText ? std::atoi(threadsText) : 2);
  std::string why;
  auto set = loadWhisperSet(folder, why);
  auto engine = set ? makeWhisperEngine(set, "ja", std::make_shared<platform::FixedThreadBudget>(threads), why) : nullptr;
  if (!engine) {
    state.SkipWithError(why.c_str());
    return;
  }
  const Meeting meeting = Meeting::read();
  for (auto _ : state) {
    std::string allSaid, allPacked, allAlone;
    double worstLoss = -100, packedSeconds = 0, aloneSeconds = 0;
    int losing = 0, count = 0;
    for (const std::string track : {"mic", "spk"}) {
      const auto& audio = meeting.audio.at(track);
      const auto cut = utterancesOf(meeting, track);
      auto started = Clock::now();
      auto packed = engine->decodeLong(audio, cut.speech, {}, {});
      packedSeconds += std::chrono::duration<double>(Clock::now() - started).count();
      if (!packed) {
        state.SkipWithError(packed.error().description.c_str());
        return;
      }
      const auto inWindows = byUtterance(*packed, cut.speech);
      std::string trackSaid, trackPacked, trackAlone;
      for (std::size_t k = 0; k < cut.speech.utterances.size(); ++k) {
        const auto [from, to] = cut.speech.utterances[k];
        const double pad = vantrel::kWhisperSpeechPaddingSeconds;
        const auto first = std::size_t(std::max(0.0, from - pad) * 16000);
        const auto last = std::min(audio.size(), std::size_t((to + pad) * 16000));
        const std::vector<float> own(audio.begin() + std::ptrdiff_t(first), audio.begin() + std::ptrdiff_t(last));
        const double shift = double(first) / 16000;
        const speech::PieceSpeech alone{{{from - shift, to - shift}}, {}};
        started = Clock::now();
        auto decoded = engine->decodeLong(own, alone, {}, {});
        aloneSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        if (!decoded) {
          state.SkipWithError(decoded.error().description.c_str());
          return;
        }
        const std::string text = byUtterance(*decoded, alone)[0];
        const double loss = points(cut.said[k], inWindows[k]) - points(cut.said[k], text);
        worstLoss = std::max(worstLoss, loss);
        losing += loss > 2 ? 1 : 0;
        ++count;
        std::cout << track << " " << k << " packed " << points(cut.said[k], inWindows[k]) << " alone "
                  << points(cut.said[k], text) << " | " << inWindows[k] << " | " << text << "\n";
        trackSaid += cut.said[k];
        trackPacked += inWindows[k];
        trackAlone += text;
      }
      state.counters["cer_packed_" + track] = points(trackSaid, trackPacked);
      state.counters["cer_alone_" + track] = points(trackSaid, trackAlone);
      allSaid += trackSaid;
      allPacked += trackPacked;
      allAlone += trackAlone;
    }
    state.counters["cer_packed"] = points(allSaid, allPacked);
    state.counters["cer_alone"] = points(allSaid, allAlone);
    state.counters["worst_loss"] = worstLoss;
    state.counters["losing"] = losing;
    state.counters["utterances"] = count;
    state.counters["packed_wall_ratio_to_alone"] = packedSeconds / aloneSeconds;
    state.counters["packed_seconds"] = packedSeconds;
    state.counters["alone_seconds"] = aloneSeconds;
  }
}

BENCHMARK(BM_PackedAgainstAlone)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
