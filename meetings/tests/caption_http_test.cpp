/*
 * Checks the caption endpoint in its three steps: parse() from bytes to a request, route() from a
 * request to a status, a body and effects, and response() from a status and a body to bytes.
 * request() builds the input and routeBytes() chains the first two steps, so the routing cases
 * also start from raw bytes. Everything runs on strings in memory; no socket is opened and no test
 * depends on another.
 */
#include "meetings/caption_http.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace CaptionHTTP;

// 32 letters from a to p, the form of a Chrome extension identifier. routeBytes() hands the same
// value to route(), which makes kOrigin the origin the tests expect to be accepted.
const std::string kExtension = "abcdefghijklmnopabcdefghijklmnop";
const std::string kOrigin = "chrome-extension://" + kExtension;

// Content-Length is taken from the body, so the two always agree. Passing extraHeaders replaces
// both Host and Origin, and each line in it must end with CRLF because Content-Length follows
// directly.
std::string request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& extraHeaders = "Host: 127.0.0.1:47615\r\nOrigin: " + kOrigin + "\r\n") {
  return method + " " + path + " HTTP/1.1\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Gives each alternative a word, so that a failed table case prints something readable; what
// remains after three tests is the too-large result.
const char* kindOf(const ParseResult& result) {
  if (std::holds_alternative<ParsedRequest>(result)) return "complete";
  if (std::holds_alternative<NeedMoreData>(result)) return "needMoreData";
  if (std::holds_alternative<Malformed>(result)) return "malformed";
  return "tooLarge";
}

TEST(CaptionHTTPParseTest, BoundariesAndMalformedRequests) {
  // Ends after one complete header line, so a case that adds only an empty line closes the head
  // without a Content-Length. That is malformed for this POST, while the GET further down is
  // complete without one.
  const std::string head = "POST /v1/meet-join HTTP/1.1\r\nHost: 127.0.0.1:47615\r\n";
  struct Case {
    std::string data;
    const char* kind;
  };
  // Without an empty line, 65536 bytes may still become a request, and one more is malformed. With
  // a body limit of 65536, a declared length of exactly that is complete once all bytes are there,
  // while 65537 is too large before any body byte arrives. A length of "+2" is accepted; a minus
  // sign, a fraction, trailing letters, an empty value and a number too big to hold are not. The
  // request line needs single spaces, exactly three parts and an upper-case HTTP, and the byte
  // 0xff is not valid UTF-8.
  const std::vector<Case> cases = {
      {std::string(65536, 'a'), "needMoreData"},
      {std::string(65537, 'a'), "malformed"},
      {head + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'x'), "complete"},
      {head + "Content-Length: 65537\r\n\r\n", "tooLarge"},
      {head + "Content-Length: 65536\r\n\r\n" + std::string(100, 'x'), "needMoreData"},
      {head + "Content-Length: +2\r\n\r\nab", "complete"},
      {head + "Content-Length: 0\r\n\r\n", "complete"},
      {head + "Content-Length: -1\r\n\r\n", "malformed"},
      {head + "Content-Length: 1.5\r\n\r\n", "malformed"},
      {head + "Content-Length: 12a\r\n\r\n", "malformed"},
      {head + "Content-Length: \r\n\r\n", "malformed"},
      {head + "Content-Length: 99999999999999999999\r\n\r\n", "malformed"},
      {head + "\r\n", "malformed"},
      {"GET /v1/health HTTP/1.1\r\n\r\n", "complete"},
      {"GET  /v1/health HTTP/1.1\r\n\r\n", "malformed"},
      {"GET /v1/health HTTP/1.1 extra\r\n\r\n", "malformed"},
      {"GET /v1/health http/1.1\r\n\r\n", "malformed"},
      {"GET /v1/health HTTP/1.1\r\nX: \xff\r\n\r\n", "malformed"},
  };
  // The message is cut to 80 characters because some cases are more than 64 KiB long.
  for (const auto& c : cases) EXPECT_STREQ(kindOf(parse(c.data, 65536)), c.kind) << c.data.substr(0, 80);
}

TEST(CaptionHTTPParseTest, HeadersFoldCaseAndSpacesAndTheLaterOneCounts) {
  // The second length, 2, replaces the 5, so the body is "ab" and the remaining "cdef" is left
  // out. Spaces around the header name and value are dropped, and the line without a colon is
  // passed over without an error.
  const auto result = parse(
      "POST /v1/x?q=1 HTTP/1.0\r\n  ORIGIN :  chrome-extension://a \r\ncontent-length: 5\r\nContent-Length: 2\r\n"
      "no colon line\r\n\r\nabcdef");
  ASSERT_TRUE(std::holds_alternative<ParsedRequest>(result));
  const auto& parsed = std::get<ParsedRequest>(result);
  EXPECT_EQ(parsed.method, "POST");
  // The query stays part of the path, which is why the routing table expects 404 for a known path
  // with "?x=1".
  EXPECT_EQ(parsed.path, "/v1/x?q=1");
  EXPECT_EQ(parsed.origin, "chrome-extension://a");
  EXPECT_EQ(parsed.bodyByteCount, 2);
  EXPECT_EQ(parsed.body, "ab");
}

