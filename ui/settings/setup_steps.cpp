/*
 * Turns permission, audio test and sign-in state into the maps that the setup window shows. The
 * SetupSteps functions hold the wording and the choice of case and depend on their arguments
 * alone, while SetupStepsModel gathers the live values from the environment and the device test
 * controller. Changes in either source are forwarded as changed(), after which QML reads the maps
 * again. A note carries an action name that comes back through noteAction(). The controller is
 * replaced when the window is shown again after being hidden.
 */
#include "ui/settings/setup_steps.h"

#include <QPointer>

#include "platform/settings/defaults_store.h"
#include "ui/bar_meter.h"
#include "ui/settings/settings_catalog.h"
#include "ui/setup_window_model.h"

namespace ostrel {

namespace SetupSteps {

using SettingsCards::MicAuthorization;
using SettingsCards::SystemAudioTestResult;
using Tone = StatusBadge::Tone;

namespace {
StatusBadge badge(std::string text, Tone tone, bool progress = false) {
  return StatusBadge{std::move(text), tone, StatusBadge::Size::regular, progress};
}
}  // namespace

// Denied and restricted look the same to the user. The default branch takes every other value, so
// an enumerator added later shows as "未確認" without a compile error.
StatusBadge micBadge(MicAuthorization authorization) {
  switch (authorization) {
    case MicAuthorization::authorized: return badge("許可済み", Tone::active);
    case MicAuthorization::denied:
    case MicAuthorization::restricted: return badge("未許可", Tone::warning);
    default: return badge("未確認", Tone::warning);
  }
}

// A running test wins over the stored result: with testActive true and a failed result, the badge
// still says "確認中…". With no test running and neither ok nor failed, there is no badge.
std::optional<StatusBadge> systemAudioBadge(bool testActive, SystemAudioTestResult result) {
  if (testActive) return badge("確認中…", Tone::neutral, true);
  if (result == SystemAudioTestResult::ok) return badge("システム音声OK", Tone::active);
  if (result == SystemAudioTestResult::failed) return badge("システム音声取得不可", Tone::warning);
  return std::nullopt;
}

StatusBadge screenRecordingBadge(bool granted) {
  return granted ? badge("許可済み", Tone::active) : badge("未許可", Tone::warning);
}

// The second field is the name that noteAction() compares, so the two must be changed together.
// Empty strings mean the note offers no action.
Note micNote(MicAuthorization authorization) {
  if (authorization == MicAuthorization::denied || authorization == MicAuthorization::restricted)
    return {"マイクが未許可のため録音できません。サウンド設定で許可してください。", "openMicrophoneSettings",
            "サウンド設定を開く"};
  return {"自分の声の録音に必要です（必須）。", "", ""};
}

// Missing screen recording permission is handled first, because system audio cannot be captured
// without it. A failed test with granted false leads to "fixScreenRecording", and with granted
// true to "openSystemAudioSettings". Without a failure the general text is returned, whatever
// granted says.
Note systemAudioNote(SystemAudioTestResult result, bool screenRecordingGranted) {
  if (result == SystemAudioTestResult::failed) {
    if (screenRecordingGranted)
      return {"システム音声が取得できません。許可しない場合、相手の声は録音されません。", "openSystemAudioSettings",
              "システム設定を開く"};
    return {"画面収録が未許可のため、システム音声を取得できません。下の「画面収録」を許可してください。",
            "fixScreenRecording", "許可の手順を見る"};
  }
  return {"Meet などの相手の声の録音に必要です。下の「画面収録」の許可が要ります。「テスト再生」で確認音が鳴り、取得できるかを確認します。",
          "", ""};
}

// Gives one note when granted and two when not, the second explaining the steps in the system
// settings.
std::vector<std::string> screenRecordingNotes(bool granted) {
  std::vector<std::string> notes = {
      "システム音声（相手の声）の録音と、日報用の活動ログ（ウィンドウ名の記録）に使います。活動ログは常時有効で、この画面収録の許可が必要です。"};
  if (!granted) notes.push_back("許可するにはシステムの設定で操作が必要です。変更後、アプリの再起動が必要になることがあります。");
  return notes;
}

std::string micButtonTitle(bool testActive) { return testActive ? "テストを停止" : "許可してテスト"; }

// The email and the offer are filled in only for signedIn. In the other states they keep the
// defaults of SignInStep, so a pending setup flag shows no offer while sign-in is still running.
SignInStep signInStep(SettingsCards::SignIn state, const std::string& email, bool pendingPostSignInSetup) {
  SignInStep step;
  step.layout = state;
  if (state == SettingsCards::SignIn::signedIn) {
    step.email = email;
    step.offerVisible = pendingPostSignInSetup;
  }
  return step;
}

}  // namespace SetupSteps

namespace {

// The three key names are what QML looks up, so renaming one here breaks the binding without a
// compile error.
QVariant noteVariant(const SetupSteps::Note& note) {
  return QVariantMap{{"text", QString::fromStdString(note.text)},
                     {"action", QString::fromStdString(note.action)},
                     {"actionTitle", QString::fromStdString(note.actionTitle)}};
}

}  // namespace

// Keeps references to all three collaborators, which must outlive the model. The changed() sent
// while the controller is made reaches no outside listener, since none can have connected yet.
SetupStepsModel::SetupStepsModel(SetupWindowModel& setup, SetupEnvironment& environment,
                                 platform::DefaultsStore& defaults, QObject* parent)
    : QObject(parent), setup_(setup), environment_(environment), defaults_(defaults) {
  // Comes before the connections because the step and hide handlers use deviceTest_ without a null
  // check.
  makeDeviceTest();
  connect(&environment_, &SetupEnvironment::changed, this, &SetupStepsModel::changed);
  // No test keeps running on a step that does not show it.
  connect(&setup_, &SetupWindowModel::stepChanged, this, [this] { deviceTest_->stopAllTests(); });
  connect(&setup_, &SetupWindowModel::windowShown, this, &SetupStepsModel::windowShown);
  // Hiding only stops the tests and marks the controller as due. The replacement is built on the
  // next show, so the permissions map can still be read in between.
  connect(&setup_, &SetupWindowModel::windowHidden, this, [this] {
    deviceTest_->stopAllTests();
    // A reopened window is a new instance with a controller of its own.
    freshControllerDue_ = true;
  });
}

SetupStepsModel::~SetupStepsModel() {
  if (deviceTest_) deviceTest_->stopAllTests();
}

// The new controller is constructed before the assignment frees the old one, so the old tests are
// stopped first and never overlap with it. The old connections vanish with their sender and need
// no disconnect.
void SetupStepsModel::makeDeviceTest() {
  if (deviceTest_) deviceTest_->stopAllTests();
  deviceTest_ = std::make_unique<DeviceTestController>(environment_.deviceTestDependencies());
  // The loop compiles because the listed signals share one member pointer type. A signal with
  // other parameters needs its own connect call.
  for (auto signal : {&DeviceTestController::micTestActiveChanged, &DeviceTestController::micLevelChanged,
                      &DeviceTestController::speakerTestActiveChanged,
                      &DeviceTestController::systemAudioTestResultChanged,
                      &DeviceTestController::micAuthorizationChanged})
    connect(deviceTest_.get(), signal, this, &SetupStepsModel::changed);
  // Runs after the connections are in place, so a change signal raised by the setter already
  // reaches QML. The setter is skipped when the controller holds the same status.
  const int status = environment_.micAuthorizationStatus();
  if (status != deviceTest_->micAuthorization()) deviceTest_->setMicAuthorization(status);
  // Swapping the controller can alter every test value without any signal from it, so the update
  // is announced here.
  Q_EMIT changed();
}

// The first show keeps the controller made in the constructor. After show, hide, show, the flag is
// set and a new one is made before the provider is attached.
void SetupStepsModel::windowShown() {
  if (freshControllerDue_) {
    freshControllerDue_ = false;
    makeDeviceTest();
  }
  // The provider is set on each show, since a new controller starts without this one. The guarded
  // pointer makes it answer false, rather than touch freed memory, if the environment is gone.
  QPointer<SetupEnvironment> environment(&environment_);
  // A recorder that is finalizing does not block the tests.
  deviceTest_->isRecordingProvider = [environment] {
    return environment && environment->phase() == RecorderPhase::recording;
  };
}

QVariantMap SetupStepsModel::permissionsStep() const {
  const auto auth = SettingsCards::micAuthorizationFromRaw(deviceTest_->micAuthorization());
  // The controller reports the result as an int, so its numbers must stay in step with the
  // SystemAudioTestResult enumerators.
  const auto result = static_cast<SettingsCards::SystemAudioTestResult>(deviceTest_->systemAudioTestResultValue());
  const bool granted = environment_.screenRecordingGranted();
  const auto audioBadge = SetupSteps::systemAudioBadge(deviceTest_->speakerTestActive(), result);
  QStringList screenNotes;
  for (const auto& n : SetupSteps::screenRecordingNotes(granted)) screenNotes << QString::fromStdString(n);
  // A missing audio badge becomes an empty map, so looking up a field in QML gives undefined
  // instead of an error.
  return {{"micBadge", SetupSteps::micBadge(auth).toVariant()},
          {"micTestActive", deviceTest_->micTestActive()},
          {"micFill", BarMeter::fillFraction(deviceTest_->micLevel(), true)},
          {"micButtonTitle", QString::fromStdString(SetupSteps::micButtonTitle(deviceTest_->micTestActive()))},
          {"micNote", noteVariant(SetupSteps::micNote(auth))},
          {"systemAudioBadge", audioBadge ? QVariant(audioBadge->toVariant()) : QVariant(QVariantMap{})},
          {"systemAudioTestEnabled", !deviceTest_->speakerTestActive()},
          {"systemAudioNote", noteVariant(SetupSteps::systemAudioNote(result, granted))},
          {"screenBadge", SetupSteps::screenRecordingBadge(granted).toVariant()},
          {"screenButton", !granted},
          {"screenNotes", screenNotes}};
}

QVariantMap SetupStepsModel::signInStep() const {
  const auto step =
      SetupSteps::signInStep(environment_.signInState(), environment_.email(), environment_.pendingPostSignInSetup());
  // QML picks the layout by these strings. Any state other than signedIn and signingIn ends up as
  // "signedOut".
  const char* layout = step.layout == SettingsCards::SignIn::signedIn    ? "signedIn"
                       : step.layout == SettingsCards::SignIn::signingIn ? "signingIn"
                                                                         : "signedOut";
  // The badge is in the map for every layout, even when signed out, so the layout value has to
  // decide whether it is shown.
  return {{"layout", layout},
          {"email", QString::fromStdString(step.email)},
          {"badge", StatusBadge{"サインイン済み", StatusBadge::Tone::active, StatusBadge::Size::regular, false}.toVariant()},
          {"offerVisible", step.offerVisible},
          {"waitingForKeyring", environment_.waitingForKeyring()},
          {"keyringText", QString::fromUtf8(SettingsCards::kWaitingForKeyringText)}};
}

void SetupStepsModel::toggleMicTest() { deviceTest_->toggleMicTest(); }

// A second call during a running test is ignored. The permissions map also disables the button
// then, but this check covers a call that arrives before QML has updated.
void SetupStepsModel::startSystemAudioTest() {
  if (!deviceTest_->speakerTestActive()) deviceTest_->startSystemAudioTest();
}

// Names come from micNote() and systemAudioNote(). An empty or unknown name matches nothing and
// does nothing.
void SetupStepsModel::noteAction(const QString& action) {
  if (action == "openMicrophoneSettings") environment_.openSystemSettings(SetupSteps::kMicrophoneSettings);
  if (action == "openSystemAudioSettings") environment_.openSystemSettings(SetupSteps::kSystemAudioSettings);
  if (action == "fixScreenRecording") environment_.fixScreenRecordingPermission();
}

void SetupStepsModel::signIn() { environment_.signIn(); }

void SetupStepsModel::cancelSignIn() { environment_.cancelSignIn(); }

// The three keys are stored before the permission is requested and stay on whatever the user
// answers, as no result is checked. Clearing the pending flag last withdraws the offer that
// signInStep() derives from it.
void SetupStepsModel::enableMeetingAutomation() {
  defaults_.setBool(SettingsKeys::autoStopWhenAway, true);
  defaults_.setBool(SettingsKeys::autoOpenMeet, true);
  defaults_.setBool(SettingsKeys::autoStartOnMeet, true);
  environment_.requestScreenRecordingPermission();
  environment_.clearPendingPostSignInSetup();
}

// Withdraws the offer as well, but leaves the three automation keys as they were and asks for no
// permission.
void SetupStepsModel::postponeMeetingAutomation() { environment_.clearPendingPostSignInSetup(); }

void SetupStepsModel::openExtensionStore() { environment_.openExtensionStore(); }

}  // namespace ostrel
