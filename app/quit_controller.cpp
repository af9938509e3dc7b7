#include "app/quit_controller.h"

namespace ostrel {

void QuitController::requestQuit(Source source) {
  if (deciding_) {
    // A signal or the session's end while the question is open is not dropped: the delegate
    // closes the question and goes on as if it had been confirmed.
    if (source != Source::user && !overruled_) {
      overruled_ = true;
      Q_EMIT overruled();
    }
    return;
  }
  // A quit already under way is answered once.
  if (waiting_) return;
  // A "later" task may finish before the delegate has returned; its reply is kept.
  deciding_ = true;
  overruled_ = false;
  earlyReply_.reset();
  Reply reply = delegate_ ? delegate_(source) : Reply::now;
  deciding_ = false;
  overruled_ = false;
  switch (reply) {
    case Reply::now:
      Q_EMIT terminate();
      break;
    case Reply::later:
      if (earlyReply_) {
        bool terminateNow = *earlyReply_;
        earlyReply_.reset();
        // A quit the delegate refused leaves the program running.
        if (terminateNow) Q_EMIT terminate();
      } else {
        waiting_ = true;
      }
      break;
    case Reply::cancel:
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
  if (terminate) Q_EMIT this->terminate();
}

}  // namespace ostrel
