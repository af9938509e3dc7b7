/*
 * Runs StreamingEouAsrManager from buffered audio to text on tiny models written to one temporary
 * folder for the whole suite. A test loads a manager, appends audio, calls processBufferedAudio or
 * finish, and then reads the token times, the transcript and the confirmed ends of utterance. A
 * sine wave stands for speech and zeros for silence, so chunk and debounce arithmetic can be
 * checked exactly. Log lines go to a capture sink that lives as long as the test. The last test
 * feeds synthesised speech made with espeak-ng and sox, which must be installed.
 */
#include "vantrel/asr/streaming/streaming_eou_asr_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>

#include "eou_test_models.h"
#include "platform/log/log_sinks.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A sine of amplitude 0.3 with a period of about 31 samples. The phase starts at 0 on each call,
// so equal lengths give equal audio.
std::vector<float> loud(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
  return samples;
}

PcmBuffer buffer(const std::vector<float>& samples) { return *PcmBuffer::wrap(samples, 16000); }

class StreamingEouTest : public ::testing::Test {
 protected:
  // The model sets are written once, before the first test, and shared; the process id in the path
  // keeps parallel runs apart.
  static void SetUpTestSuite() {
    root = new fs::path(fs::temp_directory_path() / ("eou-" + std::to_string(::getpid())));
    for (auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
      const auto& c = constants(size);
      testing::installEouSet(*root / c.folderName, c.encoderFrames, c.preEncodeCacheFrames, 5, true);
    }
    // This set answers with id 7, which its vocabulary does not name, and has no fused model. The
    // test of unknown ids and the fused switch needs both.
    testing::installEouSet(*root / "unknown", 2, 16, 7);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root);
    delete root;
  }
  std::unique_ptr<StreamingEouAsrManager> loaded(StreamingChunkSize size, std::int64_t debounce = 1280,
                                                 const std::string& folder = "") {
    auto manager = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{}, size, debounce);
    auto result = manager->loadModels(*root / (folder.empty() ? constants(size).folderName : folder));
    // EXPECT and not ASSERT, because ASSERT may only be used in a function that returns void. The
    // error text is read only when loading failed.
    EXPECT_TRUE(result) << result.error().localizedDescription();
    return manager;
  }
  bool logged(const std::string& text) const { return sink->contains(text); }

  static fs::path* root;
  // Must stay above the scoped member: members are built in order and destroyed in reverse, so the
  // sink exists before it is installed and outlives its installation.
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};
fs::path* StreamingEouTest::root = nullptr;

TEST_F(StreamingEouTest, ChunksOverlapAndFinishFlushesTheRemainder) {
  auto eou = loaded(StreamingChunkSize::ms160);
  ASSERT_TRUE(eou->appendAudio(buffer(loud(4000))));
  ASSERT_TRUE(eou->processBufferedAudio());
  // Chunks from 0 and 1280; two tokens on each of the two decoded frames.
  EXPECT_EQ(eou->bufferedSamples(), 1440u);
  // Frames are 40 ms apart, and the second chunk starts at 1280 / 16 = 80 ms, so its frames are at
  // 80 and 120.
  EXPECT_EQ(eou->tokenTimestampsMs(), (std::vector<std::int64_t>{0, 0, 40, 40, 80, 80, 120, 120}));
  EXPECT_EQ(eou->rawTokenStrings().front(), "\xE2\x96\x81go");
  auto text = eou->finish();
  ASSERT_TRUE(text);
  // Eight words come from the two chunks and four from the remainder, which finish runs as one
  // more chunk.
  EXPECT_EQ(*text, "go go go go go go go go go go go go");
  EXPECT_TRUE(eou->tokenTimestampsMs().empty());
  EXPECT_EQ(eou->displayName(), "Parakeet EOU 120M (160ms)");
  EXPECT_EQ(StreamingEouAsrManager(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms320).displayName(),
            "Parakeet EOU 120M (630ms)");
  // Less than one chunk buffered: nothing runs.
  ASSERT_TRUE(eou->reset());
  auto nothing = eou->processAudio(buffer(loud(2000)));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, "");
  EXPECT_TRUE(eou->tokenTimestampsMs().empty());
  eou->appendSilence(0.5);
  // Half a second adds 8,000 samples to the 2,000 waiting. Appending only buffers them, so the
  // count passes a chunk's length and nothing runs.
  EXPECT_EQ(eou->bufferedSamples(), 10000u);
}

