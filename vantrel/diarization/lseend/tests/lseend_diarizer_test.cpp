#include "vantrel/diarization/lseend/lseend_diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/chunked/tests/two_voices.h"
#include "vantrel/diarization/lseend/tests/lseend_stand_ins.h"

namespace vantrel {
namespace {

using platform::testing::TemporaryDirectory;

// A quiet room: faint white noise, so that a tone's leakage stays below the floor.
std::vector<float> silence(std::int64_t count) {
  std::vector<float> samples(static_cast<size_t>(count));
  // A fixed seed makes each call return the same samples, so runs are repeatable.
  std::uint32_t state = 12345;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    // The shift leaves 24 bits, 0 to 16,777,215; dividing by 2^23 and subtracting 1 maps them to
    // [-1, 1), so the noise stays within 0.01.
    sample = 0.01f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return samples;
}

std::vector<float> tone(std::int64_t count, float hz, std::int64_t rate = 8000) {
  auto samples = silence(count);
  // The sine is added to the noise, thirty times its peak. At 200 Hz and 8,000 samples a second,
  // one period is 40 samples.
  for (std::int64_t i = 0; i < count; ++i) samples[static_cast<size_t>(i)] += 0.3f * std::sin(6.2831853f * hz * static_cast<float>(i) / static_cast<float>(rate));
  return samples;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Everything a failed call must leave as it was, compared by value.
struct Image {
  // Raw bytes of each state array, so the comparison is bit for bit and even a NaN equals itself.
  // The float vectors below compare by value, where a NaN would not.
  std::vector<std::vector<char>> state;
  std::vector<float> audio;
  std::vector<float> mel;
  std::vector<std::tuple<std::int64_t, std::optional<std::string>, std::vector<DiarizerSegment>>> speakers;
  std::vector<float> finalized;
  std::int64_t framesFed;
  bool operator==(const Image&) const = default;
};

std::vector<float> pending(const StreamingChunkQueue& queue) {
  // Skips the consumed floats before head; they may differ between queues that hold the same
  // unread audio.
  return std::vector<float>(queue.buffer.begin() + queue.head, queue.buffer.end());
}

Image imageOf(const LSEENDDiarizer& d) {
  Image image;
  auto snapshot = const_cast<LSEENDFeatureProvider*>(d.session())->snapshot();
  for (const auto& array : snapshot->state) {
    const char* bytes = static_cast<const char*>(array->dataPointer());
    // Copies the bytes, because the snapshot holds pointers and the image must not change with
    // later steps. The factor 4 is the size of a float32 element.
    image.state.emplace_back(bytes, bytes + array->storageSpan() * 4);
  }
  image.audio = pending(d.session()->audioQueue());
  image.mel = pending(d.session()->melQueue());
  for (const auto& [index, speaker] : d.timeline()->speakers()) {
    image.speakers.emplace_back(index, speaker->name(), speaker->finalizedSegments());
  }
  image.finalized = d.timeline()->finalizedPredictions();
  image.framesFed = d.framesFedToModel();
  return image;
}

class LSEENDDiarizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TemporaryDirectory();
    // The model is written inside dir_, so the directory has to exist first; teardown deletes the
    // two in the reverse order.
    model_ = new std::shared_ptr<LSEENDModel>(testing::lseendModel(dir_->path() / "m.mlmodelc", testing::smallMetadata()));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }
  // Dereferences the result unchecked, so it relies on the suite's model having been built.
  static std::shared_ptr<LSEENDDiarizer> attached() { return *LSEENDDiarizer::make(*model_); }
  static TemporaryDirectory* dir_;
  static std::shared_ptr<LSEENDModel>* model_;
};
TemporaryDirectory* LSEENDDiarizerTest::dir_ = nullptr;
std::shared_ptr<LSEENDModel>* LSEENDDiarizerTest::model_ = nullptr;

TEST_F(LSEENDDiarizerTest, WarmupFramesNeverReachTheTimeline) {
  auto d = attached();
  EXPECT_EQ(d->targetSampleRate(), 8000);
  EXPECT_NEAR(*d->modelFrameHz(), 10.0, 1e-6);
  EXPECT_EQ(d->timeline()->numSpeakers(), 4);
  // One step is 5 frames x 10 mel frames x 80 samples; the first also needs its context.
  auto short_ = d->process(silence(4047));
  ASSERT_TRUE(short_);
  EXPECT_FALSE(short_->has_value());
  auto first = d->process(silence(1));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  // Five model frames less the two of the warm-up.
  EXPECT_EQ((*first)->chunkResult.finalizedFrameCount, 3);
  auto second = d->process(silence(4000));
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->chunkResult.finalizedFrameCount, 5);
  EXPECT_EQ(d->numFramesProcessed(), 8);
  // Two steps of 5 frames were fed, but only 3 + 5 = 8 reached the timeline; this counter includes
  // the warm-up.
  EXPECT_EQ(d->framesFedToModel(), 10);
}

