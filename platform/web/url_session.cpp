/*
 * Sends HTTP requests through one QNetworkAccessManager and turns Qt's reply signals into results
 * that coroutines can await. A session call builds a Transfer, connects it with begin() and
 * suspends in until(); signals, the idle timer and cancellation change the Transfer's flags, and
 * wake() posts the waiting coroutine back to the main executor. bytes() hands out the body as a
 * ByteStream and follows redirects where the request allows, and both downloads write that
 * stream's chunks to a file. data() collects the whole body instead.
 */
#include "platform/web/url_session.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <coroutine>

#include "platform/qt/main_executor.h"

namespace platform::web {

const char* urlErrorName(UrlErrorCode code) {
  switch (code) {
    case UrlErrorCode::unknown: return "unknown";
    case UrlErrorCode::cancelled: return "cancelled";
    case UrlErrorCode::badURL: return "badURL";
    case UrlErrorCode::timedOut: return "timedOut";
    case UrlErrorCode::cannotFindHost: return "cannotFindHost";
    case UrlErrorCode::cannotConnectToHost: return "cannotConnectToHost";
    case UrlErrorCode::networkConnectionLost: return "networkConnectionLost";
    case UrlErrorCode::notConnectedToInternet: return "notConnectedToInternet";
    case UrlErrorCode::secureConnectionFailed: return "secureConnectionFailed";
    case UrlErrorCode::httpTooManyRedirects: return "httpTooManyRedirects";
    case UrlErrorCode::cannotCreateFile: return "cannotCreateFile";
    case UrlErrorCode::cannotWriteToFile: return "cannotWriteToFile";
  }
  return "unknown";
}

// Names match without regard to case, and a match keeps its stored spelling: setting "Range" over
// an existing "range" changes the value and adds no second entry.
void UrlRequest::setHeader(const QByteArray& name, const QByteArray& value) {
  for (auto& [key, existing] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      existing = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// With repeated headers the first one wins; the others can be read from the headers list.
std::optional<QByteArray> UrlResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

// Proxy errors (101-199) have no case here, so they come out as unknown although
// isTransportError() counts them as failures.
UrlErrorCode urlErrorCodeForNetworkError(int networkError) {
  switch (static_cast<QNetworkReply::NetworkError>(networkError)) {
    case QNetworkReply::HostNotFoundError: return UrlErrorCode::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError: return UrlErrorCode::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError: return UrlErrorCode::networkConnectionLost;
    case QNetworkReply::TimeoutError: return UrlErrorCode::timedOut;
    case QNetworkReply::OperationCanceledError: return UrlErrorCode::cancelled;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return UrlErrorCode::notConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError: return UrlErrorCode::secureConnectionFailed;
    default: return UrlErrorCode::unknown;
  }
}

namespace {

// Errors below 100 are the connection's, 101-199 the proxy's; the rest are answers of a
// server (HTTP 4xx/5xx, unknown content) and count as responses.
bool isTransportError(QNetworkReply::NetworkError error) {
  int code = static_cast<int>(error);
  return (code >= 1 && code < 100) || (code > 100 && code < 200);
}

Headers headersOf(const QNetworkReply* reply) {
  Headers headers;
  for (const auto& pair : reply->rawHeaderPairs()) headers.emplace_back(pair.first, pair.second);
  return headers;
}

}  // namespace

// One request in flight: its reply, its idle timer and what has arrived so far.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Finishing satisfies all three waits, so a request that fails before any header or chunk still
  // wakes its waiter.
  enum class Wait { headers, chunk, finished };

  // Counts the request as in flight. The count goes down once, at whichever comes first of
  // onFinished(), onReplyGone() and the destructor; finished_ guards against a second decrement.
  Transfer(QNetworkReply* reply, Clock& clock, Nanos timeout, bool streaming, std::shared_ptr<int> inFlight)
      : reply_(reply), clock_(clock), timeout_(timeout), streaming_(streaming), inFlight_(std::move(inFlight)) {
    ++*inFlight_;
  }

  ~Transfer() {
    if (!finished_) --*inFlight_;
    alive_.reset();
    if (timer_) clock_.cancel(timer_);
    if (reply_) {
      // Must come before abort(), which emits finished(): with the context gone, no handler runs
      // on a half-destroyed object.
      context_.reset();  // drops our connections, and only ours
      if (reply_->isRunning()) reply_->abort();
      reply_->deleteLater();
    }
  }

  // Kept apart from the constructor because weak_from_this() needs a shared_ptr to own the object
  // already. The handlers hold weak pointers, so a connection doesn't keep the Transfer alive.
  void begin(const CancellationToken& token) {
    std::weak_ptr<Transfer> weak = weak_from_this();
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, context_.get(), [weak] {
      if (auto self = weak.lock()) self->onHeaders();
    });
    QObject::connect(reply_, &QNetworkReply::readyRead, context_.get(), [weak] {
      if (auto self = weak.lock()) self->onReadyRead();
    });
    QObject::connect(reply_, &QNetworkReply::uploadProgress, context_.get(), [weak] {
      if (auto self = weak.lock()) self->touch();
    });
    QObject::connect(reply_, &QNetworkReply::finished, context_.get(), [weak] {
      if (auto self = weak.lock()) self->onFinished();
    });
    // The session's manager takes its replies with it; a request still waiting then ends.
    QObject::connect(reply_, &QObject::destroyed, context_.get(), [weak] {
      if (auto self = weak.lock()) self->onReplyGone();
    });
    touch();
    arm(lastActivity_ + timeout_);
    // Checked after the signals are connected, so that the abort still reaches onFinished() and
    // the request ends as cancelled in the usual way.
    if (token.isCancelled()) {
      cancel();
      return;
    }
    // The token's callback only posts; the reply is aborted in a later main-executor turn, and
    // nothing happens if the Transfer is gone by then.
    registration_ = token.onCancel([weak] {
      MainExecutor::post([weak] {
        if (auto self = weak.lock()) self->cancel();
      });
    });
  }

  void cancel() {
    if (finished_ || !reply_) return;
    // Set before abort(), because onFinished() may run inside that call and reads the flag to tell
    // a cancellation from a time-out.
    cancelled_ = true;
    reply_->abort();
  }

  bool ready(Wait wait) const {
    switch (wait) {
      case Wait::headers: return headersKnown_ || finished_;
      case Wait::chunk: return !chunks_.empty() || finished_;
      case Wait::finished: return finished_;
    }
    return true;
  }

  // There is one waiter_ slot, so only one coroutine may wait on a Transfer at a time; a second
  // would overwrite the first handle. The awaiter refers to the Transfer, so the waiting coroutine
  // has to hold a shared_ptr to it.
  auto until(Wait wait) {
    struct Awaiter {
      Transfer& transfer;
      Wait wait;
      bool await_ready() const { return transfer.ready(wait); }
      void await_suspend(std::coroutine_handle<> handle) {
        transfer.waiter_ = handle;
        transfer.waitingFor_ = wait;
      }
      void await_resume() const {}
    };
    return Awaiter{*this, wait};
  }

  UrlResponse response() const {
    UrlResponse response;
    // The reply may already have been destroyed along with its manager; the response is then
    // empty.
    if (!reply_) return response;
    QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QString scheme = reply_->url().scheme();
    bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (http && status.isValid()) response.status = status.toInt();
    response.headers = headersOf(reply_);
    return response;
  }

  const std::optional<UrlError>& error() const { return error_; }
  bool finished() const { return finished_; }
  QByteArray takeBody() { return std::exchange(body_, {}); }
  std::optional<QByteArray> takeChunk() {
    if (chunks_.empty()) return std::nullopt;
    QByteArray chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }

 private:
  void touch() { lastActivity_ = clock_.now(ClockKind::uptime); }

  void arm(Nanos deadline) {
    std::weak_ptr<bool> alive = alive_;
    Transfer* self = this;
    timer_ = clock_.schedule(ClockKind::uptime, deadline, [alive, self] {
      // Tested before self is touched, since self is a raw pointer and the destructor resets
      // alive_.
      if (alive.expired()) return;
      self->timer_ = 0;
      self->checkIdle();
    });
  }

  // Activity doesn't move the timer; it only updates lastActivity_, and the timer re-arms itself
  // when it fires early. With a 60 s timeout and the last byte at 45 s, it fires at 60 s, sees 15
  // s of idling and arms again for 105 s.
  void checkIdle() {
    if (finished_) return;
    Nanos now = clock_.now(ClockKind::uptime);
    if (now - lastActivity_ >= timeout_) {
      timedOut_ = true;
      if (reply_) reply_->abort();
      return;
    }
    arm(lastActivity_ + timeout_);
  }

  void onHeaders() {
    headersKnown_ = true;
    wake();
  }

  void onReadyRead() {
    touch();
    // Body data implies that the headers are in, so a waiter for headers may go on from here too.
    headersKnown_ = true;
    QByteArray data = reply_->readAll();
    if (!data.isEmpty()) {
      if (streaming_) chunks_.push_back(std::move(data));
      else body_.append(data);
    }
    wake();
  }

  void onFinished() {
    if (finished_) return;
    // Drains what is still buffered before finished_ is set, so the last bytes are queued ahead of
    // the end of the stream.
    if (reply_->bytesAvailable() > 0) onReadyRead();
    finished_ = true;
    --*inFlight_;
    if (timer_) {
      clock_.cancel(timer_);
      timer_ = 0;
    }
    QNetworkReply::NetworkError code = reply_->error();
    // The order matters: an abort of ours makes Qt report a cancelled operation for time-outs as
    // well, so our own flags are consulted before the reply's code.
    if (cancelled_) error_ = UrlError{UrlErrorCode::cancelled, "cancelled"};
    else if (timedOut_) error_ = UrlError{UrlErrorCode::timedOut, "The request timed out."};
    else if (code != QNetworkReply::NoError && isTransportError(code))
      error_ = UrlError{urlErrorCodeForNetworkError(code), reply_->errorString().toStdString()};
    else if (code == QNetworkReply::ProtocolUnknownError)
      error_ = UrlError{UrlErrorCode::badURL, reply_->errorString().toStdString()};
    else if (code != QNetworkReply::NoError && !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
      error_ = UrlError{UrlErrorCode::unknown, reply_->errorString().toStdString()};
    // Anything else came with an HTTP status: an answer, whatever Qt calls it.
    wake();
  }

  void onReplyGone() {
    if (finished_) return;
    finished_ = true;
    --*inFlight_;
    if (timer_) {
      clock_.cancel(timer_);
      timer_ = 0;
    }
    error_ = UrlError{UrlErrorCode::cancelled, "cancelled"};
    wake();
  }

  // Resumes the waiting coroutine in a later turn, never inside the reply's own signal.
  void wake() {
    if (!waiter_ || !ready(waitingFor_)) return;
    // The handle is taken out before posting, so a second wake() in the same turn finds no waiter.
    // That happens when onFinished() drains the last bytes through onReadyRead() and then calls
    // wake() itself; resuming the handle twice would be undefined behaviour.
    std::coroutine_handle<> handle = std::exchange(waiter_, {});
    MainExecutor::post([handle] { handle.resume(); });
  }

  QPointer<QNetworkReply> reply_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
  Clock& clock_;
  Nanos timeout_;
  bool streaming_;
  // Shared with the session rather than referenced, because a Transfer held by a coroutine or a
  // ByteStream can outlive the session and still has to decrement it.
  std::shared_ptr<int> inFlight_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  TimerId timer_ = 0;
  Nanos lastActivity_{0};
  bool headersKnown_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  bool timedOut_ = false;
  std::optional<UrlError> error_;
  QByteArray body_;
  std::deque<QByteArray> chunks_;
  std::coroutine_handle<> waiter_;
  Wait waitingFor_ = Wait::finished;
  CancellationRegistration registration_;
  friend class UrlSession;
};

ByteStream::ByteStream(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {
  // Reads transfer_, since the parameter has been moved from. The copy taken here stays readable
  // after the reply is gone.
  response_ = transfer_->response();
}
ByteStream::~ByteStream() = default;
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;

QCoro::Task<UrlResult<std::optional<QByteArray>>> ByteStream::next() {
  // A share of its own in the coroutine frame keeps the Transfer alive if the ByteStream is moved
  // or destroyed during the wait.
  std::shared_ptr<Transfer> transfer = transfer_;
  auto arrived = transfer->until(Transfer::Wait::chunk);
  co_await arrived;
  // Queued chunks go out before an error or the end: if two chunks arrive and the connection then
  // drops, two calls yield data and the third yields the error.
  if (auto chunk = transfer->takeChunk()) co_return std::optional<QByteArray>(std::move(*chunk));
  if (transfer->error()) co_return fail(*transfer->error());
  co_return std::optional<QByteArray>();
}

void ByteStream::cancel() { transfer_->cancel(); }

UrlSession::UrlSession(Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), manager_(new QNetworkAccessManager(this)) {
  // Qt would otherwise follow redirects by itself, and neither redirected() nor the caller would
  // see the 3xx.
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

UrlSession::~UrlSession() = default;

std::shared_ptr<Transfer> UrlSession::start(const UrlRequest& request) {
  QNetworkRequest qrequest(request.url);
  for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
  QNetworkReply* reply = nullptr;
  if (request.method == "GET" && request.body.isEmpty()) reply = manager_->get(qrequest);
  else reply = manager_->sendCustomRequest(qrequest, request.method, request.body);
  // Nothing is connected yet: the caller must call begin() before returning to the event loop, or
  // signals could be missed.
  return std::make_shared<Transfer>(reply, clock_, request.timeout, false, inFlight_);
}

// The request and token are taken by value because they must survive in the coroutine frame across
// the suspension. An HTTP error status is a result here, not a failure; only transport errors and
// bad URLs fail.
QCoro::Task<UrlResult<UrlResponse>> UrlSession::data(UrlRequest request, CancellationToken token) {
  if (!request.url.isValid() || request.url.scheme().isEmpty())
    co_return fail(UrlError{UrlErrorCode::badURL, "unsupported URL"});
  std::shared_ptr<Transfer> transfer = start(request);
  transfer->begin(token);
  auto finished = transfer->until(Transfer::Wait::finished);
  co_await finished;
  if (transfer->error()) co_return fail(*transfer->error());
  UrlResponse response = transfer->response();
  response.body = transfer->takeBody();
  co_return response;
}

namespace {

bool isLoopback(const QUrl& url) {
  const QString host = url.host();
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port(a.scheme() == "https" ? 443 : 80) ==
                                                                 b.port(b.scheme() == "https" ? 443 : 80);
}

}  // namespace

// Has three outcomes: an empty optional means the answer is final, a request means another hop,
// and an error means the hop is refused. A 3xx without a Location, or one outside the five listed
// statuses, is final.
UrlResult<std::optional<UrlRequest>> UrlSession::redirected(const UrlRequest& first, const UrlRequest& current,
                                                            const UrlResponse& response, int hops) {
  const int status = response.status.value_or(0);
  const auto location = response.header("Location");
  if (!current.followSecureRedirects || !location || !(status == 301 || status == 302 || status == 303 ||
                                                       status == 307 || status == 308)) {
    return std::optional<UrlRequest>();
  }
  // hops counts the redirects already followed, so with a maximum of 5 the hops 0 to 4 pass and
  // the sixth redirect fails.
  if (hops >= kMaximumRedirects) return fail(UrlError{UrlErrorCode::httpTooManyRedirects, "too many redirects"});
  const QUrl target = current.url.resolved(QUrl::fromEncoded(*location));
  const bool secure = target.scheme() == QLatin1String("https");
  // Plain http needs both ends on this computer: the first request's host, not merely the previous
  // hop's, and the target's.
  const bool local = target.scheme() == QLatin1String("http") && isLoopback(first.url) && isLoopback(target);
  if (!target.isValid() || !(secure || local)) {
    return fail(UrlError{UrlErrorCode::badURL, "redirect to " + target.toString().toStdString() + " refused"});
  }
  UrlRequest next = current;
  next.url = target;
  // Only 303 turns the request into a GET without a body; the other statuses repeat the method and
  // body unchanged.
  if (status == 303) {
    next.method = "GET";
    next.body.clear();
  }
  if (!sameOrigin(first.url, target)) {
    next.headers.erase(std::remove_if(next.headers.begin(), next.headers.end(),
                                      [](const auto& header) {
                                        return header.first.compare("Authorization", Qt::CaseInsensitive) == 0 ||
                                               header.first.compare("Cookie", Qt::CaseInsensitive) == 0;
                                      }),
                       next.headers.end());
  } else {
    // Starts again from the first request's headers, because an earlier hop may have stripped the
    // credentials: on a path A to B to A, B gets none and A gets them again.
    next.headers = first.headers;
  }
  return std::optional<UrlRequest>(std::move(next));
}

QCoro::Task<UrlResult<ByteStream>> UrlSession::bytes(UrlRequest request, CancellationToken token) {
  // An unchanged copy, since request is overwritten at each hop while origin and loopback checks
  // refer to the first one.
  const UrlRequest first = request;
  for (int hops = 0;; ++hops) {
    if (!request.url.isValid() || request.url.scheme().isEmpty())
      co_return fail(UrlError{UrlErrorCode::badURL, "unsupported URL"});
    std::shared_ptr<Transfer> transfer = start(request);
    // Has to be set before begin(), so that the first data goes to the chunk queue and not into
    // body_.
    transfer->streaming_ = true;
    transfer->begin(token);
    auto headers = transfer->until(Transfer::Wait::headers);
    co_await headers;
    // Only a transfer that has already failed ends here; a failure after the headers surfaces
    // later through ByteStream::next().
    if (transfer->finished() && transfer->error()) co_return fail(*transfer->error());
    auto next = redirected(first, request, transfer->response(), hops);
    if (!next) co_return fail(next.error());
    if (!*next) co_return ByteStream(std::move(transfer));
    transfer->cancel();
    request = std::move(**next);
  }
}

// The status isn't examined: the body of a 404 is written to the file as well, so the caller has
// to check response.status before using it.
QCoro::Task<UrlResult<DownloadedFile>> UrlSession::downloadToFile(UrlRequest request, std::filesystem::path folder,
                                                                  CancellationToken token) {
  std::string pattern = (folder / "download-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) co_return fail(UrlError{UrlErrorCode::cannotCreateFile, "cannot create the download file"});
  // mkstemp() has replaced the X's in pattern with the real name, so the path can be taken only
  // after that call.
  std::filesystem::path location = pattern;
  auto failWithoutFile = [&](UrlError error) {
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(location, ignored);
    return fail(std::move(error));
  };
  auto opened = bytes(std::move(request), token);
  UrlResult<ByteStream> stream = co_await opened;
  if (!stream) co_return failWithoutFile(stream.error());
  for (;;) {
    auto pending = stream->next();
    UrlResult<std::optional<QByteArray>> chunk = co_await pending;
    if (!chunk) co_return failWithoutFile(chunk.error());
    if (!*chunk) break;
    const QByteArray& data = **chunk;
    qsizetype written = 0;
    // write() may take less than it is given: of 10 bytes it may accept 4, and the next round
    // offers the remaining 6. An interrupted call is simply repeated.
    while (written < data.size()) {
      ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        stream->cancel();
        co_return failWithoutFile(UrlError{UrlErrorCode::cannotWriteToFile, "cannot write the download file"});
      }
      written += n;
    }
  }
  // close() can report a write error that was held back until now. The descriptor must not be
  // closed a second time, so this path removes the file itself instead of using failWithoutFile.
  if (::close(fd) != 0) {
    std::error_code ignored;
    std::filesystem::remove(location, ignored);
    co_return fail(UrlError{UrlErrorCode::cannotWriteToFile, "cannot write the download file"});
  }
  co_return DownloadedFile{stream->response(), location};
}

QCoro::Task<UrlResult<FileDownload>> UrlSession::downloadInto(UrlRequest request, std::filesystem::path file,
                                                              std::int64_t maximumBytes,
                                                              std::function<void(std::int64_t bytes)> progress,
                                                              CancellationToken token) {
  // Only a file of its own is continued: a link in its place is neither measured nor written through.
  std::error_code sizeError;
  const bool own = std::filesystem::is_regular_file(std::filesystem::symlink_status(file, sizeError));
  std::int64_t have = own ? std::int64_t(std::filesystem::file_size(file, sizeError)) : 0;
  // On an error file_size() returns its maximum value, which becomes -1 here; the reset makes the
  // download start from zero.
  if (sizeError) have = 0;
  if (have > 0) request.setHeader("Range", "bytes=" + QByteArray::number(qint64(have)) + "-");
  auto opened = bytes(std::move(request), token);
  UrlResult<ByteStream> stream = co_await opened;
  if (!stream) co_return fail(stream.error());
  // A 206 from where the file ends continues it; any other answer starts it over.
  const auto range = stream->response().header("Content-Range");
  // The offset is compared as well as the status. With 1000 bytes on disk, "bytes 1000-4999/5000"
  // resumes, while a 206 starting anywhere else must not be appended.
  const bool resumed = have > 0 && stream->response().status == 206 && range &&
                       range->startsWith("bytes " + QByteArray::number(qint64(have)) + "-");
  FileDownload result{stream->response(), resumed ? have : 0, false};
  // Only a successful answer's body is the file's: an error page leaves the file as it was.
  if (!resumed && result.response.status != 200) {
    stream->cancel();
    co_return result;
  }
  // Opened only once the answer is accepted, because O_TRUNC discards the old content. O_NOFOLLOW
  // makes the open fail if the path's last component is a symbolic link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (resumed ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) {
    stream->cancel();
    co_return fail(UrlError{UrlErrorCode::cannotWriteToFile, "cannot write the download file"});
  }
  for (;;) {
    auto pending = stream->next();
    UrlResult<std::optional<QByteArray>> chunk = co_await pending;
    if (!chunk) {
      ::close(fd);
      co_return fail(chunk.error());
    }
    if (!*chunk) break;
    QByteArray data = std::move(**chunk);
    // Past the maximum, one byte more is enough to know the file is not the one expected.
    if (result.bytes + data.size() > maximumBytes) {
      // With a maximum of 100 and 90 bytes in the file, a 20-byte chunk is cut to 11 and the file
      // ends at 101. If a resumed file is already longer than that, the max() keeps the length at
      // 0 instead of negative.
      data.truncate(qsizetype(std::max<std::int64_t>(0, maximumBytes + 1 - result.bytes)));
      result.overran = true;
    }
    qsizetype written = 0;
    while (written < data.size()) {
      const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        stream->cancel();
        ::close(fd);
        co_return fail(UrlError{UrlErrorCode::cannotWriteToFile, "cannot write the download file"});
      }
      written += n;
    }
    result.bytes += data.size();
    // Called after the chunk is fully written; the number includes the bytes a resumed download
    // started with.
    if (progress) progress(result.bytes);
    // An overrun is a successful result with overran set, not an error, so the caller has to check
    // the flag.
    if (result.overran) {
      stream->cancel();
      break;
    }
  }
  if (::close(fd) != 0) co_return fail(UrlError{UrlErrorCode::cannotWriteToFile, "cannot write the download file"});
  co_return result;
}

}  // namespace platform::web
