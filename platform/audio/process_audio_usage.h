#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

// A process that records audio input right now.
struct AudioInputProcess {
  long long pid = 0;
  std::string binary;
  // application.id, or the portal's app id when sandboxed.
  std::string appID;
  std::string name;
  bool operator==(const AudioInputProcess&) const = default;
};

// Which processes are capturing audio input: the server's record streams that are not
// corked and do not record a sink's monitor, this process's own left out.
class ProcessAudioUsage {
 public:
  virtual ~ProcessAudioUsage() = default;
  // Empty when the server cannot be asked.
  virtual std::vector<AudioInputProcess> runningInputs() const = 0;

  static std::shared_ptr<ProcessAudioUsage> system();
};

}  // namespace platform::audio
