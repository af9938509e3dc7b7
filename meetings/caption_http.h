#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "meetings/caption_intake.h"
#include "meetings/meet_codes.h"
#include "meetings/telemetry_intake.h"

namespace ostrel {

// The local endpoint's protocol: parsing one request from a connection's bytes, routing it
// to a status, a body and side effects, and writing the answer. Pure: no state, no I/O.
namespace CaptionHTTP {

inline constexpr std::uint16_t kPort = 47615;
inline constexpr std::size_t kLimit = 65'536;

struct ParsedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> origin;
  std::optional<std::string> host;
  std::int64_t bodyByteCount = 0;
  std::string body;
};

struct NeedMoreData {};
struct Malformed {};
struct TooLarge {};
using ParseResult = std::variant<ParsedRequest, NeedMoreData, Malformed, TooLarge>;

struct CaptionIntakeEffect {
  ValidatedCaptionInput input;
};
struct MeetLeaveEffect {
  std::string code;
  MeetLeaveSource source = MeetLeaveSource::unknown;
};
struct MeetJoinEffect {
  std::string code;
};
struct MeetMicStateEffect {
  std::string code;
  bool muted = false;
  double atMs = 0;
};
struct TelemetryIntakeEffect {
  TelemetryEvent event;
};
using SideEffect =
    std::variant<CaptionIntakeEffect, MeetLeaveEffect, MeetJoinEffect, MeetMicStateEffect, TelemetryIntakeEffect>;

struct Routed {
  int status = 404;
  std::optional<std::string> body;
  std::vector<SideEffect> effects;
};

ParseResult parse(std::string_view data, std::size_t limit = kLimit);
// Only the extension may change anything: every POST must carry its Origin, and the Host
// must name this endpoint, so that neither another local program's page nor a page
// reached through DNS rebinding gets through.
// `port` is the one the endpoint listens on; tests run it on a free port.
Routed route(const ParsedRequest& request, const std::string& extensionID, bool recording,
             const std::optional<std::string>& recordingId, std::uint16_t port = kPort);
std::string response(int status, const std::optional<std::string>& body);
std::string reasonPhrase(int status);

}  // namespace CaptionHTTP

}  // namespace ostrel
