#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace platform::web {

// Transport failures, numbered as the platform's URL errors are, so that callers and
// telemetry speak of the same codes.
enum class UrlErrorCode : int {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  httpTooManyRedirects = -1007,
  notConnectedToInternet = -1009,
  secureConnectionFailed = -1200,
  cannotCreateFile = -3000,
  cannotWriteToFile = -3003,
};

const char* urlErrorName(UrlErrorCode code);

struct UrlError {
  UrlErrorCode code = UrlErrorCode::unknown;
  std::string description;
  bool isCancellation() const { return code == UrlErrorCode::cancelled; }
};

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

struct UrlRequest {
  QByteArray method = "GET";
  QUrl url;
  Headers headers;
  QByteArray body;
  // Idle time: the request fails with timedOut when nothing moves for this long.
  Nanos timeout = seconds(60);
  // For downloads from a model hub or a release: a redirect is followed to https (at most
  // kMaximumRedirects hops; to plain http only from and to this computer), and the
  // Authorization and Cookie headers travel only to the first request's origin.
  bool followSecureRedirects = false;

  void setHeader(const QByteArray& name, const QByteArray& value);
};

struct UrlResponse {
  // Absent when the reply did not come from an HTTP server.
  std::optional<int> status;
  Headers headers;
  QByteArray body;

  std::optional<QByteArray> header(const QByteArray& name) const;
};

template <typename T>
using UrlResult = Result<T, UrlError>;

class Transfer;

// The body of a reply as it arrives, for event streams. `response()` holds the status and
// headers (its body stays empty); `next()` yields each chunk and nothing at the end.
class ByteStream {
 public:
  explicit ByteStream(std::shared_ptr<Transfer> transfer);
  ~ByteStream();
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;

  const UrlResponse& response() const { return response_; }
  QCoro::Task<UrlResult<std::optional<QByteArray>>> next();
  // Stops the transfer; later next() calls yield a cancellation.
  void cancel();

 private:
  std::shared_ptr<Transfer> transfer_;
  UrlResponse response_;
};

struct DownloadedFile {
  UrlResponse response;
  std::filesystem::path location;
};

// What a download into a given file did.
struct FileDownload {
  UrlResponse response;
  // The file's length at the end.
  std::int64_t bytes = 0;
  // The server sent more than the caller's maximum; reading stopped one byte past it.
  bool overran = false;
};

// The process's HTTP client on the main thread: one connection pool, idle time-outs on the
// injected clock (so a time-out is never taken for a cancellation). Redirects are not
// followed unless a request asks (followSecureRedirects): a 3xx reaches the caller as its
// status, and a bearer token never travels to another server.
class UrlSession : public QObject {
  Q_OBJECT

 public:
  explicit UrlSession(Clock& clock, QObject* parent = nullptr);
  ~UrlSession() override;

  QCoro::Task<UrlResult<UrlResponse>> data(UrlRequest request, CancellationToken token = {});
  // Resolves once the status and headers are known (or the transfer failed first).
  QCoro::Task<UrlResult<ByteStream>> bytes(UrlRequest request, CancellationToken token = {});
  // Writes the body to a new file in `folder`; the caller moves or removes it. A failed
  // transfer leaves no file behind.
  QCoro::Task<UrlResult<DownloadedFile>> downloadToFile(UrlRequest request, std::filesystem::path folder,
                                                        CancellationToken token = {});
  // Writes the body into `file`, after the bytes already there when the server answers the
  // Range of them with 206 from that offset (else from the start), and stops reading once the
  // file would hold more than `maximumBytes`. `progress` hears the file's length as it grows.
  // The file keeps what arrived when the transfer fails, for the next attempt to resume.
  QCoro::Task<UrlResult<FileDownload>> downloadInto(UrlRequest request, std::filesystem::path file,
                                                    std::int64_t maximumBytes,
                                                    std::function<void(std::int64_t bytes)> progress,
                                                    CancellationToken token = {});

  static constexpr int kMaximumRedirects = 5;

  Clock& clock() const { return clock_; }
  // Requests sent and not yet finished.
  int inFlight() const { return *inFlight_; }

 private:
  std::shared_ptr<Transfer> start(const UrlRequest& request);
  // The request a redirect answer leads to under the request's rule, or none to stop at the
  // answer; a refused hop is an error.
  static UrlResult<std::optional<UrlRequest>> redirected(const UrlRequest& first, const UrlRequest& current,
                                                         const UrlResponse& response, int hops);

  Clock& clock_;
  QNetworkAccessManager* manager_;
  std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

// The transport class of a Qt network error (exposed for its table test).
UrlErrorCode urlErrorCodeForNetworkError(int networkError);

}  // namespace platform::web
