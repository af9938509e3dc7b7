/*
 * Runs the PocketTTS constants loader against small files written to a temporary language
 * directory and checks both the loaded values and the exact errors. The base fixture writes bytes
 * into constants_bin, and the loader then gets either a file path, that folder or the language
 * directory above it. The bundle fixture adds a complete pack, from which tests take files away or
 * replace them to see which error comes first. Log lines are captured for each test, because some
 * outcomes show only there.
 */
#include "vantrel/tts/pockettts/pocket_tts_constants_loader.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/safetensors_file.h"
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

// Each test gets its own empty temporary directory, so a file written by one test can't satisfy a
// lookup in another.
class ConstantsLoaderTest : public ::testing::Test {
 protected:
  // Voice files and model constants share this folder, while loadVoice and load take its parent.
  fs::path constants() const { return dir.path() / "constants_bin"; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    writeBytes(constants() / name, bytes);
    return constants() / name;
  }
  // The error of loading `bytes` as the voice "v".
  LoadError voiceError(const std::string& bytes) const {
    // An unexpected success, or an error of some other type, gives a default LoadError. The
    // caller's comparison then fails with a readable message instead of dereferencing null.
    write("v.safetensors", bytes);
    auto voice = loader::loadVoice("v", dir.path());
    EXPECT_FALSE(voice);
    if (voice || voice.error().load() == nullptr) return {};
    return *voice.error().load();
  }

  platform::testing::TemporaryDirectory dir;
  // Must stay declared before `scoped`, which is initialized from it; members are built in
  // declaration order and destroyed in reverse.
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(ConstantsLoaderTest, FloatFilesCountWholeValues) {
  const std::vector<float> values(32, 1.5f);
  // 32 floats take 128 bytes. With 3 more, 131 / 4 still gives 32 whole values, so a tail shorter
  // than one float is ignored and not read as a value.
  for (std::size_t extra : {0u, 1u, 3u}) {
    auto file = write("bos_emb.bin", floatBytes(values) + std::string(extra, '\x7f'));
    auto loaded = loader::loadFloatArray(file, 32, "bos_emb");
    ASSERT_TRUE(loaded) << extra;
    EXPECT_EQ(*loaded, values);
  }
  // 124 bytes are 31 floats, one short of the 32 asked for; the error carries the expected count
  // first and the found count second.
  auto shortFile = write("bos_emb.bin", std::string(124, '\0'));
  auto refused = loader::loadFloatArray(shortFile, 32, "bos_emb");
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().load(), LoadError::invalidSize("bos_emb", 32, 31));

  // The error names the constant that was asked for, not the file name in the path.
  auto missing = loader::loadFloatArray(constants() / "nothing.bin", 32, "bos_emb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().load(), LoadError::fileNotFound("bos_emb"));
}

// The size rule works on whole floats, not bytes: first a partial float is dropped, then the count
// must be a non-zero multiple of 1024. So 4098 bytes pass (1024 floats and 2 spare bytes), but
// 4100 bytes fail with 1025 floats. Zero floats are refused although 0 divides evenly.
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
      // Integer division drops the spare bytes before scaling: 4098 / 4096 * 1024 is 1024, and
      // 12288 bytes give 3072.
      EXPECT_EQ(table->size(), c.bytes / 4096 * 1024);
    }
  }
}

TEST_F(ConstantsLoaderTest, BosBeforeVoiceIsOptionalButMustFitWhenPresent) {
  // The folder itself exists here, so the file is the only thing absent.
  fs::create_directories(constants());
  auto absent = loader::loadBosBeforeVoice(constants());
  // Two levels are checked: the result succeeded, and the optional inside it is empty. Absence is
  // logged and is not an error.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_TRUE(sink->contains(
      "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the language "
      "pack is updated"));

  // A present file of the wrong size is an error and is not treated as absent: 4000 bytes are 1000
  // floats.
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
  // The four extra tensors nearly look like layer data: an index that isn't a number, a layer
  // without a cache or offset suffix, an unknown suffix, and an F16 tensor outside the layers. If
  // any counted, layer 7 would open a gap or the F16 type would be refused, so a successful load
  // shows they are skipped.
  auto tensors = voiceTensors(3, 40);
  tensors.push_back({"transformer.layers.x.self_attn/cache", "F32", {1}, floatBytes({1}), std::nullopt});
  tensors.push_back({"transformer.layers.7", "F32", {1}, floatBytes({1}), std::nullopt});
  tensors.push_back({"transformer.layers.1.self_attn/other", "F32", {1}, floatBytes({1}), std::nullopt});
  tensors.push_back({"model.head", "F16", {2}, "abcd", std::nullopt});
  write("myvoice.safetensors", safetensors(tensors));

  auto voice = loader::loadVoice("my-voice", dir.path());
  ASSERT_TRUE(voice) << voice.error().localizedDescription();
  // A voice with a cache snapshot carries no audio prompt, so prompt and length stay empty and
  // zero.
  EXPECT_TRUE(voice->audioPrompt.empty());
  EXPECT_EQ(voice->promptLength, 0);
  ASSERT_TRUE(voice->cacheSnapshot);
  const auto& snapshot = *voice->cacheSnapshot;
  EXPECT_EQ(snapshot.cacheSeqLen, 40);
  ASSERT_EQ(snapshot.layers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& layer = snapshot.layers[i];
    // The stored offsets are 40, 41 and 42, so a mix-up between layers would show. They are kept
    // as stored, even where they differ from the sequence length of 40.
    EXPECT_EQ(layer.offset, 40 + i);
    // Two planes (keys, then values) of 40 positions with 16 x 64 = 1024 floats each make 81920
    // values.
    ASSERT_EQ(layer.cache.size(), 2u * 40 * 1024);
    // The odd stride shares no factor with 1024, so the samples fall in changing columns and reach
    // both planes without comparing every value.
    for (std::size_t k = 0; k < layer.cache.size(); k += 511) {
      ASSERT_EQ(layer.cache[k], testing::voiceValue(i, static_cast<std::int64_t>(k))) << i << " " << k;
    }
  }
  EXPECT_TRUE(sink->contains("Loaded PocketTTS voice 'myvoice' from safetensors (3 layers, seq=40)"));
}

