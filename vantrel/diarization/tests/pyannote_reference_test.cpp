// The diarizer over models of the makers' own classes (pyannote.audio's PyanNet segmentation and
// WeSpeaker ResNet34 embedding, with its PLDA), converted by the package's converter at build time,
// against what the makers' pipeline made of the same two-voice clip (pyannote_reference/README.md).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vantrel/diarization/metrics/diarization_der.h"
#include "vantrel/diarization/offline_diarizer_manager.h"
#include "vantrel/diarization/offline_diarizer_models.h"
#include "vantrel/diarization/offline_embedding_extractor.h"
#include "vantrel/diarization/offline_segmentation_processor.h"
#include "vantrel/shared/audio_source_factory.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Both folders come from macros that have to be defined when this is compiled.
const fs::path kReference = OSTREL_PYANNOTE_REFERENCE;
const fs::path kModels = OSTREL_PYANNOTE_MODELS;

// What the makers' pipeline produced. The JSON holds the settings, window starts, classes and
// turns; the two float arrays are flat, and their rows are found through index lists in the JSON.
struct Reference {
  nlohmann::json json;
  std::vector<float> logProbs;
  std::vector<float> embeddings;

  static const Reference& get() {
    // Read once, on first use, and shared by the tests. If reading throws, the static stays
    // uninitialised and the next call tries again.
    static const Reference reference = [] {
      Reference r;
      std::ifstream(kReference / "reference.json") >> r.json;
      r.logProbs = floats(kReference / "reference_logprobs.f32");
      r.embeddings = floats(kReference / "reference_embeddings.f32");
      return r;
    }();
    return reference;
  }

  static std::vector<float> floats(const fs::path& file) {
    // The file is bare 32-bit floats in the machine's byte order with no header, so its size gives
    // the count. file_size throws if the file is missing.
    std::vector<float> values(fs::file_size(file) / sizeof(float));
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(values.data()),
                                               static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
  }
};

// The makers' pipeline as it made the reference: windows every second, overlapped frames left
// out of the masks, and its clustering threshold, a distance between unit embeddings, as the
// cosine similarity the package takes.
OfflineDiarizerConfig referenceConfig() {
  const auto& json = Reference::get().json;
  auto config = OfflineDiarizerConfig::defaultValue();
  config.stepRatio() = json["segmentation_step"].get<double>();
  config.embeddingExcludeOverlap() = json["embedding_exclude_overlap"].get<bool>();
  const double distance = json["parameters"]["clustering"]["threshold"].get<double>();
  // For unit vectors the squared distance is 2 - 2 * cosine, so the cosine is 1 - d * d / 2. A
  // distance of 0 gives 1, and a distance of 1 gives 0.5.
  config.clusteringThreshold() = 1 - distance * distance / 2;
  return config;
}

// The models and the opened clip, kept together so that they are loaded once for all tests.
struct Loaded {
  OfflineDiarizerModels models;
  AudioSourceFactory::Made audio;
};

const Loaded& loaded() {
  static const Loaded set = [] {
    auto models = OfflineDiarizerModels::load(kModels);
    // Throws because gtest's ASSERT macros cannot be used in a function that returns a value.
    if (!models) throw std::runtime_error(models.error().localizedDescription());
    auto audio = AudioSourceFactory().makeDiskBackedSource(kReference / "two_voices.flac", 16000);
    if (!audio) throw std::runtime_error("the clip does not open");
    return Loaded{std::move(*models), std::move(*audio)};
  }();
  return set;
}

