#include "vantrel/diarization/sortformer/sortformer_diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <tuple>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/chunked/tests/two_voices.h"
#include "vantrel/diarization/sortformer/sortformer_feature_loader.h"
#include "vantrel/diarization/sortformer/tests/sortformer_stand_ins.h"

namespace vantrel {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the segment's
// own namespace and not in the anonymous one below. Without it a failed comparison of segment
// lists would not show readable frame ranges.
void PrintTo(const DiarizerSegment& segment, std::ostream* out) {
  *out << "speaker " << segment.speakerIndex << " [" << segment.startFrame << ", " << segment.endFrame << ")";
}

// Reads the diarizer's buffers, which no public operation shows.
struct SortformerDiarizerTestAccess {
  static std::int64_t bufferedSamples(const SortformerDiarizer& d) { return static_cast<std::int64_t>(d.input_.audioBuffer.size()); }
  // The feature buffer is one flat array, so its size is divided by the mel bands per frame to
  // count frames.
  static std::int64_t bufferedFrames(const SortformerDiarizer& d) {
    return static_cast<std::int64_t>(d.input_.featureBuffer.size()) / d.config_.melFeatures;
  }
  static std::int64_t startFeat(const SortformerDiarizer& d) { return d.input_.startFeat; }
  static std::int64_t realSamples(const SortformerDiarizer& d) { return d.input_.realSamplesReceived; }
  static std::int64_t chunks(const SortformerDiarizer& d) { return d.input_.diarizerChunkIndex; }
  // Every buffered mel frame under its index since the last reset.
  static void collectFrames(const SortformerDiarizer& d, std::map<std::int64_t, std::vector<float>>& frames) {
    const std::int64_t m = d.config_.melFeatures;
    for (std::int64_t f = 0; f < bufferedFrames(d); ++f) {
      // The buffer drops frames from its front as chunks consume them, and releasedFrames counts
      // those dropped. Adding it turns a buffer position into a stable index: with 40 frames
      // released, position 8 is frame 48. Collecting twice therefore writes the same key again
      // instead of adding a duplicate.
      frames[d.input_.releasedFrames + f] =
          std::vector<float>(d.input_.featureBuffer.begin() + f * m, d.input_.featureBuffer.begin() + (f + 1) * m);
    }
  }
  static auto input(const SortformerDiarizer& d) {
    const auto& i = d.input_;
    // make_tuple copies the vectors even though they are reached through a reference, so the
    // result is a snapshot that later calls on the diarizer cannot change.
    return std::make_tuple(i.audioBuffer, i.lastAudioSample, i.featureBuffer, i.startFeat, i.diarizerChunkIndex,
                           i.numFramesProcessed, i.realSamplesReceived, i.finalized, i.releasedFrames);
  }
};

namespace {

namespace fs = std::filesystem;
using Access = SortformerDiarizerTestAccess;
using platform::testing::TemporaryDirectory;

std::vector<float> toneSortformerDiarizer(std::int64_t count, float frequency = 220.0f) {
  std::vector<float> samples(static_cast<size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    samples[static_cast<size_t>(i)] = 0.3f * std::sin(6.2831853f * frequency * static_cast<float>(i) / 16000.0f);
  }
  return samples;
}

// Everything a session holds that a failed call could change.
struct SessionImage {
  std::vector<std::tuple<std::int64_t, std::optional<std::string>, std::vector<DiarizerSegment>, std::vector<DiarizerSegment>>> speakers;
  std::vector<float> finalized;
  std::vector<float> tentative;
  std::vector<float> spkcache;
  std::vector<float> fifo;
  std::int64_t spkcacheLength;
  std::int64_t fifoLength;
  std::int64_t numFramesProcessed;
  // The type is taken from the access function itself, so a buffer field added to that tuple joins
  // the comparison without an edit here.
  decltype(Access::input(std::declval<SortformerDiarizer&>())) input;
  // Floats are compared exactly, with no tolerance: a session that was recomputed to nearly the
  // same values would count as changed.
  bool operator==(const SessionImage&) const = default;
};

// Segments, names, predictions and model state are copied out by value. Keeping just the timeline
// pointer would not do, because the diarizer goes on writing to that same object and both images
// would then show the later state.
SessionImage imageOf(const SortformerDiarizer& d) {
  SessionImage image;
  const auto timeline = d.timeline();
  for (const auto& [index, speaker] : timeline->speakers()) {
    image.speakers.emplace_back(index, speaker->name(), speaker->finalizedSegments(), speaker->tentativeSegments());
  }
  image.finalized = timeline->finalizedPredictions();
  image.tentative = timeline->tentativePredictions();
  const auto state = d.state();
  image.spkcache = state.spkcache;
  image.fifo = state.fifo;
  image.spkcacheLength = state.spkcacheLength;
  image.fifoLength = state.fifoLength;
  image.numFramesProcessed = d.numFramesProcessed();
  image.input = Access::input(d);
  return image;
}

class SortformerDiarizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TemporaryDirectory();
    models_ = new SortformerModels(testing::voiceSortformerModels(dir_->path() / "voice.mlmodelc"));
  }
  static void TearDownTestSuite() {
    // The models go before the directory, so the folder their bundle was loaded from outlives
    // them.
    delete models_;
    delete dir_;
  }
  std::shared_ptr<SortformerDiarizer> attached() {
    auto diarizer = std::make_shared<SortformerDiarizer>();
    diarizer->initialize(*models_);
    return diarizer;
  }
  // The recording is generated on first use and then reused. It is written under the suite's
  // directory, so it can be called just from test bodies, after the suite has been set up.
  static const std::vector<float>& meeting() {
    // 60 s: six turns of 10 s, low voice first.
    static const std::vector<float> samples = testing::twoVoiceMeeting(dir_->path(), 6, 10.0);
    return samples;
  }

