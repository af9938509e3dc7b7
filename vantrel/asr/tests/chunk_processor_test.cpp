/*
 * Tests the splitting of long audio into overlapping chunks, their decoding by one or more workers
 * and the merging of their tokens into one sequence. The fixture's tests run ChunkProcessor,
 * directly or through transcribeLong, with scripted models that read token ids out of the samples,
 * so a lost, doubled or shifted word shows up as a wrong id or time. A recording source exposes
 * the ranges read and a counting budget exposes the threads requested. The merge and arbitration
 * tests need no model and call the token-level methods directly. Pooled and budgeted runs are
 * compared with a plain single-worker run as the reference.
 */
#include "vantrel/asr/chunk_processor.h"

#include <gtest/gtest.h>

#include <charconv>
#include <mutex>
#include <random>

#include "parakeet_test_models.h"
#include "platform/core/host_info.h"
#include "platform/log/log_sinks.h"
#include "vantrel/asr/asr_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
const std::string kChunkProcessorMark = "\xE2\x96\x81";

// Records every read, for the chunk geometry.
class RecordingSource : public AudioSampleSource {
 public:
  explicit RecordingSource(std::vector<float> samples) : inner_(std::move(samples)) {}
  size_t sampleCount() const override { return inner_.sampleCount(); }
  void copySamples(float* destination, int64_t offset, int64_t count) const override {
    {
      // The lock covers the list but not the copy, so workers may still read audio side by side.
      std::lock_guard lock(mutex_);
      reads.emplace_back(offset, count);
    }
    inner_.copySamples(destination, offset, count);
  }
  // Mutable because copySamples is const. With several workers the entries come in order of
  // arrival, so the geometry test uses a single worker to have them in chunk order.
  mutable std::vector<std::pair<int64_t, int64_t>> reads;

 private:
  ArrayAudioSampleSource inner_;
  mutable std::mutex mutex_;
};

// Spells word 1 + t / 2 on each even frame t and silence on the odd ones, leaving the last ten
// frames silent. A million samples make 781 whole frames, so t ends at 770 and the words are 1 to
// 386.
std::vector<float> utteranceChunkProcessor(std::size_t samples) {
  const std::size_t frames = samples / 1280;
  std::vector<std::pair<int, int>> spelled;
  for (std::size_t t = 0; t + 10 < frames; ++t) {
    spelled.push_back(t % 2 == 0 ? std::pair{static_cast<int>(1 + t / 2), 1} : std::pair{0, 1});
  }
  return testing::spelledAudio(samples, spelled);
}

// Uses the same bounds as the generator above; the two have to change together.
std::vector<std::int64_t> expectedWordsChunkProcessor(std::size_t samples) {
  std::vector<std::int64_t> ids;
  for (std::size_t t = 0; t + 10 < samples / 1280; t += 2) ids.push_back(static_cast<std::int64_t>(1 + t / 2));
  return ids;
}

class ChunkProcessorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fs::path(fs::temp_directory_path() / ("parakeet-chunks-" + std::to_string(::getpid())) /
                          "parakeet-tdt-0.6b-v3");
    std::string json = "{";
    // Covers more ids than the longest utterance here spells, so every decoded id has a text.
    for (int id = 1; id <= 1000; ++id) {
      json += (id > 1 ? ", \"" : "\"") + std::to_string(id) + "\": \"" + kChunkProcessorMark + "w" + std::to_string(id) + "\"";
    }
    testing::installFrameSet(*folder, AsrModelVersion::v3, json + "}");
  }
  static void TearDownTestSuite() {
    // Goes one level up, so that the folder named after the process is removed as well.
    fs::remove_all(folder->parent_path());
    delete folder;
  }
  static ASRConfig config(std::int64_t workers) {
    auto c = ASRConfig::defaultConfig();
    c.parallelChunkConcurrency = workers;
    return c;
  }
  static std::vector<std::int64_t> ids(const ASRResult& result) {
    std::vector<std::int64_t> out;
    for (const auto& timing : *result.tokenTimings) out.push_back(timing.tokenId);
    return out;
  }
  // Builds a new processor for every run, so runs share nothing but the manager and the source.
  // The progress vector may be null; it is filled without a lock, and the one test that passes it
  // uses a single worker.
  ASRResultOf<ASRResult> run(AsrManager& manager, const AudioSampleSource& source, std::int64_t total,
                             std::vector<double>* progress = nullptr, const platform::CancellationToken& token = {}) {
    ChunkProcessor processor(source, total, AppLogger("ChunkProcessor"));
    return processor.process(
        manager, ChunkProcessor::Clock::now(),
        [progress](double value) {
          if (progress) progress->push_back(value);
        },
        std::nullopt, token);
  }

  static fs::path* folder;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};