TEST(PyannoteReference, SegmentationOfEveryWindowIsTheMakers) {
  const auto& reference = Reference::get();
  const auto& json = reference.json;
  auto output = OfflineSegmentationProcessor().segment(loaded().audio.source, *loaded().models.segmentationModel,
                                                       referenceConfig().segmentation);
  ASSERT_TRUE(output) << output.error().localizedDescription();
  const auto starts = json["window_starts"].get<std::vector<double>>();
  const auto frames = json["frames"].get<int64_t>();
  // The package may cut more windows at the end of the clip than the makers did, so only those
  // with a reference are compared.
  ASSERT_GE(output->numChunks, static_cast<int64_t>(starts.size()));
  ASSERT_EQ(output->numFrames, frames);
  for (size_t c = 0; c < starts.size(); ++c) {
    EXPECT_DOUBLE_EQ(output->chunkOffsets[c], starts[c]);
    const auto classes = json["classes"][c].get<std::vector<int64_t>>();
    for (int64_t f = 0; f < frames; ++f) {
      const auto& row = output->logProbs[c][static_cast<size_t>(f)];
      // max_element returns the first of equal values, so a tie goes to the lower class.
      const auto winner = std::max_element(row.begin(), row.end()) - row.begin();
      ASSERT_EQ(winner, classes[static_cast<size_t>(f)]) << "window " << c << " frame " << f;
    }
  }
  // Classes are compared for every reference window, but the log-probabilities are stored only for
  // the windows listed here.
  const auto kept = json["logprob_windows"].get<std::vector<size_t>>();
  for (size_t k = 0; k < kept.size(); ++k) {
    for (int64_t f = 0; f < frames; ++f) {
      for (size_t j = 0; j < 7; ++j) {
        // k is the place in the stored array, while kept[k] is the window's number in the output.
        // The order is window, frame, class: with 100 frames, k = 1, f = 2 and j = 3 give (100 +
        // 2) * 7 + 3 = 717.
        const float expected = reference.logProbs[(k * static_cast<size_t>(frames) + static_cast<size_t>(f)) * 7 + j];
        ASSERT_NEAR(output->logProbs[kept[k]][static_cast<size_t>(f)][j], expected, 1e-3)
            << "window " << kept[k] << " frame " << f << " class " << j;
      }
    }
  }
}

TEST(PyannoteReference, EmbeddingOfEveryLocalSpeakerIsTheMakers) {
  const auto& reference = Reference::get();
  const auto config = referenceConfig();
  const auto& models = loaded().models;
  // The speaker numbers within a window come from the segmentation, so they can be matched to the
  // reference only while the classes agree, as the test before this one checks.
  auto segmentation = OfflineSegmentationProcessor().segment(loaded().audio.source, *models.segmentationModel,
                                                             config.segmentation);
  ASSERT_TRUE(segmentation);
  auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                   PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
  ASSERT_TRUE(extractor) << extractor.error().localizedDescription();
  // The extractor takes the whole clip in memory, where the segmentation read it through the
  // source.
  std::vector<float> samples(loaded().audio.source.sampleCount());
  loaded().audio.source.copySamples(samples.data(), 0, static_cast<int64_t>(samples.size()));
  auto embedded = extractor->extractEmbeddings(samples, *segmentation);
  ASSERT_TRUE(embedded) << embedded.error().localizedDescription();
  // Keyed by window and local speaker. The pointers refer into the result above, which must stay
  // alive and unchanged while the map is used.
  std::map<std::pair<int64_t, int64_t>, const TimedEmbedding*> byWindow;
  for (const auto& e : *embedded) byWindow[{e.chunkIndex, e.speakerIndex}] = &e;
  const auto active = reference.json["active"];
  size_t compared = 0;
  for (size_t k = 0; k < active.size(); ++k) {
    const auto found = byWindow.find({active[k][0].get<int64_t>(), active[k][1].get<int64_t>()});
    // A speaker that the package gave no embedding is passed over here; the count at the end
    // limits how many may be missing.
    if (found == byWindow.end()) continue;
    ++compared;
    for (size_t d = 0; d < 256; ++d) {
      // Entry k of the active list owns the 256 floats from k * 256 on.
      ASSERT_NEAR(found->second->embedding256[d], reference.embeddings[k * 256 + d], 1e-3)
          << "window " << active[k][0] << " speaker " << active[k][1] << " value " << d;
    }
  }
  // Expects two speakers in each window and lets two embeddings be missing: 10 windows need at
  // least 18 comparisons. Without it the test would pass with nothing compared.
  EXPECT_GE(compared, 2 * reference.json["window_starts"].size() - 2);
}

