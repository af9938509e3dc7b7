// What a Whisper model holds in memory while it runs, on the reference's set: the file's pages of
// the encoder's weights, which it reads where the file holds them, and a batch's caches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/memory.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"
#include "vantrel/asr/whisper/whisper_model.h"
#include "vantrel/shared/safetensors_file.h"

namespace vantrel {
namespace {

using testing::referenceSnapshot;

using Range = std::pair<std::uintptr_t, std::uintptr_t>;

// The address ranges this process maps `file` at.
std::vector<Range> mappingsOf(const std::filesystem::path& file) {
  const std::string name = std::filesystem::canonical(file).string();
  std::ifstream maps("/proc/self/maps");
  std::vector<Range> ranges;
  for (std::string line; std::getline(maps, line);) {
    if (!line.ends_with(" " + name)) continue;
    const auto dash = line.find('-');
    ranges.emplace_back(std::uintptr_t(std::stoull(line.substr(0, dash), nullptr, 16)),
                        std::uintptr_t(std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16)));
  }
  return ranges;
}

// The set's model loaded in int8, and the range its own mapping of the file takes (other tests
// of the process may map the same file).
std::pair<std::shared_ptr<const WhisperModel>, Range> loadMapped(const std::filesystem::path& file) {
  const auto before = mappingsOf(file);
  auto model = WhisperModel::load(referenceSnapshot(), WhisperPrecision::int8);
  if (!model) {
    ADD_FAILURE() << model.error().description;
    return {};
  }
  for (const auto& range : mappingsOf(file)) {
    if (std::find(before.begin(), before.end(), range) == before.end()) return {*model, range};
  }
  ADD_FAILURE() << "the model does not map " << file;
  return {};
}

// The bytes of [first, last) mapped into the process now, by its page table.
std::size_t presentBytes(int pagemap, std::uintptr_t first, std::uintptr_t last) {
  const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> entries((last - first) / page);
  const auto bytes = ::pread(pagemap, entries.data(), entries.size() * sizeof(std::uint64_t),
                             off_t(first / page * sizeof(std::uint64_t)));
  if (bytes != ssize_t(entries.size() * sizeof(std::uint64_t))) return 0;
  return page * std::size_t(std::count_if(entries.begin(), entries.end(), [](std::uint64_t e) { return e >> 63; }));
}

// The process's anonymous resident memory.
std::size_t residentAnonymousBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) * 1024;
  }
  return 0;
}

std::vector<float> someFeatures(const WhisperConfig& config) {
  std::vector<float> features(std::size_t(config.melBins) * config.windowFrames());
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = float((i * 7919) % 1000) / 1000.0f - 0.5f;
  return features;
}

// The encoder reads its float32 weights where the file holds them and drops each layer's pages
// once the layer has run: a window's pass holds one layer of them beside its buffers, not the
// whole encoder (350 MB of Whisper small).
TEST(WhisperMemory, AnEncoderPassMapsOneLayerOfTheFileAtATime) {
  const auto file = referenceSnapshot() / "model.safetensors";
  std::size_t encoderBytes = 0;
  {
    auto weights = SafetensorsFile::open(file);
    ASSERT_TRUE(weights) << weights.error().detail;
    for (const auto& [name, tensor] : weights->tensors()) {
      if (name.starts_with("model.encoder.layers.")) encoderBytes += tensor.bytes.size();
    }
  }
  const auto [model, mapped] = loadMapped(file);
  ASSERT_TRUE(model);
  ASSERT_GE(model->config().encoderLayers, 4);
  const auto [first, last] = mapped;
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pagemap, 0);
  // How much of the file one read brings into the mapping at once, at most: a page and those the
  // kernel maps around it, or a whole large folio of the page cache where the file system keeps
  // them, whose sizes differ along the file with how its pages came into the cache (a file read
  // by other programs at once holds larger ones). The mapping is emptied after each look, and
  // before the pass, so that what the load's own reads left mapped around the tensors it released
  // is not counted as the encoder's.
  const std::size_t granularity = [&] {
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    constexpr std::uintptr_t kLooks = 64;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    std::size_t largest = page;
    for (std::uintptr_t look = 0; look < kLooks; ++look) {
      const std::uintptr_t at = (first + (last - first) / kLooks * look) / page * page;
      (void)*reinterpret_cast<const volatile char*>(at);
      largest = std::max(largest, presentBytes(pagemap, first, last));
      ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
    return largest;
  }();

  std::atomic<bool> encoding{true};
  std::size_t most = 0;
  std::thread watch([&] {
    while (encoding) most = std::max(most, presentBytes(pagemap, first, last));
  });
  auto encoded = model->encode(someFeatures(model->config()), 1, {});
  encoding = false;
  watch.join();
  const std::size_t after = presentBytes(pagemap, first, last);
  ::close(pagemap);
  ASSERT_TRUE(encoded);
  EXPECT_GT(most, 0u);
  // One layer of four, its neighbour's shared pages and the stem's (the convolutions and the
  // positions): well under half, give or take what one read maps at each end; the whole encoder is
  // all of it.
  EXPECT_LT(most, encoderBytes / 2 + 2 * granularity)
      << "of " << encoderBytes << " bytes of the encoder's layers, " << granularity << " mapped by one read";
  EXPECT_LT(after, encoderBytes / 8);
}