fs::path* ChunkProcessorTest::folder = nullptr;

TEST_F(ChunkProcessorTest, LayoutAndPlans) {
  ArrayAudioSampleSource none(std::vector<float>{});
  ChunkProcessor million(none, 1000000, AppLogger("ChunkProcessor"));
  // With context a chunk is 186 frames of 1280 samples, one fewer than the 187 without, which
  // leaves room for the extra frame read in front of later chunks. Both layouts overlap by 32000
  // samples: 238080 - 206080 and 239360 - 207360.
  const auto context = million.chunkLayout(true, AsrModelVersion::v3);
  EXPECT_EQ(context.chunkLength, 238080);
  EXPECT_EQ(context.stride, 206080);
  const auto plain = million.chunkLayout(false, AsrModelVersion::v3);
  EXPECT_EQ(plain.chunkLength, 239360);
  EXPECT_EQ(plain.stride, 207360);
  std::vector<std::int64_t> starts;
  // The last start is 829440; another stride would give 1036800, beyond the million samples.
  for (const auto& decision : million.fixedChunkStarts(207360)) starts.push_back(decision.start);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 207360, 414720, 622080, 829440}));

  ChunkProcessor shortOne(none, 207360, AppLogger("ChunkProcessor"));
  // Audio exactly one stride long gives one chunk, because a second start at 207360 would have
  // nothing left to read.
  EXPECT_EQ(shortOne.fixedChunkStarts(207360).size(), 1u);
  EXPECT_EQ(shortOne.planChunkStarts(239360, 207360, true).size(), 1u);

  ArrayAudioSampleSource zeros(std::vector<float>(500000, 0.0f));
  ChunkProcessor silent(zeros, 500000, AppLogger("ChunkProcessor"));
  const auto quiet = silent.planChunkStarts(239360, 207360, true);
  ASSERT_GE(quiet.size(), 2u);
  // In complete silence the second start moves back from the stride of 207360 to 143360, which is
  // 64000 samples or 50 frames earlier. The false means that no warm-up prefix is asked for.
  EXPECT_EQ(quiet[1], (ChunkProcessor::ChunkStartDecision{143360, false}));

  ArrayAudioSampleSource level(std::vector<float>(500000, 0.2f));
  ChunkProcessor constant(level, 500000, AppLogger("ChunkProcessor"));
  const auto loud = constant.planChunkStarts(239360, 207360, true);
  ASSERT_GE(loud.size(), 2u);
  // Evenly loud audio offers no quiet place to cut, so the start stays at the plain stride.
  EXPECT_EQ(loud[1], (ChunkProcessor::ChunkStartDecision{207360, false}));

  // Speech within 200 ms after a quiet start asks for a warm-up prefix.
  std::vector<float> onset(500000, 0.0f);
  // The burst starts 62.5 ms after the quiet start and lasts 20 ms, inside the 200 ms looked at. A
  // check from its end, 1320 samples in, sees silence again.
  for (std::size_t i = 143360 + 1000; i < 143360 + 1320; ++i) onset[i] = 0.01f;
  ArrayAudioSampleSource onsetSource(onset);
  ChunkProcessor speech(onsetSource, 500000, AppLogger("ChunkProcessor"));
  EXPECT_TRUE(speech.isFollowedBySpeech(143360));
  EXPECT_FALSE(speech.isFollowedBySpeech(143360 + 1320));
  EXPECT_TRUE(speech.isFollowedBySpeech(499900));  // quiet to the end of the audio
}

