#pragma once

#include <memory>
#include <string>

namespace platform {
class ThreadBudget;
class ThreadPool;
}

namespace ostrel {

// The peaks files of a stored recording are rebuilt after its audio was written or replaced,
// so that the detail screen finds valid caches for its 600 bins and does not decode.
namespace WaveformPeaksRegeneration {

inline constexpr int kTargetBins = 600;

// Blocking: `mic.peaks.json` for `mic.m4a`, then `speaker.peaks.json` for `speaker.m4a`,
// each only when its track exists. An identifier that names no recording does nothing.
void regenerateNow(const std::string& recordingID);

// Queues `regenerateNow` on the pool (the long jobs' by default), where it takes one of the
// budget's threads (none: no budget), and returns at once; the job is never cancelled and
// reports nothing.
void regenerate(const std::string& recordingID, std::shared_ptr<platform::ThreadBudget> budget);
void regenerate(const std::string& recordingID, std::shared_ptr<platform::ThreadBudget> budget,
                platform::ThreadPool& pool);

}  // namespace WaveformPeaksRegeneration
}  // namespace ostrel
