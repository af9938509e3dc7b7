/*
 * Runs sessions end to end over small model packs written to a temporary folder. A test builds a
 * loaded store, makes a session while that store is bound as the context, queues texts, closes the
 * queue and drains the frames. What it then checks is the frame numbering, marker values in the
 * samples and the log lines caught by the fixture's sink. The GPU placement and the stateful one
 * are both covered, as are cancelling, failing chunks and the manager's own session calls. Offline
 * mode is on for the length of each fixture test.
 */
#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/pockettts/pocket_tts_manager.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace synth = PocketTtsSynthesizer;
using synth::AudioFrame;

// Everything a session gave until it stopped. An unset error means that it ended normally, by
// finish or by cancel.
struct Drained {
  std::vector<AudioFrame> frames;
  std::optional<std::string> error;
};

// Stops only at an empty frame or at an error, so a caller first calls finish or cancel, or uses a
// session that is bound to fail. Frames received before an error are kept.
Drained drain(PocketTtsSession& session) {
  Drained out;
  while (true) {
    auto next = session.nextFrame();
    if (!next) {
      out.error = next.error().localizedDescription();
      return out;
    }
    // The result holds an optional: a failed result is an error, while a good result without a
    // frame is the normal end. The error has to be ruled out first, because only a good result may
    // be dereferenced.
    if (!*next) return out;
    out.frames.push_back(std::move(**next));
  }
}

// (utterance, frame) of every frame, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> indices(const std::vector<AudioFrame>& frames) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  // A frame without an utterance index shows up as -1, which no expected list contains, so the
  // comparison fails instead of hiding it.
  for (const auto& frame : frames) out.emplace_back(frame.utteranceIndex.value_or(-1), frame.frameIndex);
  return out;
}

// The expected counterpart of indices, with the same number of frames for each id: ids {0, 1} with
// 2 frames give (0,0), (0,1), (1,0), (1,1).
std::vector<std::pair<std::int64_t, std::int64_t>> utterances(std::initializer_list<std::int64_t> ids, int frames) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (auto id : ids) {
    for (int f = 0; f < frames; ++f) out.emplace_back(id, f);
  }
  return out;
}

class SessionTest : public ::testing::Test {
 protected:
  // The switch is static and not tied to a store, so TearDown has to turn it off again for
  // whatever runs next in the process.
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  // Each call writes a pack into its own folder, pack0, pack1 and so on, so stores of one test
  // share no files. A failed load is reported with EXPECT, and the store is returned all the same.
  std::shared_ptr<PocketTtsModelStore> store(const testing::TestPack& pack = {},
                                             PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                                             const testing::StateModel& state = {}, bool withBosBeforeVoice = true) {
    const auto base = dir.path() / ("pack" + std::to_string(packs++));
    const auto root = testing::writeTestPack(base, pack);
    if (placement == PocketTtsModelPlacement::aneState) testing::writeStateModel(root / "pocket_state.mlmodelc", state);
    // The file has to go before loadIfNeeded runs, so that the store loads a pack without this
    // constant.
    if (!withBosBeforeVoice) fs::remove(root / "constants_bin/bos_before_voice.bin");
    auto made = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, base, PocketTtsPrecision::fp16,
                                                      placement);
    auto loaded = made->loadIfNeeded();
    EXPECT_TRUE(loaded) << loaded.error().localizedDescription();
    return made;
  }
  // Returns null when the session can't be made, after reporting the error. With the default
  // temperature of 0 the noise is all zeros, so the seed matters only to tests that pass a
  // temperature.
  std::shared_ptr<PocketTtsSession> session(const std::shared_ptr<PocketTtsModelStore>& on, const PocketTtsVoiceData& voice,
                                            std::uint64_t seed = 1, float temperature = 0) {
    // makeSession finds its store through this bound context, not through an argument. The binding
    // ends when the helper returns, while the session goes on being used.
    synth::ModelStoreContext context(on);
    auto made = synth::makeSession(voice, seed, PocketTtsLanguage::english, temperature);
    EXPECT_TRUE(made) << made.error().localizedDescription();
    return made ? *made : nullptr;
  }
  static PocketTtsVoiceData alba(const std::shared_ptr<PocketTtsModelStore>& on) { return *on->voiceData("alba"); }
  // A voice given as raw prompt rows of 1024 floats each, with no cache snapshot: cloned(2) holds
  // 2048 values. Such a voice has to be prefilled row by row.
  static PocketTtsVoiceData cloned(std::int64_t frames) {
    return PocketTtsVoiceData{std::vector<float>(static_cast<std::size_t>(frames * 1024), 0.1f), frames, std::nullopt};
  }

  platform::testing::TemporaryDirectory dir;
  int packs = 0;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Declared after sink because members are built in order: the sink must exist before it is
  // installed, and it is uninstalled before the fixture lets go of it.
  platform::log::ScopedSink scoped{sink};
};