TEST_F(ChunkProcessorTest, LongAudioGeometryMergeAndDuration) {
  AsrManager manager(config(1), testing::loadFrameSet(*folder, AsrModelVersion::v3));
  // A million samples at 16 kHz are 62.5 s, long enough for several joins.
  RecordingSource source(utteranceChunkProcessor(1000000));
  std::vector<double> progress;
  auto result = run(manager, source, 1000000, &progress);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  EXPECT_DOUBLE_EQ(result->duration, 62.5);
  EXPECT_EQ(ids(*result), expectedWordsChunkProcessor(1000000));
  ASSERT_GE(source.reads.size(), 2u);
  EXPECT_EQ(source.reads[0], (std::pair<int64_t, int64_t>{0, 238080}));
  // The second chunk belongs at 206080 but is read from one frame earlier, 206080 - 1280 = 204800,
  // and ends at 206080 + 238080 = 444160.
  EXPECT_EQ(source.reads[1], (std::pair<int64_t, int64_t>{204800, 444160 - 204800}));
  EXPECT_EQ(progress.size(), source.reads.size() - 1);  // never for the last chunk
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LT(progress.back(), 1.0);
  // No word twice at a join.
  auto words = ids(*result);
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
  // Word k + 1 sits on frame 2k of the audio, in every chunk, the context frame of the later
  // chunks counted.
  for (const auto& timing : *result->tokenTimings) {
    // A frame lasts 1280 / 16000 = 0.08 s, so token 50 must start at frame 98, which is 7.84 s. An
    // offset wrong by a single frame would miss by 0.08, far beyond the tolerance.
    EXPECT_NEAR(timing.startTime, double(2 * (timing.tokenId - 1)) * 0.08, 1e-9) << timing.token;
  }
}

TEST_F(ChunkProcessorTest, WorkerPoolGivesTheSameResultInAnyCompletionOrder) {
  const auto audio = utteranceChunkProcessor(1000000);
  ArrayAudioSampleSource source(audio);
  AsrManager single(config(1), testing::loadFrameSet(*folder, AsrModelVersion::v3));
  auto one = run(single, source, 1000000);
  ASSERT_TRUE(one);
  EXPECT_FALSE(sink->contains("ChunkProcessor using worker pool of size 1"));
  AsrManager pooled(config(4), testing::loadFrameSet(*folder, AsrModelVersion::v3));
  // Workers may finish in a different order each time, so the run is repeated; ids and text must
  // match the single-worker result in every round.
  for (int round = 0; round < 3; ++round) {
    auto four = run(pooled, source, 1000000);
    ASSERT_TRUE(four) << four.error().localizedDescription();
    EXPECT_EQ(ids(*four), ids(*one));
    EXPECT_EQ(four->text, one->text);
  }
  // Never more chunks in flight than cores.
  const auto expected = std::min(4, platform::HostInfo::activeProcessorCount());
  // On a machine with one core the expected size is 1 and no pool message may appear; otherwise
  // the message must name the smaller of 4 and the core count.
  EXPECT_EQ(sink->contains("ChunkProcessor using worker pool of size " + std::to_string(expected)), expected > 1);
}

// Hands each chunk what it asks for (or nothing, when it refuses) and counts what is held.
class CountingBudget final : public platform::ThreadBudget {
 public:
  CountingBudget(int cores, bool refuses) : cores_(cores), refuses_(refuses) {}
  int cores() const override { return cores_; }
  // Grants the full request without waiting and without comparing it to the cores. The bound on
  // most therefore tests the processor's own restraint, not this class. A refusal returns 0 before
  // anything is counted, so a refused run leaves acquired and released both at 0.
  int acquire(int wanted, const platform::CancellationToken&) override {
    std::lock_guard lock(mutex_);
    if (refuses_) return 0;
    // Stored before held grows, so the second number leaves out the asking chunk's own threads.
    asks.push_back({wanted, held});
    ++acquired;
    held += wanted;
    most = std::max(most, held);
    return wanted;
  }
  void release(int threads) override {
    std::lock_guard lock(mutex_);
    ++released;
    held -= threads;
  }
  // Each chunk's ask, in order: the threads it wanted and those held by others as it asked.
  std::vector<std::pair<int, int>> asks;
  int acquired = 0;
  int released = 0;
  int held = 0;
  // The highest number of threads held at one moment; unlike held, it does not fall again on
  // release.
  int most = 0;