Routed routeBytes(const std::string& bytes, bool recording = false, std::optional<std::string> id = std::nullopt) {
  auto parsed = parse(bytes);
  // EXPECT does not leave the function; if parsing failed, std::get below throws and the test
  // fails there.
  EXPECT_TRUE(std::holds_alternative<ParsedRequest>(parsed)) << bytes;
  return route(std::get<ParsedRequest>(parsed), kExtension, recording, id);
}

TEST(CaptionHTTPRouteTest, TheRouterTable) {
  const std::string host = "Host: 127.0.0.1:47615\r\n";
  const std::string own = host + "Origin: " + kOrigin + "\r\n";
  struct Case {
    std::string bytes;
    int status;
    std::size_t effects;
  };
  // Has no text key, and the table still expects it to be accepted.
  const std::string caption = R"({"meetingCode":"abc-defg-hij","speaker":"A","startMs":1,"endMs":2})";
  // Paths match exactly, including case and query: an unknown one gives 404 and a known one with
  // the wrong method 405. A foreign origin on an unknown path gives 403, so the origin is judged
  // before the path. Health answers without an Origin but not without a Host, while a POST needs
  // both. Each accepted POST yields one effect and each refusal none. The muted value must be a
  // JSON boolean: 1 and "true" are both refused.
  const std::vector<Case> cases = {
      {request("GET", "/v1/health", "", host), 200, 0},
      {request("GET", "/v1/health?x=1", "", own), 404, 0},
      {request("GET", "/V1/health", "", own), 404, 0},
      {request("POST", "/v1/health", "", own), 405, 0},
      {request("GET", "/v1/meet-captions", "", own), 405, 0},
      {request("POST", "/v1/nowhere", "", own), 404, 0},
      {request("POST", "/v1/meet-captions", caption, own), 204, 1},
      {request("POST", "/v1/meet-captions", R"({"meetingCode":"abc-defg-hij"})", own), 400, 0},
      {request("POST", "/v1/meet-join", R"({"meetingCode":"abc-defg-hij"})", own), 204, 1},
      {request("POST", "/v1/meet-join", R"({"meetingCode":"abc-defg-hij "})", own), 400, 0},
      {request("POST", "/v1/meet-leave", R"({"meetingCode":"ABC-defg-hij"})", own), 400, 0},
      {request("POST", "/v1/meet-leave", R"({"meetingCode":"abcd-efgh-ijk"})", own), 400, 0},
      {request("POST", "/v1/meet-mic-state", R"({"meetingCode":"abc-defg-hij","muted":true,"atMs":5})", own), 204, 1},
      {request("POST", "/v1/meet-mic-state", R"({"meetingCode":"abc-defg-hij","muted":1,"atMs":5})", own), 400, 0},
      {request("POST", "/v1/meet-mic-state", R"({"meetingCode":"abc-defg-hij","muted":"true","atMs":5})", own), 400, 0},
      {request("POST", "/v1/telemetry", R"({"v":2,"type":"meet-session-summary","meetingCode":"abc-defg-hij","at":1,"payload":{}})", own), 400, 0},
      {request("POST", "/v1/telemetry", R"({"v":1,"type":"meet-session-summary","meetingCode":"abc-defg-hij","at":1,"payload":{}})", own), 204, 1},
      // Only the extension, and only through this endpoint's own name.
      {request("POST", "/v1/meet-leave", R"({"meetingCode":"abc-defg-hij"})", host), 403, 0},
      {request("POST", "/v1/meet-leave", R"({"meetingCode":"abc-defg-hij"})", host + "Origin: https://evil.example\r\n"), 403, 0},
      {request("GET", "/v1/nowhere", "", host + "Origin: chrome-extension://other\r\n"), 403, 0},
      {request("POST", "/v1/meet-leave", R"({"meetingCode":"abc-defg-hij"})", "Host: evil.example:47615\r\nOrigin: " + kOrigin + "\r\n"), 403, 0},
      {request("GET", "/v1/health", "", "Origin: " + kOrigin + "\r\n"), 403, 0},
      {request("POST", "/v1/meet-captions", caption, "Host: localhost:47615\r\nOrigin: " + kOrigin + "\r\n"), 204, 1},
  };
  for (const auto& c : cases) {
    const auto routed = routeBytes(c.bytes);
    EXPECT_EQ(routed.status, c.status) << c.bytes;
    EXPECT_EQ(routed.effects.size(), c.effects) << c.bytes;
    // Among these cases only the health answer, the one with status 200, carries a body.
    if (routed.status != 200) { EXPECT_FALSE(routed.body) << c.bytes; }
  }
}

