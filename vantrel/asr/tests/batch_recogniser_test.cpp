/*
 * Runs AsrManager end to end on tiny scripted models whose input samples spell out the tokens to
 * be decoded, so the expected ids can be computed from the sample count alone. The suite installs
 * one model set on disk and the tests load managers from it, while a decoder state, a temporary
 * directory and a log sink are made afresh for every test. The tests follow audio through the
 * one-pass, chunked and disk-backed paths and check results, errors, progress and leftover files.
 * A test that decodes twice resets the state in between wherever the runs must not influence each
 * other.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "parakeet_test_models.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/shared/audio_wav.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
const std::string kBatchRecogniserMark = "\xE2\x96\x81";

// Frames spelling words 1, 2, 3 … on even frames, silence between and for the last ten frames.
std::vector<float> utterance(std::size_t samples) {
  // Integer division drops a partial last frame. For 48000 samples that leaves 37 frames, so t
  // runs from 0 to 26 and the words are 1 to 14.
  const std::size_t frames = samples / 1280;
  std::vector<std::pair<int, int>> spelled;
  for (std::size_t t = 0; t + 10 < frames; ++t) spelled.push_back(t % 2 == 0 ? std::pair{static_cast<int>(1 + t / 2), 1} : std::pair{0, 1});
  return testing::spelledAudio(samples, spelled);
}

// Mirrors the loop in utterance and must change with it: the same ten silent frames at the end and
// the same id of 1 + t / 2 on even frames.
std::vector<std::int64_t> expectedWords(std::size_t samples, std::size_t limitSamples) {
  std::vector<std::int64_t> ids;
  const std::size_t frames = samples / 1280;
  for (std::size_t t = 0; t + 10 < frames && t * 1280 < limitSamples; t += 2) ids.push_back(static_cast<std::int64_t>(1 + t / 2));
  return ids;
}

std::string wordVocabulary() {
  std::string json = "{";
  // Builds entries such as "1": marker + "w1", with a comma before all but the first. A thousand
  // ids leave room for the 89 words that a full window of 240000 samples spells.
  for (int id = 1; id <= 1000; ++id) json += (id > 1 ? ", \"" : "\"") + std::to_string(id) + "\": \"" + kBatchRecogniserMark + "w" + std::to_string(id) + "\"";
  return json + "}";
}

// The result must carry token timings, since the optional is dereferenced unchecked; an empty list
// is fine and gives no ids.
std::vector<std::int64_t> ids(const ASRResult& result) {
  std::vector<std::int64_t> out;
  for (const auto& timing : *result.tokenTimings) out.push_back(timing.tokenId);
  return out;
}

class BatchRecogniserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Installed once for the suite because the tests only read it. The process id in the path
    // keeps test processes running at the same time apart.
    folder = new fs::path(fs::temp_directory_path() / ("parakeet-batch-" + std::to_string(::getpid())) /
                          "parakeet-tdt-0.6b-v3");
    testing::installFrameSet(*folder, AsrModelVersion::v3, wordVocabulary());
  }
  static void TearDownTestSuite() {
    // Removes the parent, so that the folder named after the process goes together with the model
    // set inside it.
    fs::remove_all(folder->parent_path());
    delete folder;
  }
  static AsrModels models() { return testing::loadFrameSet(*folder, AsrModelVersion::v3); }
  static ASRConfig config(std::int64_t workers = 1) {
    auto c = ASRConfig::defaultConfig();
    c.parallelChunkConcurrency = workers;
    return c;
  }
  // Counts leftovers by their file name prefix. It looks in the test's own directory, which works
  // because tmp points TMPDIR there; the suite's model folder was created before that and lies
  // elsewhere.
  std::size_t temporaryFiles() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      count += entry.path().filename().string().starts_with("vantrel-streaming-");
    }
    return count;
  }
  // Every call writes the same input.wav, so a later call replaces the earlier file. The stream is
  // a temporary that closes at the end of its statement, which puts the bytes on disk before the
  // path is returned.
  fs::path writeWav(const std::vector<float>& samples) {
    auto bytes = AudioWAV::data(samples, 16000, false);
    const fs::path file = dir.path() / "input.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    return file;
  }

  static fs::path* folder;
  // Declaration order matters from here on: tmp reads dir in its initialiser and scoped reads
  // sink, so neither may move above the member it uses. Destruction runs in reverse, so tmp goes
  // before the directory it names.
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnv tmp{"TMPDIR", dir.path().c_str()};
  TdtDecoderState state = TdtDecoderState::make(2);
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};
fs::path* BatchRecogniserTest::folder = nullptr;

TEST_F(BatchRecogniserTest, ShortestInputAndAvailability) {
  // Without models even empty audio reports the missing initialisation, so that check comes before
  // the one on length.
  AsrManager empty(config());
  auto none = empty.transcribeSamples({}, state);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().localizedDescription(), "AsrManager not initialized. Call initialize() first.");

  AsrManager manager(config(), models());
  // 300 ms at 16 kHz is 4800 samples: 4799 is refused and 4800 is accepted.
  auto tooShort = manager.transcribeSamples(std::vector<float>(4799), state);
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().localizedDescription(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  // 4800 samples are 3.75 frames, so the fourth spelled frame is a partial one. The first carries
  // token 5 and the others are silence.
  auto shortest = manager.transcribeSamples(testing::spelledAudio(4800, {{5, 1}, {0, 1}, {0, 1}, {0, 1}}), state);
  ASSERT_TRUE(shortest) << shortest.error().localizedDescription();
  EXPECT_DOUBLE_EQ(shortest->duration, 0.3);
  EXPECT_EQ(ids(*shortest), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(shortest->text, "w5");

  // Drops what the previous decode left behind, so that the silent run starts from nothing.
  state = TdtDecoderState::make(2);
  auto silent = manager.transcribeSamples(std::vector<float>(16000), state);
  // Silence is a success, not an error: empty text, a confidence of 0.1 and a timing list that is
  // present but empty.
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->text, "");
  EXPECT_FLOAT_EQ(silent->confidence, 0.1f);
  EXPECT_TRUE(silent->tokenTimings->empty());

  // Cleanup ends availability and makes later calls fail, yet the vocabulary can still be read.
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(manager.vocabulary().size(), 1000u);
  EXPECT_FALSE(manager.transcribeSamples(std::vector<float>(16000), state));
}

// The frame preprocessor, described by `audio`, that also answers the sample count of the
// call before, so that a probe shows what length the recogniser fed it.
void lengthRecordingPreprocessor(const fs::path& folder, const platform::ml::MLFeatureDescription& audio) {
  using platform::ml::testing::TinyModelBuilder;
  TinyModelBuilder builder("Preprocessor");
  // The buffer lives in the model between calls and starts at 0, which is what a first call would
  // answer.
  builder.buffer("seen", {1}, {0.0f});
  // The multiplication copies the old value before fill_ overwrites the buffer in place; without
  // the copy, previous would show the current length. The input is padded to whole frames and the
  // first two samples of each are scaled: a first sample of 0.0005 becomes token 5 and a second of
  // 0.1 becomes duration index 1. Rounding removes the float error.
  builder.define(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    previous = self.seen * 1.0
    self.seen.fill_(float(n))
    frames = (n + 1279) // 1280
    padded = torch.cat([audio_signal, torch.zeros(1, frames * 1280 - n)], dim=1)
    heads = padded.reshape(1, frames, 1280)[:, :, 0:2].transpose(1, 2)
    scale = torch.tensor([10000.0, 10.0]).reshape(1, 2, 1)
    return {"mel": torch.round(heads * scale), "mel_length": audio_length * 1, "previous": previous}
)");
  builder.description(TinyModelBuilder::single(
      {audio, TinyModelBuilder::array("audio_length", {1}, platform::ml::MLMultiArrayDataType::int32)},
      {testing::flexibleLast("mel", {1, 2, 188}),
       TinyModelBuilder::array("mel_length", {1}, platform::ml::MLMultiArrayDataType::int32),
       TinyModelBuilder::array("previous", {1})}));
  builder.save(folder);
}

// A set whose front end admits any length is fed the decode's own length (whole frames); a
// fixed-shape preprocessor, or an encoder fixed at one window's frames, gets the padded window.
// Every variant loads and decodes the same words.
TEST_F(BatchRecogniserTest, ADecodeIsFedItsOwnLengthWhenTheFrontEndAdmitsItElseAFullWindow) {
  using platform::ml::MLFeatureDescription;
  using platform::ml::ShapeConstraintType;
  using platform::ml::testing::TinyModelBuilder;
  // Bounds are given per dimension: the first stays at 1 and the second runs from low to high,
  // where the "open range" case passes -1 for no upper limit.
  auto ranged = [](std::int64_t low, std::int64_t high) {
    auto feature = TinyModelBuilder::array("audio_signal", {1, 240000});
    feature.constraintType = ShapeConstraintType::range;
    feature.sizeRangeForDimension = {{1, 1}, {low, high}};
    return feature;
  };
  struct Case {
    const char* name;
    MLFeatureDescription audio;
    bool fixedEncoder;
    std::int64_t expectedFed;
  };
  // 3 s of audio is 37.5 frames, fed as 38 whole frames.
  const std::int64_t own = 38 * 1280;
  // The short decode needs 48640 samples. A range starting at 4800 admits that, one starting at
  // 120000 does not, and so the latter falls back to the full 240000.
  const Case cases[] = {
      {"flexible", testing::flexibleLast("audio_signal", {1, 240000}), false, own},
      {"range up to a window", ranged(4800, 240000), false, own},
      {"open range", ranged(1, -1), false, own},
      {"fixed window", TinyModelBuilder::array("audio_signal", {1, 240000}), false, 240000},
      {"range above the short decode", ranged(120000, 240000), false, 240000},
      {"encoder fixed at one window", ranged(4800, 240000), true, 240000},
  };
  const auto audio = utterance(48000);
  for (const auto& c : cases) {
    const fs::path set = dir.path() / "variants" / "parakeet-tdt-0.6b-v3";
    // The variants reuse one path, so the previous set is removed first and no replaced model
    // carries over into the next case.
    fs::remove_all(set.parent_path());
    testing::installFrameSet(set, AsrModelVersion::v3, wordVocabulary());
    lengthRecordingPreprocessor(set / AsrModels::preprocessorFile(AsrModelVersion::v3), c.audio);
    if (c.fixedEncoder) {
      TinyModelBuilder encoder("Encoder");
      // The mel length arrives as a sample count and is turned into frames by rounding up: 48000
      // gives 38. The two mel rows are filled up with 1022 zero rows to the 1024 that the
      // description declares.
      encoder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    encoded = torch.cat([mel, torch.zeros(1, 1022, mel.size(2))], dim=1)
    return {"encoder": encoded, "encoder_length": torch.floor_divide(mel_length + 1279, 1280).int()}
)");
      encoder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("mel", {1, 2, 188}),
           TinyModelBuilder::array("mel_length", {1}, platform::ml::MLMultiArrayDataType::int32)},
          {testing::flexibleLast("encoder", {1, 1024, 188}),
           TinyModelBuilder::array("encoder_length", {1}, platform::ml::MLMultiArrayDataType::int32)}));
      // The precision here must match the one passed to load below, or the replaced encoder would
      // not be the one in use.
      const fs::path folder = set / *AsrModels::encoderFile(AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
      fs::remove_all(folder);
      encoder.save(folder);
    }
    auto loaded = AsrModels::load(set, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().localizedDescription();
    // Taken before loaded is moved into the manager, because the probe has to question the very
    // model that the manager fed.
    const auto preprocessor = loaded->preprocessor;
    AsrManager manager(config(), std::move(*loaded));
    EXPECT_EQ(manager.takesVariableLength(), c.expectedFed != 240000) << c.name;
    state = TdtDecoderState::make(2);
    auto result = manager.transcribeSamples(audio, state);
    ASSERT_TRUE(result) << c.name << ": " << result.error().localizedDescription();
    EXPECT_EQ(ids(*result), expectedWords(48000, 48000)) << c.name;
    EXPECT_DOUBLE_EQ(result->duration, 3.0) << c.name;

    // The probe has the full window's shape because all six input descriptions admit 240000
    // samples. Its own length does not disturb the answer, as the model returns the length of the
    // call before.
    platform::ml::MLDictionaryFeatureProvider probe(
        {{"audio_signal", platform::ml::MLFeatureValue(*platform::ml::MLMultiArray::make({1, 240000}, platform::ml::MLMultiArrayDataType::float32))},
         {"audio_length", platform::ml::MLFeatureValue(*platform::ml::MLMultiArray::make({1}, platform::ml::MLMultiArrayDataType::int32))}});
    auto seen = preprocessor->prediction(probe);
    ASSERT_TRUE(seen) << c.name;
    EXPECT_EQ((*seen)->featureValue("previous")->multiArrayValue()->value(0), static_cast<double>(c.expectedFed))
        << c.name;
  }
}

TEST_F(BatchRecogniserTest, OnePassUpToOneWindowAndChunksBeyond) {
  AsrManager manager(config(), models());
  // Taken once and used for both runs: the one-pass run leaves it open, and the chunked run then
  // fills and finishes it.
  auto progress = manager.transcriptionProgressStream();
  auto whole = manager.transcribeSamples(utterance(240000), state);
  ASSERT_TRUE(whole) << whole.error().localizedDescription();
  EXPECT_EQ(ids(*whole), expectedWords(240000, 240000));
  EXPECT_FALSE(progress->isFinished());  // one pass: the session stays open

  state = TdtDecoderState::make(2);
  // A single sample beyond the 240000 of one window switches to chunks. The spelled words stay the
  // same, since 240001 samples still hold 187 whole frames.
  auto chunked = manager.transcribeSamples(utterance(240001), state);
  ASSERT_TRUE(chunked) << chunked.error().localizedDescription();
  EXPECT_EQ(ids(*chunked), expectedWords(240001, 240001));
  std::vector<double> fractions;
  while (auto value = progress->tryPop()) fractions.push_back(*value);
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(progress->isFinished());
}

TEST_F(BatchRecogniserTest, FailedLongTranscriptionEndsTheProgressStream) {
  AsrManager empty(config());
  auto progress = empty.transcriptionProgressStream();
  // 300000 samples exceed one window, so the long path is taken and publishes its 0.0 before it
  // finds that no models are there.
  ASSERT_FALSE(empty.transcribeSamples(std::vector<float>(300000), state));
  EXPECT_EQ(progress->pop(), 0.0);
  try {
    // The failure reaches a reader of the stream as an exception, carrying the same error that the
    // call itself returned.
    progress->pop();
    FAIL() << "the stream should end with the error";
  } catch (const ASRFailureException& error) {
    EXPECT_EQ(error.failure().localizedDescription(), "AsrManager not initialized. Call initialize() first.");
  }
}

TEST_F(BatchRecogniserTest, DiskBackedFilesLeaveNoTemporaryFile) {
  AsrManager manager(config(), models());
  const fs::path file = writeWav(testing::spelledAudio(16000, {{5, 1}}));
  auto done = manager.transcribeDiskBacked(file);
  ASSERT_TRUE(done) << done.error().localizedDescription();
  EXPECT_EQ(ids(*done), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(temporaryFiles(), 0u);

  platform::CancellationSource source;
  // Cancelled before the call starts, so the run has to end as a cancellation and still leave no
  // temporary file.
  source.cancel();
  auto cancelled = manager.transcribeDiskBacked(file, std::nullopt, source.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancellation());
  EXPECT_EQ(temporaryFiles(), 0u);

  auto tooShort = manager.transcribeDiskBacked(writeWav(std::vector<float>(1000)));
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().localizedDescription(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  EXPECT_EQ(temporaryFiles(), 0u);

  const fs::path text = dir.path() / "notes.wav";
  // A separate name keeps input.wav intact. Contents that are not audio must fail on both the
  // direct and the disk-backed path.
  std::ofstream(text) << "not audio";
  EXPECT_FALSE(manager.transcribeFile(text, state));
  EXPECT_FALSE(manager.transcribeDiskBacked(text));
  EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(BatchRecogniserTest, FilesAboveTheThresholdGoThroughTheDiskBackedPath) {
  auto c = config();
  // The limit is inclusive: 16000 samples still go through in one pass and 16001 do not.
  c.streamingThreshold = 16000;
  AsrManager manager(c, models());
  // At the threshold the one-pass path continues the caller's state.
  auto atThreshold = manager.transcribeFile(writeWav(testing::spelledAudio(16000, {{5, 1}})), state);
  ASSERT_TRUE(atThreshold) << atThreshold.error().localizedDescription();
  EXPECT_EQ(state.lastToken, 5);
  // One sample more: the disk-backed path neither reads nor writes it.
  state = TdtDecoderState::make(2);
  // An arbitrary value that a decode through this state would be expected to change; finding it
  // intact shows that the state was left alone.
  state.timeJump = 99;
  auto above = manager.transcribeFile(writeWav(testing::spelledAudio(16001, {{5, 1}})), state);
  ASSERT_TRUE(above) << above.error().localizedDescription();
  EXPECT_EQ(state.timeJump, 99);
  EXPECT_EQ(ids(*above), (std::vector<std::int64_t>{5}));
}

}  // namespace
}  // namespace vantrel