  static TemporaryDirectory* dir_;
  static SortformerModels* models_;
};
TemporaryDirectory* SortformerDiarizerTest::dir_ = nullptr;
SortformerModels* SortformerDiarizerTest::models_ = nullptr;

TEST_F(SortformerDiarizerTest, FirstChunkRunsOnceItsLastWindowIsComplete) {
  auto d = attached();
  EXPECT_EQ(d->targetSampleRate(), 16000);
  // The rate is the reciprocal of the float 0.08, which lies slightly below 0.08, and so it comes
  // out slightly above 12.5. The next line pins that it is not rounded to the neat value.
  EXPECT_NEAR(*d->modelFrameHz(), 12.50000028, 1e-8);
  EXPECT_NE(*d->modelFrameHz(), 12.5);

  // 104 mel frames = (6 + 7) x 8; frame 103 is centred on sample 103 x 160 and needs 200 more.
  const auto audio = toneSortformerDiarizer(16680 + 7680);
  // One sample short of the first chunk. Frames are not made piecemeal here: the buffer stays at
  // zero frames until the chunk's last window can be filled, and processing then reports success
  // with an empty optional, not an error.
  ASSERT_TRUE(d->addAudio(std::span(audio).first(16679)));
  EXPECT_EQ(Access::bufferedFrames(*d), 0);
  auto none = d->process();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto first = d->process(std::span(audio).subspan(16679, 1));
  ASSERT_TRUE(first) << first.error().description;
  ASSERT_TRUE(first->has_value());
  // The 104 mel frames make 13 model frames: the 6 of the core are final, and the 7 of the right
  // context stay tentative until later audio confirms them.
  EXPECT_EQ((*first)->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ((*first)->chunkResult.tentativeFrameCount, 7);
  EXPECT_EQ(d->numFramesProcessed(), 6);
  // The first chunk is [0, 104); the buffer keeps the next chunk's left context of 8 frames in
  // front of its core, and the samples that frame 104's window still needs.
  EXPECT_EQ(Access::startFeat(*d), 8);
  // The next core begins at frame 48, so its left context begins at 40 and 104 - 40 = 64 frames
  // remain. That is 8 of left context plus the 56 that served as right context.
  EXPECT_EQ(Access::bufferedFrames(*d), 56 + 8);
  // Frame 104 is centred on sample 16640. The 40 samples received after that point are kept
  // together with 256 before it, 296 in all.
  EXPECT_EQ(Access::bufferedSamples(*d), 256 + 16680 - 104 * 160);

  // Every later chunk needs 48 more frames, 7,680 more samples, and gives 6 final frames.
  auto second = d->process(std::span(audio).subspan(16680, 7679));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  auto third = d->process(std::span(audio).subspan(16680 + 7679, 1));
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->has_value());
  EXPECT_EQ((*third)->chunkResult.startFrame, 6);
  EXPECT_EQ(d->numFramesProcessed(), 12);
  // The count is still 7 after two chunks, because a new chunk's tentative frames replace the
  // previous ones instead of adding to them.
  EXPECT_EQ(d->timeline()->numTentativeFrames(), 7);
  EXPECT_EQ(Access::realSamples(*d), 16680 + 7680);
}

