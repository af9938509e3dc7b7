// The recogniser's own path from its makers' .nemo checkpoint against the makers' own outputs
// on a clip (fixtures/README.md says how they were made).
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/nemo/nemo_tdt_export.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

// Holds the clip a16k.wav, shared by the sets, and one folder for each set.
const fs::path kFixtures = OSTREL_NEMO_FIXTURES;

// One float32 array of an .npz: its shape and its values, row-major (a column-major matrix is
// turned).
struct NpyArray {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// Throws when the archive or the entry is absent or the values are not float32, so a broken
// fixture is not mistaken for a difference in the model's output.
NpyArray npzArray(const fs::path& npz, const std::string& name) {
  int code = 0;
  zip_t* archive = zip_open(npz.c_str(), ZIP_RDONLY, &code);
  if (!archive) throw std::runtime_error("cannot open " + npz.string());
  zip_stat_t stat;
  const std::string entry = name + ".npy";
  // The entry's uncompressed size is needed first, because the whole entry is read into one
  // buffer.
  if (zip_stat(archive, entry.c_str(), 0, &stat) != 0) throw std::runtime_error("no " + entry);
  std::string bytes(stat.size, '\0');
  zip_file_t* file = zip_fopen(archive, entry.c_str(), 0);
  zip_fread(file, bytes.data(), stat.size);
  zip_fclose(file);
  zip_close(archive);
  // "\x93NUMPY", version, header length, then a dict such as {'descr': '<f4', 'shape': (80, 793), ...}.
  std::uint16_t headerLength = 0;
  // In version 1 of the format the length is a little-endian 16-bit number at offset 8, so the
  // header starts at 10 and the values at 10 + headerLength. The arrays must be saved in that
  // version, and the copy relies on a little-endian host.
  std::memcpy(&headerLength, bytes.data() + 8, 2);
  const std::string header = bytes.substr(10, headerLength);
  if (header.find("'<f4'") == std::string::npos) throw std::runtime_error(entry + " is not a float32 array");
  const bool columnMajor = header.find("'fortran_order': True") != std::string::npos;
  NpyArray array;
  // The search starts at the 'shape' key, so a bracket in an earlier entry of the dict is not
  // taken for the dimensions.
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  std::stringstream dims(header.substr(open + 1, close - open - 1));
  for (std::string dim; std::getline(dims, dim, ',');) {
    // For (80, 793) the pieces are "80" and " 793", and stoll skips the leading space. A piece of
    // nothing but spaces is no dimension.
    if (dim.find_first_not_of(' ') != std::string::npos) array.shape.push_back(std::stoll(dim));
  }
  std::vector<float> stored((bytes.size() - 10 - headerLength) / sizeof(float));
  std::memcpy(stored.data(), bytes.data() + 10 + headerLength, stored.size() * sizeof(float));
  // An array of one dimension reads the same in either order, so only a column-major matrix needs
  // turning.
  if (!columnMajor || array.shape.size() != 2) {
    array.values = std::move(stored);
    return array;
  }
  const std::int64_t rows = array.shape[0];
  const std::int64_t columns = array.shape[1];
  array.values.resize(stored.size());
  for (std::int64_t r = 0; r < rows; ++r) {
    // In a 2 x 3 matrix, element [0, 1] is stored at 1 x 2 + 0 = 2 and moves to 0 x 3 + 1 = 1.
    for (std::int64_t c = 0; c < columns; ++c) array.values[std::size_t(r * columns + c)] = stored[std::size_t(c * rows + r)];
  }
  return array;
}

// The largest difference over the first `frames` columns of [rows, columns] arrays; the model's
// array is read through its strides.
double largestDifference(const MLMultiArray& ours, const NpyArray& reference, std::int64_t frames) {
  // The reference must be a matrix and `ours` must have a leading dimension of one. `frames` may
  // not exceed the columns of either.
  const std::int64_t rows = reference.shape[0];
  const std::int64_t columns = reference.shape[1];
  double largest = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    // Columns from `frames` on are left out, so the model's array may be longer than the
    // reference. The row step in the reference is still its full column count.
    for (std::int64_t c = 0; c < frames; ++c) {
      const double value = ours.value({0, r, c});
      largest = std::max(largest, std::abs(value - double(reference.values[std::size_t(r * columns + c)])));
    }
  }
  return largest;
}

