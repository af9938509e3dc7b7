/*
 * Sends three kinds of JSON request to the backend and turns the replies into typed results or
 * typed failures. Each call runs the same path: get a token, encode the body, post it, check
 * transport and status, then read the reply field by field. The first step that fails ends the
 * call, so without a token nothing is sent. Catchup and explain share one exchange that returns
 * the raw body, and differ in the mode they send and the fields they read. The helpers at the top
 * report a wrong shape by returning false, and the callers choose the error.
 */
#include "backend/assist_clients.h"

#include "backend/backend_request.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

// Valid JSON is not enough: a top-level array or string fails too, so callers can look up keys
// without testing the type first.
platform::Result<Json, DecodingError> objectOf(const QByteArray& body) {
  auto document = platform::json::parseDocument(std::string_view(body.constData(), body.size()));
  if (!document) return platform::fail(document.error());
  if (!document->is_object()) return platform::fail(DecodingError{"the reply is not an object"});
  return std::move(*document);
}

// Absent or null: nothing; a string: the string; anything else fails.
bool readOptionalString(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  // out keeps its earlier value here, which for the callers is an empty optional.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Unlike the optional reader, a missing key or null fails. An empty string is accepted.
bool readString(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Appends to out and stops at the first element that is not a string. For ["a", 3] it returns
// false with "a" already in out, so callers must discard out on failure.
bool readStrings(const Json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  for (const auto& element : *it) {
    if (!element.is_string()) return false;
    out.push_back(element.get<std::string>());
  }
  return true;
}

Json wireSegments(const std::vector<TranscriptSegment>& segments) {
  Json list = Json::array();
  for (const TranscriptSegment& segment : segments) {
    Json wire = {{"t", segment.startSeconds},
                 {"speaker", segment.channel == TranscriptChannel::speaker ? "speaker" : "mic"},
                 {"text", segment.text}};
    // Optional fields are left out when absent instead of being sent as null.
    if (segment.who) wire["who"] = *segment.who;
    if (segment.confidence) wire["c"] = *segment.confidence;
    list.push_back(std::move(wire));
  }
  return list;
}

// The status classes shared by the term extraction and the live assist.
template <typename Error>
Error statusError(int status) {
  using K = typename Error::Kind;
  // The results are filled by position, so Error must be an aggregate of kind, then status. The
  // number is kept just for the last case: 503 gives server with 0, while 404 gives badResponse
  // with 404.
  if (status == 429) return {K::rateLimited, 0};
  if (status == 403) return {K::forbidden, 0};
  if (status == 401) return {K::unauthorized, 0};
  if (status >= 500 && status <= 599) return {K::server, 0};
  return {K::badResponse, status};
}

}  // namespace

Json CounterpartyExtractionRequest::toJson() const {
  // The summary is sent even when empty; the other fields need content to appear.
  Json body = {{"summary", summary}};
  if (title && !title->empty()) body["title"] = *title;
  if (attendeeNames && !attendeeNames->empty()) body["attendeeNames"] = *attendeeNames;
  if (knownCounterparties && !knownCounterparties->empty()) body["knownCounterparties"] = *knownCounterparties;
  return body;
}

QCoro::Task<platform::Result<CounterpartyExtractionResult, CounterpartyExtractionFailure>>
BackendCounterpartyExtractor::extract(CounterpartyExtractionRequest request) {
  using E = CounterpartyExtractionError;
  using K = E::Kind;
  // The provider is asked on every call, so a token is not kept from one request to the next.
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(CounterpartyExtractionFailure(E{K::notSignedIn, 0}));
  auto body = encodeBody(request.toJson());
  if (!body) co_return platform::fail(CounterpartyExtractionFailure(platform::json::EncodingError{"not encodable"}));
  auto sending = urlSession_.data(backendPost(QStringLiteral("api/extract-counterparty"), *token, *body));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) {
    // Being offline gets a kind of its own; other transport errors keep their UrlError so that the
    // caller can still tell a cancellation apart.
    if (isOfflineError(response.error())) co_return platform::fail(CounterpartyExtractionFailure(E{K::offline, 0}));
    co_return platform::fail(CounterpartyExtractionFailure(response.error()));
  }
  // A response that carries no status passes this test and is judged by its body. A status such as
  // 204 is treated as an error.
  if (response->status && *response->status != 200) {
    int status = *response->status;
    // Mapped here and not through statusError because the kinds differ: 400 has its own, 403 falls
    // to badResponse, and server keeps its number, so 503 gives server with 503.
    if (status == 429) co_return platform::fail(CounterpartyExtractionFailure(E{K::rateLimited, 0}));
    if (status == 401) co_return platform::fail(CounterpartyExtractionFailure(E{K::unauthorized, 0}));
    if (status == 400) co_return platform::fail(CounterpartyExtractionFailure(E{K::badRequest, 0}));
    if (status >= 500 && status <= 599) co_return platform::fail(CounterpartyExtractionFailure(E{K::server, status}));
    co_return platform::fail(CounterpartyExtractionFailure(E{K::badResponse, status}));
  }
  auto object = objectOf(response->body);
  CounterpartyExtractionResult result;
  // Broken JSON and a field of the wrong type both end as decode. Since both fields are optional,
  // "{}" is a success with nothing found.
  if (!object || !readOptionalString(*object, "counterparty", result.counterparty) ||
      !readOptionalString(*object, "confidence", result.confidence))
    co_return platform::fail(CounterpartyExtractionFailure(E{K::decode, 0}));
  co_return result;
}

