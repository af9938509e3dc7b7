#include "vantrel/tts/pockettts/pocket_tts_constants_loader.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/pockettts/testing/test_files.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace loader = PocketTtsConstantsLoader;
using loader::LoadError;
using testing::floatBytes;
using testing::int64Bytes;
using testing::safetensors;
using testing::TensorSpec;
using testing::voiceTensors;
using testing::writeBytes;

class ConstantsLoaderTest : public ::testing::Test {
 protected:
  fs::path constants() const { return dir.path() / "constants_bin"; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    writeBytes(constants() / name, bytes);
    return constants() / name;
  }
  // The error of loading `bytes` as the voice "v".
  LoadError voiceError(const std::string& bytes) const {
    write("v.safetensors", bytes);
    auto voice = loader::loadVoice("v", dir.path());
    EXPECT_FALSE(voice);
    if (voice || voice.error().load() == nullptr) return {};
    return *voice.error().load();
  }

  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(ConstantsLoaderTest, FloatFilesCountWholeValues) {
  const std::vector<float> values(32, 1.5f);
  for (std::size_t extra : {0u, 1u, 3u}) {
    auto file = write("bos_emb.bin", floatBytes(values) + std::string(extra, '\x7f'));
    auto loaded = loader::loadFloatArray(file, 32, "bos_emb");
    ASSERT_TRUE(loaded) << extra;
    EXPECT_EQ(*loaded, values);
  }
  auto shortFile = write("bos_emb.bin", std::string(124, '\0'));
  auto refused = loader::loadFloatArray(shortFile, 32, "bos_emb");
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().load(), LoadError::invalidSize("bos_emb", 32, 31));