 private:
  // Guards the counters against workers calling at the same time. The tests read them without it,
  // after the run has returned.
  std::mutex mutex_;
  const int cores_;
  const bool refuses_;
};

// With a budget, every chunk takes its threads from it and gives them back, the chunks in
// flight together never holding more than its cores; one it refuses ends the run.
TEST_F(ChunkProcessorTest, ChunksTakeTheirThreadsFromTheBudget) {
  struct Case {
    int cores;
    bool refuses;
  };
  const auto audio = utteranceChunkProcessor(1000000);
  ArrayAudioSampleSource source(audio);
  AsrManager single(config(1), testing::loadFrameSet(*folder, AsrModelVersion::v3));
  const auto alone = run(single, source, 1000000);
  ASSERT_TRUE(alone);
  for (const auto& c : {Case{2, false}, Case{1, false}, Case{2, true}}) {
    auto budget = std::make_shared<CountingBudget>(c.cores, c.refuses);
    // Four workers are configured but the budget has at most two cores, so the processor must keep
    // below its own setting for most to stay within bounds.
    auto withBudget = config(4);
    withBudget.threadBudget = budget;
    AsrManager manager(withBudget, testing::loadFrameSet(*folder, AsrModelVersion::v3));
    const auto result = run(manager, source, 1000000);
    EXPECT_EQ(result.hasValue(), !c.refuses) << c.cores;
    if (result) { EXPECT_EQ(ids(*result), ids(*alone)) << c.cores; }
    EXPECT_EQ(budget->acquired > 1, !c.refuses) << c.cores;
    // Holds for the refused case too, where both are 0: a chunk that got no threads must not give
    // any back.
    EXPECT_EQ(budget->released, budget->acquired) << c.cores;
    EXPECT_EQ(budget->held, 0) << c.cores;
    EXPECT_LE(budget->most, c.cores) << c.cores;
  }
}

// Chunks take equal shares of the cores, except a last chunk that would start a round of the
// pool alone: it waits for the chunks before it to end and takes every core.
TEST_F(ChunkProcessorTest, ALastChunkAloneInItsRoundTakesEveryCoreOnceTheOthersEnd) {
  struct Case {
    int cores;
    std::int64_t concurrency;
    std::int64_t samples;
    std::vector<int> wanted;
    bool lastWaits;
  };
  // With 2 cores and 2 at a time, five chunks run as two pairs and a single one: the paired chunks
  // take 2 / 2 = 1 thread and the last takes 2. With 4 cores and three chunks the shares are 2, 2
  // and then 4.
  const Case cases[] = {
      {2, 2, 1000000, {1, 1, 1, 1, 2}, true},  // five chunks
      {2, 2, 800000, {1, 1, 1, 1}, false},     // four: the last has company
      {4, 2, 600000, {2, 2, 4}, true},         // three
      {2, 2, 400000, {1, 1}, false},           // two start together
      {2, 1, 600000, {2, 2, 2}, false},        // one at a time has every core anyway
  };
  for (const auto& c : cases) {
    const auto audio = utteranceChunkProcessor(std::size_t(c.samples));
    ArrayAudioSampleSource source(audio);
    AsrManager single(config(1), testing::loadFrameSet(*folder, AsrModelVersion::v3));
    const auto alone = run(single, source, c.samples);
    ASSERT_TRUE(alone);
    auto budget = std::make_shared<CountingBudget>(c.cores, false);
    auto withBudget = config(c.concurrency);
    withBudget.threadBudget = budget;
    AsrManager manager(withBudget, testing::loadFrameSet(*folder, AsrModelVersion::v3));
    const auto result = run(manager, source, c.samples);
    ASSERT_TRUE(result) << c.samples;
    EXPECT_EQ(ids(*result), ids(*alone)) << c.samples;
    std::vector<int> wanted;
    for (const auto& ask : budget->asks) wanted.push_back(ask.first);
    // Order matters here. Chunks in the same round ask for equal shares, so their arrival order
    // cannot change the list; the larger request has to come last.
    EXPECT_EQ(wanted, c.wanted) << c.cores << " cores, " << c.samples << " samples";
    // Nothing may be held by others at the last request, or taking every core would go over the
    // budget.
    if (c.lastWaits && !budget->asks.empty()) { EXPECT_EQ(budget->asks.back().second, 0) << c.samples; }
    EXPECT_LE(budget->most, c.cores) << c.samples;
  }
}