MLMultiArrayPtr array(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  return *MLMultiArray::make(std::move(shape), type);
}

// The parameter names a folder under the fixtures that holds tiny.nemo, reference.json and
// reference.npz, so a new set needs only that folder and its name in the list of values.
class NemoReferenceTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The switch is static and outlasts the test, so TearDown sets it back to false for the tests
  // that follow in the same process.
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  fs::path set() const { return kFixtures / GetParam(); }
  nlohmann::json reference() const {
    std::ifstream stream(set() / "reference.json");
    return nlohmann::json::parse(stream);
  }

  // GoogleTest makes a new fixture object for each parameter, so one set's export never lands in
  // another's folder.
  platform::testing::TemporaryDirectory dir;
};

// The stages are checked in the order the data takes: export, load, features, encoder, one
// decoding pass, then whole transcriptions. The first failure therefore points at the stage that
// went wrong, as each later one builds on those before it.
TEST_P(NemoReferenceTest, ExportedSetGivesTheReferenceFeaturesEncoderOutputTokensAndFrames) {
  const fs::path folder = dir.path() / "parakeet-ja";
  auto exported = exportNemoTdtSet(set() / "tiny.nemo", folder, AsrModelVersion::tdtJa);
  ASSERT_TRUE(exported) << exported.error().message;
  // The hybrid's CTC head (weight and bias) and the two batch-norm counters are all that is left.
  EXPECT_EQ(exported->leftovers, 4);
  EXPECT_EQ(exported->vocabularySize, 512);
  auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8);
  ASSERT_TRUE(models) << models.error().localizedDescription();
  // Token ids run from 0 to 511, and the blank is the next id after them.
  EXPECT_EQ(models->blank, 512);
  EXPECT_EQ(models->encoderHidden, 64);
  EXPECT_EQ(models->predictionWidth, 64);
  EXPECT_TRUE(models->takesVariableLength());

  const auto expected = reference();
  auto samples = AudioConverter(AudioFormat::monoFloat(16000)).resampleAudioFile(kFixtures / "a16k.wav");
  ASSERT_TRUE(samples);
  // Checked before anything is computed, since a clip of another length would shift every frame
  // count and comparison below.
  ASSERT_EQ(std::int64_t(samples->size()), expected["samples"].get<std::int64_t>());

  // Features and encoder output of the clip as it is.
  const auto n = std::int64_t(samples->size());
  auto signal = array({1, n}, MLMultiArrayDataType::float32);
  std::memcpy(signal->dataPointer(), samples->data(), samples->size() * sizeof(float));
  auto length = array({1}, MLMultiArrayDataType::int32);
  // The length input is a 32-bit integer, so the sample count is narrowed from 64 bits here.
  static_cast<std::int32_t*>(length->dataPointer())[0] = std::int32_t(n);
  auto features = models->preprocessor->prediction(platform::ml::MLDictionaryFeatureProvider(
      {{"audio_signal", MLFeatureValue(signal)}, {"audio_length", MLFeatureValue(length)}}));
  ASSERT_TRUE(features) << features.error().description;
  const std::int64_t melFrames = expected["mel_frames"];
  EXPECT_EQ((*features)->featureValue("mel_length")->multiArrayValue()->value(0), double(melFrames));
  EXPECT_LT(largestDifference(*(*features)->featureValue("mel")->multiArrayValue(), npzArray(set() / "reference.npz", "mel"),
                              melFrames),
            1e-3);
  // The preprocessor's outputs go in as they are, so their names have to be the encoder's input
  // names. The encoder thus runs on our own features, and its difference from the reference
  // includes theirs.
  auto encoded = models->encoder->prediction(**features);
  ASSERT_TRUE(encoded) << encoded.error().description;
  const std::int64_t encoderFrames = expected["encoder_frames"];
  EXPECT_EQ((*encoded)->featureValue("encoder_length")->multiArrayValue()->value(0), double(encoderFrames));
  EXPECT_LT(largestDifference(*(*encoded)->featureValue("encoder")->multiArrayValue(),
                              npzArray(set() / "reference.npz", "encoder"), encoderFrames),
            1e-3);

  // The decode from the recogniser's samples and file paths: the reference's tokens, frames,
  // durations and text.
  const auto& greedy = expected["greedy_batch"];
  const auto tokens = greedy["tokens"].get<std::vector<std::int64_t>>();
  const auto frames = greedy["frames"].get<std::vector<std::int64_t>>();
  AsrManager manager(ASRConfig::defaultConfig(), *models);
  auto state = manager.makeDecoderState();
  std::vector<float> padded = *samples;
  InferenceRequest request;
  // The request holds pointers, so `padded` and `state` must outlive the call. Despite the name no
  // padding is added: audioLength is the full size of the buffer.
  request.paddedAudio = &padded;
  request.audioLength = n;
  request.decoderState = &state;
  // The whole clip goes in one pass, so its first chunk is also its last.
  request.isLastChunk = true;
  auto pass = manager.runInference(request);
  ASSERT_TRUE(pass) << pass.error().localizedDescription();
  EXPECT_EQ(pass->hypothesis.ySequence, tokens);
  EXPECT_EQ(pass->hypothesis.timestamps, frames);
  EXPECT_EQ(pass->hypothesis.tokenDurations, greedy["durations"].get<std::vector<std::int64_t>>());

  // A failed ASSERT leaves only this lambda, so the file path is still tried when the samples path
  // fails.
  auto checkResult = [&](const ASRResultOf<ASRResult>& result) {
    ASSERT_TRUE(result) << result.error().localizedDescription();
    EXPECT_EQ(result->text, greedy["text"].get<std::string>());
    ASSERT_TRUE(result->tokenTimings);
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> starts;
    for (const auto& timing : *result->tokenTimings) {
      ids.push_back(timing.tokenId);
      // One encoder frame lasts 0.08 s, so a start of 0.24 s is frame 3. Rounding is needed
      // because the quotient can fall just below the whole number, and truncation would then give
      // 2.
      starts.push_back(std::llround(timing.startTime / 0.08));
    }
    EXPECT_EQ(ids, tokens);
    EXPECT_EQ(starts, frames);
  };
  {
    SCOPED_TRACE("samples");
    // The state above has already been through a pass. Starting anew keeps what that pass left
    // behind from changing this decode.
    auto fresh = manager.makeDecoderState();
    checkResult(manager.transcribeSamples(*samples, fresh));
  }
  {
    SCOPED_TRACE("file");
    auto fresh = manager.makeDecoderState();
    checkResult(manager.transcribeFile(kFixtures / "a16k.wav", fresh));
  }
}