  auto missing = loader::loadFloatArray(constants() / "nothing.bin", 32, "bos_emb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().load(), LoadError::fileNotFound("bos_emb"));
}

TEST_F(ConstantsLoaderTest, EmbeddingTableIsWholeRows) {
  struct Case {
    std::size_t bytes;
    std::optional<LoadError> error;
  };
  const Case cases[] = {
      {0, LoadError::invalidSize("text_embed_table", 1024, 0)},
      {3, LoadError::invalidSize("text_embed_table", 1024, 0)},
      {4096, std::nullopt},
      {4098, std::nullopt},
      {4100, LoadError::invalidSize("text_embed_table", 1024, 1025)},
      {3 * 4096, std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = write("text_embed_table.bin", std::string(c.bytes, '\0'));
    auto table = loader::loadFloatTable(file, 1024, "text_embed_table");
    if (c.error) {
      ASSERT_FALSE(table) << c.bytes;
      EXPECT_EQ(*table.error().load(), *c.error) << c.bytes;
    } else {
      ASSERT_TRUE(table) << c.bytes;
      EXPECT_EQ(table->size(), c.bytes / 4096 * 1024);
    }
  }
}

TEST_F(ConstantsLoaderTest, BosBeforeVoiceIsOptionalButMustFitWhenPresent) {
  fs::create_directories(constants());
  auto absent = loader::loadBosBeforeVoice(constants());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_TRUE(sink->contains(
      "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the language "
      "pack is updated"));

  write("bos_before_voice.bin", std::string(4000, '\0'));
  auto wrong = loader::loadBosBeforeVoice(constants());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(*wrong.error().load(), LoadError::invalidSize("bos_before_voice", 1024, 1000));

  write("bos_before_voice.bin", floatBytes(std::vector<float>(1024, 0.25f)));
  auto present = loader::loadBosBeforeVoice(constants());
  ASSERT_TRUE(present && present->has_value());
  EXPECT_EQ((*present)->size(), 1024u);
}

TEST_F(ConstantsLoaderTest, VoiceFileGivesEveryLayersCacheAndOffset) {
  auto tensors = voiceTensors(3, 40);
  tensors.push_back({"transformer.layers.x.self_attn/cache", "F32", {1}, floatBytes({1}), std::nullopt});
  tensors.push_back({"transformer.layers.7", "F32", {1}, floatBytes({1}), std::nullopt});
  tensors.push_back({"transformer.layers.1.self_attn/other", "F32", {1}, floatBytes({1}), std::nullopt});
  tensors.push_back({"model.head", "F16", {2}, "abcd", std::nullopt});
  write("myvoice.safetensors", safetensors(tensors));

  auto voice = loader::loadVoice("my-voice", dir.path());
  ASSERT_TRUE(voice) << voice.error().localizedDescription();
  EXPECT_TRUE(voice->audioPrompt.empty());
  EXPECT_EQ(voice->promptLength, 0);
  ASSERT_TRUE(voice->cacheSnapshot);
  const auto& snapshot = *voice->cacheSnapshot;
  EXPECT_EQ(snapshot.cacheSeqLen, 40);
  ASSERT_EQ(snapshot.layers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& layer = snapshot.layers[i];
    EXPECT_EQ(layer.offset, 40 + i);
    ASSERT_EQ(layer.cache.size(), 2u * 40 * 1024);
    for (std::size_t k = 0; k < layer.cache.size(); k += 511) {
      ASSERT_EQ(layer.cache[k], testing::voiceValue(i, static_cast<std::int64_t>(k))) << i << " " << k;
    }
  }
  EXPECT_TRUE(sink->contains("Loaded PocketTTS voice 'myvoice' from safetensors (3 layers, seq=40)"));
}

TEST_F(ConstantsLoaderTest, VoiceNamesAreSanitizedToLettersNumbersAndUnderscores) {
  EXPECT_EQ(loader::sanitizedVoiceName("my-voice"), "myvoice");
  EXPECT_EQ(loader::sanitizedVoiceName("../x"), "x");
  EXPECT_EQ(loader::sanitizedVoiceName("a_b 2.c/d"), "a_b2cd");
  EXPECT_EQ(loader::sanitizedVoiceName("ナオ・3"), "ナオ3");

  write("x.safetensors", safetensors(voiceTensors(1, 2)));
  EXPECT_TRUE(loader::loadVoice("../x", dir.path()));

  auto invalid = loader::loadVoice("---", dir.path());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(*invalid.error().load(), LoadError::fileNotFound("invalid voice name: ---"));
  auto missing = loader::loadVoice("nobody", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().load(), LoadError::fileNotFound("nobody.safetensors"));
}

class ConstantsBundleTest : public ConstantsLoaderTest {
 protected:
  void writePack(bool withBosBeforeVoice = true) const {
    write("bos_emb.bin", floatBytes(std::vector<float>(32, 0.5f)));
    std::vector<float> table(2 * 1024);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i);
    write("text_embed_table.bin", floatBytes(table));
    write("tokenizer.model", testing::sentencePieceModel({{"<unk>", 0}, {"\xE2\x96\x81hi", -1}, {"\xE2\x96\x81", -2},
                                                          {"h", -3}, {"i", -3}}));
    if (withBosBeforeVoice) write("bos_before_voice.bin", floatBytes(std::vector<float>(1024, 0.25f)));
  }
};

TEST_F(ConstantsBundleTest, PackLoadsEveryConstant) {
  writePack();
  auto bundle = loader::load(dir.path());
  ASSERT_TRUE(bundle) << bundle.error().localizedDescription();
  EXPECT_EQ(bundle->bosEmbedding, std::vector<float>(32, 0.5f));
  ASSERT_EQ(bundle->textEmbedTable.size(), 2048u);
  EXPECT_EQ(bundle->textEmbedTable[1024 + 7], 1031.0f) << "row 1 starts at value 1024";
  EXPECT_EQ(bundle->tokenizer.encode("hi"), std::vector<int>{1});
  ASSERT_TRUE(bundle->bosBeforeVoice);
  EXPECT_EQ(bundle->bosBeforeVoice->size(), 1024u);
  EXPECT_TRUE(sink->contains("Loaded PocketTTS constants from " + dir.path().filename().string()));

  fs::remove(constants() / "bos_before_voice.bin");
  auto older = loader::load(dir.path());
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->bosBeforeVoice);
}

TEST_F(ConstantsBundleTest, FilesAreCheckedInOrder) {
  fs::create_directories(constants());
  auto nothing = loader::load(dir.path());
  EXPECT_EQ(*nothing.error().load(), LoadError::fileNotFound("bos_emb"));
  write("bos_emb.bin", floatBytes(std::vector<float>(32)));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::fileNotFound("text_embed_table"));
  write("text_embed_table.bin", std::string(4096, '\0'));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::fileNotFound("tokenizer.model"));

  writePack();
  write("tokenizer.model", std::string("\x0A\x7F", 2));
  auto badTokenizer = loader::load(dir.path());
  ASSERT_FALSE(badTokenizer);
  EXPECT_EQ(badTokenizer.error().load()->kind, LoadError::Case::tokenizerLoadFailed);
  EXPECT_FALSE(badTokenizer.error().load()->message.empty());

  writePack();
  write("bos_before_voice.bin", std::string(4000, '\0'));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::invalidSize("bos_before_voice", 1024, 1000));
  write("bos_emb.bin", std::string(124, '\0'));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::invalidSize("bos_emb", 32, 31));
}