TEST_F(SessionTest, QueuedTextsAreSpokenInOrderAndBlankOnesDoNotCount) {
  auto ready = store({.eosAt = 10});
  auto s = session(ready, alba(ready));
  ASSERT_TRUE(s);
  EXPECT_TRUE(sink->contains("Session voice prefill at position 2"));
  // The second text is only white space. It gets no utterance number, so the four calls give the
  // ids 0, 1 and 2.
  for (const char* text : {"Hello there.", " \n\t ", "Good day.", "Bye now."}) s->enqueue(text);
  s->finish();
  const auto out = drain(*s);
  EXPECT_FALSE(out.error);
  // End of speech at step 10 of a short chunk: that frame and 3 + 1 after it.
  EXPECT_EQ(indices(out.frames), utterances({0, 1, 2}, 15));
  for (const auto& frame : out.frames) {
    EXPECT_EQ(frame.chunkIndex, 0);
    EXPECT_EQ(frame.chunkCount, 1);
    EXPECT_EQ(frame.samples.size(), 1920u);
  }
  EXPECT_TRUE(sink->contains("Session enqueued 'Hello there.', 1 chunk(s)"));
  EXPECT_TRUE(sink->contains("Session chunk 0 EOS at step 10"));
  // The Mimi decoder's state runs on across texts (sample 1 counts its frames).
  EXPECT_EQ(out.frames.back().samples[1], 45.0f);
  // After finish the queue stays closed: a later text is ignored and nextFrame keeps reporting the
  // normal end.
  s->enqueue("too late");
  EXPECT_FALSE(s->nextFrame().value());
}

TEST_F(SessionTest, CancelEndsTheFramesNormallyAndDropsQueuedTexts) {
  auto ready = store({.stepWork = 20});
  auto s = session(ready, alba(ready));
  ASSERT_TRUE(s);
  s->enqueue("one two three four five six seven eight");
  s->enqueue("a second text");
  // Taking one frame first makes sure that the session is in the middle of the first text when it
  // is cancelled.
  auto first = s->nextFrame();
  ASSERT_TRUE(first && *first);
  s->cancel();
  // No finish is needed here, since cancel alone ends the frames.
  const auto out = drain(*s);
  EXPECT_FALSE(out.error) << *out.error;
  EXPECT_LT(out.frames.size(), 124u);
  // A frame of the second text would carry index 1, so this shows that the queued text was
  // dropped.
  for (const auto& frame : out.frames) EXPECT_EQ(frame.utteranceIndex, 0);

  // Giving up the stream cancels the session as well.
  auto other = session(ready, alba(ready));
  other->enqueue("one two three four five six seven eight");
  auto stream = PocketTtsSession::frames(other);
  ASSERT_TRUE(stream->next());
  // Only the stream goes away; `other` still holds the session, so the session's own destruction
  // can't be what stops the work.
  stream.reset();
  EXPECT_FALSE(other->nextFrame().value() && other->nextFrame().value()->utteranceIndex != 0);
}

