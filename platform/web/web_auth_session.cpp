/*
 * Runs one browser sign-in as a coroutine that waits for a single outcome. start() installs a
 * shared Pending record; an accepted callback, cancel(), the time limit, a failed opener and the
 * destructor end it through finish(), which stores the result and completes the wait. The
 * coroutine keeps its own reference to the record, so it can read the result after pending_ has
 * been cleared.
 */
#include "platform/web/web_auth_session.h"

#include <QDesktopServices>
#include <QPointer>

#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"

namespace platform::web {
namespace {

const log::Logger& logger() {
  static const log::Logger kLogger("WebAuthSession");
  return kLogger;
}

}  // namespace

WebAuthSession::WebAuthSession(Clock& clock, Opener opener, QObject* parent)
    : QObject(parent), clock_(clock), opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

WebAuthSession::~WebAuthSession() {
  if (pending_) finish(std::nullopt);
}

QCoro::Task<std::optional<QUrl>> WebAuthSession::start(QUrl url, QString scheme, Acceptor accept, Nanos limit) {
  if (pending_) {
    logger().warning("a sign-in is already running; the new one is not started");
    co_return std::nullopt;
  }
  auto pending = std::make_shared<Pending>();
  pending->scheme = scheme.toLower();
  pending->accept = std::move(accept);
  pending_ = pending;
  QPointer<WebAuthSession> self(this);
  pending->limitTimer = clock_.scheduleAfter(ClockKind::uptime, limit, [self, pending] {
    // Comparing the records keeps the timer of one sign-in from ending a later one.
    if (!self || self->pending_ != pending) return;
    // This timer has already fired, so a zero id tells finish() not to cancel it.
    pending->limitTimer = 0;
    logger().notice("the sign-in reached its time limit");
    self->finish(std::nullopt);
  });
  if (!opener_(url)) {
    logger().error("the browser could not be opened for the sign-in");
    finish(std::nullopt);
  }
  CompletionAwaiter done(pending->done);
  co_await done;
  co_return pending->result;
}

void WebAuthSession::cancel() {
  if (pending_) finish(std::nullopt);
}

void WebAuthSession::deliver(const QUrl& url) {
  if (!pending_) {
    logger().notice("a callback arrived while no sign-in was running; dropped");
    return;
  }
  if (url.scheme().toLower() != pending_->scheme) {
    logger().notice("a URL of another scheme arrived during the sign-in; dropped");
    return;
  }
  if (pending_->accept && !pending_->accept(url)) {
    logger().warning("a callback that does not belong to the running sign-in was dropped");
    return;
  }
  finish(url);
}

void WebAuthSession::finish(std::optional<QUrl> result) {
  // Emptied before the wait completes: the session is free again when the coroutine resumes, and a
  // repeated call finds nothing to end.
  std::shared_ptr<Pending> pending = std::exchange(pending_, nullptr);
  if (!pending) return;
  if (pending->limitTimer) clock_.cancel(pending->limitTimer);
  pending->result = std::move(result);
  pending->done.complete();
}

}  // namespace platform::web
