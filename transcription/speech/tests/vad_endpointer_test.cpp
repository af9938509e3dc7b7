#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/testing/install_stamp.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/speech_analyzer.h"
#include "platform/speech/testing/scripted_recognition.h"
#include "transcription/speech/speech_engine_provider.h"
#include "transcription/speech/vad_endpointer.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/vad/tests/vad_test_models.h"

namespace platform::speech {
namespace {

namespace fs = std::filesystem;
using ostrel::makeSpeechEngineProvider;
using platform::speech::SpeechJob;
using ostrel::makeVoiceActivityEndpointer;
using VadEndpointerKind = Endpointer::Boundary::Kind;

class VoiceActivityEndpointing : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("speech-vad-" + std::to_string(::getpid()));
    fs::remove_all(root);
    folder = root / "silero-vad";
    vantrel::testing::energyVadModel(folder / vantrel::ModelNames::VAD::modelFile);
  }
  void TearDown() override { fs::remove_all(root); }
  // Every file of the folder at its size, as a pinned manifest would list them.
  static ModelSetManifest manifestOf(const fs::path& folder) {
    ModelSetManifest manifest{"http://127.0.0.1:1", "org/silero-vad", std::string(40, 'a'), {}};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      manifest.files.push_back(
          {fs::relative(entry.path(), folder).string(), std::int64_t(entry.file_size()), std::string(64, '0')});
    }
    return manifest;
  }
  ModelSetManifest manifestOfFolder() const { return manifestOf(folder); }
  // What the live path gives of `samples` of `sample(i)`, fed in 100 ms buffers to an analyzer
  // over `engine` and the detector in `detectorFolder`.
  std::vector<TranscriberResult> throughTheLivePath(const std::shared_ptr<testing::ScriptedRecognitionEngine>& engine,
                                                    const fs::path& detectorFolder, std::int64_t samples,
                                                    const std::function<float(std::int64_t)>& sample) {
    const EngineProvider engines{[engine](SpeechJob) { return engine; },
                                 [this, detectorFolder] { return makeVoiceActivityEndpointer(detectorFolder, inventory); },
                                 std::make_shared<DecodeScheduler>(2, 1)};
    auto transcriber = std::make_shared<SpeechTranscriber>(
        "ja-JP", std::vector{SpeechTranscriber::ReportingOption::volatileResults},
        std::vector<SpeechTranscriber::AttributeOption>{});
    auto inputs = std::make_shared<Channel<AnalyzerInput>>();
    SpeechAnalyzer analyzer({transcriber}, engines, SpeechAnalyzer::Mode::live);
    EXPECT_TRUE(analyzer.start(inputs).hasValue());
    for (std::int64_t at = 0; at < samples; at += 1600) {
      auto buffer = *media::PcmBuffer::make(media::AudioFormat::floatPlanar(kEngineSampleRate, 1), 1600);
      for (std::int64_t i = 0; i < 1600; ++i) buffer.channel(0)[i] = sample(at + i);
      buffer.setFrameLength(1600);
      inputs->push({std::move(buffer), media::MediaTime{at, 16000}});
    }
    inputs->finish();
    analyzer.finalizeAndFinishThroughEndOfInput();
    std::vector<TranscriberResult> results;
    while (auto result = transcriber->results().pop()) results.push_back(std::move(*result));
    return results;
  }
  // A detector that fails every prediction, installed and stamped in a folder of its own under
  // `models` (the process keeps one detector per folder); its manifest.
  static ModelSetManifest installFailingDetector(const fs::path& models);
  // Candidates that serve `manifest` for voice activity and nothing else.
  static auto onlyVoiceActivity(ModelSetManifest manifest) {
    return platform::speech::testing::tdtCandidates([manifest](SpeechJob job) {
      return job == SpeechJob::voiceActivity ? std::optional(manifest) : std::nullopt;
    });
  }

  fs::path root;
  fs::path folder;
  // Where the detector's failures are reported.
  std::shared_ptr<AssetInventory> inventory = std::make_shared<AssetInventory>(AssetInventory::Configuration{});
};