// Sanitizing drops path separators and dots, which keeps the lookup inside constants_bin: "../x"
// loads x.safetensors. Letters outside ASCII stay, while punctuation goes in any script.
TEST_F(ConstantsLoaderTest, VoiceNamesAreSanitizedToLettersNumbersAndUnderscores) {
  EXPECT_EQ(loader::sanitizedVoiceName("my-voice"), "myvoice");
  EXPECT_EQ(loader::sanitizedVoiceName("../x"), "x");
  EXPECT_EQ(loader::sanitizedVoiceName("a_b 2.c/d"), "a_b2cd");
  EXPECT_EQ(loader::sanitizedVoiceName("ナオ・3"), "ナオ3");

  write("x.safetensors", safetensors(voiceTensors(1, 2)));
  EXPECT_TRUE(loader::loadVoice("../x", dir.path()));

  // Nothing is left of "---" after sanitizing, so the error quotes the name as given; a usable
  // name without a file is reported by its file name instead.
  auto invalid = loader::loadVoice("---", dir.path());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(*invalid.error().load(), LoadError::fileNotFound("invalid voice name: ---"));
  auto missing = loader::loadVoice("nobody", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().load(), LoadError::fileNotFound("nobody.safetensors"));
}

class ConstantsBundleTest : public ConstantsLoaderTest {
 protected:
  // Rewrites the pack's files with good contents, so a test can call it again to undo earlier
  // damage. Passing false leaves an existing bos_before_voice.bin in place, since nothing is
  // deleted.
  void writePack(bool withBosBeforeVoice = true) const {
    write("bos_emb.bin", floatBytes(std::vector<float>(32, 0.5f)));
    std::vector<float> table(2 * 1024);
    // Each value equals its own index, so a misplaced row shows in the number itself.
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
  // Piece 1 covers the whole word with its leading mark and has a better score than pieces 2, 3
  // and 4, which would spell it out.
  EXPECT_EQ(bundle->tokenizer.encode("hi"), std::vector<int>{1});
  ASSERT_TRUE(bundle->bosBeforeVoice);
  EXPECT_EQ(bundle->bosBeforeVoice->size(), 1024u);
  EXPECT_TRUE(sink->contains("Loaded PocketTTS constants from " + dir.path().filename().string()));

  fs::remove(constants() / "bos_before_voice.bin");
  auto older = loader::load(dir.path());
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->bosBeforeVoice);
}

// Each step supplies one more file and the error moves on to the next, which pins the order:
// bos_emb, text_embed_table, tokenizer.model, bos_before_voice.
TEST_F(ConstantsBundleTest, FilesAreCheckedInOrder) {
  fs::create_directories(constants());
  auto nothing = loader::load(dir.path());
  EXPECT_EQ(*nothing.error().load(), LoadError::fileNotFound("bos_emb"));
  write("bos_emb.bin", floatBytes(std::vector<float>(32)));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::fileNotFound("text_embed_table"));
  write("text_embed_table.bin", std::string(4096, '\0'));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::fileNotFound("tokenizer.model"));

  writePack();
  // The explicit length fixes the content at exactly two bytes. Only the error kind and a
  // non-empty message are checked, so the wording of the cause may change.
  write("tokenizer.model", std::string("\x0A\x7F", 2));
  auto badTokenizer = loader::load(dir.path());
  ASSERT_FALSE(badTokenizer);
  EXPECT_EQ(badTokenizer.error().load()->kind, LoadError::Case::tokenizerLoadFailed);
  EXPECT_FALSE(badTokenizer.error().load()->message.empty());

  writePack();
  write("bos_before_voice.bin", std::string(4000, '\0'));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::invalidSize("bos_before_voice", 1024, 1000));
  // bos_before_voice.bin is still the wrong size at this point, yet the error is about bos_emb,
  // because that file is checked first.
  write("bos_emb.bin", std::string(124, '\0'));
  EXPECT_EQ(*loader::load(dir.path()).error().load(), LoadError::invalidSize("bos_emb", 32, 31));
}