// The long-audio path takes every window's threads from the budget, a single window of all
// the cores it may as well, lays its windows out as asked and reports each window as it waits,
// runs and is decoded.
TEST_F(ChunkProcessorTest, EveryWindowOfTheLongPathTakesItsThreadsFromTheBudgetAndIsReported) {
  struct Case {
    const char* name;
    std::int64_t samples;
    std::optional<std::int64_t> chunksSideBySide;
    std::vector<int> wanted;
  };
  // The first case leaves the layout open and still gets all 3 cores, as there is one window. In
  // the second, the layout's 1 takes precedence over the configured concurrency of 2, and the
  // three windows get 3 threads one after the other.
  const Case cases[] = {
      {"one window", 200000, std::nullopt, {3}},
      {"one window side by side: each of every core", 600000, 1, {3, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = std::make_shared<CountingBudget>(3, false);
    auto withBudget = config(2);
    withBudget.threadBudget = budget;
    AsrManager manager(withBudget, testing::loadFrameSet(*folder, AsrModelVersion::v3));
    std::vector<WindowProgress> heard;
    // The callback captures heard by reference and appends to it, so the vector must outlive the
    // transcribeLong call.
    LongLayout layout{c.chunksSideBySide, [&](const WindowProgress& p) { heard.push_back(p); }};
    const auto result = manager.transcribeLong(utteranceChunkProcessor(std::size_t(c.samples)), layout);
    ASSERT_TRUE(result);
    std::vector<int> wanted;
    for (const auto& ask : budget->asks) wanted.push_back(ask.first);
    EXPECT_EQ(wanted, c.wanted);
    EXPECT_EQ(budget->held, 0);
    // decodedSeconds serves as a truth value: a report counts when it is set, which must happen
    // once for every window.
    const auto decoded = std::count_if(heard.begin(), heard.end(), [](const auto& p) { return p.decodedSeconds; });
    EXPECT_EQ(std::size_t(decoded), c.wanted.size());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().waiting, 1);
    EXPECT_EQ(heard.back().running, 0);
    EXPECT_DOUBLE_EQ(heard.back().fraction, 1.0);
  }
  auto refusing = config(2);
  refusing.threadBudget = std::make_shared<CountingBudget>(3, true);
  AsrManager refused(refusing, testing::loadFrameSet(*folder, AsrModelVersion::v3));
  const auto none = refused.transcribeLong(utteranceChunkProcessor(200000), {});
  ASSERT_FALSE(none);
  // A budget that grants nothing surfaces as a cancellation rather than as a processing failure.
  EXPECT_TRUE(none.error().isCancellation());
}

TEST_F(ChunkProcessorTest, OneFailingChunkFailsTheRun) {
  auto audio = utteranceChunkProcessor(1000000);
  // A duration class the bins lack, in the third chunk only.
  audio[500 * 1280 + 1] = 0.7f;
  // Scaled by the models, this 0.01 becomes token 100 and the 0.7 after it becomes duration index
  // 7. The default bins have five entries, so index 7 ends the run with the message below.
  audio[500 * 1280] = 0.01f;
  ArrayAudioSampleSource source(audio);
  AsrManager manager(config(4), testing::loadFrameSet(*folder, AsrModelVersion::v3));
  auto result = run(manager, source, 1000000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().localizedDescription(), "ASR processing failed: Duration bin index out of range: 7");

  platform::CancellationSource cancel;
  cancel.cancel();
  // The same faulty audio is used again, so the result also shows that a token cancelled
  // beforehand is reported ahead of the decoding error.
  auto cancelled = run(manager, source, 1000000, nullptr, cancel.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancellation());
}

TEST(ChunkTokenMerge, JoinsAndDeduplicates) {
  ArrayAudioSampleSource none(std::vector<float>{});
  // Merging works on tokens alone, so an empty source and a total of 0 are enough.
  ChunkProcessor processor(none, 0, AppLogger("ChunkProcessor"));
  auto tokens = [](std::vector<std::pair<std::int64_t, std::int64_t>> idFrames) {
    std::vector<ChunkToken> out;
    // The pairs are id and frame; confidence and duration are constant, so they cannot tip a merge
    // either way.
    for (auto [id, frame] : idFrames) out.push_back({id, frame, 0.9f, 1});
    return out;
  };
  // No overlap: plain concatenation.
  std::vector<ChunkToken> left;
  for (std::int64_t f = 0; f <= 10; ++f) left.push_back({f + 1, f, 0.9f, 1});
  // Begins at frame 12, after the left side's last frame of 10, so nothing may be dropped.
  auto right = tokens({{50, 12}, {51, 13}});
  auto joined = processor.mergeChunks(left, right, std::nullopt, std::nullopt);
  EXPECT_EQ(joined.size(), left.size() + right.size());

  // The same tokens at the same frames give one run: each overlapped token once.
  auto a = tokens({{1, 0}, {2, 2}, {3, 4}, {4, 6}, {5, 8}});
  auto b = tokens({{3, 4}, {4, 6}, {5, 8}, {6, 10}, {7, 12}});
  // Ids 3, 4 and 5 occur on both sides at frames 4, 6 and 8, and serve as the anchor that joins
  // the two lists.
  auto merged = processor.mergeChunks(a, b, std::nullopt, std::nullopt);
  std::vector<std::int64_t> mergedIds;
  for (const auto& t : merged) mergedIds.push_back(t.tokenId);
  EXPECT_EQ(mergedIds, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));

  // Nothing matches: cut at the midpoint.
  auto c = tokens({{1, 0}, {2, 10}, {3, 20}});
  auto d = tokens({{8, 12}, {9, 22}, {10, 30}});
  // The overlap runs from frame 12, where d begins, to frame 20, where c ends. Its midpoint is 16,
  // so token 3 at 20 and token 8 at 12 are dropped.
  auto cut = processor.mergeChunks(c, d, std::nullopt, std::nullopt);
  std::vector<std::int64_t> cutIds;
  for (const auto& t : cut) cutIds.push_back(t.tokenId);
  EXPECT_EQ(cutIds, (std::vector<std::int64_t>{1, 2, 9, 10}));

  AsrVocabulary vocabulary{{1, kChunkProcessorMark + "The"}, {2, kChunkProcessorMark + "the"}, {3, kChunkProcessorMark + "end."}, {4, kChunkProcessorMark + "2nd"},
                           {5, kChunkProcessorMark + "2ND"}, {6, ","}};
  // The comma counts as a boundary although it has no marker. An empty vocabulary gives no set at
  // all rather than an empty one.
  EXPECT_TRUE(ChunkProcessor::boundaryTokenIds(vocabulary)->count(6));
  EXPECT_FALSE(ChunkProcessor::boundaryTokenIds({}));
  auto canonical = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
  ASSERT_TRUE(canonical);
  // Both spellings map to the same id, here that of the lower-case form, so that comparing the
  // mapped ids ignores case.
  EXPECT_EQ(canonical->at(1), 2);
  EXPECT_EQ(canonical->at(2), 2);
  struct Case {
    std::vector<std::pair<std::int64_t, std::int64_t>> words;
    std::vector<std::int64_t> kept;
  };
  const std::vector<Case> cases = {
      {{{2, 0}, {1, 10}}, {2}},        // the, The: the second goes
      {{{1, 0}, {2, 10}}, {2}},        // The, the: the first goes
      {{{2, 0}, {2, 10}}, {2, 2}},     // same spelling stays
      {{{3, 0}, {1, 5}}, {3, 1}},      // after a full stop both stay
      {{{2, 0}, {1, 40}}, {2, 1}},     // more than 25 frames apart
      {{{4, 0}, {5, 3}}, {4, 5}},      // digits first: never dropped
  };
  for (const auto& testCase : cases) {
    // In the first two cases the words are 10 frames apart and the lower-case form survives
    // whichever comes first. At 40 frames apart the pair counts as two separate words.
    auto out = processor.deduplicateOverlapWords(tokens(testCase.words), vocabulary);
    std::vector<std::int64_t> kept;
    for (const auto& t : out) kept.push_back(t.tokenId);
    EXPECT_EQ(kept, testCase.kept);
  }
  // The third list has four entries and the others five: the shortest decides, and the surplus is
  // ignored.
  EXPECT_EQ(ChunkProcessor::zipTokens({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4}, {1, 2, 3, 4, 5}).size(), 4u);
}

