/*
 * Reduces audio files to a fixed number of peak levels and merges several tracks into one
 * waveform. combinedPeaks gets each track's peaks from loadOrComputePeaks, which reads a JSON
 * cache or falls back on computePeaks, and merge lays them on a common timeline. Failures show up
 * as empty vectors, not as errors, and merge skips a source without peaks. The cancellation token
 * is checked between tracks and between bins, and a cancelled result is not cached.
 */
#include "capture/waveform_peaks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_info.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

using platform::json::Json;
using platform::media::AudioFileReader;
using platform::media::PcmBuffer;

namespace {

// A Float32 written with its own shortest digits rather than those of its double.
double shortestFloat(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

// The stamp by which a cache is matched to its track: if either value changes, the cache no longer
// counts.
struct FileAttributes {
  std::int64_t size = 0;
  double mtime = 0;
};

std::optional<FileAttributes> attributesOf(const std::filesystem::path& path) {
  auto info = platform::fs::FileInfo::of(path);
  if (!info || !info->exists) return std::nullopt;
  return FileAttributes{std::int64_t(info->size), info->modificationTime};
}

// A track, or the folder that holds it, that is a link leads out of the recording's folder:
// neither it nor a cache beside it is read or written.
bool isLinked(const std::filesystem::path& track) {
  for (const auto& path : {track, track.parent_path()}) {
    // A path whose information can't be read isn't taken for a link here; opening it later
    // decides.
    auto info = platform::fs::FileInfo::of(path);
    if (info && info->isSymbolicLink) return true;
  }
  return false;
}

// A cache far larger than any track's peaks is no cache of ours.
const platform::fs::AtomicFile::Access kCacheAccess{.followLinks = false, .maxBytes = 4 * 1024 * 1024};
// The track is opened without following a link as the file or its folder, so that one put in
// its place after the test above is not followed either.
const platform::fs::FileAccess kTrackAccess{.followLinks = false};

}  // namespace

std::string PeaksCache::toJson() const {
  Json peaksJson = Json::array();
  for (float peak : peaks) peaksJson.push_back(shortestFloat(peak));
  const Json object = {{"version", version}, {"fileSize", fileSize}, {"mtime", mtime},
                       {"targetBins", targetBins}, {"peaks", std::move(peaksJson)}};
  auto text = platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(object);
  // An empty string means the object couldn't be written, and loadOrComputePeaks then stores
  // nothing.
  return text ? *text : std::string();
}

std::optional<PeaksCache> PeaksCache::fromJson(const std::string& text) {
  auto document = platform::json::parseDocument(text);
  if (!document || !document->is_object()) return std::nullopt;
  platform::json::ObjectReader reader(*document, "PeaksCache");
  auto version = reader.integer("version");
  auto fileSize = reader.integer("fileSize");
  auto mtime = reader.number("mtime");
  auto targetBins = reader.integer("targetBins");
  const Json* peaks = reader.member("peaks");
  // A single absent or mistyped field rejects the whole cache, which costs only a new computation.
  if (!version || !fileSize || !mtime || !targetBins || !peaks || !peaks->is_array()) return std::nullopt;
  PeaksCache cache;
  cache.version = int(*version);
  cache.fileSize = *fileSize;
  cache.mtime = *mtime;
  cache.targetBins = int(*targetBins);
  for (const auto& peak : *peaks) {
    // A peak is a level between 0 and 1; a number no float holds makes the cache unusable.
    if (!peak.is_number() || !(std::fabs(peak.get<double>()) <= std::numeric_limits<float>::max())) return std::nullopt;
    cache.peaks.push_back(peak.get<float>());
  }
  return cache;
}

namespace WaveformPeaks {

std::vector<float> loadOrComputePeaks(const std::filesystem::path& fileURL, const std::filesystem::path& cacheURL,
                                      int targetBins, const platform::CancellationToken& token) {
  if (isLinked(fileURL)) return {};
  // Read before the peaks are computed. If the track changes meanwhile, the cache carries the old
  // stamp and is rejected the next time.
  const auto attributes = attributesOf(fileURL);
  if (attributes) {
    if (auto text = platform::fs::AtomicFile::read(cacheURL, kCacheAccess)) {
      const auto cache = PeaksCache::fromJson(*text);
      // The times are compared for exact equality, and the bin count must match too, since peaks
      // for another width can't be reused.
      if (cache && cache->version == PeaksCache::kVersion && cache->fileSize == attributes->size &&
          cache->mtime == attributes->mtime && cache->targetBins == targetBins) {
        return cache->peaks;
      }
    }
  }

  auto peaks = computePeaks(fileURL, targetBins, token);
  // Empty peaks are not stored, so a track that failed to open is tried again on the next call.
  // Without attributes there is no stamp to store.
  if (!token.isCancelled() && attributes && !peaks.empty()) {
    const PeaksCache cache{PeaksCache::kVersion, attributes->size, attributes->mtime, targetBins, peaks};
    const std::string json = cache.toJson();
    // A failed write is ignored on purpose: the peaks are already in hand and only the next load
    // is slower.
    if (!json.empty()) (void)platform::fs::AtomicFile::write(cacheURL, json, kCacheAccess);
  }
  return peaks;
}

std::vector<float> computePeaks(const std::filesystem::path& fileURL, int targetBins,
                                const platform::CancellationToken& token) {
  if (targetBins < 1) return {};
  auto reader = AudioFileReader::open(fileURL, kTrackAccess);
  if (!reader) return {};
  const std::int64_t length = (*reader)->length();
  if (length <= 0) return {};
  auto buffer = PcmBuffer::make((*reader)->processingFormat(), kReadFrames);
  if (!buffer) return {};

  std::vector<float> peaks(size_t(targetBins), 0.0f);
  for (int i = 0; i < targetBins; ++i) {
    if (token.isCancelled()) return {};
    // Multiplying before dividing makes neighbouring bins meet without gaps: 10 frames in 4 bins
    // give 0-2, 2-5, 5-7 and 7-10. With fewer frames than bins some ranges are empty and keep the
    // peak 0.
    const std::int64_t start = length * i / targetBins;
    const std::int64_t end = length * (i + 1) / targetBins;
    if (end <= start) continue;
    // At most kReadFrames frames from the start of a bin are read, so in a long file a peak stands
    // for the opening of its bin and the cost depends on the number of bins, not on the length.
    const auto frames = std::uint32_t(std::min<std::int64_t>(end - start, kReadFrames));
    // A failed seek or read leaves this one bin at 0 and goes on with the next.
    if (!(*reader)->setFramePosition(start)) continue;
    if (!(*reader)->read(*buffer, frames)) continue;
    float peak = 0;
    for (std::uint32_t c = 0; c < buffer->channelCount(); ++c) {
      const float* samples = buffer->channel(c);
      for (std::uint32_t f = 0; f < buffer->frameLength(); ++f) peak = std::max(peak, std::fabs(samples[f]));
    }
    peaks[size_t(i)] = peak;
  }
  return peaks;
}

std::vector<float> combinedPeaks(const std::vector<Request>& requests, int targetBins, double totalDuration,
                                 const platform::CancellationToken& token) {
  std::vector<Source> sources;
  for (const auto& request : requests) {
    if (token.isCancelled()) return {};
    // A track without peaks is still added, so one unreadable file doesn't empty the whole
    // waveform.
    sources.push_back({loadOrComputePeaks(request.url, request.cacheURL, targetBins, token), request.start,
                       request.duration});
  }
  if (token.isCancelled()) return {};
  return merge(sources, targetBins, totalDuration);
}

std::vector<float> merge(const std::vector<Source>& sources, int targetBins, double totalDuration) {
  if (targetBins <= 0 || !(totalDuration > 0)) return {};
  std::vector<float> out(size_t(targetBins), 0.0f);
  for (int i = 0; i < targetBins; ++i) {
    // Each output bin is sampled at its centre: 10 s in 5 bins gives 1, 3, 5, 7 and 9 s. A source
    // with 4 peaks that starts at 2 and lasts 4 s adds its peak 1 at 3 s and its peak 3 at 5 s,
    // and nothing elsewhere.
    const double t = totalDuration * ((double(i) + 0.5) / double(targetBins));
    float value = 0;
    for (const auto& source : sources) {
      if (!(source.duration > 0) || source.peaks.empty()) continue;
      const double d = t - source.start;
      if (!(d >= 0 && d < source.duration)) continue;
      const auto count = std::int64_t(source.peaks.size());
      // The bound catches a quotient that rounds up to the full count just before the source's
      // end.
      const auto index = std::min<std::int64_t>(std::int64_t(d / source.duration * double(count)), count - 1);
      // Where tracks overlap the louder one wins; adding them could push the level above that of
      // either track.
      value = std::max(value, source.peaks[size_t(index)]);
    }
    out[size_t(i)] = value;
  }
  return out;
}

}  // namespace WaveformPeaks
}  // namespace ostrel
