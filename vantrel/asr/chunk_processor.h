#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/asr_vocabulary.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_sample_source.h"
#include "vantrel/shared/language.h"

namespace vantrel {

class AsrManager;

// How a long transcription advances, heard from the threads that decode it: what waits for
// threads, what runs on them and what has been decoded, after each change.
struct WindowProgress {
  // Windows waiting for their threads, and windows being decoded.
  int waiting = 0;
  int running = 0;
  // The threads of the window that started or was decoded last.
  int threads = 0;
  // Set when a window has just been decoded: how long it took.
  std::optional<double> decodedSeconds;
  // The share of the audio decoded so far.
  double fraction = 0;
};
using WindowObserver = std::function<void(const WindowProgress&)>;

// How the long-audio path lays its windows out: how many it decodes side by side, each with
// the cores' equal share of threads. None: as the recogniser's configuration says.
struct LongLayout {
  std::optional<std::int64_t> chunksSideBySide;
  WindowObserver windows;
};

// One decoded token of a chunk: id, global encoder frame, confidence, duration in frames.
struct ChunkToken {
  std::int64_t tokenId = 0;
  std::int64_t timestamp = 0;
  float confidence = 0;
  std::int64_t duration = 0;
  bool operator==(const ChunkToken&) const = default;
};

// Transcribes audio longer than one model input in overlapping chunks on a pool of
// recognisers over the same loaded models, and merges the chunks' tokens.
class ChunkProcessor {
 public:
  using Clock = std::chrono::steady_clock;
  using ProgressHandler = std::function<void(double)>;
  using BoundaryIds = std::unordered_set<std::int64_t>;
  using CanonicalIds = std::unordered_map<std::int64_t, std::int64_t>;

  struct ChunkStartDecision {
    std::int64_t start = 0;
    bool useWarmupPrefix = false;
    bool operator==(const ChunkStartDecision&) const = default;
  };
  struct Layout {
    std::int64_t chunkLength = 0;
    std::int64_t stride = 0;
    std::int64_t contextLength = 0;
    std::int64_t warmupLength = 0;
  };
  struct TaskResult {
    std::int64_t index = 0;
    std::vector<ChunkToken> tokens;
    std::int64_t workerIndex = 0;
  };
  // One chunk handed to a worker.
  struct ChunkJob {
    // The prediction network's depth and width, taken from the worker by the run.
    std::int64_t decoderLayers = 2;
    std::int64_t predictionWidth = 640;
    std::vector<float> samples;
    std::int64_t contextLength = 0;
    std::int64_t sampleOffset = 0;
    bool isLastChunk = false;
    AsrManager* worker = nullptr;
    // The worker whose lock the calling operation already holds.
    bool workerIsCaller = false;
    std::int64_t modelInputLength = 240000;
    std::optional<Language> language;
    std::optional<std::int64_t> keepFromFrame;
    std::int64_t chunkIndex = 0;
    std::int64_t workerIndex = 0;
  };

  ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, AppLogger logger,
                 double overlapSeconds = 2.0, std::int64_t melContextSamples = 1280,
                 std::int64_t noMelWarmupPrefixFrames = 0);

  ASRResultOf<ASRResult> process(AsrManager& manager, Clock::time_point startTime, const ProgressHandler& progress,
                                 std::optional<Language> language, const platform::CancellationToken& token = {},
                                 const LongLayout& layout = {}) const;

  // Chunk planning.
  Layout chunkLayout(bool melContext, std::optional<AsrModelVersion> version) const;
  std::int64_t strideSamples(std::int64_t chunkLength) const;
  std::vector<ChunkStartDecision> fixedChunkStarts(std::int64_t stride) const;
  std::vector<ChunkStartDecision> planChunkStarts(std::int64_t chunkLength, std::int64_t stride, bool useWarmup) const;
  bool isFollowedBySpeech(std::int64_t position) const;
  float meanSquareEnergy(std::int64_t centre, std::int64_t halfWidth) const;

  // Chunk token merge.
  static std::optional<BoundaryIds> boundaryTokenIds(const AsrVocabulary& vocabulary);
  static bool hasWordCharacters(std::string_view text);
  static std::optional<CanonicalIds> caseVariantCanonicalIds(const AsrVocabulary& vocabulary);
  std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                      const std::optional<BoundaryIds>& boundaryIds,
                                      const std::optional<CanonicalIds>& canonicalIds) const;
  // The same join in place. Tokens before `settled` must lie wholly before the join's window;
  // they are neither scanned nor moved. Returns the index from which `left` changed.
  std::size_t mergeInto(std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right, std::size_t settled,
                        const std::optional<BoundaryIds>& boundaryIds,
                        const std::optional<CanonicalIds>& canonicalIds) const;
  static void sortByTimestamp(std::vector<ChunkToken>& tokens);
  std::vector<ChunkToken> deduplicateOverlapWords(const std::vector<ChunkToken>& tokens,
                                                  const AsrVocabulary& vocabulary) const;
  static std::vector<ChunkToken> zipTokens(const std::vector<std::int64_t>& ids,
                                           const std::vector<std::int64_t>& timestamps,
                                           const std::vector<float>& confidences,
                                           const std::vector<std::int64_t>& durations);

  // One chunk on its worker, from a fresh decoder state.
  static ASRResultOf<TaskResult> transcribeChunk(const ChunkJob& job, const platform::CancellationToken& token);

  // The three-plan path: probe the first windows of each plan, then decode the winner's.
  ASRResultOf<ASRResult> processWithDualDecodeArbitration(AsrManager& primary, const std::vector<AsrManager*>& pool,
                                                          std::int64_t decoderLayers, std::int64_t paddedWindowLength,
                                                          Clock::time_point startTime, const ProgressHandler& progress,
                                                          std::optional<Language> language,
                                                          const platform::CancellationToken& token) const;

  // 'A', 'B' or 'C' from the probe's counts, mean confidences and C's agreement with A.
  static char chooseDualDecodePlan(std::int64_t nA, std::int64_t nB, std::int64_t nC, float confA, float confB,
                                   float confC, float agreement);

  // Merge of the window results in order, then sort and word de-duplication.
  std::vector<ChunkToken> assemble(const std::vector<std::vector<ChunkToken>>& chunks,
                                   const AsrVocabulary& vocabulary) const;

  double overlapSeconds() const { return overlapSeconds_; }

 private:
  const AudioSampleSource& sampleSource_;
  std::int64_t totalSamples_;
  AppLogger logger_;
  double overlapSeconds_;
  std::int64_t melContextSamples_;
  std::int64_t noMelWarmupPrefixFrames_;
};

}  // namespace vantrel