// Streaming must see one frame grid whatever the buffer size: equal features to the whole-buffer
// loader for the same audio, hence equal model inputs and equal segments.
TEST_F(SortformerDiarizerTest, StreamingEqualsTheWholeBufferWhateverTheBufferSize) {
  const auto& audio = meeting();
  ASSERT_EQ(audio.size(), 960000u);
  SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);

  std::vector<std::vector<DiarizerSegment>> results;
  // The buffers last 0.1 s, 0.37 s and 2 s. The first two are shorter than the 7,680 samples a
  // later chunk needs and do not divide them evenly; the third covers more than four chunks, so a
  // single call may have several to run.
  for (const std::int64_t buffer : {1600, 5920, 32000}) {
    SCOPED_TRACE(buffer);
    auto d = attached();
    std::map<std::int64_t, std::vector<float>> frames;
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(audio.size()); at += buffer) {
      const auto count = std::min<std::int64_t>(buffer, static_cast<std::int64_t>(audio.size()) - at);
      ASSERT_TRUE(d->addAudio(std::span(audio).subspan(static_cast<size_t>(at), static_cast<size_t>(count))));
      // Frames have to be read between queueing and processing, since processing releases those
      // that its chunks have used up.
      Access::collectFrames(*d, frames);
      ASSERT_TRUE(d->process());
    }
    ASSERT_TRUE(d->finalizeSession());
    Access::collectFrames(*d, frames);

    // One frame per 160 samples from the first on, none computed over padding past the audio's
    // end; the last few, made while finalizing, are released before they can be read.
    ASSERT_FALSE(frames.empty());
    // The highest index plus one equals the number of distinct indices only if no frame was
    // skipped.
    EXPECT_EQ(frames.rbegin()->first + 1, static_cast<std::int64_t>(frames.size()));
    // The last window that fits gives (960000 - 200) / 160 = 5998, so valid indices run from 0 to
    // 5998.
    EXPECT_LT(frames.rbegin()->first, (960000 - 200) / 160 + 1);
    EXPECT_GT(frames.rbegin()->first, (960000 - 200) / 160 - 104);
    float worst = 0;
    for (const auto& [index, values] : frames) {
      for (std::int64_t m = 0; m < 128; ++m) {
        worst = std::max(worst, std::abs(values[static_cast<size_t>(m)] - loader.featSeq()[static_cast<size_t>(index * 128 + m)]));
      }
    }
    EXPECT_LT(worst, 1e-5f);
    // 750 model frames of audio: every chunk with its right context ran, its last right context
    // became final.
    EXPECT_EQ(d->numFramesProcessed(), Access::chunks(*d) * 6 + 7);
    // There are 5999 mel frames. Taking off the 56 of right context leaves 5943, and 5943 / 48
    // gives 123 whole chunks, hence 123 x 6 + 7 = 745 processed model frames.
    EXPECT_EQ(Access::chunks(*d), ((960000 - 200) / 160 + 1 - 56) / 48);

    std::vector<DiarizerSegment> segments;
    for (const auto& [index, speaker] : d->timeline()->speakers()) {
      for (const auto& segment : speaker->finalizedSegments()) segments.push_back(segment);
    }
    // The lists come grouped by speaker; sorting the combined list gives the runs one common
    // order, so that they can be compared element by element.
    std::sort(segments.begin(), segments.end());
    results.push_back(segments);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);

  // The stand-in follows the voices: the low voice's turns (0-10 s, 20-30 s, 40-50 s) go to
  // speaker 0, the high voice's to speaker 1.
  std::map<std::int64_t, float> seconds;
  std::map<std::int64_t, float> inLowTurns;
  for (const auto& segment : results[0]) {
    seconds[segment.speakerIndex] += segment.duration();
    const float middle = (segment.startTime() + segment.endTime()) / 2;
    // A segment belongs to the turn that holds its midpoint. One from 21 s to 27 s has its middle
    // at 24 s, which is turn 2; even turns are the low voice's.
    if (static_cast<int>(middle / 10.0f) % 2 == 0) inLowTurns[segment.speakerIndex] += segment.duration();
  }
  EXPECT_GT(seconds[0], 10.0f);
  EXPECT_GT(seconds[1], 10.0f);
  EXPECT_GT(inLowTurns[0], 0.8f * seconds[0]);
  EXPECT_LT(inLowTurns[1], 0.2f * seconds[1]);
}

