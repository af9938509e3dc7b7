#pragma once

namespace ostrel {

// The failures of a summary run; no message text (callers choose the words).
struct SummarizationError {
  enum class Kind {
    badResponse,
    unauthorized,
    forbidden,
    rateLimited,
    server,
    network,
    streamError,
    conflict,
    notSignedIn,
    badRequest,
  };
  // With badResponse, the code is the HTTP status or one of these.
  static constexpr int kRequestEncodeFailed = -1;  // the body did not encode
  static constexpr int kMalformedStream = -2;      // the final event did not decode
  static constexpr int kNoDoneEvent = -3;          // the stream ended twice without its final event

  Kind kind = Kind::server;
  int code = 0;

  static SummarizationError badResponse(int code) { return {Kind::badResponse, code}; }
  static SummarizationError of(Kind kind) { return {kind, 0}; }
  bool operator==(const SummarizationError&) const = default;
};

}  // namespace ostrel
