#pragma once

#include "platform/audio/output_route.h"

namespace ostrel {

// Whether sound played now can leak into the microphone: false only for headphones.
// Stateless; logs its decision under "OutputDeviceInspector".
class OutputDeviceInspector {
 public:
  static bool hasEchoPath();
  static bool hasEchoPath(platform::audio::OutputRoute& route);
};

}  // namespace ostrel