// A batch's self-attention caches hold the tokens fed so far, not the targetPositions a window
// may reach: before a token, a batch holds its cross-attention's keys and values alone in
// memory. What the allocator keeps free is handed back before each reading, so that only what
// the batch holds counts.
TEST(WhisperMemory, ABatchCachesTheTokensFedSoFarBesideTheAudiosKeysAndValues) {
  auto model = WhisperModel::load(referenceSnapshot(), WhisperPrecision::int8);
  ASSERT_TRUE(model) << model.error().description;
  const WhisperConfig& config = (*model)->config();
  auto encoded = (*model)->encode(someFeatures(config), 1, {});
  ASSERT_TRUE(encoded);
  // In int8, float16 keys (in blocks of 32 positions) and values per layer.
  const std::size_t positions = std::size_t(config.sourcePositions);
  const std::size_t cross = std::size_t(config.decoderLayers) * std::size_t(config.modelWidth) * 2 *
                            ((positions + 31) / 32 * 32 + positions);
  const std::size_t wholeSelf =
      std::size_t(config.decoderLayers) * 2 * std::size_t(config.targetPositions) * std::size_t(config.modelWidth) * 4;

  platform::releaseFreeMemory();
  const auto before = std::int64_t(residentAnonymousBytes());
  auto batch = (*model)->startBatch({&*encoded}, 1);
  platform::releaseFreeMemory();
  const std::int64_t started = std::int64_t(residentAnonymousBytes()) - before;
  EXPECT_GT(started, std::int64_t(cross / 2));
  EXPECT_LT(started, std::int64_t(cross + wholeSelf / 8)) << "the cross-attention's caches are " << cross << " bytes";

  const std::vector<WhisperModel::Feed> prompt{{0, {config.decoderStartToken, 51, 52, 53}, {3}}};
  (void)(*model)->step(batch, prompt, false, 1);
  platform::releaseFreeMemory();
  const std::int64_t fed = std::int64_t(residentAnonymousBytes()) - before - started;
  EXPECT_LT(fed, std::int64_t(wholeSelf / 8)) << "four tokens' caches";
  EXPECT_EQ(batch.length(0), 4);
}

