/*
 * Stores, reloads and picks from the timings of long-audio layouts on one machine. The engine asks
 * read for a stored timing first; when none fits, it times each of candidates, fills timed and
 * normally calls write. chosen and expectedWindowSeconds then answer from those entries, with a
 * fallback while there are none.
 */
#include "transcription/speech/long_audio_layout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "library/model/json_fields.h"
#include "platform/core/host_info.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

namespace {

using json_fields::field;

// These tuples drive both encoding and decoding, so a change to a key here affects what read looks
// for as well as what write stores.
constexpr auto kTimedLayoutFields = std::tuple{
    field("chunksSideBySide", &LongAudioLayout::Timed::chunksSideBySide),
    field("threadsEach", &LongAudioLayout::Timed::threadsEach),
    field("windowSeconds", &LongAudioLayout::Timed::windowSeconds),
    field("secondsPerWindow", &LongAudioLayout::Timed::secondsPerWindow),
};

constexpr auto kLongAudioLayoutFields = std::tuple{
    field("revision", &LongAudioLayout::revision),
    field("cores", &LongAudioLayout::cores),
    field("processor", &LongAudioLayout::processor),
    field("roundsTimed", &LongAudioLayout::roundsTimed),
    field("timed", &LongAudioLayout::timed),
};

}  // namespace

platform::json::Json LongAudioLayout::Timed::toJson() const { return json_fields::encode(*this, kTimedLayoutFields); }

platform::Result<LongAudioLayout::Timed, platform::json::DecodingError> LongAudioLayout::Timed::fromJson(
    const platform::json::Json& object) {
  return json_fields::decode<Timed>(object, "long-audio layout", kTimedLayoutFields);
}

std::vector<int> LongAudioLayout::candidates(int cores) {
  // A count below one is treated as one. Four cores give 1 and 2; eight give 1, 2 and 4.
  cores = std::max(1, cores);
  std::vector<int> chunks{1};
  if (cores >= 2) chunks.push_back(2);
  if (cores >= 8) chunks.push_back(4);
  return chunks;
}

std::string LongAudioLayout::processorOfThisMachine() {
  std::string name = platform::HostInfo::processorName().value_or("unknown");
  // An unset or empty variable adds nothing. read compares the whole string, so a changed setting
  // makes a stored timing stop matching.
  if (const char* isa = std::getenv("ONEDNN_MAX_CPU_ISA"); isa && *isa) name += " (" + std::string(isa) + ")";
  return name;
}

LongAudioLayout::Timed LongAudioLayout::chosen() const {
  if (timed.empty()) return Timed{1, cores, 0, 0};
  // On equal cost the earliest entry wins, which is the one with fewer chunks when timed in the
  // order of candidates.
  return *std::min_element(timed.begin(), timed.end(),
                           [](const Timed& a, const Timed& b) { return a.secondsPerWindow < b.secondsPerWindow; });
}

std::optional<double> LongAudioLayout::expectedWindowSeconds(int threads) const {
  if (timed.empty()) return std::nullopt;
  const Timed best = chosen();
  // Assumes time falls in proportion to threads: 2.0 s measured on 4 threads gives 1.0 s on 8 and
  // 4.0 s on 2. A thread count below one is taken as one.
  return best.windowSeconds * double(best.threadsEach) / double(std::max(1, threads));
}

std::optional<LongAudioLayout> LongAudioLayout::read(const std::filesystem::path& folder, const std::string& revision,
                                                     int cores, const std::string& processor) {
  auto bytes = platform::fs::AtomicFile::read(folder / kFile);
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  auto layout = json_fields::decode<LongAudioLayout>(*document, "long-audio layout", kLongAudioLayoutFields);
  if (!layout || layout->revision != revision || layout->cores != cores || layout->processor != processor ||
      layout->roundsTimed != kRoundsTimed) {
    return std::nullopt;
  }
  if (layout->timed.empty()) return std::nullopt;
  for (const Timed& entry : layout->timed) {
    // The negated comparison also rejects NaN, which a test for <= 0 would let through. A zero
    // cost would win every comparison in chosen.
    if (entry.chunksSideBySide < 1 || entry.threadsEach < 1 || !(entry.secondsPerWindow > 0)) return std::nullopt;
  }
  return std::move(layout).value();
}

bool LongAudioLayout::write(const std::filesystem::path& folder) const {
  auto bytes = platform::json::JsonWriter({.sortKeys = false, .pretty = true, .escapeSlash = false})
                   .write(json_fields::encode(*this, kLongAudioLayoutFields));
  if (!bytes) return false;
  return platform::fs::AtomicFile::write(folder / kFile, *bytes).hasValue();
}

}  // namespace ostrel
