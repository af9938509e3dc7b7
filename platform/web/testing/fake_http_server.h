#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/web/url_session.h"

class QHttpServer;
class QHttpServerResponder;

namespace platform::web::testing {

struct RecordedRequest {
  QByteArray method;
  QString path;
  QUrlQuery query;
  Headers headers;
  QByteArray body;

  std::optional<QByteArray> header(const QByteArray& name) const;
};

struct FakeReply {
  int status = 200;
  Headers headers;
  QByteArray body;
  // Sent one by one with chunked transfer encoding instead of `body`.
  std::vector<QByteArray> chunks;
  // With chunks: the body never ends (the connection stays open after the chunks).
  bool keepOpen = false;
  // Closes the connection without an answer.
  bool reset = false;
  // Never answers (for idle time-outs); the connection stays open.
  bool hang = false;
  // Answers only after this long (the server keeps serving others meanwhile).
  int delayMs = 0;

  static FakeReply json(int status, const QByteArray& body);
};

// An HTTP server on 127.0.0.1 with a free port that records every request and answers
// through a handler, standing in for the backend.
class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  FakeHttpServer();
  ~FakeHttpServer();

  quint16 port() const { return port_; }
  // http://127.0.0.1:<port> followed by `path`.
  QUrl url(const QString& path = {}) const;

  void setHandler(Handler handler) { handler_ = std::move(handler); }
  const std::vector<RecordedRequest>& requests() const { return requests_; }
  std::vector<RecordedRequest> requestsTo(const QString& path) const;
  void clearRequests() { requests_.clear(); }

 private:
  struct Held;
  // False when the body is left open.
  static bool respond(QHttpServerResponder& responder, const FakeReply& reply);
  std::unique_ptr<QHttpServer> server_;
  quint16 port_ = 0;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::shared_ptr<Held>> held_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::web::testing