// The share of each reference turn that `got` gives the same speaker, over the turns at least as
// long as the package's shortest segment (it leaves shorter ones out or to their neighbour).
std::vector<double> agreementPerTurn(const std::vector<DERSpeakerSegment>& reference,
                                     const std::vector<DERSpeakerSegment>& got, double shortest) {
  // The two sides name their speakers independently, so the names in got are first mapped to those
  // of the reference.
  const auto mapping = DiarizationDER::compute(reference, got, 0.01, 0.0).mapping;
  std::vector<double> shares;
  for (const auto& turn : reference) {
    // With a positive limit this also keeps a turn of no length from becoming a division by zero
    // below.
    if (turn.end - turn.start < shortest) continue;
    double same = 0;
    for (const auto& s : got) {
      const auto mapped = mapping.find(s.speaker);
      if (mapped == mapping.end() || mapped->second != turn.speaker) continue;
      // The overlap of the two spans, or 0 if they are apart. A turn from 2 to 6 s and a segment
      // from 5 to 8 s share 1 s, which adds 0.25 to the turn's share.
      same += std::max(0.0, std::min(s.end, turn.end) - std::max(s.start, turn.start));
    }
    shares.push_back(same / (turn.end - turn.start));
  }
  return shares;
}

// At the makers' window step and at the application's, the clip's two speakers are the makers'
// two, each turn of a second or more labelled as theirs over at least 90 % of its length.
TEST(PyannoteReference, SpeakerLabelsOfTheClipAreTheMakers) {
  const auto& json = Reference::get().json;
  std::vector<DERSpeakerSegment> expected;
  std::set<std::string> expectedSpeakers;
  for (const auto& turn : json["exclusive_diarization"]) {
    // The JSON lists start, end and speaker, while the segment takes the speaker first.
    expected.push_back({turn[2].get<std::string>(), turn[0].get<double>(), turn[1].get<double>()});
    expectedSpeakers.insert(expected.back().speaker);
  }
  for (const double stepSeconds : {1.0, 2.0}) {
    auto config = referenceConfig();
    // The step is set as a part of the window: if the window were 10 s, steps of 1 and 2 s would
    // be 0.1 and 0.2.
    config.stepRatio() = stepSeconds / config.windowDuration();
    OfflineDiarizerManager manager(config);
    manager.initialize(loaded().models);
    auto result = manager.process(kReference / "two_voices.flac");
    ASSERT_TRUE(result) << result.error().localizedDescription();
    std::vector<DERSpeakerSegment> got;
    std::set<std::string> speakers;
    // Collects the segments as text so that a failed check shows the whole labelling.
    std::string listing = "step " + std::to_string(stepSeconds) + " s\n";
    for (const auto& s : result->segments) {
      got.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
      speakers.insert(s.speakerId);
      listing += s.speakerId + " " + std::to_string(s.startTimeSeconds) + "-" + std::to_string(s.endTimeSeconds) + "\n";
    }
    // Only the number of speakers can be compared, since the labels themselves need not match.
    EXPECT_EQ(speakers.size(), expectedSpeakers.size()) << listing;
    const auto shares = agreementPerTurn(expected, got, config.minSegmentDuration());
    // If no turn were long enough, the loop below would check nothing and the test would still
    // pass.
    ASSERT_FALSE(shares.empty());
    for (size_t i = 0; i < shares.size(); ++i) EXPECT_GE(shares[i], 0.9) << "long turn " << i << "\n" << listing;
  }
}

}  // namespace
}  // namespace vantrel
