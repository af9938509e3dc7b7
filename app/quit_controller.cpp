#include "app/quit_controller.h"

namespace ostrel {

void QuitController::requestQuit(Source source) {
  // A quit already under way is answered once.
  if (waiting_ || deciding_) return;
  // A "later" task may finish before the delegate has returned; its reply is kept.
  deciding_ = true;
  earlyReply_.reset();
  Reply reply = delegate_ ? delegate_(source) : Reply::now;
  deciding_ = false;
  switch (reply) {
    case Reply::now:
      Q_EMIT terminate();
      break;
    case Reply::later:
      if (earlyReply_) {
        bool terminateNow = *earlyReply_;
        earlyReply_.reset();
        if (terminateNow) {
          Q_EMIT terminate();
        } else {
          Q_EMIT cancelled();
        }
      } else {
        waiting_ = true;
      }
      break;
    case Reply::cancel:
      Q_EMIT cancelled();
      break;
  }
}

void QuitController::replyToApplicationShouldTerminate(bool terminate) {
  if (deciding_) {
    earlyReply_ = terminate;
    return;
  }
  if (!waiting_) return;
  waiting_ = false;
  if (terminate) {
    Q_EMIT this->terminate();
  } else {
    Q_EMIT cancelled();
  }
}

}  // namespace ostrel