TEST_F(VoiceActivityEndpointing, ATonesStartAndEndAreFoundOnTheAnalyzersTimeLine) {
  auto endpointer = makeVoiceActivityEndpointer(folder, inventory);
  ASSERT_NE(endpointer, nullptr);
  // 1 s of silence, 2 s of tone, 2 s of silence, fed in 10 ms pieces from an origin far from 0.
  std::vector<float> audio(80000, 0.0f);
  for (std::size_t i = 16000; i < 48000; ++i) audio[i] = (i / 8) % 2 ? 0.5f : -0.5f;
  const std::int64_t origin = 100000;
  std::vector<Endpointer::Boundary> boundaries;
  for (std::size_t at = 0; at < audio.size(); at += 160) {
    endpointer->process(std::span<const float>(audio).subspan(at, 160), origin + std::int64_t(at), boundaries);
  }
  ASSERT_EQ(boundaries.size(), 2u);
  EXPECT_EQ(boundaries[0].kind, VadEndpointerKind::speechStart);
  EXPECT_EQ(boundaries[1].kind, VadEndpointerKind::speechEnd);
  // Within one chunk and the detector's padding of the tone's edges.
  EXPECT_GE(boundaries[0].position, origin + 16000 - 4096 - 1600);
  EXPECT_LE(boundaries[0].position, origin + 16000);
  EXPECT_GE(boundaries[1].position, origin + 48000);
  EXPECT_LE(boundaries[1].position, origin + 48000 + 4096 + 1600);

  // After a reset the time line starts again where the next piece says.
  endpointer->reset();
  boundaries.clear();
  for (std::size_t at = 0; at < audio.size(); at += 4000) {
    endpointer->process(std::span<const float>(audio).subspan(at, 4000), 500000 + std::int64_t(at), boundaries);
  }
  ASSERT_EQ(boundaries.size(), 2u);
  EXPECT_GE(boundaries[0].position, 500000 + 16000 - 4096 - 1600);
  EXPECT_LE(boundaries[0].position, 500000 + 16000);
}

TEST_F(VoiceActivityEndpointing, TheDetectorIsUsedOnlyFromAVerifiedFolder) {
  auto isEnergyGate = [](std::shared_ptr<AssetInventory> inventory) {
    auto endpointer = makeSpeechEngineProvider(std::move(inventory), nullptr).endpointer();
    return dynamic_cast<EnergyGateEndpointer*>(endpointer.get()) != nullptr;
  };
  EXPECT_EQ(makeVoiceActivityEndpointer(root / "nowhere", inventory), nullptr);
  // No manifest: the energy gate.
  EXPECT_TRUE(isEnergyGate(std::make_shared<AssetInventory>(AssetInventory::Configuration{
      root, platform::speech::testing::tdtCandidates([](SpeechJob) { return std::optional<ModelSetManifest>(); })})));
  const auto manifest = manifestOfFolder();
  const auto pinned =
      std::make_shared<AssetInventory>(AssetInventory::Configuration{root, onlyVoiceActivity(manifest)});
  // Every file at its size, but no stamp: not verified.
  EXPECT_TRUE(isEnergyGate(pinned));
  platform::speech::testing::writeInstallStamp(folder, manifest.revision);
  EXPECT_FALSE(isEnergyGate(pinned));
  // A file of another size fails the check again.
  std::ofstream(folder / manifest.files.front().path, std::ios::app) << "x";
  EXPECT_TRUE(isEnergyGate(pinned));
}

// Loads with the detector's description, then fails every prediction on its input's shape.
void writeFailingVadModel(const fs::path& folder) {
  using ml::testing::TinyModelBuilder;
  TinyModelBuilder builder("SileroVad");
  builder.define(R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    chunk = audio_input.reshape(1, 4096)
    return {"vad_output": torch.mean(chunk).reshape(1, 1), "new_hidden_state": hidden_state * 1.0,
            "new_cell_state": cell_state * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("audio_input", {1, 4160}), TinyModelBuilder::array("hidden_state", {1, 128}),
       TinyModelBuilder::array("cell_state", {1, 128})},
      {TinyModelBuilder::array("vad_output", {1, 1}), TinyModelBuilder::array("new_hidden_state", {1, 128}),
       TinyModelBuilder::array("new_cell_state", {1, 128})}));
  builder.save(folder);
}

