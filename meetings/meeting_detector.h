#pragma once

namespace ostrel {

// What the recorder asks of the meeting detector.
class MeetingDetector {
 public:
  virtual ~MeetingDetector() = default;
  virtual void cancelEndCountdown(bool clearRecorderCountdown) = 0;
};

}  // namespace ostrel
