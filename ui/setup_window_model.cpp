/*
 * Drives the setup window from the step held in OnboardingState: the getters work out their
 * answers from that step on each call, and goBack and advance write the new step back to it. Its
 * change signal, passed on here, tells the window to read the texts and the back button again. The
 * launch-at-login switch is held here and acted on when the last step is confirmed.
 */
#include "ui/setup_window_model.h"

#include "platform/settings/defaults_store.h"
#include "ui/onboarding_state.h"

namespace ostrel {

using Step = OnboardingState::SetupStep;

SetupWindowModel::SetupWindowModel(OnboardingState& onboarding, QObject* parent)
    : QObject(parent), onboarding_(onboarding) {
  // Signal to signal, so a step changed directly on the onboarding state reaches this model's
  // listeners too.
  connect(&onboarding_, &OnboardingState::stepChanged, this, &SetupWindowModel::stepChanged);
}

int SetupWindowModel::step() const { return onboarding_.stepValue(); }

int SetupWindowModel::stepCount() const { return static_cast<int>(OnboardingState::kAllSteps.size()); }

QString SetupWindowModel::title() const {
  switch (onboarding_.step()) {
    case Step::welcome: return QStringLiteral("ostrel レコーダーへようこそ");
    case Step::permissions: return QStringLiteral("権限の設定");
    case Step::signIn: return QStringLiteral("Google でサインイン（任意）");
    case Step::meetExtension: return QStringLiteral("Meet 拡張（発言者名の記録）");
    case Step::finish: return QStringLiteral("セットアップ完了");
  }
  return {};
}

QString SetupWindowModel::primaryTitle() const {
  switch (onboarding_.step()) {
    case Step::welcome: return QStringLiteral("はじめる");
    case Step::finish: return QStringLiteral("完了");
    default: return QStringLiteral("次へ");
  }
}

bool SetupWindowModel::backVisible() const { return onboarding_.step() != Step::welcome; }

void SetupWindowModel::setLaunchAtLogin(bool value) {
  if (value == launchAtLogin_) return;
  launchAtLogin_ = value;
  Q_EMIT launchAtLoginChanged();
}

void SetupWindowModel::shown() {
  onboarding_.setStep(Step::welcome);
  setLaunchAtLogin(true);
  // Emitted last: listeners already see the first step and the switch on.
  Q_EMIT windowShown();
}

void SetupWindowModel::hidden() { Q_EMIT windowHidden(); }

void SetupWindowModel::goBack() {
  // Where no step has the lowered number, the result is empty and the step stays.
  if (auto previous = OnboardingState::stepFromRaw(onboarding_.stepValue() - 1)) onboarding_.setStep(*previous);
}

void SetupWindowModel::advance() {
  if (onboarding_.step() != Step::finish) {
    if (auto next = OnboardingState::stepFromRaw(onboarding_.stepValue() + 1)) onboarding_.setStep(*next);
    // The press that arrives at the finish step ends here; completing takes another press.
    return;
  }
  // Off leaves an existing registration alone; a failed one still completes the setup.
  if (launchAtLogin_ && registerLoginItem_) registerLoginItem_();
  // Written before the signal, so listeners of completed find the version already stored.
  onboarding_.defaults().setInteger(kCompletedVersionKey, 1);
  Q_EMIT completed();
}

}  // namespace ostrel
