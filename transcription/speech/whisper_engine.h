#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/concurrency/thread_budget.h"
#include "platform/speech/recognition_engine.h"

namespace ostrel {

// The windows a stored recording's piece of `samples` is cut into for a model of `window` samples:
// each begins where the window ahead of it ended (the piece's start for the first), or 0.3 s
// before its first utterance when that utterance would not fit from there, and holds every
// utterance that ends within the window, up to the pause after the last of them; an utterance
// longer than the window goes on in the next. A stretch without speech that no window reaches is
// not decoded: a long quiet costs no encoder pass.
struct WhisperWindow {
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const WhisperWindow&) const = default;
};
std::vector<WhisperWindow> whisperWindows(std::int64_t samples, const platform::speech::PieceSpeech& speech,
                                          std::int64_t window);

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
