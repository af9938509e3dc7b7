// A Whisper set on a two-track meeting, through the recorder's own paths: the stored path (an
// import or 再文字起こし of each track) against its windows decoded bare and against the peers of
// stored_path_peer.py run on the same tracks and cores, and the live path's text. Built, never run
// by the tests.
//
//   OSTREL_BENCH_WHISPER    the set's folder (a hub snapshot: config, generation config, weights)
//   OSTREL_BENCH_SPEECH     a folder of japanese_meeting_speech.py with mic16.f32 and spk16.f32
//                           (16 kHz float32) beside its tracks, and its texts.txt
//   OSTREL_BENCH_SECONDS    how much of each track (600 by default)
//   OSTREL_BENCH_VAD        a prepared voice-activity set's folder, the endpointer when given
//                           (else the energy gate, as without the model)
//   OSTREL_BENCH_PEER       stored_path_peer.py faster-whisper's record of the same tracks
//   OSTREL_BENCH_REFERENCE  stored_path_peer.py reference's record (the model's own long-form text)
//   OSTREL_BENCH_ROWS       a file to write the rows to (JSON: per track, start, end and text)
//   OSTREL_BENCH_THREADS    the cores the decodes are told they have (by default the cores the
//                           process may run on): more than it has shows a decode on more
//                           threads than cores
//   VANTREL_WHISPER_SAFEGUARDS=off  the same without the safeguards
//
// CER is against what was said (texts.txt) and against the reference, spaces and punctuation
// left out; a row "loops" when its text compresses better than 2.4.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/core/host_info.h"
#include "platform/core/memory.h"
#include "platform/json/json_writer.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/speech_analyzer.h"
#include "transcription/speech/vad_endpointer.h"
#include "transcription/speech/whisper_engine.h"
#include "vantrel/asr/metrics/character_error_rate.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"
#include "vantrel/shared/thread_team.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 16000;
constexpr std::size_t kBlock = 1600;
const char* const kTracks[] = {"spk", "mic"};

// The recorder's `main` sets the allocator up first thing; so does the benchmark.
const bool kAllocatorAsInTheApp = [] {
  platform::keepFreedMemoryForReuse();
  return true;
}();

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

double cer(const std::string& reference, const std::string& hypothesis) {
  static const std::set<std::string> kLeftOut{" ", "。", "、", ".", ",", "?", "？", "!", "！"};
  return vantrel::characterErrorRate(reference, hypothesis, kLeftOut);
}

bool loops(const std::string& text) { return vantrel::compressionRatio(text) > 2.4; }

platform::json::Json readJson(const std::string& file) {
  if (file.empty()) return platform::json::Json::object();
  std::ifstream in(file);
  return platform::json::Json::parse(in, nullptr, false);
}

// The meeting: each track's 16 kHz samples and what was said on it.
struct Meeting {
  std::map<std::string, std::vector<float>> audio;
  std::map<std::string, std::string> spoken;
  double seconds = 0;

  static Meeting read() {
    Meeting meeting;
    const fs::path folder = environment("OSTREL_BENCH_SPEECH");
    const char* given = std::getenv("OSTREL_BENCH_SECONDS");
    meeting.seconds = given ? std::atof(given) : 600;
    for (const char* track : kTracks) {
      std::vector<float> samples(std::size_t(meeting.seconds * kRate));
      std::ifstream in(folder / (std::string(track) + "16.f32"), std::ios::binary);
      in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
      samples.resize(std::size_t(in.gcount()) / sizeof(float));
      meeting.audio[track] = std::move(samples);
    }
    std::ifstream texts(folder / "texts.txt");
    for (std::string line; std::getline(texts, line);) {
      std::istringstream fields(line);
      std::string track, text;
      double start = 0, end = 0;
      fields >> track >> start >> end >> text;
      if (end <= meeting.seconds) meeting.spoken[track] += text;
    }
    return meeting;
  }
};

// Forwards every call to the engine and keeps what the paths handed it: each stored piece with
// its speech, and the live path's finals and glimpses.
class RecordingEngine final : public speech::RecognitionEngine {
 public:
  explicit RecordingEngine(std::shared_ptr<speech::RecognitionEngine> inner) : inner_(std::move(inner)) {}