ModelSetManifest VoiceActivityEndpointing::installFailingDetector(const fs::path& models) {
  const fs::path failing = models / "silero-vad";
  writeFailingVadModel(failing / vantrel::ModelNames::VAD::modelFile);
  const auto manifest = manifestOf(failing);
  platform::speech::testing::writeInstallStamp(failing, manifest.revision);
  return manifest;
}

TEST_F(VoiceActivityEndpointing, AModelThatFailsItsFirstPredictionLeavesTheRecordingToTheEnergyGate) {
  const fs::path models = root / "failing";
  const auto manifest = installFailingDetector(models);
  std::atomic<int> reports = 0;
  const auto reporting = std::make_shared<AssetInventory>(AssetInventory::Configuration{
      models, onlyVoiceActivity(manifest),
      [&](const std::string& name) {
        if (name == "silero-vad") ++reports;
      }});
  auto provider = makeSpeechEngineProvider(reporting, nullptr);
  auto engine = std::make_shared<testing::ScriptedRecognitionEngine>(
      std::vector<testing::ScriptedRecognitionEngine::Runs>{{{"音", TimeRange{0, 0.5}, 1.0}}});
  const EngineProvider engines{[engine](SpeechJob) { return engine; }, provider.endpointer,
                               std::make_shared<DecodeScheduler>(2, 1)};
  auto transcriber = std::make_shared<SpeechTranscriber>("ja-JP", std::vector<SpeechTranscriber::ReportingOption>{},
                                                         std::vector<SpeechTranscriber::AttributeOption>{});
  auto inputs = std::make_shared<Channel<AnalyzerInput>>();
  SpeechAnalyzer analyzer({transcriber}, engines, SpeechAnalyzer::Mode::live);
  ASSERT_TRUE(analyzer.start(inputs).hasValue());

  // Two tones of a second each in eight seconds, fed in 100 ms buffers.
  std::vector<float> audio(8 * 16000, 0.0f);
  for (std::size_t start : {16000u, 64000u}) {
    for (std::size_t i = start; i < start + 16000; ++i) audio[i] = (i / 8) % 2 ? 0.5f : -0.5f;
  }
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    auto buffer = *media::PcmBuffer::make(media::AudioFormat::floatPlanar(kEngineSampleRate, 1), 1600);
    std::copy_n(audio.begin() + std::ptrdiff_t(at), 1600, buffer.channel(0));
    buffer.setFrameLength(1600);
    inputs->push({std::move(buffer), at == 0 ? std::optional(media::MediaTime{0, 16000}) : std::nullopt});
  }
  inputs->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  int finals = 0;
  while (auto result = transcriber->results().pop()) finals += result->isFinal;

  // One utterance per tone, each decoded around its own second.
  EXPECT_EQ(finals, 2);
  ASSERT_EQ(engine->calls().size(), 2u);
  for (const auto& call : engine->calls()) EXPECT_LT(call.size(), 3u * 16000);
  // Reported once, and the next stream starts on the gate.
  EXPECT_TRUE(reporting->unusableReason("silero-vad"));
  EXPECT_EQ(reports.load(), 1);
  auto next = provider.endpointer();
  EXPECT_NE(dynamic_cast<EnergyGateEndpointer*>(next.get()), nullptr);
}

// Once the gate has taken a stream over, the stream's quiet is the gate's: the failed detector's
// state says nothing of the audio after it.
TEST_F(VoiceActivityEndpointing, AStreamTheGateTookOverTellsItsQuietAsTheGateDoes) {
  const fs::path models = root / "failing-quiet";
  const auto reporting = std::make_shared<AssetInventory>(
      AssetInventory::Configuration{models, onlyVoiceActivity(installFailingDetector(models))});
  auto provider = makeSpeechEngineProvider(reporting, nullptr);
  auto taken = provider.endpointer();
  ASSERT_EQ(dynamic_cast<EnergyGateEndpointer*>(taken.get()), nullptr);
  EnergyGateEndpointer gate;
  // Half a second of quiet, a second of tone, then a quarter of a second of quiet: within the
  // gate's closing silence, so the utterance is open and quiet.
  std::vector<float> audio(std::size_t(1.75 * 16000), 0.0f);
  for (std::size_t i = 8000; i < 24000; ++i) audio[i] = (i / 8) % 2 ? 0.5f : -0.5f;
  std::vector<Endpointer::Boundary> heard, expected;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    const std::span<const float> buffer(audio.data() + at, std::min<std::size_t>(1600, audio.size() - at));
    taken->process(buffer, std::int64_t(at), heard);
    gate.process(buffer, std::int64_t(at), expected);
  }
  ASSERT_TRUE(gate.quietSince());
  EXPECT_EQ(taken->quietSince(), gate.quietSince());
}