TEST_F(StreamingEouTest, FinishKeepsAudioBeyondTheFirstChunk) {
  // 30,000 samples at 1280 ms: silence for the first chunk, speech after it.
  auto eou = loaded(StreamingChunkSize::ms1280);
  std::vector<float> audio(20480, 0.0f);
  const auto speech = loud(9520);
  audio.insert(audio.end(), speech.begin(), speech.end());
  ASSERT_TRUE(eou->appendAudio(buffer(audio)));
  // The audio is longer than one chunk and was never processed, so finish has to go on past the
  // silent first chunk to find any text.
  auto text = eou->finish();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->empty());
  EXPECT_EQ(eou->bufferedSamples(), 0u);
}

TEST_F(StreamingEouTest, EndOfUtteranceIsConfirmedAfterTheDebounce) {
  struct Case {
    bool blipInChunk12;
    int chunks;
    std::vector<std::int64_t> stamps;
    std::string confirmed;
  };
  // Speech up to chunk 9 at 320 ms (5,120-sample shifts), silence from chunk 10 on.
  for (const auto& c : {Case{false, 14, {}, ""}, Case{false, 15, {4800}, "EOU confirmed at chunk 14 after 1280ms silence"},
                        Case{true, 17, {}, ""}, Case{true, 18, {5760}, "EOU confirmed at chunk 17 after 1280ms silence"}}) {
    sink->clear();
    auto eou = loaded(StreamingChunkSize::ms320);
    std::string reported;
    eou->setEouCallback([&](const std::string& text) { reported = text; });
    std::vector<float> audio = loud(51200);
    // One full chunk of 10,080 samples plus one shift for each further chunk, so exactly c.chunks
    // chunks run.
    audio.resize(static_cast<std::size_t>((c.chunks - 1) * 5120 + 10080), 0.0f);
    if (c.blipInChunk12) {
      const auto blip = loud(160);
      // Samples 66,400 to 66,559 lie in chunk 12 alone: chunk 11 ends at 66,400 and chunk 13
      // starts at 66,560. The silence is counted anew from chunk 13, so the end comes at chunk 17
      // and 18 × 320 = 5760.
      std::copy(blip.begin(), blip.end(), audio.begin() + 66400);
    }
    ASSERT_TRUE(eou->appendAudio(buffer(audio)));
    ASSERT_TRUE(eou->processBufferedAudio());
    EXPECT_EQ(eou->eouTimestampsMs(), c.stamps) << c.chunks;
    EXPECT_EQ(eou->eouDetected(), !c.stamps.empty());
    if (!c.confirmed.empty()) {
      EXPECT_TRUE(logged(c.confirmed));
      EXPECT_EQ(reported, eou->currentTranscript());
      EXPECT_FALSE(reported.empty());
    }
    // A second run of silence confirms nothing more.
    ASSERT_TRUE(eou->appendAudio(buffer(std::vector<float>(15 * 5120, 0.0f))));
    ASSERT_TRUE(eou->processBufferedAudio());
    // The cases that stopped one chunk short may confirm their first end here, so the check is an
    // upper bound of one.
    EXPECT_LE(eou->eouTimestampsMs().size(), 1u);
  }
}