  platform::Result<Runs, speech::EngineError> decode(std::span<const float> utterance, int threads,
                                                      const platform::CancellationToken& token) override {
    auto runs = inner_->decode(utterance, threads, token);
    std::lock_guard lock(mutex_);
    finals.emplace_back(utterance.begin(), utterance.end());
    return runs;
  }
  platform::Result<Runs, speech::EngineError> decodeVolatile(std::span<const float> utterance, int threads,
                                                              const platform::CancellationToken& token) override {
    auto runs = inner_->decodeVolatile(utterance, threads, token);
    std::lock_guard lock(mutex_);
    ++glimpses;
    if (runs && runs->empty()) ++glimpsesWithoutText;
    return runs;
  }
  platform::Result<Finals, speech::EngineError> decodeLong(std::vector<float> audio, const speech::PieceSpeech& speech,
                                                            const Progress& progress,
                                                            const platform::CancellationToken& token) override {
    {
      std::lock_guard lock(mutex_);
      pieces.push_back({audio, speech});
    }
    return inner_->decodeLong(std::move(audio), speech, progress, token);
  }
  bool volatileDecodesAreFinal() const override { return inner_->volatileDecodesAreFinal(); }
  std::int64_t maxUtteranceSamples() const override { return inner_->maxUtteranceSamples(); }
  std::int64_t filePieceSamples() const override { return inner_->filePieceSamples(); }
  std::int64_t minimumPauseSamples() const override { return inner_->minimumPauseSamples(); }

  struct Piece {
    std::vector<float> audio;
    speech::PieceSpeech speech;
  };
  std::mutex mutex_;
  std::vector<Piece> pieces;
  std::vector<std::vector<float>> finals;
  int glimpses = 0;
  int glimpsesWithoutText = 0;

 private:
  std::shared_ptr<speech::RecognitionEngine> inner_;
};

struct Setup {
  std::shared_ptr<const vantrel::WhisperRecognizer> set;
  std::shared_ptr<RecordingEngine> engine;
  int cores = 1;
  // What the analyzers run on.
  speech::EngineProvider engines;

  // The set's Japanese engine behind the analyzers, as the app's provider gives it.
  static Setup install() {
    Setup setup;
    const int told = std::atoi(environment("OSTREL_BENCH_THREADS").c_str());
    setup.cores = told > 0 ? told : platform::HostInfo::activeProcessorCount();
    std::string why;
    setup.set = loadWhisperSet(environment("OSTREL_BENCH_WHISPER"), why);
    auto scheduler = std::make_shared<speech::DecodeScheduler>(setup.cores, speech::DecodeScheduler::slotsFor(setup.cores));
    auto engine = makeWhisperEngine(setup.set, "ja", scheduler, why);
    if (!engine) std::abort();
    setup.engine = std::make_shared<RecordingEngine>(engine);
    const fs::path vad = environment("OSTREL_BENCH_VAD");
    // Where a voice-activity model that does not run is reported.
    auto inventory = std::make_shared<speech::AssetInventory>(speech::AssetInventory::Configuration{});
    setup.engines = {[engine = setup.engine](speech::SpeechJob) { return engine; },
                     [vad, inventory]() -> std::unique_ptr<speech::Endpointer> {
                       if (!vad.empty()) {
                         if (auto endpointer = makeVoiceActivityEndpointer(vad, inventory)) return endpointer;
                       }
                       return std::make_unique<speech::EnergyGateEndpointer>();
                     },
                     scheduler};
    return setup;
  }
};

std::shared_ptr<speech::SpeechTranscriber> transcriber() {
  return std::make_shared<speech::SpeechTranscriber>(
      "ja-JP", std::vector{speech::SpeechTranscriber::ReportingOption::volatileResults},
      std::vector{speech::SpeechTranscriber::AttributeOption::audioTimeRange});
}

// One track through an analyzer, fed as fast as it takes it (a stored recording) or at real time
// (live): its finals.
std::vector<speech::TranscriberResult> runTrack(const speech::EngineProvider& engines, const std::vector<float>& audio,
                                               speech::SpeechAnalyzer::Mode mode) {
  auto module = transcriber();
  speech::SpeechAnalyzer analyzer({module}, engines, mode);
  auto input = std::make_shared<platform::Channel<speech::AnalyzerInput>>();
  if (!analyzer.start(input)) std::abort();
  std::vector<speech::TranscriberResult> rows;
  std::thread reader([&] {
    while (auto result = module->results().pop()) {
      if (result->isFinal) rows.push_back(std::move(*result));
    }
  });
  const auto format = platform::media::AudioFormat::floatPlanar(kRate, 1);
  const auto started = Clock::now();
  for (std::size_t at = 0; at + kBlock <= audio.size(); at += kBlock) {
    auto buffer = platform::media::PcmBuffer::make(format, std::uint32_t(kBlock));
    if (!buffer) std::abort();
    std::copy_n(audio.begin() + std::ptrdiff_t(at), kBlock, buffer->channel(0));
    buffer->setFrameLength(std::uint32_t(kBlock));
    if (mode == speech::SpeechAnalyzer::Mode::wholeFile) (void)input->awaitRoom(8);
    input->push(speech::AnalyzerInput{std::move(*buffer), platform::media::MediaTime{std::int64_t(at), std::int32_t(kRate)}});
    if (mode == speech::SpeechAnalyzer::Mode::live) {
      std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(double(at + kBlock) / kRate)));
    }
  }
  input->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  reader.join();
  return rows;
}

