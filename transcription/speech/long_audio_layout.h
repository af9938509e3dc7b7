#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// How the long-audio path lays a stored recording's windows out on this machine: how many it
// decodes side by side, each with an equal share of the cores. Decided from a short timing of
// the installed models, once per installed revision, and kept with the install: which layout
// is fastest differs from one export to another and one kind of CPU to another.
struct LongAudioLayout {
  // One layout as it was timed.
  struct Timed {
    int chunksSideBySide = 1;
    int threadsEach = 1;
    // What one window took on its threads, beside the others of its round.
    double windowSeconds = 0;
    // The rounds' wall time over their windows: what a recording pays per window.
    double secondsPerWindow = 0;
    bool operator==(const Timed&) const = default;

    platform::json::Json toJson() const;
    static platform::Result<Timed, platform::json::DecodingError> fromJson(const platform::json::Json& object);
  };

  static constexpr const char* kFile = "long-audio-layout.json";
  // The rounds of its windows each layout is timed over. A timing kept with another number was
  // taken another way and is taken again.
  static constexpr int kRoundsTimed = 2;

  // What the timing holds for: the installed revision, the cores and the kind of CPU.
  std::string revision;
  int cores = 1;
  std::string processor;
  std::vector<Timed> timed;
  // The rounds the timing was taken over; one of another number is not this version's.
  int roundsTimed = kRoundsTimed;

  // The layouts worth timing on `cores`: one window of every core, two side by side, and from
  // eight cores four.
  static std::vector<int> candidates(int cores);
  // The processor's name and, where the math library is held to a narrower instruction set,
  // that set: what the timing depends on besides the cores.
  static std::string processorOfThisMachine();

  // The timed layout with the lowest cost per window; one window of every core when nothing
  // was timed.
  Timed chosen() const;
  // What one window is expected to take on `threads` threads: the chosen layout's window,
  // scaled by the threads it had against these; none when nothing was timed.
  std::optional<double> expectedWindowSeconds(int threads) const;

  // The folder's timing when it holds for `revision`, `cores` and `processor`.
  static std::optional<LongAudioLayout> read(const std::filesystem::path& folder, const std::string& revision, int cores,
                                             const std::string& processor);
  bool write(const std::filesystem::path& folder) const;
  bool operator==(const LongAudioLayout&) const = default;
};

}  // namespace ostrel