TEST_F(LSEENDDiarizerTest, SessionLifecycle) {
  LSEENDDiarizer bare;
  EXPECT_FALSE(bare.isAvailable());
  // Without a model, adding no samples still succeeds, while real samples are refused.
  EXPECT_TRUE(bare.addAudio({}));
  EXPECT_FALSE(bare.addAudio(silence(10)));
  EXPECT_FALSE(bare.process());
  EXPECT_FALSE(bare.finalizeSession());
  EXPECT_FALSE(bare.processComplete(silence(10)));

  auto d = attached();
  // 32,000 samples hold seven whole steps: the first needs 4,048 and each later one 4,000, which
  // makes 28,048. The eighth would need 32,048, so finalizing has a tail to process.
  const auto audio = joined({silence(8000), tone(16000, 200.0f), silence(8000)});
  ASSERT_TRUE(d->process(audio));
  auto flushed = d->finalizeSession();
  ASSERT_TRUE(flushed);
  ASSERT_TRUE(flushed->has_value());
  const auto frames = d->numFramesProcessed();
  EXPECT_TRUE(d->timeline()->hasSegments());
  // A second finalize has nothing left to do: it succeeds with an empty optional and adds no
  // frames.
  auto again = d->finalizeSession();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(d->numFramesProcessed(), frames);

  // After a run with segments a whole buffer drops the speakers; the timeline object stays.
  const auto timeline = d->timeline();
  auto complete = d->processComplete(audio);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->get(), timeline.get());
  // The same audio as a whole buffer must give as many frames as streaming plus finalizing did.
  EXPECT_EQ(d->numFramesProcessed(), frames);
  EXPECT_EQ(timeline->numTentativeFrames(), 0);

  d->cleanup();
  EXPECT_FALSE(d->isAvailable());
  // The test's own pointer keeps the timeline alive, and cleanup() must leave its contents alone.
  EXPECT_TRUE(timeline->hasSegments());
  auto failed = d->process();
  ASSERT_FALSE(failed);
  EXPECT_EQ(*failed.error().as<LSEENDFailure>()->lseend(), LSEENDError::of(LSEENDError::Case::notInitialized));
}

TEST_F(LSEENDDiarizerTest, EnrolledSpeakersSurviveAWholeBufferOnlyWithoutSegments) {
  auto d = attached();
  auto alice = d->enrollSpeaker(joined({silence(8000), tone(24000, 200.0f)}), std::nullopt, "Alice");
  ASSERT_TRUE(alice) << alice.error().description;
  ASSERT_NE(alice->get(), nullptr);
  // The reference audio leaves no frames behind, and the fed counter is back at zero, so the
  // meeting starts with a fresh warm-up.
  EXPECT_EQ(d->timeline()->numFrames(), 0);
  EXPECT_EQ(d->framesFedToModel(), 0);
  // No segments exist yet, so Alice is kept. This run then creates some, which is why the next
  // whole buffer starts without speakers.
  auto complete = d->processComplete(joined({silence(8000), tone(8000, 200.0f)}));
  ASSERT_TRUE(complete);
  ASSERT_TRUE((*complete)->speakers().count((*alice)->index()));
  EXPECT_EQ((*complete)->speakers().at((*alice)->index())->name(), "Alice");
  auto next = d->processComplete(silence(16000));
  ASSERT_TRUE(next);
  EXPECT_TRUE((*next)->speakers().empty());
}

// Every enrolment that gives no speaker, and one whose model step fails, leaves the session, the
// timeline and the warm-up counter exactly as before: the reference audio is never diarized as
// meeting audio.
TEST_F(LSEENDDiarizerTest, FailedEnrolmentLeavesEverythingAsItWas) {
  auto nan = tone(24000, 200.0f);
  // One bad sample is enough to make a step fail. It lies beyond two steps of 4,000 samples, so
  // good reference audio comes before it.
  nan[10000] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> reference;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"named track", joined({silence(8000), tone(24000, 200.0f)}), false},
      {"silence", silence(24000), false},
      {"model failure", nan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = attached();
    // The low tone's track already carries a name.
    ASSERT_TRUE(d->timeline()->setSpeakerName("Alice", 0));
    // A meeting in progress (a quiet room), with audio still queued.
    ASSERT_TRUE(d->process(silence(23000)));
    ASSERT_GT(d->timeline()->numFinalizedFrames(), 0);
    const auto before = imageOf(*d);
    auto enrolled = d->enrollSpeaker(c.reference, std::nullopt, "Bob");
    // Finding no speaker is a success that holds a null pointer; only the failed model step is an
    // error.
    EXPECT_EQ(enrolled.hasValue(), !c.fails);
    if (enrolled) { EXPECT_EQ(enrolled->get(), nullptr); }
    EXPECT_TRUE(imageOf(*d) == before);
  }
}

TEST_F(LSEENDDiarizerTest, SegmentsDoNotDependOnTheBufferSize) {
  auto metadata = testing::smallMetadata(16000);
  // The rate differs from the suite's model, so this test builds its own under another file name
  // in the shared directory.
  auto model = testing::lseendModel(dir_->path() / "m16.mlmodelc", metadata);
  const auto audio = testing::twoVoiceMeeting(dir_->path(), 4, 5.0);
  std::vector<std::vector<DiarizerSegment>> results;
  for (const std::int64_t buffer : {1600, 16000}) {
    auto d = *LSEENDDiarizer::make(model);
    for (size_t at = 0; at < audio.size(); at += static_cast<size_t>(buffer)) {
      // The last piece may be shorter than the buffer.
      const auto count = std::min<size_t>(static_cast<size_t>(buffer), audio.size() - at);
      ASSERT_TRUE(d->process(std::span(audio).subspan(at, count)));
    }
    ASSERT_TRUE(d->finalizeSession());
    std::vector<DiarizerSegment> segments;
    for (const auto& [index, speaker] : d->timeline()->speakers()) {
      for (const auto& segment : speaker->finalizedSegments()) segments.push_back(segment);
    }
    // The segments were gathered speaker by speaker; sorting gives both runs one common order to
    // compare.
    std::sort(segments.begin(), segments.end());
    // Without this check, two empty results would count as equal.
    EXPECT_FALSE(segments.empty());
    results.push_back(segments);
  }
  EXPECT_TRUE(results[0] == results[1]);
}

}  // namespace
}  // namespace vantrel
