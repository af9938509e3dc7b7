/*
 * Runs a real HTTP server on the loopback interface for tests. No routes are set, so requests land
 * in the missing handler, which copies each one into `requests_`, asks `handler_` for a reply and
 * then resets, holds, delays or sends it. Responders whose connection has to stay open are parked
 * in `held_`. Delayed replies also watch `alive_`, since their timers can fire after the server is
 * gone.
 */
#include "platform/web/testing/fake_http_server.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>

namespace platform::web::testing {

// The first match wins when a name occurs twice. A header sent with an empty value gives an empty
// array, not nullopt.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

FakeReply FakeReply::json(int status, const QByteArray& body) {
  FakeReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = body;
  return reply;
}

// A responder can be moved but not copied; the shared box lets `held_` and a timer's lambda own
// the same one.
struct FakeHttpServer::Held {
  explicit Held(QHttpServerResponder&& r) : responder(std::move(r)) {}
  QHttpServerResponder responder;
};

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
  }
}

QByteArray chunkFrame(const QByteArray& chunk) {
  // The size is in hexadecimal and counts only the payload: the 11 bytes of "data: one\n\n" are
  // preceded by "b\r\n".
  return QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
}

}  // namespace

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<QHttpServer>()) {
  handler_ = [](const RecordedRequest&) { return FakeReply::json(404, "{}"); };
  server_->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    recorded.path = request.url().path();
    recorded.query = request.query();
    for (const auto& pair : request.headers()) recorded.headers.emplace_back(pair.first, pair.second);
    recorded.body = request.body();
    // Recorded before the reply is chosen, so a test can wait for a request that is never
    // answered.
    requests_.push_back(recorded);
    FakeReply reply = handler_(recorded);
    // Reset wins over hang, and hang over a delay.
    if (reply.reset) {
      responder.socket()->abort();
      return;
    }
    if (reply.hang) {
      held_.push_back(std::make_shared<Held>(std::move(responder)));
      return;
    }
    if (reply.delayMs > 0) {
      auto held = std::make_shared<Held>(std::move(responder));
      held_.push_back(held);
      int delay = std::exchange(reply.delayMs, 0);
      // The timer has no context object and its lambda keeps the responder alive, so this flag is
      // what stops an answer after the server's end.
      std::weak_ptr<bool> alive = alive_;
      QTimer::singleShot(delay, [alive, held, reply] {
        if (!alive.expired()) respond(held->responder, reply);  // held until the server goes
      });
      return;
    }
    if (!respond(responder, reply)) held_.push_back(std::make_shared<Held>(std::move(responder)));
  });
  port_ = server_->listen(QHostAddress::LocalHost, 0);
}

bool FakeHttpServer::respond(QHttpServerResponder& responder, const FakeReply& reply) {
  {
    // The cast checks no range, so a test can send a status outside the enum, such as 600.
    auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    responder.writeStatusLine(status);
    for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
    if (!reply.chunks.empty()) {
      responder.writeHeader("Transfer-Encoding", "chunked");
      responder.writeBody(QByteArray());
      for (const QByteArray& chunk : reply.chunks) {
        // An empty chunk would be framed as "0\r\n\r\n", which is the end of the body.
        if (!chunk.isEmpty()) responder.writeBody(chunkFrame(chunk));
      }
      if (reply.keepOpen) return false;
      responder.writeBody(QByteArray("0\r\n\r\n"));
      return true;
    }
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
  }
  return true;
}

FakeHttpServer::~FakeHttpServer() {
  // The flag goes first, so that no delayed reply is sent during or after the teardown; the parked
  // responders go before the server they came from.
  alive_.reset();
  held_.clear();
  server_.reset();
}

QUrl FakeHttpServer::url(const QString& path) const {
  // The path is put in last, so a "%1" within it stays as it is.
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
}

std::vector<RecordedRequest> FakeHttpServer::requestsTo(const QString& path) const {
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

}  // namespace platform::web::testing
