/*
 * Turns the optional notice texts, the recording state and the sign-in state into one sorted list
 * of notices. The list is built afresh on each call from what is passed in, and nothing is kept
 * between calls.
 */
#include "session/shared/session_notice.h"

#include <algorithm>

namespace ostrel {

const char* Notice::rawValue(Kind kind) {
  switch (kind) {
    case Kind::micSuspended: return "micSuspended";
    case Kind::systemAudio: return "systemAudio";
    case Kind::autoStop: return "autoStop";
    case Kind::continuation: return "continuation";
    case Kind::diskSpace: return "diskSpace";
    case Kind::stop: return "stop";
    case Kind::meetingDetection: return "meetingDetection";
    case Kind::storeRecovery: return "storeRecovery";
    case Kind::error: return "error";
    case Kind::signInAttention: return "signInAttention";
  }
  // Reached only by a value outside the enum, since the switch names each kind and has no default.
  return "error";
}

std::optional<std::string> NoticeSources::*NoticeSources::dismissedSource(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::continuation: return &NoticeSources::continuationNotice;
    case Notice::Kind::stop: return &NoticeSources::stopNotice;
    case Notice::Kind::storeRecovery: return &NoticeSources::storeRecoveryNotice;
    case Notice::Kind::error: return &NoticeSources::lastError;
    // A null member pointer cannot be applied to a `NoticeSources`, so a caller has to test the
    // result first.
    default: return nullptr;
  }
}

std::vector<Notice> buildNotices(const NoticeSources& sources, bool isRecording,
                                 BackendSession::SignInNotice signIn, bool signingIn) {
  using Kind = Notice::Kind;
  using Severity = Notice::Severity;
  using Action = Notice::Action;
  std::vector<Notice> notices;
  auto add = [&](const std::optional<std::string>& text, Kind kind, Severity severity, bool dismissible) {
    // Only an absent text is skipped; one that is present but empty still makes a notice.
    if (!text) return;
    Notice notice{kind, severity, *text, {}, dismissible};
    if (dismissible) notice.actions.push_back({Action::Type::dismiss, std::nullopt});
    notices.push_back(std::move(notice));
  };
  add(sources.micSuspendedNotice, Kind::micSuspended, Severity::warning, false);
  add(sources.systemAudioNotice, Kind::systemAudio, Severity::warning, false);
  add(sources.autoStopNotice, Kind::autoStop, Severity::info, false);
  add(sources.continuationNotice, Kind::continuation, Severity::info, false);
  add(sources.diskSpaceNotice, Kind::diskSpace, Severity::warning, false);
  if (!isRecording) {
    add(sources.stopNotice, Kind::stop, Severity::warning, false);
    add(sources.meetingDetectionNotice, Kind::meetingDetection, Severity::info, false);
    add(sources.storeRecoveryNotice, Kind::storeRecovery, Severity::warning, true);
  }
  add(sources.lastError, Kind::error, Severity::error, true);
  if (signIn != BackendSession::SignInNotice::none) {
    const bool expired = signIn == BackendSession::SignInNotice::expired;
    // A running sign-in changes the text and the action, while the severity below still tells an
    // expired session from a missing one.
    const char* message = signingIn ? Notice::kSigningInText
                          : expired ? Notice::kSignInExpiredText
                                    : Notice::kNotSignedInText;
    notices.push_back({Kind::signInAttention, expired ? Severity::warning : Severity::info, message,
                       {{signingIn ? Action::Type::cancelSignIn : Action::Type::signIn, std::nullopt}},
                       false});
  }
  // The comparison relies on `Severity` rising from info to error. With an auto-stop info, a
  // system audio warning and a last error, the order is error, system audio, auto-stop.
  std::stable_sort(notices.begin(), notices.end(), [](const Notice& a, const Notice& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.kind < b.kind;
  });
  return notices;
}

}  // namespace ostrel