std::string withHeader(const std::string& json, const std::string& data = {}) {
  const std::uint64_t length = json.size();
  return std::string(reinterpret_cast<const char*>(&length), 8) + json + data;
}

std::string withLength(std::uint64_t length, const std::string& rest) {
  return std::string(reinterpret_cast<const char*>(&length), 8) + rest;
}

TEST_F(ConstantsLoaderTest, HeaderChecks) {
  constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
  const std::string entry = R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": )";
  struct Case {
    const char* what;
    std::string bytes;
    LoadError error;
  };
  const std::vector<Case> cases = {
      {"too small", std::string(7, '\0'), LoadError::invalidSize("v.safetensors: too small", 8, 7)},
      {"length past Int.max", withLength(0x8000000000000000ull, "{}"),
       LoadError::invalidSize("v.safetensors: header length 9223372036854775808 exceeds Int.max", int64Max, 10)},
      {"header overflow", withLength(3, "{}"), LoadError::invalidSize("v.safetensors: header overflow", 10, 3)},
      {"exact header, no layers", withHeader("{}"),
       LoadError::invalidSize("v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0)},
      {"not an object", withHeader("[1]"), LoadError::malformed("v.safetensors: header is not a JSON object")},
      {"malformed entry", withHeader(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [0]}})"),
       LoadError::malformed("v.safetensors: malformed entry 't'")},
      {"dtype not a string", withHeader(R"({"t": {"dtype": 1, "shape": [1], "data_offsets": [0, 0]}})"),
       LoadError::malformed("v.safetensors: malformed entry 't'")},
      {"bad shape", withHeader(R"({"t": {"dtype": "F32", "shape": ["1"], "data_offsets": [0, 0]}})"),
       LoadError::malformed("v.safetensors: bad shape for 't'")},
      {"bad offsets", withHeader(entry + R"([0, "4"]}})"), LoadError::malformed("v.safetensors: bad offsets for 't'")},
      {"negative span", withHeader(entry + "[10, 4]}}", std::string(16, '\0')),
       LoadError::invalidSize("v.safetensors: negative span for 't'", 10, 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(voiceError(c.bytes), c.error) << c.what;
  }
  // Spans that reach past the data, before it, or out of the 64-bit range.
  const auto size = [](const std::string& bytes) { return static_cast<std::int64_t>(bytes.size()); };
  const auto pastEnd = withHeader(entry + "[0, 8]}}", std::string(4, '\0'));
  EXPECT_EQ(voiceError(pastEnd),
            LoadError::invalidSize("v.safetensors: tensor 't' overflows file", size(pastEnd), size(pastEnd) + 4));
  const auto negativeBegin = withHeader(entry + "[-8, 4]}}", std::string(4, '\0'));
  EXPECT_EQ(voiceError(negativeBegin), LoadError::invalidSize("v.safetensors: negative offset for 't'", 0, -8));
  for (const char* offsets : {"[9223372036854775800, 9223372036854775807]", "[18446744073709551615, 18446744073709551615]",
                              "[1e300, 2e300]"}) {
    const auto huge = withHeader(entry + offsets + "}}");
    EXPECT_EQ(voiceError(huge), LoadError::invalidSize("v.safetensors: tensor 't' overflows file", size(huge), int64Max))
        << offsets;
  }
  auto parseError = voiceError(withHeader("{nope"));
  EXPECT_EQ(parseError.kind, LoadError::Case::malformed);
  EXPECT_EQ(parseError.message.rfind("v.safetensors: header JSON parse failed: ", 0), 0u) << parseError.message;
}

TEST_F(ConstantsLoaderTest, SpansAreCheckedAgainstTheDataAndEachOther) {
  auto tensors = voiceTensors(1, 2);
  auto parsed = loader::parseSafetensorsHeader(safetensors(tensors), "v");
  ASSERT_TRUE(parsed);
  const auto headerLength = static_cast<std::int64_t>(testing::safetensorsHeader(tensors).size());
  const auto& cache = parsed->at("transformer.layers.0.self_attn/cache");
  EXPECT_EQ(cache.byteOffset, 8 + headerLength);
  EXPECT_EQ(cache.byteCount, 2 * 2 * 1024 * 4);
  EXPECT_EQ(parsed->at("transformer.layers.0.self_attn/offset").byteOffset, 8 + headerLength + cache.byteCount);

  // Zero-length tensors, metadata and members that are not objects are accepted.
  const std::string odd = R"({"__metadata__": {"a": "b"}, "s": "text", "n": 3, )"
                          R"("z": {"dtype": "F32", "shape": [0], "data_offsets": [10, 10]}})";
  auto accepted = loader::parseSafetensorsHeader(withHeader(odd, std::string(16, '\0')), "v");
  ASSERT_TRUE(accepted) << accepted.error().localizedDescription();
  EXPECT_EQ(accepted->size(), 1u);
  EXPECT_EQ(accepted->at("z").byteCount, 0);

  // The offset tensor laid over the cache's last bytes.
  auto overlapping = voiceTensors(1, 2);
  const auto cacheBytes = static_cast<std::int64_t>(overlapping[0].data.size());
  overlapping[1].offsets = std::make_pair(cacheBytes - 4, cacheBytes + 4);
  overlapping[1].data.resize(4);
  EXPECT_EQ(voiceError(safetensors(overlapping)),
            LoadError::invalidSize("v.safetensors: tensor 'transformer.layers.0.self_attn/offset' overlaps "
                                   "'transformer.layers.0.self_attn/cache'",
                                   cacheBytes, cacheBytes - 4));

  // A file cut short: the last tensor would reach past its end.
  auto whole = safetensors(voiceTensors(2, 3));
  auto truncated = voiceError(whole.substr(0, whole.size() - 5));
  EXPECT_EQ(truncated.kind, LoadError::Case::invalidSize);
  EXPECT_EQ(truncated.message, "v.safetensors: tensor 'transformer.layers.1.self_attn/offset' overflows file");
  EXPECT_EQ(truncated.expected, static_cast<std::int64_t>(whole.size()) - 5);
  EXPECT_EQ(truncated.actual, static_cast<std::int64_t>(whole.size()));
}

TEST_F(ConstantsLoaderTest, LayerSetChecks) {
  auto layers013 = voiceTensors(4, 1);
  layers013.erase(layers013.begin() + 4, layers013.begin() + 6);
  EXPECT_EQ(voiceError(safetensors(layers013)),
            LoadError::invalidSize("v.safetensors: layer indices not contiguous (gap at 2)", 2, 3));

  auto offsetsMissing = voiceTensors(2, 1);
  offsetsMissing.erase(offsetsMissing.begin() + 3);
  EXPECT_EQ(voiceError(safetensors(offsetsMissing)),
            LoadError::malformed("v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"));

  auto otherShape = voiceTensors(1, 1);
  otherShape[0].shape = {2, 1, 40, 8, 128};
  EXPECT_EQ(voiceError(safetensors(otherShape)),
            LoadError::malformed("v.safetensors: unexpected cache shape [2, 1, 40, 8, 128]"));

  auto negativeLength = voiceTensors(1, 1);
  negativeLength[0].shape = {2, 1, -1, 16, 64};
  EXPECT_EQ(voiceError(safetensors(negativeLength)),
            LoadError::malformed("v.safetensors: unexpected cache shape [2, 1, -1, 16, 64]"));

  auto mismatch = voiceTensors(2, 1);
  mismatch[2].shape = {2, 1, 41, 16, 64};
  EXPECT_EQ(voiceError(safetensors(mismatch)),
            LoadError::malformed(
                "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 41, 16, 64] vs [2, 1, 1, 16, 64])"));

  auto half = voiceTensors(1, 1);
  half[0].dtype = "F16";
  EXPECT_EQ(voiceError(safetensors(half)), LoadError::malformed("v.safetensors: layer 0 cache dtype F16 (want F32)"));

  auto wideOffset = voiceTensors(1, 1);
  wideOffset[1].shape = {2};
  EXPECT_EQ(voiceError(safetensors(wideOffset)),
            LoadError::malformed("v.safetensors: layer 0 offset shape/dtype unexpected ([2], I64)"));
  auto int32Offset = voiceTensors(1, 1);
  int32Offset[1].dtype = "I32";
  EXPECT_EQ(voiceError(safetensors(int32Offset)),
            LoadError::malformed("v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"));

  // An offset of four bytes at the end of the file would be read past it.
  auto shortOffset = voiceTensors(1, 1);
  shortOffset[1].data = std::string(4, '\0');
  EXPECT_EQ(voiceError(safetensors(shortOffset)),
            LoadError::invalidSize("v.safetensors: layer 0 offset holds 4 bytes", 8, 4));
}

}  // namespace
}  // namespace vantrel
