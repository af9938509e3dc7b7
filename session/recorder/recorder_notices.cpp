/*
 * Holds one text per condition in a shared sources struct and turns them into the list of notices.
 * The setters pass a pointer to their field to one common assignment, so the comparison and the
 * signal live in a single place. The last error is the exception: it belongs to the recorder, is
 * fetched when the list is built and is cleared there on dismissal. Buttons go through one switch
 * to the recorder, the backend session or the navigation handler.
 */
#include "session/recorder/recorder_notices.h"

#include "backend/backend_session.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

RecorderNotices::RecorderNotices(BackendSession& backendSession, Recorder recorder, QObject* parent)
    : QObject(parent), backendSession_(backendSession), recorder_(std::move(recorder)) {}

RecorderNotices::~RecorderNotices() = default;

void RecorderNotices::assign(std::optional<std::string> NoticeSources::*source, std::optional<std::string> value) {
  platform::assignIfChanged(this, sources_.*source, std::move(value), &RecorderNotices::changed);
}

void RecorderNotices::setMicSuspendedNotice(std::optional<std::string> value) {
  assign(&NoticeSources::micSuspendedNotice, std::move(value));
}

void RecorderNotices::setSystemAudioNotice(std::optional<std::string> value) {
  assign(&NoticeSources::systemAudioNotice, std::move(value));
}

void RecorderNotices::setAutoStopNotice(std::optional<std::string> value) {
  assign(&NoticeSources::autoStopNotice, std::move(value));
}

void RecorderNotices::setContinuationNotice(std::optional<std::string> value) {
  assign(&NoticeSources::continuationNotice, std::move(value));
}

void RecorderNotices::setDiskSpaceNotice(std::optional<std::string> value) {
  assign(&NoticeSources::diskSpaceNotice, std::move(value));
}

void RecorderNotices::setStopNotice(std::optional<std::string> value) {
  assign(&NoticeSources::stopNotice, std::move(value));
}

void RecorderNotices::setMeetingDetectionNotice(std::optional<std::string> value) {
  assign(&NoticeSources::meetingDetectionNotice, std::move(value));
}

void RecorderNotices::setStoreRecoveryNotice(std::optional<std::string> value) {
  assign(&NoticeSources::storeRecoveryNotice, std::move(value));
}

std::vector<Notice> RecorderNotices::list() const {
  // The last error is filled into a copy, so the field in sources_ stays empty and no second,
  // ageing copy of the error is kept.
  NoticeSources sources = sources_;
  sources.lastError = recorder_.lastError();
  return buildNotices(sources, recorder_.isRecording(), backendSession_.signInNotice(),
                      backendSession_.state().kind == BackendSession::State::Kind::signingIn);
}

void RecorderNotices::dismiss(Notice::Kind kind) {
  const auto source = NoticeSources::dismissedSource(kind);
  // A null member pointer marks a kind that cannot be dismissed.
  if (source == nullptr) return;
  // assign() would only reset the empty field here and leave the recorder's error showing, so this
  // source is cleared at its owner.
  if (source == &NoticeSources::lastError) {
    recorder_.clearLastError();
    return;
  }
  assign(source, std::nullopt);
}

void RecorderNotices::startSignInTask() {
  platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
    auto signedIn = backendSession_.signIn();
    co_await signedIn;
  });
}

void RecorderNotices::perform(const Notice::Action& action, Notice::Kind kind) {
  using Type = Notice::Action::Type;
  // There is no default label, so a compiler can warn when a new action type has no case.
  switch (action.type) {
    case Type::dismiss: dismiss(kind); return;
    case Type::signIn: startSignInTask(); return;
    case Type::cancelSignIn: backendSession_.cancelSignIn(); return;
    case Type::keepRecording: recorder_.keepRecordingAfterLeave(); return;
    case Type::stopRecording: recorder_.stop(); return;
    case Type::markStandalone: recorder_.chooseContinuation(false); return;
    case Type::markContinuation: recorder_.chooseContinuation(true); return;
    case Type::openRecording:
    case Type::openSettings:
      // The whole action is passed on, because two types share this branch and the handler has to
      // tell them apart.
      if (navigationHandler) navigationHandler(action);
      return;
  }
}

}  // namespace ostrel
