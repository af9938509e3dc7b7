/*
 * Turns the current output route into a yes or no on echo, leaning towards yes: an unavailable
 * route and a value outside the enum both count as an echo path. The overload without arguments
 * builds a route for one query.
 */
#include "capture/output_device_inspector.h"

#include "platform/log/logger.h"

namespace ostrel {

bool OutputDeviceInspector::hasEchoPath() {
  auto route = platform::audio::makePulseOutputRoute();
  return hasEchoPath(*route);
}

bool OutputDeviceInspector::hasEchoPath(platform::audio::OutputRoute& route) {
  static const platform::log::Logger logger("OutputDeviceInspector");
  switch (route.current()) {
    case platform::audio::OutputRouteKind::unavailable:
      logger.info("default output device unavailable; assuming echo path (AEC on)");
      return true;
    case platform::audio::OutputRouteKind::headphones:
      logger.info("output is headphones; no echo path (AEC off)");
      return false;
    case platform::audio::OutputRouteKind::speakers:
      return true;
  }
  return true;
}

}  // namespace ostrel
