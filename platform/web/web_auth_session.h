#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/concurrency/completion.h"

namespace platform::web {

// A sign-in in the user's own browser (so its cookies are used) that ends when the
// browser hands a URL of our scheme back to the program. One session runs at a time.
// Linux cannot tell that the user closed the browser, so callers offer cancel().
class WebAuthSession : public QObject {
  Q_OBJECT

 public:
  // Opens a URL outside the program; false when nothing could open it.
  using Opener = std::function<bool(const QUrl&)>;
  // Decides whether a callback belongs to the pending session; others are dropped.
  using Acceptor = std::function<bool(const QUrl&)>;

  static constexpr const char* kCallbackScheme = "ostrelrecorder";

  explicit WebAuthSession(Clock& clock, Opener opener = {}, QObject* parent = nullptr);
  ~WebAuthSession() override;

  // The first accepted callback URL of `scheme`; nothing after cancel(), after `limit`,
  // when the browser cannot be opened, or when another session is pending.
  QCoro::Task<std::optional<QUrl>> start(QUrl url, QString scheme = kCallbackScheme, Acceptor accept = {},
                                         Nanos limit = seconds(600));
  void cancel();
  bool isPending() const { return pending_ != nullptr; }

 public Q_SLOTS:
  // A URL that reached the program: a launch argument or one forwarded by a second launch.
  void deliver(const QUrl& url);

 private:
  struct Pending {
    QString scheme;
    Acceptor accept;
    std::optional<QUrl> result;
    Completion done;
    TimerId limitTimer = 0;
  };
  void finish(std::optional<QUrl> result);

  Clock& clock_;
  Opener opener_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace platform::web
