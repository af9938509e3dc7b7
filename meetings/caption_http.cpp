/*
 * Takes a request from raw bytes to an answer in three separate steps. parse finds the head and
 * body or says that more bytes are needed; route checks the sender, path, method and content, in
 * that order, and returns a status with the side effects as plain data; response writes the status
 * and body as text. Nothing is carried out here: the effects that route returns are left to its
 * caller. No step keeps anything between calls.
 */
#include "meetings/caption_http.h"

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/json/json_limits.h"
#include "platform/json/json_writer.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"

namespace ostrel::CaptionHTTP {

using platform::json::Json;

namespace {

// Reads a whole text as a signed 64-bit number with an optional sign. Empty text, a lone sign, a
// space or any other non-digit, and a value out of range give nothing, so "12a" is not read as 12.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // The negative range reaches one further, to 2^63.
  const std::uint64_t max = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Tests before multiplying, so value cannot wrap. For a positive number, 922337203685477580
    // may be followed by a 7, which gives the maximum, but not by an 8.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // 2^63 does not fit in int64_t, so one is taken off before the cast and again after the
  // negation. Zero is handled apart because value - 1 would wrap.
  if (negative) return value == 0 ? 0 : -std::int64_t(value - 1) - 1;
  return std::int64_t(value);
}

// Changes ASCII letters only, whatever the locale; header names are compared in this form.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// Anything but a JSON object becomes null. A find on null yields end, so meetCode then returns
// nothing and route answers 400 without a separate check.
Json object(const std::string& body) {
  Json json = platform::json::parseValue(body);
  if (json.is_discarded() || !json.is_object()) return Json();
  return json;
}

std::optional<std::string> meetCode(const Json& json) {
  auto found = json.find("meetingCode");
  if (found == json.end() || !found->is_string()) return std::nullopt;
  auto code = found->get<std::string>();
  if (!isMeetCodeForm(code)) return std::nullopt;
  return code;
}

// The match is exact and includes the port: on port 47615, "localhost:47615" passes, while
// "localhost" alone or a missing Host does not.
bool isLocalHost(const std::optional<std::string>& host, std::uint16_t endpointPort) {
  const std::string port = ":" + std::to_string(endpointPort);
  return host && (*host == "127.0.0.1" + port || *host == "localhost" + port);
}

}  // namespace

