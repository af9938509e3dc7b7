#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"

namespace ostrel {

// `mic.peaks.json` / `speaker.peaks.json`: the peaks of a stored track, valid while the
// track keeps the size and modification time they were computed for.
struct PeaksCache {
  static constexpr int kVersion = 2;

  int version = kVersion;
  std::int64_t fileSize = 0;
  double mtime = 0;  // seconds since 1970
  int targetBins = 0;
  std::vector<float> peaks;

  std::string toJson() const;
  static std::optional<PeaksCache> fromJson(const std::string& text);
};

// Peak bins of stored tracks for the playback and trim bars. Every failure gives empty
// peaks (or a 0 bin for one failed read); an empty result is never cached.
namespace WaveformPeaks {

struct Request {
  std::filesystem::path url;
  std::filesystem::path cacheURL;
  double start = 0;  // seconds into the recording at which this file begins
  double duration = 0;
};

struct Source {
  std::vector<float> peaks;
  double start = 0;
  double duration = 0;
};

inline constexpr std::uint32_t kReadFrames = 4096;

std::vector<float> loadOrComputePeaks(const std::filesystem::path& fileURL, const std::filesystem::path& cacheURL,
                                      int targetBins, const platform::CancellationToken& token = {});
// Each bin is the largest magnitude over at most the first 4096 frames of its range.
std::vector<float> computePeaks(const std::filesystem::path& fileURL, int targetBins,
                                const platform::CancellationToken& token = {});
// Blocking; the caller runs it off the main thread.
std::vector<float> combinedPeaks(const std::vector<Request>& requests, int targetBins, double totalDuration,
                                 const platform::CancellationToken& token = {});
std::vector<float> merge(const std::vector<Source>& sources, int targetBins, double totalDuration);

}  // namespace WaveformPeaks
}  // namespace ostrel