// "tdt": random weights calibrated to give varied tokens; its last token's duration passes the
// end. "tdt_maxsym": a duration-0 bias that chains up to six tokens on one frame.
INSTANTIATE_TEST_SUITE_P(Sets, NemoReferenceTest, ::testing::Values("tdt", "tdt_maxsym"));

// Covers a path that does not exist and a file that is there but is no tar archive. The first
// message has to name the file, the second the reason.
TEST(NemoExport, RefusesWhatItCannotMapNamingIt) {
  platform::testing::TemporaryDirectory dir;
  auto missing = exportNemoTdtSet(dir.path() / "absent.nemo", dir.path() / "out", AsrModelVersion::tdtJa);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent.nemo"), std::string::npos) << missing.error().message;
  // 2,048 bytes make four full tar blocks of 512, so the file is long enough to hold a header and
  // is refused for its content.
  std::ofstream(dir.path() / "plain.nemo") << std::string(2048, 'x');
  auto notTar = exportNemoTdtSet(dir.path() / "plain.nemo", dir.path() / "out", AsrModelVersion::tdtJa);
  ASSERT_FALSE(notTar);
  EXPECT_NE(notTar.error().message.find("not a tar archive"), std::string::npos) << notTar.error().message;
}

}  // namespace
}  // namespace vantrel