// The in-place join of many chunks must give exactly what joining whole arrays pair by pair
// gives: runs, LCS anchors, midpoint cuts and word-boundary trims over chunks that agree,
// disagree and drift.
TEST(ChunkTokenMerge, ManyChunksInPlaceEqualPairwiseJoins) {
  ArrayAudioSampleSource none(std::vector<float>{});
  ChunkProcessor processor(none, 0, AppLogger("ChunkProcessor"));
  AsrVocabulary vocabulary;
  // Every third id carries the marker, so words are made of several tokens and cuts can fall
  // inside them.
  for (int id = 0; id < 40; ++id) vocabulary[id] = (id % 3 == 0 ? kChunkProcessorMark : "") + "p" + std::to_string(id);
  // The fixed seed makes every run test the same 20 trials, so a failing trial number can be
  // reproduced.
  std::mt19937 generator(5);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<std::vector<ChunkToken>> chunks;
    for (std::int64_t c = 0; c < 12; ++c) {
      std::vector<ChunkToken> chunk;
      // Chunks start about 162 frames apart, shifted by 0 to 4, and span 188 frames. Neighbours
      // therefore overlap by 22 to 30 frames.
      const std::int64_t start = c * 162 + static_cast<std::int64_t>(generator() % 5);
      // Advances by 1 to 4 frames at random, so two chunks rarely place tokens on all the same
      // frames of their overlap.
      for (std::int64_t frame = start; frame < start + 188; frame += 1 + static_cast<std::int64_t>(generator() % 4)) {
        // Mostly the same token for a frame in both chunks of an overlap, sometimes another.
        const auto id = generator() % 6 == 0 ? static_cast<std::int64_t>(generator() % 40) : (frame * 7) % 40;
        chunk.push_back({id, frame, 0.9f, 1});
      }
      chunks.push_back(std::move(chunk));
    }
    const auto boundary = ChunkProcessor::boundaryTokenIds(vocabulary);
    const auto canonical = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    std::vector<ChunkToken> expected = chunks.front();
    // The reference is a left fold: the result so far is merged with the next chunk, then sorted,
    // then cleared of repeated words. assemble gets the raw chunks and has to cover all three
    // steps itself.
    for (std::size_t i = 1; i < chunks.size(); ++i) expected = processor.mergeChunks(expected, chunks[i], boundary, canonical);
    ChunkProcessor::sortByTimestamp(expected);
    expected = processor.deduplicateOverlapWords(expected, vocabulary);
    EXPECT_EQ(processor.assemble(chunks, vocabulary), expected) << "trial " << trial;
  }
}