// The detector fed through the live path: a quiet stretch, however it is quiet, opens no
// utterance, so nothing is decoded and no result comes; a tone after it still gives its final.
TEST_F(VoiceActivityEndpointing, AQuietStretchThroughTheLivePathGivesNoUtteranceAndNoFinal) {
  struct Case {
    const char* name;
    float (*sample)(std::size_t i);
    // A tone of a second before the quiet: its final, so the path is seen to work.
    int finals = 0;
  };
  const Case cases[] = {
      {"digital silence", [](std::size_t) { return 0.0f; }},
      {"faint hiss", [](std::size_t i) { return float((i * 2654435761u) % 2001) / 1000.0f * 0.003f - 0.003f; }},
      {"low hum", [](std::size_t i) { return 0.01f * float(std::sin(2 * M_PI * 50 * double(i) / 16000)); }},
      {"a quiet after a tone", [](std::size_t i) { return i < 16000 ? ((i / 8) % 2 ? 0.5f : -0.5f) : 0.0f; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<testing::ScriptedRecognitionEngine>(
        std::vector<testing::ScriptedRecognitionEngine::Runs>{{{"音", TimeRange{0, 0.5}, 1.0}}});
    // Ten seconds.
    int finals = 0;
    int others = 0;
    for (const auto& result : throughTheLivePath(engine, folder, 10 * 16000, [&c](std::int64_t i) { return c.sample(std::size_t(i)); })) {
      (result.isFinal ? finals : others) += 1;
    }

    EXPECT_EQ(finals, c.finals) << c.name;
    // The tone's second is decoded; the quiet never is.
    if (c.finals > 0) {
      ASSERT_FALSE(engine->calls().empty()) << c.name;
      for (const auto& call : engine->calls()) EXPECT_LT(call.size(), 3u * 16000) << c.name;
    } else {
      EXPECT_TRUE(engine->calls().empty()) << c.name;
      EXPECT_EQ(others, 0) << c.name;
    }
  }
}

// A pause between two sentences seen at the detector's 32 ms steps, through the live path of an
// engine that joins speech across 0.8 s (as Whisper does) and whose likely final ends a sentence:
// a pause of 160 ms or more is a quiet where the utterance is cut, even where it straddles two
// chunks so that neither chunk's mean is low; a shorter dip inside the speech is not, wherever
// it falls.
TEST_F(VoiceActivityEndpointing, APauseOfFiveStepsCutsASentenceWhereNoChunksMeanIsLow) {
  const fs::path stepped = root / "stepped" / "silero-vad";
  vantrel::testing::steppedEnergyVadModel(stepped / vantrel::ModelNames::VAD::modelFile);
  constexpr std::int64_t chunk = 4096;
  constexpr std::int64_t step = 512;
  struct Case {
    const char* name;
    std::int64_t quietFrom;
    std::int64_t quietTo;
    bool cut;
  };
  const Case cases[] = {
      {"a pause of six steps across two chunks", 7 * chunk + 5 * step, 8 * chunk + 3 * step, true},
      {"a pause of five steps inside one chunk", 7 * chunk + 1 * step, 7 * chunk + 6 * step, true},
      {"a dip of three steps at a chunk's end", 7 * chunk + 5 * step, 8 * chunk, false},
      {"a dip of four steps across two chunks", 7 * chunk + 6 * step, 8 * chunk + 2 * step, false},
  };
  for (const auto& c : cases) {
    auto engine = std::make_shared<testing::ScriptedRecognitionEngine>(
        std::vector<testing::ScriptedRecognitionEngine::Runs>{{{"了解です。", TimeRange{0.1, 0.2}, 0.9}}});
    engine->setMinimumPause(12800);
    // Tone from the second chunk to the sixteenth but for the quiet, then two seconds of silence:
    // no chunk's mean falls below the detector's end threshold before the tone ends.
    auto sample = [&c](std::int64_t i) {
      const bool tone = i >= chunk && i < 16 * chunk && (i < c.quietFrom || i >= c.quietTo);
      return tone ? ((i / 8) % 2 ? 0.5f : -0.5f) : 0.0f;
    };
    std::vector<double> starts;
    for (const auto& result : throughTheLivePath(engine, stepped, 16 * chunk + 32000, sample)) {
      if (result.isFinal) starts.push_back(result.range.start);
    }

    EXPECT_EQ(starts.size(), c.cut ? 2u : 1u) << c.name;
    // The second part begins at the quiet (padded, plus the scripted run's 0.1 s).
    if (c.cut && starts.size() == 2) {
      EXPECT_GE(starts[1], double(c.quietFrom) / 16000 + 0.1) << c.name;
      EXPECT_LE(starts[1], double(c.quietTo) / 16000 + 0.1) << c.name;
      // Its first final is the likely final at the quiet, decoded first; read through the quiet's
      // settle, which its fifth low step reaches, it holds none of the speech after the pause.
      ASSERT_FALSE(engine->calls().empty()) << c.name;
      const auto first = engine->calls().front();
      const auto heard = std::count_if(first.begin(), first.end(), [](float v) { return v != 0.0f; });
      EXPECT_EQ(heard, c.quietFrom - chunk) << c.name;
    }
  }
}

TEST_F(VoiceActivityEndpointing, ALiveStreamsPauseIsToldAtItsFifthLowStepAndItsEndAtTheStepItEnds) {
  const fs::path stepped = root / "stepped" / "silero-vad";
  vantrel::testing::steppedEnergyVadModel(stepped / vantrel::ModelNames::VAD::modelFile);
  constexpr std::int64_t chunk = 4096;
  constexpr std::int64_t step = 512;
  constexpr std::int64_t origin = 700000;
  // What pauseSince() says after each step fed, tone from the second chunk on but for a quiet of
  // `length` steps from `from`.
  auto told = [&](bool closely, std::int64_t from, std::int64_t length) {
    auto endpointer = makeVoiceActivityEndpointer(stepped, inventory);
    if (closely) endpointer->followPausesClosely();
    std::vector<std::optional<std::int64_t>> said;
    std::vector<Endpointer::Boundary> boundaries;
    std::vector<float> piece(step);
    for (std::int64_t at = 0; at < 12 * chunk; at += step) {
      for (std::int64_t i = 0; i < step; ++i) {
        const std::int64_t n = at + i;
        const bool tone = n >= chunk && (n < from || n >= from + length * step);
        piece[std::size_t(i)] = tone ? ((n / 8) % 2 ? 0.5f : -0.5f) : 0.0f;
      }
      endpointer->process(piece, origin + at, boundaries);
      said.push_back(endpointer->pauseSince());
    }
    return said;
  };
  for (std::int64_t offset = 0; offset < 8; ++offset) {
    for (const std::int64_t length : {3, 4, 5, 6, 9}) {
      // A chunk of six low steps has a mean below the end threshold, and the utterance ends there:
      // only pauses inside it are looked at here.
      if (std::min(length, 8 - offset) >= 6 || length - (8 - offset) >= 6) continue;
      SCOPED_TRACE("a quiet of " + std::to_string(length) + " steps from step " + std::to_string(offset));
      const std::int64_t from = 4 * chunk + offset * step;
      const auto closely = told(true, from, length);
      const auto byChunks = told(false, from, length);
      const std::size_t first = std::size_t(from / step);
      for (std::size_t k = 0; k < closely.size(); ++k) {
        const bool inQuiet = k >= first && k < first + std::size_t(length);
        const bool fifthLowStepFed = k + 1 >= first + 5;
        // Told from the step that brings the fifth low step until the step after the quiet, at the
        // quiet's own start, padded as an end is.
        if (length >= 5 && fifthLowStepFed && (inQuiet || k == first + std::size_t(length))) {
          ASSERT_TRUE(closely[k].has_value()) << "step " << k;
          EXPECT_EQ(*closely[k], origin + from + 480) << "step " << k;
        } else {
          EXPECT_FALSE(closely[k].has_value()) << "step " << k;
        }
        // Whole chunks tell the same pause in it, no sooner.
        if (inQuiet && byChunks[k]) {
          EXPECT_EQ(closely[k], byChunks[k]) << "step " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace platform::speech