TEST_F(SessionTest, SetUpChecksTheStoreAndTheVoice) {
  // No context is bound yet, and that is checked before the empty voice is looked at.
  auto missing = synth::makeSession(PocketTtsVoiceData{}, 1, PocketTtsLanguage::english, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "Processing failed: PocketTtsSynthesizer requires a model store context.");
  auto unloaded = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, dir.path(), PocketTtsPrecision::fp16,
                                                        PocketTtsModelPlacement::gpu);
  {
    // The inner block unbinds the unloaded store before the next one is bound.
    synth::ModelStoreContext context(unloaded);
    EXPECT_EQ(synth::makeSession(PocketTtsVoiceData{}, 1, PocketTtsLanguage::english, 0).error().localizedDescription(),
              "Model PocketTTS constants not loaded not found");
  }

  // A cloned voice needs the bos_before_voice row; a snapshot voice does not.
  auto noBos = store({}, PocketTtsModelPlacement::gpu, {}, false);
  synth::ModelStoreContext context(noBos);
  auto refused = synth::makeSession(cloned(2), 1, PocketTtsLanguage::english, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().localizedDescription(),
            "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the "
            "language pack to get constants_bin/bos_before_voice.bin (added in the Vantrel #592 fix).");
  auto withPrompt = alba(noBos);
  // The voice now has both a snapshot and a prompt row. The snapshot must decide, or this pack
  // without the constant would refuse it like the cloned voice above.
  withPrompt.audioPrompt.assign(1024, 1.0f);
  withPrompt.promptLength = 1;
  EXPECT_TRUE(synth::makeSession(withPrompt, 1, PocketTtsLanguage::english, 0));
  // Clears the earlier messages so that the position found next belongs to the empty voice, which
  // has nothing to prefill and starts at 0.
  sink->clear();
  EXPECT_TRUE(synth::makeSession(PocketTtsVoiceData{}, 1, PocketTtsLanguage::english, 0));
  EXPECT_TRUE(sink->contains("Session voice prefill at position 0"));

  auto ready = store();
  // The helper binds `ready` while the context of noBos is still in scope. The inner binding has
  // to win, as noBos would refuse a cloned voice. Position 4 is one bos_before_voice row plus the
  // 3 voice rows.
  EXPECT_TRUE(session(ready, cloned(3)));
  EXPECT_TRUE(sink->contains("Session voice prefill at position 4"));
}

TEST_F(SessionTest, OneSeedGivesOneNoiseSequence) {
  auto ready = store();
  // Each call makes a new session on the same store, so equal results also show that no generator
  // state is carried from one session to the next. Temperature 1 is needed: at 0 two seeds would
  // give the same zeros.
  auto firstFrames = [&](std::uint64_t seed) {
    auto s = session(ready, alba(ready), seed, 1.0f);
    s->enqueue("one two three");
    std::vector<float> noise;
    for (int i = 0; i < 3; ++i) noise.push_back(s->nextFrame().value()->samples[2]);
    return noise;
  };
  const auto a = firstFrames(42);
  EXPECT_EQ(firstFrames(42), a);
  EXPECT_NE(firstFrames(43), a);
  SeededRNG rng(42);
  // Sample 2 of a frame carries the third value of its noise vector, so a session draws 32 values
  // per frame straight from the seed.
  EXPECT_EQ(a[0], rng.latentNoise(32, 1.0f)[2]);
}

// The sessions come from the low-level factories because makeSession would not build them in this
// shape. One has no IO models, the other has state models but no voice, and both faults surface
// only once a chunk is run.
TEST_F(SessionTest, AChunkThatFailsEndsTheSessionWithItsError) {
  auto ready = store();
  auto state = store({}, PocketTtsModelPlacement::aneState, {});
  const auto contents = ready->contents();
  PocketTtsSession::Shared shared;
  shared.constants = contents.constantsBundle;
  shared.mimiModel = contents.mimiDecoderModel;
  shared.mimiKeys = *contents.mimiDecoderKeysCache;
  const std::pair<std::shared_ptr<PocketTtsSession>, const char*> cases[] = {
      {PocketTtsSession::makeIo({}, shared), "PocketTTS session misconfigured: IO models missing"},
      {PocketTtsSession::makeState(state->contents().stateModelsStore, std::nullopt, shared),
       "PocketTTS state session missing voice data"},
  };
  // These sessions are started by hand. The first text fails and ends the session, so the second
  // is never spoken and drain returns without finish.
  for (const auto& [s, message] : cases) {
    s->start();
    s->enqueue("hello");
    s->enqueue("never read");
    const auto out = drain(*s);
    EXPECT_TRUE(out.frames.empty());
    EXPECT_EQ(out.error, std::string("Processing failed: ") + message);
  }
}