// The file's own soundness is the safetensors reader's to check; what it refuses reaches the
// voice's caller as its error, before any layer is looked at.
TEST_F(ConstantsLoaderTest, AVoiceFileTheReaderRefusesIsRefusedWithItsCause) {
  using Kind = SafetensorsError::Kind;
  auto overlapping = voiceTensors(1, 2);
  const auto cacheBytes = static_cast<std::int64_t>(overlapping[0].data.size());
  // Moves the 8-byte offset tensor to begin 4 bytes before the cache ends. With 2 positions the
  // cache has 16384 bytes, so the range becomes 16380 to 16388.
  overlapping[1].offsets = std::make_pair(cacheBytes - 4, cacheBytes + 4);
  const auto whole = safetensors(voiceTensors(2, 3));
  // A safetensors file begins with an 8-byte header length, which 7 bytes can't hold.
  const std::string tooSmall(7, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"too small", tooSmall, Kind::tooShort},
      {"cut short", whole.substr(0, whole.size() - 5), Kind::outsideFile},
      {"overlapping", safetensors(overlapping), Kind::overlap},
  };
  for (const auto& c : cases) {
    write("v.safetensors", c.bytes);
    auto voice = loader::loadVoice("v", dir.path());
    ASSERT_FALSE(voice) << c.what;
    // The reader's error arrives with its own type and isn't wrapped in a LoadError, so
    // voiceError() would be of no use here.
    const auto* refused = voice.error().as<SafetensorsError>();
    ASSERT_NE(refused, nullptr) << c.what << ": " << voice.error().localizedDescription();
    EXPECT_EQ(refused->kind, c.kind) << c.what << ": " << refused->detail;
  }
}

TEST_F(ConstantsLoaderTest, LayerSetChecks) {
  // Tensors come in pairs, cache then offset, so elements 4 and 5 are layer 2. Layers 0, 1 and 3
  // remain, and the error reports index 2 expected and 3 found.
  auto layers013 = voiceTensors(4, 1);
  layers013.erase(layers013.begin() + 4, layers013.begin() + 6);
  EXPECT_EQ(voiceError(safetensors(layers013)),
            LoadError::invalidSize("v.safetensors: layer indices not contiguous (gap at 2)", 2, 3));

  auto offsetsMissing = voiceTensors(2, 1);
  // Element 3 is the offset of layer 1; its cache stays behind without a partner.
  offsetsMissing.erase(offsetsMissing.begin() + 3);
  EXPECT_EQ(voiceError(safetensors(offsetsMissing)),
            LoadError::malformed("v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"));

  // Each with the bytes its shape and type need, so that only the voice's own rule refuses it.
  auto otherShape = voiceTensors(1, 1);
  // 8 x 128 is 1024 just like 16 x 64, so the total number of values looks right and only a check
  // of each axis can refuse this shape.
  otherShape[0].shape = {2, 1, 40, 8, 128};
  otherShape[0].data.resize(2 * 40 * 8 * 128 * 4);
  EXPECT_EQ(voiceError(safetensors(otherShape)),
            LoadError::malformed("v.safetensors: unexpected cache shape [2, 1, 40, 8, 128]"));

  auto mismatch = voiceTensors(2, 1);
  // Element 2 is the cache of layer 1. Its shape would be valid alone, but all layers must agree
  // on the sequence length, which is 1 in layer 0.
  mismatch[2].shape = {2, 1, 41, 16, 64};
  mismatch[2].data.resize(2 * 41 * 16 * 64 * 4);
  EXPECT_EQ(voiceError(safetensors(mismatch)),
            LoadError::malformed(
                "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 41, 16, 64] vs [2, 1, 1, 16, 64])"));

  auto half = voiceTensors(1, 1);
  half[0].dtype = "F16";
  half[0].data.resize(half[0].data.size() / 2);
  EXPECT_EQ(voiceError(safetensors(half)), LoadError::malformed("v.safetensors: layer 0 cache dtype F16 (want F32)"));

  auto wideOffset = voiceTensors(1, 1);
  // The offset must be exactly one I64 value; here the type is right and the count is wrong, and
  // in the next case it is the other way round.
  wideOffset[1].shape = {2};
  wideOffset[1].data = int64Bytes(40) + int64Bytes(41);
  EXPECT_EQ(voiceError(safetensors(wideOffset)),
            LoadError::malformed("v.safetensors: layer 0 offset shape/dtype unexpected ([2], I64)"));
  auto int32Offset = voiceTensors(1, 1);
  int32Offset[1].dtype = "I32";
  int32Offset[1].data = std::string(4, '\0');
  EXPECT_EQ(voiceError(safetensors(int32Offset)),
            LoadError::malformed("v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"));
}

}  // namespace
}  // namespace vantrel