using TrackRows = std::map<std::string, std::vector<speech::TranscriberResult>>;

// The rows of the tracks: each track's text, how many there are and how many loop.
struct Tally {
  std::map<std::string, std::string> texts;
  int rows = 0;
  int looping = 0;
};
Tally tally(const TrackRows& tracks) {
  Tally out;
  for (const auto& [track, list] : tracks) {
    for (const auto& row : list) {
      out.texts[track] += row.text.characters();
      ++out.rows;
      out.looping += loops(row.text.characters()) ? 1 : 0;
    }
  }
  return out;
}

// Each track's rows, for reading them beside the peers'.
void writeRows(const TrackRows& rows) {
  const std::string file = environment("OSTREL_BENCH_ROWS");
  if (file.empty()) return;
  auto out = platform::json::Json::object();
  for (const auto& [track, list] : rows) {
    auto& kept = out[track] = platform::json::Json::array();
    for (const auto& row : list) {
      kept.push_back({{"start", row.range.start}, {"end", row.range.end()}, {"text", row.text.characters()}});
    }
  }
  std::ofstream(file) << out.dump(1) << "\n";
}

// Each track's CER and the two tracks' together.
void reportTexts(benchmark::State& state, const std::string& prefix, const Meeting& meeting,
                 const std::map<std::string, std::string>& texts, const platform::json::Json& reference) {
  std::string spoken, referenceText, all;
  for (const char* track : kTracks) {
    if (!texts.contains(track)) continue;
    const std::string& text = texts.at(track);
    all += text;
    spoken += meeting.spoken.at(track);
    state.counters[prefix + "cer_spoken_" + track] = cer(meeting.spoken.at(track), text);
    if (reference.contains("tracks")) {
      const auto theirs = reference["tracks"][track]["text"].get<std::string>();
      referenceText += theirs;
      state.counters[prefix + "cer_reference_" + track] = cer(theirs, text);
    }
  }
  state.counters[prefix + "cer_spoken"] = cer(spoken, all);
  if (!referenceText.empty()) state.counters[prefix + "cer_reference"] = cer(referenceText, all);
}

