#pragma once

#include <memory>

namespace platform::audio {

enum class OutputRouteKind {
  unavailable,  // no default output could be read
  headphones,   // headphones, a headset or an earpiece
  speakers,     // anything else, also when the output's details cannot be read
};

// The current default output of the sound server.
class OutputRoute {
 public:
  virtual ~OutputRoute() = default;
  virtual OutputRouteKind current() = 0;
};

// Asks the PulseAudio server: the default sink's active port type, else its form factor.
std::unique_ptr<OutputRoute> makePulseOutputRoute();

}  // namespace platform::audio