ParseResult parse(std::string_view data, std::size_t limit) {
  const auto end = data.find("\r\n\r\n");
  // Without the blank line the head is unfinished. Exactly limit bytes still wait for more; one
  // byte beyond that is malformed.
  if (end == std::string_view::npos) return data.size() > limit ? ParseResult{Malformed{}} : ParseResult{NeedMoreData{}};
  const std::string_view head = data.substr(0, end);
  if (!platform::text::Utf8::isValid(head)) return Malformed{};
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    // There is at least one line, even for an empty head, so lines[0] below exists. The views
    // point into data and are copied only when stored.
    const auto next = head.find("\r\n", at);
    lines.push_back(head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 2;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const auto next = lines[0].find(' ', at);
    pieces.push_back(lines[0].substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  // Splitting at each single space means that a doubled space gives an empty fourth piece and is
  // refused. Any version after "HTTP/" is accepted.
  if (pieces.size() != 3 || pieces[2].substr(0, 5) != "HTTP/") return Malformed{};
  std::map<std::string, std::string> headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (lines[i].empty() || colon == std::string_view::npos) continue;
    const std::string name = lower(std::string(platform::text::trimHorizontalWhitespace(lines[i].substr(0, colon))));
    // A repeated header keeps its last value. Lines without a colon were skipped, not refused.
    headers[name] = std::string(platform::text::trimHorizontalWhitespace(lines[i].substr(colon + 1)));
  }
  ParsedRequest request;
  request.method = std::string(pieces[0]);
  request.path = std::string(pieces[1]);
  if (auto found = headers.find("content-length"); found != headers.end()) {
    const auto length = decimal(found->second);
    if (!length || *length < 0) return Malformed{};
    // Decided from the declared length, so an oversized body is turned down without waiting for
    // it. A length equal to limit passes.
    if (std::uint64_t(*length) > limit) return TooLarge{};
    request.bodyByteCount = *length;
  } else if (request.method == "POST") {
    return Malformed{};
  }
  const std::string_view rest = data.substr(end + 4);
  // A declared 5 with 3 bytes present asks for more; the next call must pass the request again
  // from its start. Bytes after the declared body are ignored.
  if (rest.size() < std::size_t(request.bodyByteCount)) return NeedMoreData{};
  if (auto found = headers.find("origin"); found != headers.end()) request.origin = found->second;
  if (auto found = headers.find("host"); found != headers.end()) request.host = found->second;
  request.body = std::string(rest.substr(0, std::size_t(request.bodyByteCount)));
  return request;
}

Routed route(const ParsedRequest& request, const std::string& extensionID, bool recording,
             const std::optional<std::string>& recordingId, std::uint16_t port) {
  const std::string allowed = "chrome-extension://" + extensionID;
  // A missing Origin passes here, so a health request may come without one; the POST paths refuse
  // it further down.
  if (request.origin && *request.origin != allowed) return {403, std::nullopt, {}};
  if (!isLocalHost(request.host, port)) return {403, std::nullopt, {}};
  static const char* const kPaths[] = {"/v1/health", "/v1/meet-captions", "/v1/meet-leave", "/v1/meet-join",
                                       "/v1/meet-mic-state", "/v1/telemetry"};
  bool known = false;
  for (const char* path : kPaths) known = known || request.path == path;
  if (!known) return {404, std::nullopt, {}};
  if (request.path == "/v1/health") {
    if (request.method != "GET") return {405, std::nullopt, {}};
    // An ordered object and sortKeys off keep the members in the order they are added. The id
    // appears only while recording.
    platform::json::OrderedJson health = {{"recording", recording}};
    if (recording && recordingId) health["recordingId"] = *recordingId;
    auto body = platform::json::JsonWriter({.sortKeys = false, .pretty = false, .escapeSlash = true}).write(health);
    return {200, body ? std::optional<std::string>(std::move(body).value()) : std::nullopt, {}};
  }
  if (request.method != "POST") return {405, std::nullopt, {}};
  // Everything that changes state comes from the extension alone.
  if (!request.origin) return {403, std::nullopt, {}};
  const Routed refused{400, std::nullopt, {}};
  if (request.path == "/v1/meet-captions") {
    auto validated = CaptionIntake::validate(request.body);
    // The validator's particular error is dropped: each kind of bad body gets the same 400.
    if (!validated) return refused;
    return {204, std::nullopt, {CaptionIntakeEffect{std::move(validated).value()}}};
  }
  if (request.path == "/v1/telemetry") {
    auto validated = TelemetryIntake::validate(request.body);
    if (!validated) return refused;
    return {204, std::nullopt, {TelemetryIntakeEffect{std::move(validated).value().event}}};
  }
  // The three remaining paths all need a meeting code, so it is checked once for them.
  const Json json = object(request.body);
  const auto code = meetCode(json);
  if (!code) return refused;
  if (request.path == "/v1/meet-leave") {
    MeetLeaveSource source = MeetLeaveSource::unknown;
    // A missing, non-text or unrecognized source does not refuse the leave; it is passed on as
    // unknown.
    if (auto found = json.find("source"); found != json.end() && found->is_string()) {
      source = meetLeaveSource(found->get<std::string>()).value_or(MeetLeaveSource::unknown);
    }
    return {204, std::nullopt, {MeetLeaveEffect{*code, source}}};
  }
  if (request.path == "/v1/meet-join") return {204, std::nullopt, {MeetJoinEffect{*code}}};
  // Only the mic-state path is left here. A path added to kPaths without its own branch above
  // would be handled as a mic state.
  auto muted = json.find("muted");
  auto atMs = json.find("atMs");
  if (muted == json.end() || !muted->is_boolean() || atMs == json.end() || !atMs->is_number()) return refused;
  const double at = atMs->get<double>();
  if (!std::isfinite(at)) return refused;
  return {204, std::nullopt, {MeetMicStateEffect{*code, muted->get<bool>(), at}}};
}

// A status not listed gets an empty phrase, so a new one used in route needs a case here.
std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

std::string response(int status, const std::optional<std::string>& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  if (body) {
    // The length counts bytes, not characters. The close header below ends the connection after
    // this one answer.
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
  } else {
    out += "Content-Length: 0\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (body) out += *body;
  return out;
}

}  // namespace ostrel::CaptionHTTP
