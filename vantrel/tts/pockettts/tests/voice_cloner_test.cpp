/*
 * Checks voice cloning from raw samples or a recording to a stored voice file and on to speech. An
 * artificial encoder returns values that reveal the frame number and the input level, so tests can
 * see which frames were kept. The earlier tests call the cloner's functions directly with an
 * encoder or an array they built. The last one goes through the manager, which has to find and
 * load the encoder itself. Log lines are captured for the whole of a test and serve as evidence
 * where a result alone would not show what happened.
 */
#include "vantrel/tts/pockettts/pocket_tts_voice_cloner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/pockettts/testing/test_files.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"
#include "tiny_pocket_models.h"
#include "vantrel/shared/audio_wav.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/pockettts/pocket_tts_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace cloner = PocketTtsVoiceCloner;
using platform::ml::testing::TinyModelBuilder;

// "audio" [1, 1, 240000] -> "conditioning" [1, frames, width]: value (f, d) = f + audio[0] / 10.
fs::path encoderModel(const fs::path& folder, int frames, int width) {
  TinyModelBuilder builder;
  // The frame count and width are baked into the source text. The column of frame numbers
  // broadcasts across the width, so audio that starts with 1.0 gives 12.1 in all columns of frame
  // 12.
  builder.define("def forward(self, audio: Tensor) -> Dict[str, Tensor]:\n"
                 "    rows = torch.arange(" + std::to_string(frames) + ").float().reshape([1, " + std::to_string(frames) +
                 ", 1])\n"
                 "    return {'conditioning': torch.zeros([1, " + std::to_string(frames) + ", " + std::to_string(width) +
                 "]) + rows + audio[0, 0, 0] / 10.0}\n");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, 240000})},
                                               {TinyModelBuilder::array("conditioning", {1, frames, width})}));
  return builder.save(folder);
}

// Member order matters: sink must exist before scoped installs it, and on teardown scoped is
// destroyed first, while the sink and the directory are still there.
class VoiceClonerTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(VoiceClonerTest, FramesCoverTheRealAudioOnly) {
  auto encoder = testing::loadModel(encoderModel(dir.path() / "enc.mlmodelc", 125, 1024));
  struct Case {
    std::size_t samples;
    std::int64_t frames;
  };
  // A frame covers 1920 samples, and a started frame counts: 24000 / 1920 = 12.5 gives 13, and
  // 72000 gives 37.5, so 38. The encoder returns 125 frames in all four cases, so the ones that
  // stem from padding have to be dropped. 300000 samples are cut to 240000, which is exactly 125
  // frames.
  for (const auto& c : {Case{24000, 13}, Case{48000, 25}, Case{72000, 38}, Case{300000, 125}}) {
    auto voice = cloner::cloneVoice(std::vector<float>(c.samples, 1.0f), *encoder);
    ASSERT_TRUE(voice) << voice.error().localizedDescription();
    EXPECT_EQ(voice->promptLength, c.frames) << c.samples;
    ASSERT_EQ(voice->audioPrompt.size(), static_cast<std::size_t>(c.frames * 1024));
    // Looks at the first value of the last kept frame: for 13 frames that is 12 + 0.1, which
    // proves the frames were taken from the start and in order.
    EXPECT_FLOAT_EQ(voice->audioPrompt[1024 * (c.frames - 1)], static_cast<float>(c.frames - 1) + 0.1f);
    EXPECT_FALSE(voice->cacheSnapshot);
  }
  // The duration is that of the uncut recording, 300000 / 24000 = 12.5 s, while the sample count
  // is the one after the cut.
  EXPECT_TRUE(sink->contains("Encoding 240000 samples (12.5s) padded/truncated to 240000"));

  // One sample below the minimum. The message rounds to one decimal, so 0.99996 s reads as 1.0s.
  auto tooShort = cloner::cloneVoice(std::vector<float>(23999), *encoder);
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().localizedDescription(),
            "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");

  // 48000 samples would call for 25 frames, but this encoder supplies 10, and the prompt length
  // must not exceed what exists.
  auto fewFrames = testing::loadModel(encoderModel(dir.path() / "few.mlmodelc", 10, 1024));
  auto limited = cloner::cloneVoice(std::vector<float>(48000), *fewFrames);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->promptLength, 10);
}

