/*
 * Moves the setup between its pages, signalling only real changes, and computes the shrunken frame
 * for a window taller than its content.
 */
#include "ui/onboarding_state.h"

namespace ostrel {

std::optional<OnboardingState::SetupStep> OnboardingState::stepFromRaw(int raw) {
  // The bounds mirror the enumerators 0 to 4, so a new step needs a higher limit.
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<SetupStep>(raw);
}

OnboardingState::OnboardingState(platform::DefaultsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {}

void OnboardingState::setStep(SetupStep step) {
  if (step_ == step) return;
  step_ = step;
  Q_EMIT stepChanged();
}

namespace PopoverWindowFitter {

bool queuesFit(double contentHeight) { return contentHeight > 1; }

std::optional<Frame> fitted(const Frame& window, double contentHeight) {
  if (!queuesFit(contentHeight)) return std::nullopt;
  // A height of 400 shrinks for content of 380 but stays for 399.5 or for anything taller.
  if (window.height - contentHeight <= 1) return std::nullopt;
  // The top edge stays: in top-left coordinates only the height changes.
  return Frame{window.x, window.y, window.width, contentHeight};
}

}  // namespace PopoverWindowFitter

}  // namespace ostrel
