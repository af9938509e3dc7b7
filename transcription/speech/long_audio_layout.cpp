#include "transcription/speech/long_audio_layout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "platform/core/host_info.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"

namespace ostrel {

std::vector<int> LongAudioLayout::candidates(int cores) {
  cores = std::max(1, cores);
  std::vector<int> chunks{1};
  if (cores >= 2) chunks.push_back(2);
  if (cores >= 8) chunks.push_back(4);
  return chunks;
}

std::string LongAudioLayout::processorOfThisMachine() {
  std::string name = platform::HostInfo::processorName().value_or("unknown");
  if (const char* isa = std::getenv("ONEDNN_MAX_CPU_ISA"); isa && *isa) name += " (" + std::string(isa) + ")";
  return name;
}

LongAudioLayout::Timed LongAudioLayout::chosen() const {
  if (timed.empty()) return Timed{1, cores, 0, 0};
  return *std::min_element(timed.begin(), timed.end(),
                           [](const Timed& a, const Timed& b) { return a.secondsPerWindow < b.secondsPerWindow; });
}

std::optional<double> LongAudioLayout::expectedWindowSeconds(int threads) const {
  if (timed.empty()) return std::nullopt;
  const Timed best = chosen();
  return best.windowSeconds * double(best.threadsEach) / double(std::max(1, threads));
}

std::optional<LongAudioLayout> LongAudioLayout::read(const std::filesystem::path& folder, const std::string& revision,
                                                     int cores, const std::string& processor) {
  auto bytes = platform::fs::AtomicFile::read(folder / kFile);
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const platform::json::ObjectReader reader(*document, "long-audio layout");
  auto storedRevision = reader.string("revision");
  auto storedCores = reader.integer("cores");
  auto storedProcessor = reader.string("processor");
  auto rounds = reader.integer("roundsTimed");
  if (!storedRevision || !storedCores || !storedProcessor || !rounds) return std::nullopt;
  if (*storedRevision != revision || *storedCores != cores || *storedProcessor != processor || *rounds != kRoundsTimed) {
    return std::nullopt;
  }
  const auto list = document->find("timed");
  if (list == document->end() || !list->is_array()) return std::nullopt;
  LongAudioLayout layout{revision, cores, processor, {}};
  for (const auto& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    const platform::json::ObjectReader timed(entry, "long-audio layout");
    auto chunks = timed.integer("chunksSideBySide");
    auto threads = timed.integer("threadsEach");
    auto window = timed.number("windowSeconds");
    auto perWindow = timed.number("secondsPerWindow");
    if (!chunks || !threads || !window || !perWindow || *chunks < 1 || *threads < 1 || !(*perWindow > 0)) {
      return std::nullopt;
    }
    layout.timed.push_back({int(*chunks), int(*threads), *window, *perWindow});
  }
  if (layout.timed.empty()) return std::nullopt;
  return layout;
}

bool LongAudioLayout::write(const std::filesystem::path& folder) const {
  platform::json::OrderedJson object;
  object["revision"] = revision;
  object["cores"] = cores;
  object["processor"] = processor;
  object["roundsTimed"] = kRoundsTimed;
  object["timed"] = platform::json::OrderedJson::array();
  for (const auto& t : timed) {
    platform::json::OrderedJson entry;
    entry["chunksSideBySide"] = t.chunksSideBySide;
    entry["threadsEach"] = t.threadsEach;
    entry["windowSeconds"] = t.windowSeconds;
    entry["secondsPerWindow"] = t.secondsPerWindow;
    object["timed"].push_back(std::move(entry));
  }
  auto bytes = platform::json::JsonWriter({.sortKeys = false, .pretty = true, .escapeSlash = false}).write(object);
  if (!bytes) return false;
  return platform::fs::AtomicFile::write(folder / kFile, *bytes).hasValue();
}

}  // namespace ostrel