// The same where the app's allocator keeps what it frees for reuse: the room no token reached
// stays out of memory however many of the pages the batch is given were resident before (an
// encoder pass's buffers, just freed).
TEST(WhisperMemory, ABatchBesideFreedBuffersHoldsNoneOfItsRoomBeyondTheTokensFed) {
  // A fresh process, whose allocator is set up before anything else runs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::keepFreedMemoryForReuse();
        auto model = WhisperModel::load(referenceSnapshot(), WhisperPrecision::int8);
        if (!model) std::exit(2);
        const WhisperConfig& config = (*model)->config();
        auto encoded = (*model)->encode(someFeatures(config), 1, {});
        if (!encoded) std::exit(2);
        auto batch = (*model)->startBatch({&*encoded}, 1);
        // What the batch holds: the resident memory with it and without it, what the allocator
        // keeps free handed back each time.
        platform::releaseFreeMemory();
        const auto with = std::int64_t(residentAnonymousBytes());
        batch = {};
        platform::releaseFreeMemory();
        const std::int64_t held = with - std::int64_t(residentAnonymousBytes());
        const std::size_t positions = std::size_t(config.sourcePositions);
        const std::size_t cross = std::size_t(config.decoderLayers) * std::size_t(config.modelWidth) * 2 *
                                  ((positions + 31) / 32 * 32 + positions);
        const std::size_t wholeSelf = std::size_t(config.decoderLayers) * 2 * std::size_t(config.targetPositions) *
                                      std::size_t(config.modelWidth) * 4;
        std::fprintf(stderr, "a batch holds %lld bytes; its cross-attention's caches are %zu, its whole room %zu\n",
                     static_cast<long long>(held), cross, wholeSelf);
        std::exit(held > std::int64_t(cross / 2) && held < std::int64_t(cross + wholeSelf / 8) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// In int8 the decoder reads a token's embedding row from the file, which brings the pages
// around it along; they go once the row is read, else a recording's tokens keep most of the
// embedding mapped (159 MB of Whisper small).
TEST(WhisperMemory, EmbeddingRowsReadFromTheFileLeaveNoneOfItsPagesBehind) {
  const auto [model, mapped] = loadMapped(referenceSnapshot() / "model.safetensors");
  ASSERT_TRUE(model);
  const WhisperConfig& config = model->config();
  auto encoded = model->encode(someFeatures(config), 1, {});
  ASSERT_TRUE(encoded);
  auto batch = model->startBatch({&*encoded}, 1);
  const auto [first, last] = mapped;
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pagemap, 0);
  const std::size_t before = presentBytes(pagemap, first, last);
  // A hundred tokens spread over the vocabulary, each row on pages of its own.
  WhisperModel::Feed feed{0, {}, {99}};
  for (int i = 0; i < 100; ++i) feed.tokens.push_back(i * (config.vocabularySize / 100));
  (void)model->step(batch, {feed}, false, 1);
  const std::size_t after = presentBytes(pagemap, first, last);
  ::close(pagemap);
  EXPECT_LT(after, before + 100 * std::size_t(::sysconf(_SC_PAGESIZE)) / 4) << "before the tokens: " << before;
}

// A window of a batch that is decoded lets go of its caches while the others decode on: its
// cross-attention's keys and values and the tokens' room, all of them, and no other window's.
TEST(WhisperMemory, AFinishedWindowOfABatchHoldsNoneOfItsCaches) {
  auto model = WhisperModel::load(referenceSnapshot(), WhisperPrecision::int8);
  ASSERT_TRUE(model) << model.error().description;
  const WhisperConfig& config = (*model)->config();
  auto encoded = (*model)->encode(someFeatures(config), 1, {});
  ASSERT_TRUE(encoded);
  auto batch = (*model)->startBatch({&*encoded, &*encoded}, 1);
  auto whole = (*model)->startBatch({&*encoded, &*encoded}, 1);
  const std::vector<WhisperModel::Feed> prompt{{0, {config.decoderStartToken, 51, 52, 53}, {3}},
                                               {1, {config.decoderStartToken, 51, 52, 53}, {3}}};
  (void)(*model)->step(batch, prompt, false, 1);
  (void)(*model)->step(whole, prompt, false, 1);
  platform::releaseFreeMemory();
  const auto both = std::int64_t(residentAnonymousBytes());
  batch.finish(0);
  platform::releaseFreeMemory();
  const std::int64_t released = both - std::int64_t(residentAnonymousBytes());
  const std::size_t positions = std::size_t(config.sourcePositions);
  const std::size_t cross = std::size_t(config.decoderLayers) * std::size_t(config.modelWidth) * 2 *
                            ((positions + 31) / 32 * 32 + positions);
  EXPECT_GT(released, std::int64_t(cross * 3 / 4)) << "a window's cross-attention caches are " << cross << " bytes";
  EXPECT_LT(released, std::int64_t(cross * 5 / 4));
  // The other window decodes on as it does beside the first's caches.
  const auto on = (*model)->step(batch, {{1, {54}, {0}}}, true, 1);
  const auto beside = (*model)->step(whole, {{1, {54}, {0}}}, true, 1);
  EXPECT_EQ(on.logits, beside.logits);
  EXPECT_EQ(on.alignment, beside.alignment);
}


// A step's alignment weights are held in rows of just their heads × the window's positions:
// grown head by head, a row's vector doubled past them (Whisper small's ten heads held 24 000
// floats for a token's 15 000, for every token of every window of a batch).
TEST(WhisperMemory, AStepsAlignmentRowsHoldNoRoomBeyondTheirWeights) {
  auto model = WhisperModel::load(referenceSnapshot(), WhisperPrecision::int8);
  ASSERT_TRUE(model) << model.error().description;
  const WhisperConfig& config = (*model)->config();
  ASSERT_GE(config.alignmentHeads.size(), 3u);
  auto encoded = (*model)->encode(someFeatures(config), 1, {});
  ASSERT_TRUE(encoded);
  auto batch = (*model)->startBatch({&*encoded}, 1);
  const auto out = (*model)->step(batch, {{0, {config.decoderStartToken, 51, 52, 53}, {3}}}, true, 1);
  const std::size_t weights = config.alignmentHeads.size() * std::size_t(config.sourcePositions);
  ASSERT_EQ(out.alignment.size(), 4u);
  for (const auto& row : out.alignment) {
    EXPECT_EQ(row.size(), weights);
    EXPECT_EQ(row.capacity(), weights);
  }
}

}  // namespace
}  // namespace vantrel