TEST_F(SortformerDiarizerTest, AudioAtAnotherRateIsConverted) {
  auto d = attached();
  std::vector<float> audio48(48000);
  for (size_t i = 0; i < audio48.size(); ++i) audio48[i] = 0.3f * std::sin(6.2831853f * 220.0f * static_cast<float>(i) / 48000.0f);
  ASSERT_TRUE(d->addAudio(audio48, 48000.0));
  // The counter runs in converted samples, so one second at 48 kHz counts as about 16000. The
  // margin of 2 leaves room for the resampler's ends. The second call shows that one session may
  // mix rates.
  EXPECT_NEAR(Access::realSamples(*d), 16000, 2);
  ASSERT_TRUE(d->addAudio(toneSortformerDiarizer(100), 16000.0));
  EXPECT_NEAR(Access::realSamples(*d), 16100, 2);
}

TEST_F(SortformerDiarizerTest, SessionLifecycle) {
  auto d = std::make_shared<SortformerDiarizer>();
  const auto audio = toneSortformerDiarizer(40000);
  // Without a model audio is queued, everything that runs the model fails.
  EXPECT_FALSE(d->isAvailable());
  ASSERT_TRUE(d->addAudio(audio));
  // The audio is queued before the missing model is noticed, so the failed call still adds its
  // 40000 samples and the counter reaches 80000.
  auto noModel = d->process(audio);
  ASSERT_FALSE(noModel);
  ASSERT_NE(noModel.error().as<SortformerFailure>(), nullptr);
  EXPECT_EQ(*noModel.error().as<SortformerFailure>()->sortformer(), SortformerError::of(SortformerError::Case::notInitialized));
  EXPECT_EQ(Access::realSamples(*d), 80000);
  EXPECT_FALSE(d->finalizeSession());
  EXPECT_FALSE(d->processComplete(audio));
  EXPECT_FALSE(d->enrollSpeaker(audio, std::nullopt, "Alice"));

  d->initialize(*models_);
  const auto timeline = d->timeline();
  // Attaching a model starts a new session: what was queued without one is discarded and not
  // processed late.
  EXPECT_EQ(Access::realSamples(*d), 0);
  auto idle = d->process();
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->has_value());
  EXPECT_EQ(d->numFramesProcessed(), 0);

  // Finalizing right after a reset finalizes nothing and does it once.
  auto empty = d->finalizeSession();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
  // Audio is still accepted after the empty finalization, but the session remains marked as
  // finalized. The next finalization therefore returns nothing, although the timeline now has
  // frames, until a reset clears the mark.
  ASSERT_TRUE(d->process(audio));
  EXPECT_GT(timeline->numFrames(), 0);
  auto again = d->finalizeSession();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());

  d->reset();
  ASSERT_TRUE(d->process(audio));
  // The 40000 samples give 249 mel frames and (249 - 56) / 48 = 4 chunks. That is 24 final frames
  // and 7 tentative ones, and the flush makes those 7 final too.
  auto flushed = d->finalizeSession();
  ASSERT_TRUE(flushed);
  ASSERT_TRUE(flushed->has_value());
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
  EXPECT_EQ(d->numFramesProcessed(), timeline->numFinalizedFrames());
  const auto frames = timeline->numFrames();
  auto twice = d->finalizeSession();
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->has_value());
  EXPECT_EQ(timeline->numFrames(), frames);

  // A whole buffer starts over, also after finalizing, on the same timeline object.
  std::vector<std::int64_t> progress;
  // Progress is reported in samples against the full 40000, with a chunk number that starts at 1.
  // The last number equals the number of calls, so there is one call per chunk.
  auto complete = d->processComplete(audio, std::nullopt, std::nullopt, true,
                                     [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                       EXPECT_EQ(total, 40000);
                                       EXPECT_LE(done, total);
                                       progress.push_back(chunks);
                                     });
  ASSERT_TRUE(complete) << complete.error().description;
  // The timeline object stays the same through resets, whole-buffer runs and cleanup, so a caller
  // may hold on to one pointer; its contents change underneath.
  EXPECT_EQ(complete->get(), timeline.get());
  EXPECT_EQ(d->timeline().get(), timeline.get());
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), static_cast<std::int64_t>(progress.size()));
  auto afterComplete = d->finalizeSession();
  ASSERT_TRUE(afterComplete);

  d->cleanup();
  EXPECT_FALSE(d->isAvailable());
  EXPECT_EQ(d->timeline().get(), timeline.get());
  auto cleaned = d->process();
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().description, SortformerError::of(SortformerError::Case::notInitialized).errorDescription());
}