// Here an offline error is not singled out; it reaches the caller as the UrlError it was.
QCoro::Task<platform::Result<std::vector<std::string>, TermExtractFailure>> BackendTermExtractor::extract(
    std::string notes, std::optional<std::string> locale) {
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(TermExtractFailure(TermExtractError{TermExtractError::Kind::notSignedIn, 0}));
  Json request = {{"notes", notes}};
  if (locale) request["locale"] = *locale;
  auto body = encodeBody(request);
  if (!body) co_return platform::fail(TermExtractFailure(platform::json::EncodingError{"not encodable"}));
  auto sending = urlSession_.data(backendPost(QStringLiteral("api/extract-terms"), *token, *body));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(TermExtractFailure(response.error()));
  if (response->status && *response->status != 200)
    co_return platform::fail(TermExtractFailure(statusError<TermExtractError>(*response->status)));
  auto object = objectOf(response->body);
  if (!object) co_return platform::fail(TermExtractFailure(object.error()));
  std::vector<std::string> terms;
  // An empty list is a valid answer; a missing or null "terms" is not.
  if (!readStrings(*object, "terms", terms))
    co_return platform::fail(TermExtractFailure(DecodingError{"terms: a list of strings is required"}));
  co_return terms;
}

// The shared exchange behind catchup and explain. It checks the status but does not parse, so the
// body it returns may still be invalid JSON. Parameters are taken by value because a coroutine can
// outlive its caller's arguments.
QCoro::Task<platform::Result<QByteArray, AssistFailure>> BackendLiveAssistClient::request(
    LiveAssistMode mode, std::vector<TranscriptSegment> segments, std::optional<std::string> locale) {
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(AssistFailure(AssistError{AssistError::Kind::notSignedIn, 0}));
  Json request = {{"mode", mode == LiveAssistMode::catchup ? "catchup" : "explain"}, {"segments", wireSegments(segments)}};
  if (locale) request["locale"] = *locale;
  auto body = encodeBody(request);
  if (!body) co_return platform::fail(AssistFailure(platform::json::EncodingError{"not encodable"}));
  auto sending = urlSession_.data(backendPost(QStringLiteral("api/live-assist"), *token, *body));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(AssistFailure(response.error()));
  if (response->status && *response->status != 200)
    co_return platform::fail(AssistFailure(statusError<AssistError>(*response->status)));
  co_return std::move(response->body);
}

QCoro::Task<platform::Result<CatchupResult, AssistFailure>> BackendLiveAssistClient::catchup(
    std::vector<TranscriptSegment> segments, std::optional<std::string> locale) {
  auto exchanging = request(LiveAssistMode::catchup, std::move(segments), std::move(locale));
  platform::Result<QByteArray, AssistFailure> bytes = co_await exchanging;
  // The failure is passed on whole, keeping whichever variant alternative request chose.
  if (!bytes) co_return platform::fail(bytes.error());
  auto object = objectOf(*bytes);
  if (!object) co_return platform::fail(AssistFailure(object.error()));
  CatchupResult result;
  // All three fields must be present, though the lists may be empty. Reading stops at the first
  // bad one, and the half-filled result is dropped.
  if (!readString(*object, "topic", result.topic) || !readStrings(*object, "flow", result.flow) ||
      !readStrings(*object, "open", result.open))
    co_return platform::fail(AssistFailure(DecodingError{"catchup: topic, flow and open are required"}));
  co_return result;
}

QCoro::Task<platform::Result<ExplainResult, AssistFailure>> BackendLiveAssistClient::explain(
    std::vector<TranscriptSegment> segments, std::optional<std::string> locale) {
  auto exchanging = request(LiveAssistMode::explain, std::move(segments), std::move(locale));
  platform::Result<QByteArray, AssistFailure> bytes = co_await exchanging;
  if (!bytes) co_return platform::fail(bytes.error());
  auto object = objectOf(*bytes);
  if (!object) co_return platform::fail(AssistFailure(object.error()));
  ExplainResult result;
  auto terms = object->find("terms");
  // The note may be missing or null, but a note of another type fails the reply as surely as
  // missing terms do.
  bool ok = terms != object->end() && terms->is_array() && readOptionalString(*object, "note", result.note);
  if (ok) {
    for (const auto& entry : *terms) {
      ExplainTerm term;
      if (!entry.is_object() || !readString(entry, "term", term.term) ||
          !readString(entry, "explanation", term.explanation) || !readOptionalString(entry, "reading", term.reading)) {
        // One bad entry refuses the whole reply: with two terms, the second lacking its
        // explanation, the caller gets an error and not the first term alone.
        ok = false;
        break;
      }
      result.terms.push_back(std::move(term));
    }
  }
  if (!ok) co_return platform::fail(AssistFailure(DecodingError{"explain: terms are required"}));
  co_return result;
}

}  // namespace ostrel
