// The default output's kind, read from the shared sound-server context.
#include <string>

#include "platform/audio/output_route.h"
#include "platform/audio/pulse/pulse_context.h"

namespace platform::audio {
namespace {

using pulse::PulseContext;

bool isHeadphoneFormFactor(const std::string& formFactor) {
  return formFactor == "headphone" || formFactor == "headset" || formFactor == "hands-free";
}

class PulseOutputRoute : public OutputRoute {
 public:
  OutputRouteKind current() override {
    auto context = PulseContext::shared();
    if (!context) return OutputRouteKind::unavailable;
    const auto server = (*context)->serverInfo();
    if (!server || server->defaultSinkName.empty()) return OutputRouteKind::unavailable;
    // A default output whose details cannot be read counts as speakers.
    const auto sink = (*context)->sinkByName(server->defaultSinkName);
    if (!sink) return OutputRouteKind::speakers;
    using Port = PulseContext::PortType;
    const bool headphonePort = sink->activePort && (*sink->activePort == Port::headphones ||
                                                    *sink->activePort == Port::headset ||
                                                    *sink->activePort == Port::earpiece);
    return headphonePort || isHeadphoneFormFactor(sink->formFactor) ? OutputRouteKind::headphones
                                                                      : OutputRouteKind::speakers;
  }
};

}  // namespace

std::unique_ptr<OutputRoute> makePulseOutputRoute() { return std::make_unique<PulseOutputRoute>(); }

}  // namespace platform::audio