TEST_F(StreamingEouTest, UnknownIdsAndTheFusedSwitch) {
  auto unknown = loaded(StreamingChunkSize::ms160, 1280, "unknown");
  ASSERT_TRUE(unknown->appendAudio(buffer(loud(2560))));
  ASSERT_TRUE(unknown->processBufferedAudio());
  // An id without a token is shown by number in the raw strings and left out of the transcript.
  EXPECT_EQ(unknown->rawTokenStrings(), (std::vector<std::string>{"<id:7>", "<id:7>", "<id:7>", "<id:7>"}));
  EXPECT_EQ(unknown->currentTranscript(), "");

  struct Case {
    const char* value;
    const char* folder;
    const char* line;
  };
  const std::string warning = "VANTREL_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in ";
  const std::string fused = "VANTREL_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)";
  // Only the value "1" turns the fused path on. With no fused model in the folder, loading still
  // succeeds and logs a warning.
  for (const auto& c : {Case{"true", "160ms", nullptr}, Case{"1", "unknown", "warning"}, Case{"1", "160ms", "fused"}}) {
    sink->clear();
    ::setenv("VANTREL_EOU_FUSED", c.value, 1);
    auto eou = loaded(StreamingChunkSize::ms160, 1280, c.folder);
    ::unsetenv("VANTREL_EOU_FUSED");
    bool warned = false;
    for (const auto& m : sink->messages()) warned = warned || m.starts_with(warning);
    // The null test has to come first, because a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(warned, c.line && std::string(c.line) == "warning") << c.value << " " << c.folder;
    EXPECT_EQ(logged(fused), c.line && std::string(c.line) == "fused") << c.value << " " << c.folder;
    ASSERT_TRUE(eou->appendAudio(buffer(loud(2560))));
    ASSERT_TRUE(eou->processBufferedAudio());
    // Two tokens on each of two frames, whichever path was chosen.
    EXPECT_EQ(eou->tokenTimestampsMs().size(), 4u);
  }
}

TEST_F(StreamingEouTest, WithoutModels) {
  StreamingEouAsrManager eou;
  EXPECT_EQ(eou.currentTranscript(), "");
  // With nothing buffered, finish succeeds without models; once samples are waiting it needs them
  // and fails.
  EXPECT_EQ(*eou.finish(), "");
  ASSERT_TRUE(eou.appendAudio(buffer(loud(100))));
  auto failed = eou.finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(), "AsrManager not initialized. Call initialize() first.");
  // Buffers of another rate are converted.
  auto stereo = PcmBuffer::make(AudioFormat{48000, 2, CommonFormat::float32, false}, 4800);
  stereo->frameLength = 4800;
  for (auto& channel : stereo->channels) channel.assign(4800, 0.1f);
  ASSERT_TRUE(eou.appendAudio(*stereo));
  // The 100 samples survived the failed finish, and 4,800 frames at 48 kHz become 1,600 at 16 kHz.
  EXPECT_EQ(eou.bufferedSamples(), 100u + 1600u);
}

