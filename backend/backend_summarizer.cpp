/*
 * Sends a summarize request and turns the answer, a server-sent event body, into events that the
 * caller pulls one at a time. summarize() spawns a task that runs up to two attempts; each feeds
 * its bytes to an EventStreamReader and pushes what comes out into a State shared with the
 * returned stream. next() takes events from that State and suspends while it is empty. The task
 * closes the State with finish(), so every outcome, including a missing sign-in, reaches the
 * caller through next().
 */
#include "backend/backend_summarizer.h"

#include <QString>

#include "backend/backend_base_url.h"
#include "platform/json/json_writer.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/task_handle.h"

namespace ostrel {
namespace {

using platform::json::Json;
using Kind = SummarizationError::Kind;

// Decodes a whole line at once, so a character split over two network chunks is complete before it
// is converted. The reader cuts at the line feed only, so a CRLF line arrives as "data: a\r" and
// loses its '\r' here; a lone "\r" becomes the empty line that ends an event.
std::string decodeLine(const std::string& bytes) {
  QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Invalid sequences become U+FFFD; ASCII lines need no conversion.
  std::string text = view.isValidUtf8() ? bytes : QString::fromUtf8(view).toStdString();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Drops at most one space after the colon: "data:  a" gives " a". For a bare "data:" start equals
// the size, where substr still returns an empty string.
std::string fieldValue(const std::string& line, std::size_t prefixLength) {
  std::size_t start = prefixLength;
  if (start < line.size() && line[start] == ' ') ++start;
  return line.substr(start);
}

// Only 200 passes. Another success status such as 204 ends up as badResponse(204), while 502 falls
// in the server range.
std::optional<SummarizationError> statusErrorBackendSummarizer(int status) {
  switch (status) {
    case 200: return std::nullopt;
    case 400: return SummarizationError::of(Kind::badRequest);
    case 401: return SummarizationError::of(Kind::unauthorized);
    case 403: return SummarizationError::of(Kind::forbidden);
    case 409: return SummarizationError::of(Kind::conflict);
    case 429: return SummarizationError::of(Kind::rateLimited);
    default:
      if (status >= 500 && status <= 599) return SummarizationError::of(Kind::server);
      return SummarizationError::badResponse(status);
  }
}

// A SummarizeFailure without an error means cancelled; other transport errors become network.
SummarizeFailure transportFailure(const platform::web::UrlError& error) {
  if (error.isCancellation()) return SummarizeFailure{};
  return SummarizeFailure{SummarizationError::of(Kind::network)};
}

// noDone is a body that ended cleanly without its final event. It is kept apart from the failures
// because it alone leads to a second attempt.
enum class AttemptEnd { done, noDone };

// One attempt: the status, then the body byte by byte.
QCoro::Task<platform::Result<AttemptEnd, SummarizeFailure>> runAttempt(
    platform::web::UrlSession& session, platform::web::UrlRequest request,
    std::shared_ptr<SummarizeStream::State> state) {
  platform::CancellationToken token = state->cancellation.token();
  auto opening = session.bytes(std::move(request), token);
  platform::web::UrlResult<platform::web::ByteStream> stream = co_await opening;
  if (!stream) co_return platform::fail(transportFailure(stream.error()));
  if (stream->response().status) {
    if (auto error = statusErrorBackendSummarizer(*stream->response().status)) co_return platform::fail(SummarizeFailure{*error});
  }
  EventStreamReader reader;
  // Handles one complete event; true when it was the final one.
  auto handleEvent = [&](const EventStreamReader::Event& event) -> platform::Result<bool, SummarizeFailure> {
    // Chunk data goes on as it is; only the done event is decoded.
    if (event.name == "chunk") {
      state->push(SummarizeEvent::chunk(event.data));
      return false;
    }
    if (event.name == "done") {
      auto summary = decodeSummarizeDoneEvent(event.data);
      // The negative statuses cannot be mistaken for HTTP ones: -1 is a body that could not be
      // encoded, -2 a done event that could not be decoded, -3 two attempts without a done.
      if (!summary) return platform::fail(SummarizeFailure{SummarizationError::badResponse(-2)});
      state->push(SummarizeEvent::done(std::move(*summary)));
      return true;
    }
    if (event.name == "error") return platform::fail(SummarizeFailure{SummarizationError::of(Kind::streamError)});
    // Other names are skipped, including the nameless event that an extra blank line produces.
    return false;
  };
  for (;;) {
    auto reading = stream->next();
    platform::web::UrlResult<std::optional<QByteArray>> chunk = co_await reading;
    if (!chunk) co_return platform::fail(transportFailure(chunk.error()));
    if (!*chunk) break;
    const QByteArray& bytes = **chunk;
    for (char byte : bytes) {
      // Checked for every byte, so the rest of a chunk that has already arrived yields no more
      // events once the stream is cancelled.
      if (token.isCancelled()) {
        stream->cancel();
        co_return platform::fail(SummarizeFailure{});
      }
      if (auto event = reader.feed(byte)) {
        auto handled = handleEvent(*event);
        if (!handled) {
          stream->cancel();
          co_return platform::fail(handled.error());
        }
        if (*handled) {
          stream->cancel();  // the rest of the body is not read
          co_return AttemptEnd::done;
        }
      }
    }
  }
  // A body may stop right after the data line of its done event; that event is still handled and
  // counts as done, which avoids a needless second attempt.
  if (auto event = reader.finish()) {
    auto handled = handleEvent(*event);
    if (!handled) co_return platform::fail(handled.error());
    if (*handled) co_return AttemptEnd::done;
  }
  co_return AttemptEnd::noDone;
}

}  // namespace

// Events pushed after finish() are dropped, so the end stays the last thing a reader sees.
void SummarizeStream::State::push(SummarizeEvent event) {
  if (finished) return;
  events.push_back(std::move(event));
  wake();
}

// The first end wins; later calls change nothing.
void SummarizeStream::State::finish(std::optional<SummarizeFailure> end) {
  if (finished) return;
  finished = true;
  failure = std::move(end);
  wake();
}

// Empties the waiter slot before posting. Two pushes in a row would otherwise post the same handle
// twice and resume a coroutine that has already moved on.
void SummarizeStream::State::wake() {
  if (!waiter) return;
  std::coroutine_handle<> handle = std::exchange(waiter, {});
  platform::MainExecutor::post([handle] { handle.resume(); });
}

// Dropping the stream stops the request. state_ is null in a stream that was moved from.
SummarizeStream::~SummarizeStream() {
  if (state_) state_->cancellation.cancel();
}

void SummarizeStream::cancel() { state_->cancellation.cancel(); }

// Holds its own reference to the State, so the stream may be destroyed while this waits. There is
// one waiter slot, so only one call may be pending at a time.
QCoro::Task<platform::Result<std::optional<SummarizeEvent>, SummarizeFailure>> SummarizeStream::next() {
  std::shared_ptr<State> state = state_;
  struct Arrival {
    State& state;
    bool await_ready() const { return !state.events.empty() || state.finished; }
    void await_suspend(std::coroutine_handle<> handle) { state.waiter = handle; }
    void await_resume() const {}
  };
  Arrival arrival{*state};
  co_await arrival;
  // Queued events go out before the end is reported: with two events and a failure stored, the
  // third call returns the failure. Later calls repeat the same end.
  if (!state->events.empty()) {
    SummarizeEvent event = std::move(state->events.front());
    state->events.pop_front();
    co_return std::optional<SummarizeEvent>(std::move(event));
  }
  if (state->failure) co_return platform::fail(*state->failure);
  co_return std::optional<SummarizeEvent>();
}

std::optional<EventStreamReader::Event> EventStreamReader::takeLine() {
  std::string line = decodeLine(line_);
  line_.clear();
  return handle(line);
}

// Fields collect until an empty line. A repeated "event:" replaces the name, "data:" lines add up,
// and other lines are ignored.
std::optional<EventStreamReader::Event> EventStreamReader::handle(const std::string& line) {
  if (line.empty()) return dispatch();
  if (line.rfind("event:", 0) == 0) eventName_ = fieldValue(line, 6);
  else if (line.rfind("data:", 0) == 0) dataLines_.push_back(fieldValue(line, 5));
  return std::nullopt;
}

// Joins the data lines with line feeds, so "data: a" and "data: b" give "a\nb". Name and lines are
// both cleared, or they would leak into the next event.
EventStreamReader::Event EventStreamReader::dispatch() {
  Event event;
  event.name = std::exchange(eventName_, {});
  for (std::size_t i = 0; i < dataLines_.size(); ++i) {
    if (i > 0) event.data += '\n';
    event.data += dataLines_[i];
  }
  dataLines_.clear();
  return event;
}

std::optional<EventStreamReader::Event> EventStreamReader::finish() {
  // The unfinished line completes an event by itself only when it decodes to empty, as a lone "\r"
  // does. Otherwise it adds its field for the check below.
  if (!line_.empty()) {
    if (auto event = takeLine()) return event;
  }
  if (!eventName_.empty() || !dataLines_.empty()) return dispatch();
  return std::nullopt;
}

// Optional values and an empty counterparty list are left out rather than sent as null or [];
// segments is sent even when empty.
std::optional<std::string> BackendSummarizer::requestBody(const SummarizeRequest& request) const {
  Json body = Json::object();
  body["recordingId"] = request.recordingId;
  body["locale"] = request.locale;
  body["style"] = std::string(rawValue(request.style));
  Json segments = Json::array();
  for (const TranscriptSegment& segment : request.segments) {
    Json wire = Json::object();
    wire["t"] = segment.startSeconds;
    wire["speaker"] = segment.channel == TranscriptChannel::speaker ? "speaker" : "mic";
    wire["text"] = segment.text;
    if (segment.who) wire["who"] = *segment.who;
    if (segment.confidence) wire["c"] = *segment.confidence;
    segments.push_back(std::move(wire));
  }
  body["segments"] = std::move(segments);
  if (request.context) body["context"] = *request.context;
  if (request.notes) body["notes"] = *request.notes;
  if (request.meeting) body["meeting"] = summaryMeetingInfoWire(*request.meeting, zone_);
  if (!request.knownCounterparties.empty()) body["knownCounterparties"] = request.knownCounterparties;
  auto text = platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(body);
  if (!text) return std::nullopt;
  return *text;
}

// Token and body are made before the task starts, so the task never touches this object. The
// session is captured by reference and must outlive the task.
SummarizeStream BackendSummarizer::summarize(SummarizeRequest request) {
  auto state = std::make_shared<SummarizeStream::State>();
  std::optional<std::string> token = tokenProvider_();
  std::optional<std::string> body = token ? requestBody(request) : std::nullopt;
  platform::web::UrlSession& session = urlSession_;
  platform::spawn(nullptr, [state, token, body, &session](platform::CancellationToken) -> QCoro::Task<void> {
    // Tested before the body, which is also missing when there is no token; the other order would
    // report a signed-out user as an encoding error.
    if (!token) {
      state->finish(SummarizeFailure{SummarizationError::of(Kind::notSignedIn)});
      co_return;
    }
    if (!body) {
      state->finish(SummarizeFailure{SummarizationError::badResponse(-1)});
      co_return;
    }
    platform::web::UrlRequest http;
    http.method = "POST";
    http.url = endpointURL(BackendSession::baseURL(), QStringLiteral("api/summarize"));
    http.setHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token));
    http.setHeader("Content-Type", "application/json");
    http.setHeader("Accept", "text/event-stream");
    http.body = QByteArray::fromStdString(*body);
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Also covers a cancellation that comes between the attempts, before a restart is announced
      // or a second request is sent.
      if (state->cancellation.isCancelled()) {
        state->finish(SummarizeFailure{});
        co_return;
      }
      // The second attempt streams the whole text again.
      if (attempt > 0) state->push(SummarizeEvent::restart());
      // The request is passed as a copy, so the second attempt sends the same headers and body.
      auto running = runAttempt(session, http, state);
      platform::Result<AttemptEnd, SummarizeFailure> end = co_await running;
      if (!end) {
        state->finish(end.error());
        co_return;
      }
      if (*end == AttemptEnd::done) {
        state->finish();
        co_return;
      }
    }
    state->finish(SummarizeFailure{SummarizationError::badResponse(-3)});
  });
  return SummarizeStream(std::move(state));
}

}  // namespace ostrel
