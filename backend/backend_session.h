#pragma once

#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/concurrency/strand.h"
#include "platform/json/json_reading.h"
#include "platform/notify/notification_center.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/web/url_session.h"
#include "platform/web/web_auth_session.h"

namespace ostrel {

// Every backend client holds one: a main-thread read of the session token.
using TokenProvider = std::function<std::optional<std::string>()>;

// Where the backend is and whether the user is signed in to it. One instance, on the
// main thread, built at launch; `restore` runs right after. The keyring is only ever called
// on a queue of its own: it may hold a call for as long as it asks the user for a password.
class BackendSession : public QObject {
  Q_OBJECT

 public:
  struct State {
    enum class Kind { signedIn, signedOut, signingIn };
    Kind kind = Kind::signedOut;
    std::string email;  // signedIn only; empty while the profile is not loaded (provisional)

    static State signedIn(std::string email) { return {Kind::signedIn, std::move(email)}; }
    static State signedOut() { return {Kind::signedOut, {}}; }
    static State signingIn() { return {Kind::signingIn, {}}; }
    bool isSignedIn() const { return kind == Kind::signedIn; }
    bool isProvisional() const { return kind == Kind::signedIn && email.empty(); }
    bool operator==(const State&) const = default;
  };

  struct MeResponse {
    std::string email;
    std::optional<std::vector<std::string>> features;
    bool operator==(const MeResponse&) const = default;
    static platform::Result<MeResponse, platform::json::DecodingError> decode(const QByteArray& body);
  };

  enum class SignInNotice { none, expired, notSignedIn };

  static constexpr const char* kSessionExpiredKey = "backendSessionExpired";
  static constexpr const char* kUserSignedOutKey = "backendUserSignedOut";
  static constexpr const char* kExpiredNotificationId = "ostrel.session.expired";

  BackendSession(platform::DefaultsStore& defaults, platform::secrets::Keychain& keychain,
                 platform::web::UrlSession& urlSession, platform::web::WebAuthSession& webAuth,
                 std::function<void()> onSessionExpired, QObject* parent = nullptr);
  // Gives up the keyring calls still unanswered (a token save is best-effort), so that an
  // unlock prompt nobody answers does not hold the quit.
  ~BackendSession() override;

  // The backend base URL, resolved again at every access.
  static QUrl baseURL();
  static std::optional<std::string> resolveBaseURL();
  // The standard defaults store whose "BackendBaseURL" overrides the location.
  static void setStandardDefaults(platform::DefaultsStore* defaults);

  // Reads the token the keyring keeps and installs it, unless a sign-in, a sign-out or an
  // expiry came while the keyring answered. Ends once the answer is applied or dropped.
  QCoro::Task<void> restore();
  QCoro::Task<void> signIn();
  QCoro::Task<bool> grantCalendarWrite();
  QCoro::Task<std::optional<std::string>> runWebAuthentication(QUrl url);
  QCoro::Task<void> fetchMe(std::string token);
  QCoro::Task<void> refreshIfProvisional();
  void markExpired();
  void signOut();
  // Ends a running browser sign-in, which then ends signed out.
  void cancelSignIn();

  const State& state() const { return state_; }
  const std::set<std::string>& features() const { return features_; }
  bool sessionExpired() const { return sessionExpired_; }
  bool userSignedOut() const { return userSignedOut_; }
  const std::optional<std::string>& token() const { return token_; }
  bool authSessionRunning() const { return authSessionRunning_; }
  // A keyring call of ours has not been answered yet.
  bool waitingForKeyring() const { return keychainCalls_ > 0; }
  bool pendingPostSignInSetup() const { return pendingPostSignInSetup_; }
  void setPendingPostSignInSetup(bool pending);
  SignInNotice signInNotice() const;

  TokenProvider tokenProvider();

  static QCoro::Task<void> postExpiredNotification(platform::notify::NotificationCenter& center);

 Q_SIGNALS:
  void stateChanged();
  void featuresChanged();
  void sessionExpiredChanged();
  void userSignedOutChanged();
  void tokenChanged();
  void pendingPostSignInSetupChanged();
  void waitingForKeyringChanged();

 private:
  void setState(State state);
  void setToken(std::optional<std::string> token);
  void setFeatures(std::set<std::string> features);
  void setSessionExpired(bool expired);
  void setUserSignedOut(bool signedOut);
  // One call on the keyring's queue, counted while it is unanswered.
  QCoro::Task<void> onKeychain(std::function<void(platform::secrets::Keychain&)> call);
  QCoro::Task<void> storeToken(std::string token);
  // Removes the stored token; a later keyring call runs after it.
  void forgetStoredToken();
  void countKeychainCall(int delta);

  platform::DefaultsStore& defaults_;
  platform::secrets::Keychain& keychain_;
  platform::web::UrlSession& urlSession_;
  platform::web::WebAuthSession& webAuth_;
  std::function<void()> onSessionExpired_;

  State state_;
  std::set<std::string> features_;
  bool sessionExpired_ = false;
  bool userSignedOut_ = false;
  std::optional<std::string> token_;
  bool authSessionRunning_ = false;
  bool pendingPostSignInSetup_ = false;
  // Moves on each sign-in, sign-out and expiry, so that a restore answered later is dropped.
  std::uint64_t sessionGeneration_ = 0;
  bool restoring_ = false;
  int keychainCalls_ = 0;
  platform::Strand keychainQueue_{"com.ostrel.recorder.keychain"};
};

}  // namespace ostrel
