#pragma once

#include <QObject>

#include <functional>
#include <optional>

namespace ostrel {

// Every way out of the process goes through here: the tray's quit, the panel's quit row,
// SIGTERM/SIGINT/SIGHUP, the end of the desktop session, the system's shutdown. The
// delegate answers now, later or cancel; "later" waits for replyToApplicationShouldTerminate.
class QuitController : public QObject {
  Q_OBJECT

 public:
  enum class Reply { now, later, cancel };
  // A user's quit may ask a question; a signal or a shutdown (the system's, or the end of
  // the desktop session) never does.
  enum class Source { user, signal, shutdown };

  using Delegate = std::function<Reply(Source)>;

  explicit QuitController(QObject* parent = nullptr) : QObject(parent) {}

  void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
  void requestQuit(Source source);
  void replyToApplicationShouldTerminate(bool terminate);
  bool isWaitingForReply() const { return waiting_; }
  // A signal or the session's end came while the delegate was still deciding (its question
  // open): the quit must go on whatever the question's answer.
  bool isOverruled() const { return overruled_; }

 Q_SIGNALS:
  // The process should end now (the composition root ends the event loop).
  void terminate();
  // A quit that cannot be asked arrived while the delegate's question is open.
  void overruled();

 private:
  Delegate delegate_;
  bool waiting_ = false;
  bool deciding_ = false;
  bool overruled_ = false;
  std::optional<bool> earlyReply_;
};

}  // namespace ostrel
