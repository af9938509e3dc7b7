/*
 * Keeps the sign-in state of the app: it takes a session token from the keyring or from a browser
 * sign-in, loads the profile with it from api/me, and drops it on sign-out or expiry. The token in
 * memory counts at once, while the keyring is read and written on a queue of its own and may
 * answer much later. Other calls can run during a wait, so the code that resumes checks that the
 * object still lives and that the token or generation is still the one it began with. The expired
 * and signed-out flags also go to the defaults store, to be read back at the next launch.
 */
#include "backend/backend_session.h"

#include <QPointer>
#include <QUrlQuery>

#include <cstdlib>

#include "backend/backend_base_url.h"
#include "backend/session_token_store.h"
#include "platform/core/bundle_info.h"
#include "platform/crypto/random.h"
#include "platform/log/logger.h"
#include "platform/qt/observable.h"
#include "platform/qt/task_handle.h"

namespace ostrel {
namespace {

// Not owned. While it is null, resolveBaseURL passes over this source.
platform::DefaultsStore* gStandardDefaults = nullptr;

const platform::log::Logger& backendSessionLog() {
  static const platform::log::Logger kLogger("BackendSession");
  return kLogger;
}

// A single-use value bound to one sign-in, so that only the callback of the request we
// sent can install a session: 32 random bytes, base64url.
QString newSignInState() {
  std::vector<std::uint8_t> bytes = platform::crypto::randomBytes(32);
  QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  // The URL alphabet without padding turns the 32 bytes into 43 characters that need no escaping
  // in a query.
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The first match wins when a name occurs twice. A name with no value gives an empty string and
// not nullopt, which is why runWebAuthentication tests for both.
std::optional<QString> firstQueryValue(const QUrl& url, const QString& name) {
  const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
  for (const auto& [key, value] : items) {
    if (key == name) return value;
  }
  return std::nullopt;
}

platform::web::UrlRequest authorizedGet(const QUrl& url, const std::string& token) {
  platform::web::UrlRequest request;
  request.url = url;
  request.setHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
  return request;
}

}  // namespace

platform::Result<BackendSession::MeResponse, platform::json::DecodingError> BackendSession::MeResponse::decode(
    const QByteArray& body) {
  auto document = platform::json::parseDocument(std::string_view(body.constData(), body.size()));
  if (!document) return platform::fail(document.error());
  if (!document->is_object()) return platform::fail(platform::json::DecodingError{"api/me: not an object"});
  platform::json::ObjectReader reader(*document, "api/me");
  auto email = reader.string("email");
  if (!email) return platform::fail(email.error());
  MeResponse response{*email, std::nullopt};
  // Absent or null features stay nullopt, while [] gives an empty list. One entry that is not a
  // string fails the whole reply.
  if (const auto* features = reader.member("features"); features && !features->is_null()) {
    if (!features->is_array()) return platform::fail(platform::json::DecodingError{"api/me: features"});
    std::vector<std::string> names;
    for (const auto& feature : *features) {
      if (!feature.is_string()) return platform::fail(platform::json::DecodingError{"api/me: features"});
      names.push_back(feature.get<std::string>());
    }
    response.features = std::move(names);
  }
  return response;
}

// The two flags come from the defaults, so an expiry or sign-out in an earlier run still shapes
// signInNotice. The state itself starts signed out until restore or signIn changes it.
BackendSession::BackendSession(platform::DefaultsStore& defaults, platform::secrets::Keychain& keychain,
                               platform::web::UrlSession& urlSession, platform::web::WebAuthSession& webAuth,
                               std::function<void()> onSessionExpired, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      keychain_(keychain),
      urlSession_(urlSession),
      webAuth_(webAuth),
      onSessionExpired_(std::move(onSessionExpired)),
      sessionExpired_(defaults.boolForKey(kSessionExpiredKey)),
      userSignedOut_(defaults.boolForKey(kUserSignedOutKey)) {}

BackendSession::~BackendSession() { keychain_.giveUp(); }

void BackendSession::setStandardDefaults(platform::DefaultsStore* defaults) { gStandardDefaults = defaults; }

// Only collects the candidates from the defaults, the environment and the bundle;
// resolveBaseURLText chooses among them.
std::optional<std::string> BackendSession::resolveBaseURL() {
  BackendBaseURLSources sources;
  if (gStandardDefaults) sources.defaultsValue = gStandardDefaults->stringForKey("BackendBaseURL");
  if (const char* env = std::getenv("OSTREL_BACKEND_BASE_URL")) sources.environment = env;
  // Looks at the first character, so an empty override is not offered as a source.
  if (*platform::BundleInfo::kBackendBaseURLOverride)
    sources.bundleValue = platform::json::Json(platform::BundleInfo::kBackendBaseURLOverride);
  return resolveBaseURLText(sources);
}

QUrl BackendSession::baseURL() { return baseURLFromOverride(resolveBaseURL()); }

QCoro::Task<void> BackendSession::restore() {
  const std::uint64_t generation = sessionGeneration_;
  restoring_ = true;
  // Shared with the queued call, so the read still has a place to write its answer if the session
  // goes away meanwhile.
  auto stored = std::make_shared<std::optional<std::string>>();
  QPointer<BackendSession> self(this);
  auto reading = onKeychain([stored](platform::secrets::Keychain& keychain) { *stored = readSessionToken(keychain); });
  co_await reading;
  if (!self) co_return;
  // Cleared before the signals below, because signInNotice answers none while it is set.
  restoring_ = false;
  // What the user did while the keyring answered decides the session.
  if (sessionGeneration_ != generation || state_.kind == State::Kind::signingIn) {
    Q_EMIT stateChanged();  // the notice no longer waits for the answer
    co_return;
  }
  if (!*stored) {
    setToken(std::nullopt);
    setState(State::signedOut());
    // The state was normally signed out already, in which case setState has nothing to announce.
    // This signal makes listeners ask for the notice again, now that restoring_ is false.
    Q_EMIT stateChanged();
    co_return;
  }
  const std::string token = **stored;
  setToken(token);
  setState(State::signedIn(""));
  // Spawned and not awaited, so restore ends when the keyring's answer is applied and does not
  // wait for the network.
  platform::spawn(this, [self, token](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto loading = self->fetchMe(token);
    co_await loading;
  });
}

QCoro::Task<void> BackendSession::signIn() {
  if (state_.kind == State::Kind::signingIn) co_return;
  // Read before the flag is cleared below. Signing in again after an expiry does not ask for the
  // setup a second time.
  const bool wasExpired = sessionExpired_;
  setState(State::signingIn());
  QPointer<BackendSession> self(this);
  auto running = runWebAuthentication(endpointURL(baseURL(), QStringLiteral("auth/google")));
  std::optional<std::string> token = co_await running;
  if (!self) co_return;
  if (!token) {
    setState(State::signedOut());
    co_return;
  }
  // Makes a restore that is still waiting drop its answer, which could otherwise replace the new
  // token with the stored one.
  ++sessionGeneration_;
  setToken(*token);
  // The keyring may first ask for a password of its own; the session does not wait for it.
  auto saving = storeToken(*token);
  // The token is installed before the state changes, so a listener that reacts to stateChanged
  // already finds it. The empty email marks the session as provisional until fetchMe fills it in.
  setState(State::signedIn(""));
  setSessionExpired(false);
  defaults_.setBool(kSessionExpiredKey, false);
  setUserSignedOut(false);
  defaults_.setBool(kUserSignedOutKey, false);
  if (!wasExpired) setPendingPostSignInSetup(true);
  auto loading = fetchMe(*token);
  co_await loading;
  co_await saving;
}

QCoro::Task<bool> BackendSession::grantCalendarWrite() {
  // Replaces the token of a session already in place, so it needs a signed-in user and no other
  // browser authentication under way.
  if (!state_.isSignedIn() || authSessionRunning_) co_return false;
  QUrl url = endpointURL(baseURL(), QStringLiteral("auth/google"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("calendar"), QStringLiteral("write"));
  url.setQuery(query);
  if (!url.isValid()) co_return false;
  // Kept for comparison after the browser returns: a sign-out, an expiry or a new sign-in in
  // between shows as a different token or state.
  const std::optional<std::string> previous = token_;
  QPointer<BackendSession> self(this);
  auto running = runWebAuthentication(url);
  std::optional<std::string> token = co_await running;
  if (!self || !token) co_return false;
  // The account changed while the browser was open: the new token is not ours to keep.
  if (!state_.isSignedIn() || token_ != previous) co_return false;
  setToken(*token);
  auto saving = storeToken(*token);
  auto loading = fetchMe(*token);
  co_await loading;
  co_await saving;
  // True says that the new token was installed; the outcome of the profile request and of the
  // keyring save does not alter it.
  co_return true;
}

QCoro::Task<std::optional<std::string>> BackendSession::runWebAuthentication(QUrl url) {
  const QString state = newSignInState();
  // Starts from the query the URL already has, so the calendar item added by grantCalendarWrite is
  // kept beside the state.
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("state"), state);
  url.setQuery(query);
  // A callback with no state gives nullopt, which does not equal the expected value, so it is
  // refused like one with a wrong state.
  auto accept = [state](const QUrl& callback) { return firstQueryValue(callback, QStringLiteral("state")) == state; };
  authSessionRunning_ = true;
  QPointer<BackendSession> self(this);
  auto waiting = webAuth_.start(url, QString::fromLatin1(platform::web::WebAuthSession::kCallbackScheme), accept);
  std::optional<QUrl> callback = co_await waiting;
  if (!self) co_return std::nullopt;
  // Reset whether or not a callback came; otherwise grantCalendarWrite would refuse from then on.
  authSessionRunning_ = false;
  if (!callback) co_return std::nullopt;
  auto session = firstQueryValue(*callback, QStringLiteral("session"));
  if (!session || session->isEmpty()) co_return std::nullopt;
  co_return session->toStdString();
}

// Loads the profile for one token and applies it. Only a 401 ends the session: a transport failure
// or a 503 leaves the user signed in, and a session still without an email can be tried again
// through refreshIfProvisional.
QCoro::Task<void> BackendSession::fetchMe(std::string token) {
  QPointer<BackendSession> self(this);
  auto sending = urlSession_.data(authorizedGet(endpointURL(baseURL(), QStringLiteral("api/me")), token));
  platform::web::UrlResult<platform::web::UrlResponse> result = co_await sending;
  if (!self) co_return;
  // An answer for another token belongs to an older session.
  if (token_ != token) co_return;
  if (!result) {
    backendSessionLog().notice(std::string("api/me failed: ") + platform::web::urlErrorName(result.error().code));
    co_return;
  }
  if (!result->status) co_return;
  if (*result->status == 401) {
    markExpired();
    co_return;
  }
  if (*result->status != 200) {
    backendSessionLog().notice("api/me answered " + std::to_string(*result->status));
    co_return;
  }
  auto me = MeResponse::decode(result->body);
  if (!me) {
    backendSessionLog().error("api/me answered with a body that does not decode: " + me.error().message);
    co_return;
  }
  setState(State::signedIn(me->email));
  // Built from empty, so a reply without features clears the earlier ones instead of leaving them
  // on.
  std::set<std::string> features;
  if (me->features) features.insert(me->features->begin(), me->features->end());
  setFeatures(std::move(features));
}

QCoro::Task<void> BackendSession::refreshIfProvisional() {
  if (!state_.isProvisional() || !token_) co_return;
  auto loading = fetchMe(*token_);
  co_await loading;
}

void BackendSession::markExpired() {
  // Several requests may meet a 401 for the same token. The first call signs out and the later
  // ones stop here, so the callback does not run again for them.
  if (!token_ && state_.kind == State::Kind::signedOut) return;
  ++sessionGeneration_;
  forgetStoredToken();
  setToken(std::nullopt);
  setState(State::signedOut());
  setFeatures({});
  // Each flag is written twice, in memory for this run and in the defaults for the next; the two
  // must change together.
  setSessionExpired(true);
  defaults_.setBool(kSessionExpiredKey, true);
  setUserSignedOut(false);
  defaults_.setBool(kUserSignedOutKey, false);
  // Runs last, so the callback sees the session fully signed out.
  if (onSessionExpired_) onSessionExpired_();
}

// The same teardown as markExpired with the flags the other way round. userSignedOut_ keeps
// signInNotice at none, since the user chose to leave, and the expiry callback is not called.
void BackendSession::signOut() {
  ++sessionGeneration_;
  forgetStoredToken();
  setToken(std::nullopt);
  setState(State::signedOut());
  setFeatures({});
  setSessionExpired(false);
  defaults_.setBool(kSessionExpiredKey, false);
  setUserSignedOut(true);
  defaults_.setBool(kUserSignedOutKey, true);
}

void BackendSession::cancelSignIn() { webAuth_.cancel(); }

BackendSession::SignInNotice BackendSession::signInNotice() const {
  // Until the keyring has answered it is not known whether the user is signed in.
  if (state_.isSignedIn() || userSignedOut_ || restoring_) return SignInNotice::none;
  // With neither flag set, as on a first launch, a signed-out user gets notSignedIn.
  return sessionExpired_ ? SignInNotice::expired : SignInNotice::notSignedIn;
}

TokenProvider BackendSession::tokenProvider() {
  // A client may keep the function longer than the session lives; it then gets no token instead of
  // reading a destroyed object.
  QPointer<BackendSession> self(this);
  return [self]() -> std::optional<std::string> {
    if (!self) return std::nullopt;
    return self->token();
  };
}

// Posts only when notifications are already allowed, fully or provisionally; it does not ask for
// permission itself.
QCoro::Task<void> BackendSession::postExpiredNotification(platform::notify::NotificationCenter& center) {
  auto asking = center.authorizationStatus();
  platform::notify::AuthorizationStatus status = co_await asking;
  if (status != platform::notify::AuthorizationStatus::authorized &&
      status != platform::notify::AuthorizationStatus::provisional)
    co_return;
  platform::notify::NotificationRequest request;
  request.identifier = kExpiredNotificationId;
  request.title = "サインインが切れています";
  request.body = "要約・Drive 格納・カレンダー連携が止まっています。トレイのアイコンから再サインインしてください。";
  request.sound = true;
  auto adding = center.add(std::move(request));
  (void)co_await adding;
}

// Counts the call before it is queued and again once it is answered, so waitingForKeyring also
// covers the time spent in the queue. The function runs off the main thread and must not touch the
// session's members; it is given the keychain alone.
QCoro::Task<void> BackendSession::onKeychain(std::function<void(platform::secrets::Keychain&)> call) {
  QPointer<BackendSession> self(this);
  countKeychainCall(1);
  auto answering = platform::runOn(keychainQueue_, [keychain = &keychain_, call = std::move(call)] { call(*keychain); });
  co_await answering;
  if (self) self->countKeychainCall(-1);
}

QCoro::Task<void> BackendSession::storeToken(std::string token) {
  auto storing = onKeychain([token = std::move(token)](platform::secrets::Keychain& keychain) {
    // A failed save is logged and not reported to the caller: the token in memory stays in use for
    // this run.
    if (!saveSessionToken(keychain, token)) backendSessionLog().warning("the keyring did not keep the session token");
  });
  co_await storing;
}

void BackendSession::forgetStoredToken() {
  // Started without waiting, so a sign-out takes effect at once even while the keyring holds the
  // call.
  platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
    auto removing = onKeychain([](platform::secrets::Keychain& keychain) { deleteSessionToken(keychain); });
    co_await removing;
  });
}

void BackendSession::countKeychainCall(int delta) {
  const bool waiting = waitingForKeyring();
  keychainCalls_ += delta;
  // Signals only when the count leaves or reaches zero: 0 to 1 and 1 to 0 do, 1 to 2 does not.
  if (waiting != waitingForKeyring()) Q_EMIT waitingForKeyringChanged();
}

// After construction these fields are changed only through the setters from here on, which ties
// each change to its signal. Assigning a field directly would leave listeners with the old value.
void BackendSession::setState(State state) { platform::assignIfChanged(this, state_, std::move(state), &BackendSession::stateChanged); }
void BackendSession::setToken(std::optional<std::string> token) {
  platform::assignIfChanged(this, token_, std::move(token), &BackendSession::tokenChanged);
}
void BackendSession::setFeatures(std::set<std::string> features) {
  platform::assignIfChanged(this, features_, std::move(features), &BackendSession::featuresChanged);
}
void BackendSession::setSessionExpired(bool expired) {
  platform::assignIfChanged(this, sessionExpired_, expired, &BackendSession::sessionExpiredChanged);
}
void BackendSession::setUserSignedOut(bool signedOut) {
  platform::assignIfChanged(this, userSignedOut_, signedOut, &BackendSession::userSignedOutChanged);
}
void BackendSession::setPendingPostSignInSetup(bool pending) {
  platform::assignIfChanged(this, pendingPostSignInSetup_, pending, &BackendSession::pendingPostSignInSetupChanged);
}

}  // namespace ostrel
