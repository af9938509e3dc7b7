#include "session/finishing/waveform_peaks_regeneration.h"

#include <filesystem>
#include <system_error>

#include "capture/waveform_peaks.h"
#include "library/model/recording_id.h"
#include "library/model/storage_locations.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/concurrency/thread_pool.h"

namespace ostrel::WaveformPeaksRegeneration {

void regenerateNow(const std::string& recordingID) {
  // The identifier becomes a folder path: one that names no recording must not reach
  // outside the recordings folder.
  if (!isValidRecordingID(recordingID)) return;
  const struct {
    const char* audio;
    const char* peaks;
  } tracks[] = {{recording_files::kMic, recording_files::kMicPeaks},
                {recording_files::kSpeaker, recording_files::kSpeakerPeaks}};
  for (const auto& track : tracks) {
    const auto audio = recordingFileURL(recordingID, track.audio);
    std::error_code error;
    if (!std::filesystem::exists(audio, error)) continue;
    // The peaks themselves are not needed here; the rewritten file is the effect.
    (void)WaveformPeaks::loadOrComputePeaks(audio, recordingFileURL(recordingID, track.peaks), kTargetBins);
  }
}

void regenerate(const std::string& recordingID, std::shared_ptr<platform::ThreadBudget> budget) {
  regenerate(recordingID, std::move(budget), platform::ThreadPool::heavy());
}

void regenerate(const std::string& recordingID, std::shared_ptr<platform::ThreadBudget> budget,
                platform::ThreadPool& pool) {
  pool.post([recordingID, budget = std::move(budget)] {
    // Decoding both tracks whole: a long job, on one of the budget's threads.
    const platform::BudgetThreads core(budget.get(), 1);
    regenerateNow(recordingID);
  });
}

}  // namespace ostrel::WaveformPeaksRegeneration