TEST_F(SortformerDiarizerTest, ModelWithOtherStreamingSizesIsUsedAfterAnError) {
  TemporaryDirectory dir;
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  auto d = std::make_shared<SortformerDiarizer>();
  // The metadata differs from the default configuration in one size, a FIFO of 188 against 40. The
  // mismatch is logged, yet the model is attached and the diarizer reports itself available.
  d->initialize(testing::voiceSortformerModels(dir.path() / "other.mlmodelc", 0,
                                               {{"chunk_len", "6"}, {"chunk_left_context", "1"}, {"chunk_right_context", "7"},
                                                {"fifo_len", "188"}, {"spkcache_len", "188"}}));
  EXPECT_TRUE(d->isAvailable());
  EXPECT_TRUE(sink->contains(
      "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and much "
      "slower diarization (issue #726). diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
      "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188). Construct SortformerDiarizer with the "
      "SortformerConfig matching the model variant."));
}

TEST_F(SortformerDiarizerTest, EnrolmentNamesTheTrackTheVoiceActivates) {
  const auto& audio = meeting();
  // Each reference is 8 s from inside a single 10 s turn, 0-8 s for the low voice and 10-18 s for
  // the high one, so neither contains the other speaker.
  const auto low = std::span(audio).first(8 * 16000);
  const auto high = std::span(audio).subspan(10 * 16000, 8 * 16000);
  auto d = attached();
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);

  auto alice = d->enrollSpeaker(low, std::nullopt, "Alice");
  ASSERT_TRUE(alice) << alice.error().description;
  ASSERT_NE(alice->get(), nullptr);
  EXPECT_EQ((*alice)->index(), 0);
  EXPECT_EQ((*alice)->name(), "Alice");
  // Enrolment clears the timeline and the frame counter but keeps the speaker cache and FIFO. That
  // retained model state is what ties the voice to its track when the real audio arrives.
  EXPECT_EQ(d->timeline()->numFrames(), 0);
  EXPECT_EQ(d->numFramesProcessed(), 0);
  EXPECT_GT(d->state().fifoLength + d->state().spkcacheLength, 0);
  EXPECT_TRUE(sink->contains("Enrolled speaker named 'Alice' with 128000 samples (8.0s), spkcache=" +
                             std::to_string(d->state().spkcacheLength) + ", fifo=" + std::to_string(d->state().fifoLength)));
  auto bob = d->enrollSpeaker(high, std::nullopt, "Bob");
  ASSERT_TRUE(bob);
  ASSERT_NE(bob->get(), nullptr);
  EXPECT_EQ((*bob)->index(), 1);

  // A whole buffer right after enrolments keeps the names and the speaker cache.
  auto complete = d->processComplete(std::span(audio).first(30 * 16000));
  ASSERT_TRUE(complete);
  const auto speakers = (*complete)->speakers();
  ASSERT_TRUE(speakers.count(0) && speakers.count(1));
  EXPECT_EQ(speakers.at(0)->name(), "Alice");
  EXPECT_EQ(speakers.at(1)->name(), "Bob");
  EXPECT_FALSE(speakers.at(0)->finalizedSegments().empty());

  // After streamed chunks a whole buffer starts from nothing; a reset drops the enrolled ones.
  ASSERT_TRUE(d->process(std::span(audio).first(3 * 16000)));
  auto fresh = d->processComplete(std::span(audio).first(30 * 16000));
  ASSERT_TRUE(fresh);
  for (const auto& [index, speaker] : (*fresh)->speakers()) EXPECT_FALSE(speaker->name().has_value());
  d->reset();
  EXPECT_TRUE(d->timeline()->speakers().empty());
  EXPECT_EQ(d->state().spkcacheLength + d->state().fifoLength, 0);
}