TEST_F(SessionTest, TheStatePathRestartsEveryChunkFromTheVoiceSnapshot) {
  auto ready = store({}, PocketTtsModelPlacement::aneState, {.eosAt = 10});
  auto s = session(ready, alba(ready));  // the stateful placement makes a state session
  ASSERT_TRUE(s);
  // The IO path logs this line for the same voice, so its absence shows that the stateful path was
  // chosen.
  EXPECT_FALSE(sink->contains("Session voice prefill at position 2"));
  s->enqueue("Hello there.");
  s->enqueue("Hello there.");
  s->finish();
  const auto out = drain(*s);
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(indices(out.frames), utterances({0, 1}, 15));
  EXPECT_TRUE(sink->contains("Session state voice snapshot ready at position 2"));
  EXPECT_TRUE(sink->contains("Session chunk 0 (state) EOS at step 10"));
  // Sample 2 is 1000 × the position of the frame: both texts start where the voice ends
  // plus their own tokens, and every frame moves one on.
  const float start = out.frames[0].samples[2];
  // The voice ends at position 2, which is 2000 in this sample; the text's own tokens push the
  // first frame beyond it.
  EXPECT_GT(start, 2000.0f);
  EXPECT_EQ(out.frames[1].samples[2], start + 1000.0f);
  // Frame 15 is the first of the second text, as each text has 15. An equal value means that the
  // cache went back to the voice and did not grow by the first text.
  EXPECT_EQ(out.frames[15].samples[2], start);

  // A cloned voice: bos_before_voice and its frames are prefilled once.
  sink->clear();
  auto clonedSession = session(ready, cloned(2));
  clonedSession->enqueue("Hi.");
  clonedSession->finish();
  EXPECT_FALSE(drain(*clonedSession).error);
  // One bos_before_voice row and 2 voice rows make position 3.
  EXPECT_TRUE(sink->contains("Session state voice snapshot ready at position 3"));

  // The streaming entry point speaks through such a session.
  synth::ModelStoreContext context(ready);
  synth::SynthesisOptions options;
  options.temperature = 0;
  auto stream = synth::synthesizeStreaming("Hello there.", alba(ready), options);
  ASSERT_TRUE(stream) << stream.error().localizedDescription();
  std::size_t frames = 0;
  while (auto next = (*stream)->next().value()) {
    EXPECT_EQ(next->utteranceIndex, 0);
    ++frames;
  }
  EXPECT_EQ(frames, 15u);
}

TEST_F(SessionTest, ManagerSessionsOpenWithInitialize) {
  const auto base = dir.path() / "manager";
  testing::writeTestPack(base, {.eosAt = 0});
  PocketTtsManager manager("alba", PocketTtsLanguage::english, base);
  EXPECT_EQ(manager.makeSession().error().localizedDescription(), "Model PocketTTS model not initialized not found");
  EXPECT_EQ(manager.makeSessionWithVoiceData(PocketTtsVoiceData{}).error().localizedDescription(),
            "Model PocketTTS model not initialized not found");
  // startSession has no gate: it reaches the store, which is not loaded yet.
  EXPECT_EQ(manager.startSession(PocketTtsVoiceData{}).error().localizedDescription(),
            "Model PocketTTS constants not loaded not found");
  ASSERT_TRUE(manager.initialize());
  auto s = manager.makeSession(std::nullopt, 7, 0);
  ASSERT_TRUE(s) << s.error().localizedDescription();
  (*s)->enqueue("one two three four five");
  (*s)->finish();
  // Speech ends at step 0, and this five-word text keeps two more frames, which makes 3. The
  // two-word texts above keep four after the end.
  EXPECT_EQ(indices(drain(**s).frames), utterances({0}, 3));
  EXPECT_EQ(manager.makeSession(std::string("nobody")).error().localizedDescription().empty(), false);
}

}  // namespace
}  // namespace vantrel
