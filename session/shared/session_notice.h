#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/backend_session.h"

namespace ostrel {

// One condition the user should see, as the notice stacks show it.
struct Notice {
  // Declaration order is the tie-break among equal severities.
  enum class Kind {
    micSuspended,
    systemAudio,
    autoStop,
    continuation,
    diskSpace,
    stop,
    meetingDetection,
    storeRecovery,
    error,
    signInAttention,
  };
  enum class Severity { info, warning, error };

  struct Action {
    enum class Type {
      openRecording,
      dismiss,
      signIn,
      cancelSignIn,
      openSettings,
      keepRecording,
      stopRecording,
      markStandalone,
      markContinuation,
    };
    Type type = Type::dismiss;
    // Only for `openRecording`.
    std::optional<std::string> recordingID;

    bool operator==(const Action&) const = default;
  };

  Kind kind = Kind::error;
  Severity severity = Severity::info;
  std::string message;
  std::vector<Action> actions;
  bool dismissible = false;

  bool operator==(const Notice&) const = default;

  static const char* rawValue(Kind kind);

  static constexpr const char* kNotSignedInText =
      "サインインしていません。要約・Drive 格納・カレンダー連携には Google サインインが必要です";
  static constexpr const char* kSignInExpiredText =
      "サインインが切れています。要約・Drive 格納・カレンダー連携が止まっています";
  static constexpr const char* kSigningInText = "サインイン中…";
};

// The recorder's notice texts, each written by the part that detects its condition.
struct NoticeSources {
  std::optional<std::string> micSuspendedNotice;
  std::optional<std::string> systemAudioNotice;
  std::optional<std::string> autoStopNotice;
  std::optional<std::string> continuationNotice;
  std::optional<std::string> diskSpaceNotice;
  std::optional<std::string> stopNotice;
  std::optional<std::string> meetingDetectionNotice;
  std::optional<std::string> storeRecoveryNotice;
  std::optional<std::string> lastError;

  // The source that dismissing a notice of `kind` clears; none for the kinds that cannot be
  // dismissed.
  static std::optional<std::string> NoticeSources::*dismissedSource(Notice::Kind kind);
};

// The ordered list: higher severity first, then declaration order. The stop, meeting
// detection and store recovery notices wait while a recording runs. While the browser
// sign-in waits for its callback the sign-in notice says so and offers to cancel it.
std::vector<Notice> buildNotices(const NoticeSources& sources, bool isRecording,
                                 BackendSession::SignInNotice signIn, bool signingIn = false);

}  // namespace ostrel
