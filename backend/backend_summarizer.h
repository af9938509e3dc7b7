#pragma once

#include <QTimeZone>

#include "backend/backend_session.h"
#include "backend/summarization_service.h"

namespace ostrel {

// Reads one summary as server-sent events, byte by byte, line by line.
class EventStreamReader {
 public:
  struct Event {
    std::string name;
    std::string data;
  };

  // Feeds one byte; an event is complete when this returns it.
  std::optional<Event> feed(char byte) {
    if (byte != '\n') {
      line_.push_back(byte);
      return std::nullopt;
    }
    return takeLine();
  }
  // The end of the body: a last line without its line feed, and a last event without
  // its blank line.
  std::optional<Event> finish();

 private:
  std::optional<Event> takeLine();
  std::optional<Event> handle(const std::string& line);
  Event dispatch();

  std::string line_;
  std::string eventName_;
  std::vector<std::string> dataLines_;
};

// "api/summarize" as server-sent events: chunks, then one done. A stream that ends without
// its done is sent once more.
class BackendSummarizer : public SummarizationService {
 public:
  BackendSummarizer(TokenProvider tokenProvider, platform::web::UrlSession& urlSession,
                    QTimeZone zone = QTimeZone::systemTimeZone())
      : tokenProvider_(std::move(tokenProvider)), urlSession_(urlSession), zone_(std::move(zone)) {}

  SummarizeStream summarize(SummarizeRequest request) override;

  // The request body, or nothing when it cannot be encoded (a number that is not finite).
  std::optional<std::string> requestBody(const SummarizeRequest& request) const;

 private:
  TokenProvider tokenProvider_;
  platform::web::UrlSession& urlSession_;
  QTimeZone zone_;
};

}  // namespace ostrel