TEST_F(StreamingEouTest, ResetWaitsForTheChunkInProgressAndStartsAFreshStream) {
  auto eou = loaded(StreamingChunkSize::ms160);
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, released = false;
  // Holds the chunk in the middle of its work until the test sets released, which gives reset
  // something to wait for.
  eou->setPartialCallback([&](const std::string&) {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(eou->appendAudio(buffer(loud(2560))));
  auto chunk = std::async(std::launch::async, [&] { return eou->processBufferedAudio(); });
  {
    std::unique_lock lock(mutex);
    // Reset may start only once the callback is running; otherwise it could finish before the
    // chunk began. The predicate also covers a notification sent before this wait.
    changed.wait(lock, [&] { return inside; });
  }
  auto reset = std::async(std::launch::async, [&] { return eou->reset(); });
  // Still waiting after 200 ms means that reset has not cut into the running chunk.
  EXPECT_EQ(reset.wait_for(200ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    // Stays true, so the callback does not block again when the second stream is processed below.
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(chunk.get());
  ASSERT_TRUE(reset.get());
  EXPECT_TRUE(eou->tokenTimestampsMs().empty());
  // The new stream starts at position 0: the old chunk's counting did not land after the reset.
  ASSERT_TRUE(eou->appendAudio(buffer(loud(2560))));
  ASSERT_TRUE(eou->processBufferedAudio());
  EXPECT_EQ(eou->tokenTimestampsMs(), (std::vector<std::int64_t>{0, 0, 40, 40}));
}

// One sentence spoken by espeak-ng, trimmed of its leading and trailing silence, 16 kHz floats.
std::vector<float> spoken(const fs::path& dir, const std::string& name, const std::string& text) {
  for (const char* tool : {"espeak-ng", "sox"}) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(probe.c_str()), 0) << tool << " is not installed (scripts/install-deps.sh installs it)";
  }
  const auto raw = (dir / (name + ".wav")).string();
  const auto floats = (dir / (name + ".f32")).string();
  EXPECT_EQ(std::system(("espeak-ng -v en -s 170 -w '" + raw + "' '" + text + "'").c_str()), 0);
  // The silence effect trims only the start, so the audio is trimmed, reversed, trimmed again and
  // reversed back.
  EXPECT_EQ(std::system(("sox '" + raw + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + floats +
                         "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse").c_str()),
            0);
  std::ifstream in(floats, std::ios::binary);
  // The raw output has no header, so its size divided by that of a float is the number of samples.
  std::vector<float> samples(fs::file_size(floats) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

TEST_F(StreamingEouTest, TwoSentencesGiveTwoUtterancesWithTheEndAtThePause) {
  const fs::path dir = *root / "speech";
  fs::create_directories(dir);
  const auto first = spoken(dir, "first", "The meeting starts at nine in the morning.");
  const auto second = spoken(dir, "second", "Please bring the quarterly report with you.");
  ASSERT_GT(first.size(), 16000u);
  ASSERT_GT(second.size(), 16000u);
  std::vector<float> audio = first;
  // The pause of 3 s is well over the 1280 ms debounce, so the end can be confirmed before the
  // second sentence starts.
  audio.resize(audio.size() + 3 * 16000, 0.0f);
  audio.insert(audio.end(), second.begin(), second.end());

  auto eou = loaded(StreamingChunkSize::ms320);
  std::vector<std::string> utterances;
  std::vector<std::int64_t> ends;
  // Both count samples of the whole recording. Stamps restart at 0 with each reset, so streamStart
  // is needed to place them.
  std::int64_t streamStart = 0, fed = 0;
  // Real-time-sized buffers of 100 ms; at a confirmed end the caller takes the text and starts anew.
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(at),
                            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 1600)));
    ASSERT_TRUE(eou->appendAudio(buffer(part)));
    ASSERT_TRUE(eou->processBufferedAudio());
    fed += static_cast<std::int64_t>(part.size());
    if (eou->eouDetected()) {
      // Milliseconds × 16 gives samples at 16 kHz.
      ends.push_back(streamStart + eou->eouTimestampsMs().front() * 16);
      // The order matters: the stamp is read first, finish then hands over the text, and reset
      // clears the state for the next sentence.
      utterances.push_back(*eou->finish());
      ASSERT_TRUE(eou->reset());
      streamStart = fed;
    }
  }
  // No silence follows the second sentence, so its text comes from finish and not from a confirmed
  // end.
  utterances.push_back(*eou->finish());
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_EQ(utterances.size(), 2u);
  EXPECT_FALSE(utterances[0].empty());
  EXPECT_FALSE(utterances[1].empty());
  // The end falls in the pause: after the first sentence, before the second begins.
  EXPECT_GT(ends[0], static_cast<std::int64_t>(first.size()));
  EXPECT_LT(ends[0], static_cast<std::int64_t>(first.size() + 3 * 16000));
}

}  // namespace
}  // namespace vantrel
