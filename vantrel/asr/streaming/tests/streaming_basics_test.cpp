/*
 * Checks the small parts that streaming recognition is built from: the tokenizer, the zeroed
 * encoder caches, the chunk constants, and the model variants with the factory that turns them
 * into managers. No model is loaded here; managers are only built and asked for their settings.
 * makeManager returns a common base pointer, so the tests cast it to learn which recogniser a
 * variant selects. Tables of variants tie each one to its family, repository folder and chunk
 * size, and a new variant needs its row there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "vantrel/asr/streaming/encoder_cache.h"
#include "vantrel/asr/streaming/streaming_eou_asr_manager.h"
#include "vantrel/asr/streaming/streaming_model_variant.h"
#include "vantrel/asr/streaming/streaming_nemotron_asr_manager.h"
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"
#include "vantrel/asr/streaming/tokenizer.h"
#include "vantrel/asr/streaming/unified_asr_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
const std::string kMark = "\xE2\x96\x81";

TEST(StreamingTokenizer, KeysThatAreIdsAndDecoding) {
  auto tokenizer = Tokenizer::fromJsonText(R"({"0": "zero", "007": "seven", "+7": "seven", "-1": "minus",
      "x1": "x", "1.0": "f", " 2": "b", "+": "s", "": "e", "9223372036854775807": "max",
      "9223372036854775808": "over", "-9223372036854775808": "min", "10": "\u2581hel", "11": "lo",
      "12": "\u2581world", "13": "tab\t", "14": "line\n", "15": "\u2581"})");
  ASSERT_TRUE(tokenizer) << tokenizer.error().description;
  const auto& ids = (*tokenizer)->idToToken();
  // The vocabulary keeps all 18 keys, also those that are no integer; only idToToken leaves them
  // out.
  EXPECT_EQ((*tokenizer)->vocab().size(), 18u);
  for (std::int64_t id : {0LL, 7LL, -1LL, 9223372036854775807LL, static_cast<long long>(INT64_MIN), 10LL}) {
    EXPECT_TRUE(ids.count(id)) << id;
  }
  EXPECT_EQ(ids.size(), 11u);  // 007 and +7 denote one id; x1, 1.0, " 2", "+", "" and the overflow none
  // Both spellings of id 7 carry the same text, so this holds whichever entry wins.
  EXPECT_EQ((*tokenizer)->token(7), "seven");
  // The key " 2" has a leading space and does not count as id 2.
  EXPECT_FALSE((*tokenizer)->token(2));

  struct Case {
    std::vector<std::int64_t> ids;
    std::string text;
  };
  // Unknown ids add nothing. Pieces are joined, word marks become spaces and the ends are trimmed
  // of spaces and tabs but not of newlines: {12, 13} loses its last tab, {12, 14} keeps its
  // newline. Inner whitespace stays, so a lone mark between two words gives two spaces.
  for (const auto& c : std::vector<Case>{{{}, ""},
                                         {{404, 405}, ""},
                                         {{10, 11, 12}, "hello world"},
                                         {{10, 15, 12}, "hel  world"},
                                         {{12, 13}, "worldtab"},
                                         {{12, 14}, "worldline\n"},
                                         {{13, 12}, "tab\t world"}}) {
    EXPECT_EQ((*tokenizer)->decode(c.ids), c.text);
  }
}

TEST(StreamingTokenizer, RefusesFilesOfAnotherShape) {
  // An array, a value that is no string, cut-off JSON and an absent file each give an error.
  EXPECT_FALSE(Tokenizer::fromJsonText(R"(["a", "b"])"));
  EXPECT_FALSE(Tokenizer::fromJsonText(R"({"1": 5})"));
  EXPECT_FALSE(Tokenizer::fromJsonText("{"));
  EXPECT_FALSE(Tokenizer::load(fs::temp_directory_path() / "no-such-vocab.json"));
  // Keys that are no integers are still a valid file; the tokenizer then has no ids and decodes to
  // nothing.
  auto names = Tokenizer::fromJsonText(R"({"a": "x", "b": "y"})");
  ASSERT_TRUE(names);
  EXPECT_EQ((*names)->decode({0, 1, 2}), "");
  const fs::path file = fs::temp_directory_path() / ("vocab-" + std::to_string(::getpid()) + ".json");
  // The temporary stream closes at the end of this statement, so the text is on disk before load
  // reads it.
  std::ofstream(file) << R"({"3": "\u2581ok"})";
  auto loaded = Tokenizer::load(file);
  // Removed before the assertion, so a failed load leaves no file behind; decoding afterwards
  // works from memory.
  fs::remove(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->decode({3}), "ok");
}

TEST(EncoderCaches, InitialCachesAreZerosOfTheirShapesAndTypes) {
  auto caches = EncoderCacheManager::makeInitialCaches({17, 1, 70, 512}, {17, 1, 512, 8}, {1});
  ASSERT_TRUE(caches);
  EXPECT_EQ(caches->channel->count(), 17 * 70 * 512);
  EXPECT_EQ(caches->time->count(), 17 * 512 * 8);
  EXPECT_EQ(caches->length->count(), 1);
  EXPECT_EQ(caches->channel->dataType(), platform::ml::MLMultiArrayDataType::float32);
  EXPECT_EQ(caches->length->dataType(), platform::ml::MLMultiArrayDataType::int32);
  // Samples one element in 97 of the 69,632; the step divides none of the dimensions, so the
  // positions looked at vary along each of them.
  for (std::int64_t i = 0; i < caches->time->count(); i += 97) EXPECT_EQ(caches->time->value(i), 0.0);
  auto zeros = EncoderCacheManager::makeZeroArray({1, 128, 9}, platform::ml::MLMultiArrayDataType::float32);
  ASSERT_TRUE(zeros);
  EXPECT_EQ((*zeros)->count(), 1152);
  EXPECT_EQ((*zeros)->value(1151), 0.0);
  // Centred framing: one mel frame per 160 samples, plus one.
  for (auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
    EXPECT_EQ(constants(size).melFrames, constants(size).chunkSamples / 160 + 1);
  }
  // A 320 ms chunk takes 10,080 samples and moves on by 5,120, so neighbouring chunks share 4,960.
  EXPECT_EQ(constants(StreamingChunkSize::ms320).chunkSamples - constants(StreamingChunkSize::ms320).shiftSamples, 4960);
}

TEST(StreamingModelVariants, RawValuesRoundTrip) {
  // Two variants with the same raw value would fail here too, since parsing can return only one of
  // them.
  for (auto variant : allStreamingModelVariants) EXPECT_EQ(streamingModelVariant(rawValue(variant)), variant);
  EXPECT_FALSE(streamingModelVariant(""));
  // Matching is case-sensitive, and an unlisted size is refused instead of rounded to a near one.
  EXPECT_FALSE(streamingModelVariant("Parakeet-EOU-160ms"));
  EXPECT_FALSE(streamingModelVariant("nemotron-999ms"));
  EXPECT_EQ(displayName(StreamingModelVariant::parakeetEou320ms), "Parakeet EOU 120M (320ms)");
}

TEST(StreamingModelVariants, FamiliesChunkSizesRepositoriesAndTheFactory) {
  using V = StreamingModelVariant;
  struct Row {
    V variant;
    StreamingEngineFamily family;
    const char* folder;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
  };
  // At most one of the two chunk sizes is set, and neither for the unified variants. Those also
  // share one repository folder, so the folder alone cannot tell streaming from offline.
  for (const auto& row : std::vector<Row>{
           {V::parakeetEou160ms, StreamingEngineFamily::parakeetEou, "parakeet-eou-streaming/160ms", StreamingChunkSize::ms160, std::nullopt},
           {V::parakeetEou320ms, StreamingEngineFamily::parakeetEou, "parakeet-eou-streaming/320ms", StreamingChunkSize::ms320, std::nullopt},
           {V::parakeetEou1280ms, StreamingEngineFamily::parakeetEou, "parakeet-eou-streaming/1280ms", StreamingChunkSize::ms1280, std::nullopt},
           {V::nemotron2240ms, StreamingEngineFamily::nemotron, "nemotron-streaming/2240ms", std::nullopt, NemotronChunkSize::ms2240},
           {V::nemotron1120ms, StreamingEngineFamily::nemotron, "nemotron-streaming/1120ms", std::nullopt, NemotronChunkSize::ms1120},
           {V::nemotron560ms, StreamingEngineFamily::nemotron, "nemotron-streaming/560ms", std::nullopt, NemotronChunkSize::ms560},
           {V::parakeetUnified2080ms, StreamingEngineFamily::parakeetUnified, "parakeet-unified-en-0.6b", std::nullopt, std::nullopt},
           {V::parakeetUnifiedOffline15s, StreamingEngineFamily::parakeetUnified, "parakeet-unified-en-0.6b", std::nullopt, std::nullopt}}) {
    EXPECT_EQ(engineFamily(row.variant), row.family) << rawValue(row.variant);
    EXPECT_EQ(repo(row.variant).folderName(), row.folder) << rawValue(row.variant);
    EXPECT_EQ(eouChunkSize(row.variant), row.eou) << rawValue(row.variant);
    EXPECT_EQ(nemotronChunkSize(row.variant), row.nemotron) << rawValue(row.variant);
  }
  for (const char* raw : {"parakeet-eou", "nemotron", "parakeet-unified"}) {
    EXPECT_STREQ(rawValue(*streamingEngineFamily(raw)), raw);
  }
  EXPECT_FALSE(streamingEngineFamily("Nemotron"));

  auto eou = makeManager(V::parakeetEou320ms);
  ASSERT_TRUE(std::dynamic_pointer_cast<StreamingEouAsrManager>(eou));
  // 10,080 samples at 16 kHz last 630 ms, so the manager's name differs from displayName of the
  // variant, which says 320ms. Do not compare the two for this family.
  EXPECT_EQ(eou->displayName(), "Parakeet EOU 120M (630ms)");
  EXPECT_EQ(std::dynamic_pointer_cast<StreamingEouAsrManager>(eou)->eouDebounceMs(), 1280);
  auto nemotron = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(makeManager(V::nemotron560ms));
  ASSERT_TRUE(nemotron);
  EXPECT_EQ(nemotron->requestedChunkSize(), NemotronChunkSize::ms560);
  // The platform's default configuration, not the recogniser's own.
  EXPECT_EQ(nemotron->mlConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
}

TEST(StreamingModelVariants, UnifiedGeometriesAndRecognisers) {
  using V = StreamingModelVariant;
  // The time in each name is (chunk + right) frames of 80 ms: 13 + 13 gives 2080, 7 + 7 gives
  // 1120, 2 + 2 gives 320 and 7 + 1 gives 640. The same chunk with another right context is
  // therefore another variant.
  for (auto [variant, chunk, right, name] :
       std::vector<std::tuple<V, std::int64_t, std::int64_t, const char*>>{
           {V::parakeetUnified2080ms, 13, 13, "Parakeet Unified 0.6B (2080ms)"},
           {V::parakeetUnified1120ms, 7, 7, "Parakeet Unified 0.6B (1120ms)"},
           {V::parakeetUnified320ms, 2, 2, "Parakeet Unified 0.6B (320ms)"},
           {V::parakeetUnified640ms, 7, 1, "Parakeet Unified 0.6B (640ms)"}}) {
    const auto config = unifiedConfig(variant);
    ASSERT_TRUE(config) << rawValue(variant);
    EXPECT_EQ(*config, UnifiedConfig::streaming(chunk, right));
    EXPECT_EQ(config->leftFrames, 70);
    EXPECT_EQ(config->blankIdx, 1024);
    EXPECT_EQ(config->maxSymbolsPerFrame, 10);
    auto manager = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(makeManager(variant));
    ASSERT_TRUE(manager) << rawValue(variant);
    EXPECT_EQ(manager->displayName(), name);
    // For this family the manager and the variant must agree on the name.
    EXPECT_EQ(manager->displayName(), displayName(variant));
    EXPECT_EQ(manager->config(), *config);
    EXPECT_EQ(manager->encoderPrecision(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(manager->mlConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
  }
  // Variants of other families have no unified geometry, and neither has the offline one, though
  // its manager below carries the 13, 13 geometry.
  for (auto variant : {V::parakeetEou160ms, V::nemotron2240ms, V::parakeetUnifiedOffline15s}) {
    EXPECT_FALSE(unifiedConfig(variant)) << rawValue(variant);
  }
  platform::ml::MLModelConfiguration cpu;
  // Differs from the default of all units, so the check below proves that the factory hands the
  // caller's configuration on.
  cpu.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(makeManager(V::parakeetUnifiedOffline15s, cpu));
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->config(), UnifiedConfig::streaming(13, 13));
  EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
  EXPECT_EQ(offline->mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  // The int8 encoder asked to run everywhere runs on the CPU and Neural Engine.
  EXPECT_EQ(unifiedEncoderConfiguration(platform::ml::MLModelConfiguration{}, UnifiedEncoderPrecision::int8).computeUnits,
            platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  // The fp16 encoder keeps the units it was asked for.
  EXPECT_EQ(unifiedEncoderConfiguration(platform::ml::MLModelConfiguration{}, UnifiedEncoderPrecision::fp16).computeUnits,
            platform::ml::MLComputeUnits::all);
}

}  // namespace
}  // namespace vantrel