// Every way an enrolment can fail leaves the meeting's session exactly as it was: the reference
// audio is never diarized as meeting audio and the meeting's frames stay.
TEST_F(SortformerDiarizerTest, FailedEnrolmentLeavesTheSessionAsItWas) {
  const auto& audio = meeting();
  const auto low = std::span(audio).first(8 * 16000);
  TemporaryDirectory dir;
  auto broken = std::make_shared<SortformerDiarizer>();
  {
    // Predictions of a shape the state update cannot read.
    platform::ml::testing::TinyModelBuilder builder;
    // The model returns 4 frames of 4 speakers, 16 values, where the state update asks for 28.
    // Loading and prediction succeed, so the failure comes late, after enrolment has already begun
    // to work on the session.
    builder.define(R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
    return {"speaker_preds": torch.zeros(1, 4, 4), "chunk_pre_encoder_embs": torch.zeros(1, 14, 512), "chunk_pre_encoder_lengths": chunk_lengths * 0 + 14}
)");
    auto description = platform::ml::testing::TinyModelBuilder::single(
        {platform::ml::testing::TinyModelBuilder::array("chunk", {1, 112, 128}),
         platform::ml::testing::TinyModelBuilder::array("chunk_lengths", {1}, platform::ml::MLMultiArrayDataType::int32),
         platform::ml::testing::TinyModelBuilder::array("spkcache", {1, 188, 512}),
         platform::ml::testing::TinyModelBuilder::array("spkcache_lengths", {1}, platform::ml::MLMultiArrayDataType::int32),
         platform::ml::testing::TinyModelBuilder::array("fifo", {1, 40, 512}),
         platform::ml::testing::TinyModelBuilder::array("fifo_lengths", {1}, platform::ml::MLMultiArrayDataType::int32)},
        {platform::ml::testing::TinyModelBuilder::array("speaker_preds", {1, 4, 4}),
         platform::ml::testing::TinyModelBuilder::array("chunk_pre_encoder_embs", {1, 14, 512}),
         platform::ml::testing::TinyModelBuilder::array("chunk_pre_encoder_lengths", {1}, platform::ml::MLMultiArrayDataType::int32)});
    builder.description(description);
    auto model = platform::ml::MLModel::load(builder.save(dir.path() / "broken.mlmodelc"));
    ASSERT_TRUE(model);
    auto models = SortformerModels::make(SortformerConfig::defaultConfig(), *model, 0);
    ASSERT_TRUE(models);
    broken->initialize(*models);
  }

  // A null warning skips the log check. An empty error means that the enrolment is refused without
  // failing: the call succeeds and holds a null speaker.
  struct Case {
    const char* name;
    std::shared_ptr<SortformerDiarizer> diarizer;
    std::span<const float> reference;
    const char* warning;
    std::optional<std::string> error;
  };
  // Four seconds is well above the minimum length, so this case gets past the length check and is
  // refused for lack of speech.
  const std::vector<float> silence(4 * 16000, 0.0f);
  auto named = attached();
  // The low voice already owns track 0 under a name, so enrolling the same voice as Bob lands on
  // an assigned track.
  ASSERT_TRUE(named->enrollSpeaker(low, std::nullopt, "Alice"));
  // The 1.04 s in the first warning matches the 16680 samples of a first chunk, 1.0425 s; the
  // 16000 samples given here fall short of it.
  const std::vector<Case> cases = {
      {"too short", attached(), low.first(16000),
       "Failed to enroll speaker named 'Bob': not enough audio was provided. Please provide at least 1.04 seconds of speech.", {}},
      {"silence", attached(), silence, "Failed to enroll speaker named 'Bob' because no speech detected", {}},
      {"named track", named, low,
       "Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Alice' at index 0 and "
       "overwritingAssignedSpeakerName=false",
       {}},
      {"model failure", broken, low, nullptr,
       "Insufficient preds length: Not enough predictions for chunk in streaming update: 28 > 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& d = *c.diarizer;
    // A meeting in progress: final and tentative frames, queued samples and frames.
    const auto meetingPart = std::span(audio).subspan(20 * 16000, 5 * 16000 + 1234);
    auto streamed = d.process(meetingPart);
    // With the broken model this streaming call may fail, so no final frames are required of it.
    // Its queued audio still gives the comparison something to protect.
    const bool modelWorks = c.diarizer != broken;
    if (modelWorks) {
      ASSERT_TRUE(streamed);
      ASSERT_GT(d.timeline()->numFinalizedFrames(), 0);
    }
    // More than the 256 samples kept back for the next window must be waiting, otherwise a lost
    // audio queue could go unnoticed.
    ASSERT_GT(Access::bufferedSamples(d), 256);
    // The image is taken after streaming and before the sink is installed, so both the comparison
    // and the captured warnings concern the enrolment alone.
    const auto before = imageOf(d);
    auto sink = std::make_shared<platform::log::CaptureSink>();
    platform::log::ScopedSink scoped(sink);

    auto enrolled = d.enrollSpeaker(c.reference, std::nullopt, "Bob");
    if (c.error) {
      ASSERT_FALSE(enrolled);
      EXPECT_EQ(enrolled.error().description, *c.error);
    } else {
      ASSERT_TRUE(enrolled) << enrolled.error().description;
      EXPECT_EQ(enrolled->get(), nullptr);
    }
    if (c.warning) { EXPECT_TRUE(sink->contains(c.warning)); }
    EXPECT_TRUE(imageOf(d) == before);
  }
}

TEST_F(SortformerDiarizerTest, EmptyEnrolmentNeedsNoModel) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  auto d = std::make_shared<SortformerDiarizer>();
  // Empty reference audio is answered before the model is looked for, so the call succeeds with a
  // null speaker. Non-empty audio without a model is an error, as the lifecycle test shows.
  auto none = d->enrollSpeaker({}, std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->get(), nullptr);
  EXPECT_TRUE(sink->contains("Failed to enroll speaker (no name) because no speech detected"));
}

}  // namespace
}  // namespace vantrel
