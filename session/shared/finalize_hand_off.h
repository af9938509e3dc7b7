#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class TranscriptionService;

// What the finishing pipeline receives of a saved recording when its stop hands it over.
struct FinalizeHandOff {
  std::string recordingID;
  std::string title;
  double speakerOffsetSeconds = 0;
  std::shared_ptr<TranscriptionService> micTranscription;
  std::shared_ptr<TranscriptionService> speakerTranscription;
  // The audio was kept up to a write error (the record says "recovered"): its transcript is
  // partial.
  bool recovered = false;
};

// Where a stop hands its recording over; empty while no pipeline is attached.
using FinalizeHandler = std::function<void(FinalizeHandOff)>;

}  // namespace ostrel