TEST_F(VoiceClonerTest, AnEncoderOfAnotherWidthIsRefused) {
  // The array has the usual 125 frames, so only its last dimension can give the mismatch away.
  auto narrow = testing::loadModel(encoderModel(dir.path() / "narrow.mlmodelc", 125, 512));
  auto voice = cloner::cloneVoice(std::vector<float>(24000), *narrow);
  ASSERT_FALSE(voice);
  EXPECT_EQ(voice.error().localizedDescription(), "Processing failed: Encoder conditioning width 512 != embedding dim 1024");
}

TEST_F(VoiceClonerTest, ConditioningOfEachFloatTypeIsReadAsItIsStoredAndOtherTypesAreRefused) {
  using platform::ml::MLMultiArray;
  using platform::ml::MLMultiArrayDataType;
  struct Case {
    MLMultiArrayDataType type;
    const char* refusal;  // nullptr: read
  };
  for (const Case& c : {Case{MLMultiArrayDataType::float16, nullptr}, Case{MLMultiArrayDataType::float32, nullptr},
                        Case{MLMultiArrayDataType::float64, nullptr},
                        Case{MLMultiArrayDataType::int32,
                             "Processing failed: Encoder conditioning of type int32 is not floating point"},
                        Case{MLMultiArrayDataType::int8,
                             "Processing failed: Encoder conditioning of type int8 is not floating point"}}) {
    SCOPED_TRACE(platform::ml::dataTypeName(c.type));
    auto array = MLMultiArray::make({1, 3, 4}, c.type);
    ASSERT_TRUE(array);
    // The values run from -2 in steps of 0.5, which float16 holds exactly, so the comparison below
    // can demand equality for all three float types.
    for (std::int64_t i = 0; i < 12; ++i) (*array)->setValue(i, double(i) * 0.5 - 2);
    // Asks for 2 of the 3 frames at width 4, so 8 of the 12 values come back: -2 up to 1.5.
    auto frames = cloner::extractFrames(**array, 2, 4);
    if (c.refusal) {
      ASSERT_FALSE(frames);
      EXPECT_EQ(frames.error().localizedDescription(), c.refusal);
      continue;
    }
    ASSERT_TRUE(frames) << frames.error().localizedDescription();
    ASSERT_EQ(frames->size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ((*frames)[i], float(double(i) * 0.5 - 2)) << i;
  }
}

TEST_F(VoiceClonerTest, RawVoiceFileSizes) {
  struct Case {
    std::size_t bytes;
    std::int64_t frames;  // 0: refused
    const char* message;
  };
  // The size is first turned into whole 4-byte floats: 4099 bytes give 1024 floats with 3 bytes
  // ignored, one frame, while 4100 give 1025, which is no multiple of 1024. 512000 bytes are
  // exactly 125 frames, the largest count accepted. An empty file divides evenly yet is refused
  // with the same message.
  const Case cases[] = {
      {4096, 1, nullptr},
      {4099, 1, nullptr},
      {512000, 125, nullptr},
      {4100, 0, "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
      {0, 0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
      {516096, 0, "Processing failed: Voice file too large: 126 frames (max 125)"},
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / "voice.bin";
    testing::writeBytes(file, std::string(c.bytes, '\0'));
    auto voice = cloner::loadVoice(file);
    if (c.frames > 0) {
      ASSERT_TRUE(voice) << c.bytes;
      EXPECT_EQ(voice->promptLength, c.frames);
      EXPECT_EQ(voice->audioPrompt.size(), static_cast<std::size_t>(c.frames * 1024));
    } else {
      ASSERT_FALSE(voice) << c.bytes;
      EXPECT_EQ(voice.error().localizedDescription(), c.message);
    }
  }
}

TEST_F(VoiceClonerTest, OnlyLoadableVoicesAreSavedAndTheyReadBack) {
  const auto file = dir.path() / "kept.voice";
  // The file has contents beforehand so that a refused save can be shown to leave it alone: the
  // prompt has to be checked before the file is opened for writing.
  testing::writeBytes(file, "earlier voice");
  auto empty = cloner::saveVoice({}, file);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().localizedDescription(),
            "Processing failed: Cannot save voice: an audio prompt of 0 floats is not 1 to 125 frames of 1024");
  std::ifstream kept(file);
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "earlier voice");
  // 1000 floats are not empty, but they do not fill a frame either.
  EXPECT_FALSE(cloner::saveVoice(std::vector<float>(1000), file));

  std::vector<float> prompt(2 * 1024);
  for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = static_cast<float>(i) * 0.25f;
  ASSERT_TRUE(cloner::saveVoice(prompt, file));
  // 2 frames of 1024 floats at 4 bytes are 8192 bytes, reported as 8 KB.
  EXPECT_TRUE(sink->contains("Saved voice to kept.voice (8 KB)"));
  auto loaded = cloner::loadVoice(file);
  ASSERT_TRUE(loaded);
  // Exact equality holds because the floats are stored in binary form, with no conversion to text.
  EXPECT_EQ(loaded->audioPrompt, prompt);
  EXPECT_EQ(loaded->promptLength, 2);
  EXPECT_FALSE(loaded->cacheSnapshot);
  EXPECT_TRUE(sink->contains("Loaded voice from kept.voice: 2 frames (8 KB)"));
}

TEST_F(VoiceClonerTest, ManagerClonesWithoutInitialisationAndLoadsTheEncoderOnce) {
  ModelHub::setOfflineMode(true);
  const auto base = dir.path() / "cache";
  testing::writeTestPack(base);
  // The encoder is added to the pack at the path where the manager looks for it.
  encoderModel(base / "Models" / "pocket-tts" / "mimi_encoderv2.mlmodelc", 125, 1024);
  PocketTtsManager manager("alba", PocketTtsLanguage::english, base);
  EXPECT_FALSE(manager.isVoiceCloningAvailable()) << "false before a load, with the file on disk";
  // The store does not load the encoder by itself, so its call fails here, while the manager's
  // call just below loads it on demand and succeeds without initialize().
  EXPECT_FALSE(manager.modelStore()->cloneVoiceFromSamples(std::vector<float>(24000)));

  auto first = manager.cloneVoiceFromSamples(std::vector<float>(24000, 2.0f));
  ASSERT_TRUE(first) << first.error().localizedDescription();
  EXPECT_EQ(first->promptLength, 13);
  ASSERT_TRUE(manager.cloneVoiceFromSamples(std::vector<float>(24000)));
  int loads = 0;
  // The comparison adds 1 for a matching message. Two clones with a single match show that the
  // second reused the loaded encoder.
  for (const auto& message : sink->messages()) loads += message == "Loading Mimi encoder for voice cloning...";
  EXPECT_EQ(loads, 1);

  // A two-second recording on disk, cloned and saved; the file holds the returned prompt.
  auto wav = AudioWAV::data(std::vector<float>(48000, 0.5f), 24000, false);
  ASSERT_TRUE(wav);
  const auto recording = dir.path() / "speaker.wav";
  testing::writeBytes(recording, std::string(wav->begin(), wav->end()));
  const auto voiceFile = dir.path() / "speaker.voice";
  auto cloned = manager.cloneVoiceToFile(recording, voiceFile);
  ASSERT_TRUE(cloned) << cloned.error().localizedDescription();
  EXPECT_EQ(cloned->promptLength, 25);
  auto reread = manager.loadVoice(voiceFile);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->audioPrompt, cloned->audioPrompt);

  // A cloned voice speaks: its prompt goes in after the bos_before_voice row.
  ASSERT_TRUE(manager.initialize());
  EXPECT_TRUE(manager.isVoiceCloningAvailable());
  auto speech = manager.synthesizeWithVoiceData("hello there", *cloned);
  EXPECT_TRUE(speech) << speech.error().localizedDescription();
  // The switch is set through a static call and is not tied to this manager, so it is turned back
  // for tests that run later in the same process.
  ModelHub::setOfflineMode(false);

  auto empty = dir.path() / "empty.wav";
  testing::writeBytes(empty, std::string());
  auto nothing = manager.cloneVoiceFromFile(empty);
  ASSERT_FALSE(nothing);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(nothing.error().localizedDescription().rfind("Processing failed: Failed to load audio file: ", 0), 0u);
}

}  // namespace
}  // namespace vantrel
