/*
 * Declares the request, result and failure types of three backend calls together with the clients
 * that make them. Each client combines a token provider with a shared URL session, and each call
 * returns a task that ends in a result or in a variant. That variant separates the backend's own
 * errors from transport and JSON errors. Two of the clients sit behind abstract interfaces, so
 * their callers can be given another implementation.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/backend_session.h"
#include "library/model/transcript_segment.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// ---- "api/extract-counterparty" ----

struct CounterpartyExtractionRequest {
  std::string summary;
  // Absent and empty are different values for operator== but give the same JSON.
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> attendeeNames;
  std::optional<std::vector<std::string>> knownCounterparties;
  bool operator==(const CounterpartyExtractionRequest&) const = default;
  // Empty texts and lists are left out like absent ones.
  platform::json::Json toJson() const;
};

// Both fields can be empty in a successful result, so callers must test counterparty before using
// it.
struct CounterpartyExtractionResult {
  std::optional<std::string> counterparty;
  std::optional<std::string> confidence;
  bool operator==(const CounterpartyExtractionResult&) const = default;
};

// Covers problems found before sending (notSignedIn), on the way (offline), in the status and in
// the reply (decode). Unlike the other two error types, it has no forbidden kind.
struct CounterpartyExtractionError {
  enum class Kind { server, badResponse, notSignedIn, unauthorized, rateLimited, badRequest, offline, decode };
  Kind kind = Kind::badResponse;
  int status = 0;  // server and badResponse
  bool operator==(const CounterpartyExtractionError&) const = default;
};

// Transport errors that are not a network failure (a cancellation among them) and body
// encoding errors pass through unchanged.
using CounterpartyExtractionFailure =
    std::variant<CounterpartyExtractionError, platform::web::UrlError, platform::json::EncodingError>;

// Callers that depend on this interface need neither a token nor a session.
class CounterpartyExtracting {
 public:
  // Virtual, so that deleting an implementation through this interface runs its own destructor.
  virtual ~CounterpartyExtracting() = default;
  virtual QCoro::Task<platform::Result<CounterpartyExtractionResult, CounterpartyExtractionFailure>> extract(
      CounterpartyExtractionRequest request) = 0;
};

class BackendCounterpartyExtractor : public CounterpartyExtracting {
 public:
  BackendCounterpartyExtractor(TokenProvider tokenProvider, platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)), urlSession_(urlSession) {}
  QCoro::Task<platform::Result<CounterpartyExtractionResult, CounterpartyExtractionFailure>> extract(
      CounterpartyExtractionRequest request) override;

 private:
  TokenProvider tokenProvider_;
  // Not owned: the session must outlive this object. A reference member also means the client
  // cannot be assigned to.
  platform::web::UrlSession& urlSession_;
};

// ---- "api/extract-terms" ----

struct TermExtractError {
  // The shared status mapping names these kinds, so renaming or removing one that it uses breaks
  // the build.
  enum class Kind { badResponse, notSignedIn, unauthorized, forbidden, rateLimited, server };
  Kind kind = Kind::badResponse;
  // Must stay the second member, since errors are built by position as {kind, status}. It is 0 for
  // the other kinds.
  int status = 0;  // badResponse only
  bool operator==(const TermExtractError&) const = default;
};

using TermExtractFailure =
    std::variant<TermExtractError, platform::web::UrlError, platform::json::EncodingError, platform::json::DecodingError>;

class BackendTermExtractor {
 public:
  BackendTermExtractor(TokenProvider tokenProvider, platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)), urlSession_(urlSession) {}
  // An absent locale is left out of the request. A reply whose list is empty succeeds with an
  // empty vector.
  QCoro::Task<platform::Result<std::vector<std::string>, TermExtractFailure>> extract(
      std::string notes, std::optional<std::string> locale);

 private:
  TokenProvider tokenProvider_;
  platform::web::UrlSession& urlSession_;
};

// ---- "api/live-assist" ----

struct CatchupResult {
  // All three are required in the reply; an empty text or list is accepted.
  std::string topic;
  std::vector<std::string> flow;
  std::vector<std::string> open;
  bool operator==(const CatchupResult&) const = default;
};

struct ExplainTerm {
  std::string term;
  // The one optional part of an entry; a reply with an entry lacking term or explanation is
  // refused as a whole.
  std::optional<std::string> reading;
  std::string explanation;
  bool operator==(const ExplainTerm&) const = default;
};

struct ExplainResult {
  std::vector<ExplainTerm> terms;
  std::optional<std::string> note;
  bool operator==(const ExplainResult&) const = default;
};

// Has the same shape as TermExtractError because one template fills both, but stays a separate
// type so that the two failure variants cannot be mixed up.
struct AssistError {
  enum class Kind { badResponse, notSignedIn, unauthorized, forbidden, rateLimited, server };
  Kind kind = Kind::badResponse;
  int status = 0;  // badResponse only
  bool operator==(const AssistError&) const = default;
};

using AssistFailure =
    std::variant<AssistError, platform::web::UrlError, platform::json::EncodingError, platform::json::DecodingError>;

// Chooses the "mode" text sent to the endpoint, which serves both calls.
enum class LiveAssistMode { catchup, explain };

// Both calls take their segments by value, so a transcript that goes on growing does not affect a
// request already made.
class LiveAssistAPI {
 public:
  virtual ~LiveAssistAPI() = default;
  virtual QCoro::Task<platform::Result<CatchupResult, AssistFailure>> catchup(std::vector<TranscriptSegment> segments,
                                                                              std::optional<std::string> locale) = 0;
  virtual QCoro::Task<platform::Result<ExplainResult, AssistFailure>> explain(std::vector<TranscriptSegment> segments,
                                                                              std::optional<std::string> locale) = 0;
};

class BackendLiveAssistClient : public LiveAssistAPI {
 public:
  BackendLiveAssistClient(TokenProvider tokenProvider, platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)), urlSession_(urlSession) {}
  QCoro::Task<platform::Result<CatchupResult, AssistFailure>> catchup(std::vector<TranscriptSegment> segments,
                                                                      std::optional<std::string> locale) override;
  QCoro::Task<platform::Result<ExplainResult, AssistFailure>> explain(std::vector<TranscriptSegment> segments,
                                                                      std::optional<std::string> locale) override;

 private:
  // Gives back the undecoded body; each public call then reads its own fields from it.
  QCoro::Task<platform::Result<QByteArray, AssistFailure>> request(LiveAssistMode mode,
                                                                   std::vector<TranscriptSegment> segments,
                                                                   std::optional<std::string> locale);
  TokenProvider tokenProvider_;
  platform::web::UrlSession& urlSession_;
};

}  // namespace ostrel
