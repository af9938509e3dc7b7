#pragma once

#include <QObject>

namespace platform::ui {

// Whether the application shows a dock icon. Linux has no dock, so the value is only
// recorded (the settings and the window bookkeeping still run); activating raises the
// application's front window.
class ActivationPolicy : public QObject {
  Q_OBJECT

 public:
  enum class Policy { regular, accessory, prohibited };

  explicit ActivationPolicy(QObject* parent = nullptr) : QObject(parent) {}

  Policy policy() const { return policy_; }
  void set(Policy policy);
  // Brings the application forward, ignoring other applications (best effort).
  virtual void activateIgnoringOtherApps();
  int activationCount() const { return activations_; }

 private:
  // A launched application starts as a regular one.
  Policy policy_ = Policy::regular;
  int activations_ = 0;
};

}  // namespace platform::ui
