#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/concurrency/thread_budget.h"
#include "platform/speech/recognition_engine.h"

namespace ostrel {

// The windows a stored recording's piece is cut into for a model of `window` samples: each ends
// at the latest pause (seconds from the piece's start, ascending) that keeps it within the
// window, else where the window is full. The windows do not overlap and cover the audio.
struct WhisperWindow {
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const WhisperWindow&) const = default;
};
std::vector<WhisperWindow> whisperWindows(std::int64_t samples, const std::vector<double>& pauses, std::int64_t window);

// A Whisper set's engine for one language ("ja", "en"): an utterance is one window, padded to 30 s
// as the model was trained; a stored recording's piece is cut at its pauses into windows of at most
// 30 s, decoded in batches that share each read of the decoder's weights, their threads taken from
// `budget`. Japanese runs are whole characters, English runs words; a window the model judges to
// hold no speech gives none. Nothing when the set does not load (`why` says why).
std::shared_ptr<platform::speech::RecognitionEngine> loadWhisperEngine(const std::filesystem::path& folder,
                                                                       const std::string& language,
                                                                       std::shared_ptr<platform::ThreadBudget> budget,
                                                                       std::string& why);

}  // namespace ostrel
