/*
 * Declares the worklog calls as an interface, their HTTP client and the errors they share. Both
 * calls are coroutines that yield a WorklogResult, holding either the decoded value or a
 * WorklogFailure. The failure is a variant, so callers must first find out which of its three
 * types it holds before reading a WorklogError kind.
 */
#pragma once

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/backend_session.h"
#include "backend/model/worklog_records.h"
#include "platform/web/url_session.h"

namespace ostrel {

// A backing source of the plan that the backend could not reach.
enum class WorklogSource { calendar, dictionary, materials };

// An error kind with the detail that belongs to it. The factories fill only the field that goes
// with the kind and leave the others at their defaults, so two errors built for the same cause
// compare equal.
struct WorklogError {
  // notSignedIn and network are set by the client without an HTTP answer, unauthorized by a 401.
  // badResponse covers statuses with no kind of their own, and answers that could not be read.
  enum class Kind {
    unavailable,
    badRequest,
    badResponse,
    notSignedIn,
    unauthorized,
    calendarWriteRequired,
    inProgress,
    tooManyWrites,
    server,
    network,
    featureDisabled,
  };
  Kind kind = Kind::badResponse;
  // May be empty even for unavailable, when a 503 names no known source.
  std::optional<WorklogSource> source;  // unavailable
  std::optional<std::string> code;      // badRequest: the body's error code
  // Can also be -1 for an answer without a status, or 200 for a body that could not be decoded.
  int status = 0;                       // badResponse

  // The braces fill the members in declaration order, here and in the factories below; moving a
  // member means changing them all. For unavailable, badRequest and badResponse use their own
  // factories, since this one drops the detail.
  static WorklogError of(Kind kind) { return {kind, std::nullopt, std::nullopt, 0}; }
  static WorklogError unavailable(std::optional<WorklogSource> source) {
    return {Kind::unavailable, source, std::nullopt, 0};
  }
  static WorklogError badRequest(std::optional<std::string> code) {
    return {Kind::badRequest, std::nullopt, std::move(code), 0};
  }
  static WorklogError badResponse(int status) { return {Kind::badResponse, std::nullopt, std::nullopt, status}; }
  // A failed HTTP answer, told apart by its status and the "error" code of a JSON body.
  static WorklogError fromResponse(int status, const QByteArray& body);

  // Compares every field, so badResponse(404) and badResponse(403) differ although their kind is
  // the same.
  bool operator==(const WorklogError&) const = default;
};

// A cancellation reaches the caller as the transport's own error; body encoding errors
// pass through too.
using WorklogFailure = std::variant<WorklogError, platform::web::UrlError, platform::json::EncodingError>;
template <typename T>
using WorklogResult = platform::Result<T, WorklogFailure>;

// Lets callers depend on the two calls without the HTTP client. A default argument is taken from
// the static type of the object, which is why the client repeats the empty token.
class WorklogAPI {
 public:
  virtual ~WorklogAPI() = default;
  virtual QCoro::Task<WorklogResult<WorklogPlan>> plan(std::string week, std::vector<WorklogRecording> recordings,
                                                       platform::CancellationToken token = {}) = 0;
  virtual QCoro::Task<WorklogResult<WorklogRegisterResult>> registerPlan(
      std::string week, std::vector<WorklogRecording> recordings, std::vector<std::string> shown,
      std::vector<std::string> checked, std::vector<std::string> leave, platform::CancellationToken token = {}) = 0;
};

// "api/worklog/plan" and "api/worklog/register". Keeps no state and never retries. A week
// travels as its Monday's day key ("2025-06-02").
class BackendWorklogClient : public WorklogAPI {
 public:
  BackendWorklogClient(TokenProvider tokenProvider, platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)), urlSession_(urlSession) {}

  // Static, so a body can be built and checked without a token or a session.
  static platform::json::OrderedJson planBody(const std::string& week, const std::vector<WorklogRecording>& recordings);
  static platform::json::OrderedJson registerBody(const std::string& week,
                                                  const std::vector<WorklogRecording>& recordings,
                                                  const std::vector<std::string>& shown,
                                                  const std::vector<std::string>& checked,
                                                  const std::vector<std::string>& leave);

  // Strings and vectors come by value: the coroutine keeps its own copies, and the caller's may go
  // away while the request runs.
  QCoro::Task<WorklogResult<WorklogPlan>> plan(std::string week, std::vector<WorklogRecording> recordings,
                                               platform::CancellationToken token = {}) override;
  QCoro::Task<WorklogResult<WorklogRegisterResult>> registerPlan(std::string week,
                                                                 std::vector<WorklogRecording> recordings,
                                                                 std::vector<std::string> shown,
                                                                 std::vector<std::string> checked,
                                                                 std::vector<std::string> leave,
                                                                 platform::CancellationToken token = {}) override;

 private:
  QCoro::Task<WorklogResult<QByteArray>> post(QString path, platform::json::OrderedJson body,
                                              platform::CancellationToken token);

  // Called for each request rather than once, so a renewed token is picked up by the next call.
  TokenProvider tokenProvider_;
  // Not owned; it must outlive the client and its running requests.
  platform::web::UrlSession& urlSession_;
};

}  // namespace ostrel