TEST(DualDecodeArbitration, InclusiveThresholds) {
  // C/A exactly 23/20, agreement exactly 0.75, confC exactly confA + 0.03: C.
  EXPECT_EQ(ChunkProcessor::chooseDualDecodePlan(20, 20, 23, 0.5f, 0.5f, 0.5f + 0.03f, 0.75f), 'C');
  // Agreement falls short of 0.75 and confC lacks the margin of 0.03, so the choice falls back to
  // A.
  EXPECT_EQ(ChunkProcessor::chooseDualDecodePlan(20, 20, 23, 0.5f, 0.5f, 0.5f, 0.74f), 'A');
  // B/A of exactly 0.6 or 0.9 keeps B in the running.
  EXPECT_EQ(ChunkProcessor::chooseDualDecodePlan(5, 3, 5, 0.5f, 0.6f, 0.5f, 1.0f), 'B');
  EXPECT_EQ(ChunkProcessor::chooseDualDecodePlan(10, 9, 10, 0.5f, 0.6f, 0.5f, 1.0f), 'B');
  // 5 / 10 = 0.5 is below the lower bound of 0.6, so B loses in spite of its higher confidence.
  EXPECT_EQ(ChunkProcessor::chooseDualDecodePlan(10, 5, 10, 0.5f, 0.6f, 0.5f, 1.0f), 'A');
  // The ratio of 0.8 is within bounds, but a lead of 0.0005 in confidence is too small for B to
  // replace A.
  EXPECT_EQ(ChunkProcessor::chooseDualDecodePlan(10, 8, 10, 0.5f, 0.5005f, 0.5f, 1.0f), 'A');
  // With no tokens in A there is no ratio to form, and A is kept even though B has four tokens.
  EXPECT_EQ(ChunkProcessor::chooseDualDecodePlan(0, 4, 0, -INFINITY, 0.5f, -INFINITY, 1.0f), 'A');
}