// The stored path: each track through the analyzer's whole-recording path, as an import or a
// 再文字起こし decodes it; then the same windows bare, four at a time, as the engine batches them,
// and the utterances it decodes again alone; then the peers' record of the same tracks. The
// windows bare are decoded as the engine decodes them (again from a segment where it does),
// without the analyzer and its endpointer.
void BM_StoredTwoTrackMeeting(benchmark::State& state) {
  const Meeting meeting = Meeting::read();
  const auto reference = readJson(environment("OSTREL_BENCH_REFERENCE"));
  const auto peer = readJson(environment("OSTREL_BENCH_PEER"));
  for (auto _ : state) {
    Setup setup = Setup::install();
    TrackRows stored;
    const auto started = Clock::now();
    const double cpu = processCpuSeconds();
    for (const char* track : kTracks) stored[track] = runTrack(setup.engines, meeting.audio.at(track), speech::SpeechAnalyzer::Mode::wholeFile);
    const double wall = secondsSince(started);
    const double cpuSeconds = processCpuSeconds() - cpu;
    const auto team = vantrel::ThreadTeam::processCounts();
    const Tally rows = tally(stored);
    writeRows(stored);
    state.counters["peak_resident_mb"] = double(platform::HostInfo::peakResidentMemoryBytes().value_or(0)) / 1048576.0;

    // The same windows bare.
    int windows = 0, decodes = 0, fallbacks = 0;
    const auto bareStarted = Clock::now();
    for (const auto& piece : setup.engine->pieces) {
      std::vector<vantrel::WhisperUtterance> utterances;
      for (const auto& [start, end] : piece.speech.utterances) utterances.push_back({start, end});
      const auto laid = setup.set->windowsOf(std::int64_t(piece.audio.size()), utterances);
      std::vector<std::vector<vantrel::WhisperSegment>> segments;
      const auto decodeBatches = [&](std::span<const vantrel::WhisperWindow> some, bool keep) {
        windows += int(some.size());
        for (std::size_t first = 0; first < some.size(); first += 4) {
          const auto batch = some.subspan(first, std::min<std::size_t>(4, some.size() - first));
          auto decoded = setup.set->transcribe(piece.audio, batch, utterances, "ja", setup.cores, {}, {},
                                               {.safeguards = whisperSafeguardsChosen()});
          if (!decoded) std::abort();
          for (auto& window : *decoded) {
            decodes += window.decodes;
            fallbacks += window.fallbacks;
            if (keep) segments.push_back(std::move(window.segments));
          }
        }
      };
      decodeBatches(laid, true);
      // The utterances the engine decodes again alone are windows of the pass as well.
      std::vector<vantrel::WhisperWindow> alone;
      for (auto& redo : whisperRedosOf(*setup.set, std::int64_t(piece.audio.size()), laid, segments, piece.speech)) {
        alone.push_back(std::move(redo.alone));
      }
      decodeBatches(alone, false);
    }
    const double bareWall = secondsSince(bareStarted);

    const double hour = 3600 / meeting.seconds;
    state.counters["cores"] = setup.cores;
    state.counters["safeguards"] = whisperSafeguardsChosen();
    state.counters["rows"] = rows.rows;
    state.counters["rows_looping"] = rows.looping;
    state.counters["windows"] = windows;
    state.counters["decodes"] = decodes;
    state.counters["fallback_decodes"] = fallbacks;
    state.counters["wall_per_hour_min"] = wall * hour / 60;
    state.counters["cpu_per_hour_min"] = cpuSeconds * hour / 60;
    state.counters["bare_windows_wall_per_hour_min"] = bareWall * hour / 60;
    state.counters["wall_ratio_to_bare_windows"] = wall / bareWall;
    // How often the stored path's regions ran on fewer threads than asked, beside a busy core.
    state.counters["team_regions"] = double(team.regions);
    state.counters["team_narrowed_regions"] = double(team.narrowedRegions);
    state.counters["team_narrowings"] = double(team.narrowings);
    state.counters["team_probes"] = double(team.probes);
    reportTexts(state, "", meeting, rows.texts, reference);
    if (peer.contains("runs")) {
      for (const auto& [name, run] : peer["runs"].items()) {
        const double peerWall = run["wallSeconds"].get<double>();
        state.counters["peer_" + name + "_wall_per_hour_min"] = peerWall * hour / 60;
        state.counters["wall_ratio_to_peer_" + name] = wall / peerWall;
        state.counters["peer_" + name + "_fallbacks"] = run["fallbacks"].get<double>();
        std::map<std::string, std::string> peerTexts;
        int peerLooping = 0;
        for (const auto& [track, result] : run["tracks"].items()) {
          peerTexts[track] = result["text"].get<std::string>();
          for (const auto& segment : result["segments"]) peerLooping += loops(segment["text"].get<std::string>()) ? 1 : 0;
        }
        state.counters["peer_" + name + "_rows_looping"] = peerLooping;
        reportTexts(state, "peer_" + name + "_", meeting, peerTexts, reference);
      }
    }
    if (reference.contains("tracks")) {
      std::map<std::string, std::string> referenceTexts;
      for (const auto& [track, result] : reference["tracks"].items()) referenceTexts[track] = result["text"].get<std::string>();
      reportTexts(state, "reference_", meeting, referenceTexts, {});
    }
  }
}

// The live path: both tracks fed at real time side by side, as a recording's are; the finals'
// text, and how often a final's decode was drawn again (its audio decoded once more, bare,
// after the run).
void BM_LiveTwoTrackMeeting(benchmark::State& state) {
  const Meeting meeting = Meeting::read();
  const auto reference = readJson(environment("OSTREL_BENCH_REFERENCE"));
  for (auto _ : state) {
    Setup setup = Setup::install();
    TrackRows rows{{"spk", {}}, {"mic", {}}};
    std::vector<std::thread> tracks;
    for (const char* track : kTracks) {
      tracks.emplace_back([&, track] { rows[track] = runTrack(setup.engines, meeting.audio.at(track), speech::SpeechAnalyzer::Mode::live); });
    }
    for (auto& thread : tracks) thread.join();
    writeRows(rows);
    const Tally finals = tally(rows);
    int redrawn = 0, fallbacks = 0;
    for (const auto& audio : setup.engine->finals) {
      auto decoded = setup.set->transcribe({audio}, "ja", setup.cores, {});
      if (!decoded) std::abort();
      redrawn += (*decoded)[0].fallbacks > 0 ? 1 : 0;
      fallbacks += (*decoded)[0].fallbacks;
    }
    state.counters["cores"] = setup.cores;
    state.counters["safeguards"] = whisperSafeguardsChosen();
    state.counters["finals"] = finals.rows;
    state.counters["finals_looping"] = finals.looping;
    state.counters["final_decodes"] = double(setup.engine->finals.size());
    state.counters["final_decodes_drawn_again"] = redrawn;
    state.counters["fallback_decodes"] = fallbacks;
    state.counters["glimpses"] = setup.engine->glimpses;
    state.counters["glimpses_without_text"] = setup.engine->glimpsesWithoutText;
    reportTexts(state, "", meeting, finals.texts, reference);
  }
}

BENCHMARK(BM_StoredTwoTrackMeeting)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LiveTwoTrackMeeting)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