TEST(CaptionHTTPRouteTest, SideEffectsCarryWhatWasSent) {
  const std::string own = "Host: 127.0.0.1:47615\r\nOrigin: " + kOrigin + "\r\n";
  // A source that is absent, null, an unknown word or a number does not spoil the report; it
  // becomes unknown. Each fragment starts with its own comma, since it is inserted before the
  // closing brace.
  for (const std::string source : {"", R"(,"source":null)", R"(,"source":"sideways")", R"(,"source":3)"}) {
    auto routed = routeBytes(request("POST", "/v1/meet-leave", R"({"meetingCode":"abc-defg-hij")" + source + "}", own));
    // ASSERT rather than EXPECT, because the next line reads the first effect.
    ASSERT_EQ(routed.effects.size(), 1u) << source;
    const auto& leave = std::get<MeetLeaveEffect>(routed.effects[0]);
    EXPECT_EQ(leave.code, "abc-defg-hij");
    EXPECT_EQ(leave.source, MeetLeaveSource::unknown) << source;
  }
  auto leave = routeBytes(request("POST", "/v1/meet-leave", R"({"meetingCode":"abc-defg-hij","source":"leave-click"})", own));
  EXPECT_EQ(std::get<MeetLeaveEffect>(leave.effects[0]).source, MeetLeaveSource::leaveClick);
  auto mic = routeBytes(request("POST", "/v1/meet-mic-state", R"({"meetingCode":"abc-defg-hij","muted":false,"atMs":12.5})", own));
  const auto& state = std::get<MeetMicStateEffect>(mic.effects[0]);
  EXPECT_FALSE(state.muted);
  // The time keeps its fraction, so it is not cut to whole milliseconds.
  EXPECT_EQ(state.atMs, 12.5);
  auto caption = routeBytes(request("POST", "/v1/meet-captions",
                                    R"({"meetingCode":"abc-defg-hij","speaker":" B ","startMs":1,"endMs":2,"text":"x"})", own));
  // Sent as " B ": the spaces around the speaker's name are removed on the way in.
  EXPECT_EQ(std::get<CaptionIntakeEffect>(caption.effects[0]).input.line.speaker, "B");
}

TEST(CaptionHTTPResponseTest, ExactBytes) {
  const auto idle = routeBytes(request("GET", "/v1/health", "", "Host: localhost:47615\r\n"));
  // The lines below dereference the body, so the test must stop here if there is none.
  ASSERT_TRUE(idle.body);
  EXPECT_EQ(*idle.body, "{\"recording\":false}");
  // The length of 19 is the byte count of {"recording":false}.
  EXPECT_EQ(response(200, idle.body),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
            "{\"recording\":false}");
  // The recording identifier appears in the body only here, where a recording is running and an
  // identifier is passed; the idle answer has no such key.
  const auto busy = routeBytes(request("GET", "/v1/health", "", "Host: localhost:47615\r\n"), true, "rec-1");
  EXPECT_EQ(*busy.body, "{\"recording\":true,\"recordingId\":\"rec-1\"}");
  const auto noContent = response(204, std::nullopt);
  EXPECT_EQ(noContent, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // 25 bytes of status line, 19 for each of the two headers and 2 for the empty line make 65.
  EXPECT_EQ(noContent.size(), 65u);
  struct Phrase {
    int status;
    const char* text;
  };
  // 418 stands for a status without a phrase of its own, which gives an empty text.
  for (const auto& p : {Phrase{200, "OK"}, Phrase{204, "No Content"}, Phrase{400, "Bad Request"},
                        Phrase{403, "Forbidden"}, Phrase{404, "Not Found"}, Phrase{405, "Method Not Allowed"},
                        Phrase{413, "Payload Too Large"}, Phrase{500, "Internal Server Error"}, Phrase{418, ""}}) {
    EXPECT_EQ(reasonPhrase(p.status), p.text);
  }
  // The space after the code stays even when the phrase is empty: 9 + 3 + 1 + 2 = 15 characters.
  EXPECT_EQ(response(418, std::nullopt).substr(0, 15), "HTTP/1.1 418 \r\n");
}

}  // namespace
}  // namespace ostrel