TEST_F(ChunkProcessorTest, DualDecodeLogsItsProbeAndDecodesTheWinner) {
  auto c = config(1);
  c.melChunkContext = false;
  c.dualDecodeArbitration = true;
  AsrManager manager(c, testing::loadFrameSet(*folder, AsrModelVersion::v3));
  ArrayAudioSampleSource empty(std::vector<float>{});
  auto nothing = run(manager, empty, 0);
  ASSERT_TRUE(nothing) << nothing.error().localizedDescription();
  // Empty audio still writes the probe line: ratios over a count of zero are given as 1.0 and
  // missing confidences as -inf.
  EXPECT_TRUE(sink->contains("[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) "
                             "B/A=1.0 C/A=1.0 C-agree=1.0 -> A"));
  EXPECT_EQ(nothing->duration, 0.0);
  EXPECT_TRUE(nothing->tokenTimings->empty());

  ArrayAudioSampleSource source(utteranceChunkProcessor(1000000));
  // Clears the probe line of the empty run, so that the search below can find none but the new
  // one.
  sink->clear();
  auto decoded = run(manager, source, 1000000);
  ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
  EXPECT_EQ(ids(*decoded), expectedWordsChunkProcessor(1000000));
  EXPECT_DOUBLE_EQ(decoded->duration, 62.5);
  // Confidences and ratios are written in the shortest form that reads back as the same float.
  std::string probe;
  for (const auto& message : sink->messages()) {
    if (message.starts_with("[dual-decode probe]")) probe = message;
  }
  ASSERT_FALSE(probe.empty());
  for (std::size_t at = probe.find("conf="); at != std::string::npos; at = probe.find("conf=", at + 1)) {
    // Cuts out the text between "conf=" and the closing bracket; the 5 is the length of "conf=".
    const std::string value = probe.substr(at + 5, probe.find(')', at) - at - 5);
    float parsed = 0;
    std::from_chars(value.data(), value.data() + value.size(), parsed);
    char shortest[32];
    // Without a precision, to_chars writes the shortest text that parses back to the same float,
    // which is the form the log has to match.
    auto [end, ec] = std::to_chars(shortest, shortest + sizeof shortest, parsed);
    std::string expected(shortest, end);
    // A whole number such as "1" gets ".0" appended. The letters in the search set leave
    // exponents, inf and nan untouched.
    if (expected.find_first_of(".en") == std::string::npos) expected += ".0";
    EXPECT_EQ(value, expected) << probe;
  }
}

}  // namespace
}  // namespace vantrel
