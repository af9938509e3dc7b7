#pragma once

#include <QObject>

#include <array>
#include <optional>

namespace platform {
class DefaultsStore;
}

namespace ostrel {

// Which page of the first-run setup shows; starts at welcome on every launch.
class OnboardingState : public QObject {
  Q_OBJECT
  Q_PROPERTY(int step READ stepValue NOTIFY stepChanged)

 public:
  enum class SetupStep { welcome = 0, permissions = 1, signIn = 2, meetExtension = 3, finish = 4 };
  static constexpr std::array<SetupStep, 5> kAllSteps{SetupStep::welcome, SetupStep::permissions, SetupStep::signIn,
                                                      SetupStep::meetExtension, SetupStep::finish};
  static std::optional<SetupStep> stepFromRaw(int raw);

  explicit OnboardingState(platform::DefaultsStore& defaults, QObject* parent = nullptr);

  SetupStep step() const { return step_; }
  int stepValue() const { return static_cast<int>(step_); }
  void setStep(SetupStep step);
  // The store where the setup writes "setupCompletedVersion" and the panel reads it.
  platform::DefaultsStore& defaults() const { return defaults_; }

 Q_SIGNALS:
  void stepChanged();

 private:
  platform::DefaultsStore& defaults_;
  SetupStep step_ = SetupStep::welcome;
};

// Shrinks the window that hosts the menu panel to its content's height, keeping the top
// edge; it never grows it. Frames are top-left based.
namespace PopoverWindowFitter {

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Frame&) const = default;
};

// Whether an update queues a fit at all (an unmeasured height of 0 is ignored).
bool queuesFit(double contentHeight);
// The new frame, or none when the window is left alone.
std::optional<Frame> fitted(const Frame& window, double contentHeight);

}  // namespace PopoverWindowFitter

}  // namespace ostrel
