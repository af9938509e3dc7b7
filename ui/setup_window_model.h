#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace ostrel {

class OnboardingState;

// The first-run setup window's navigation: one step at a time, back and forward, and the
// completion on the last step. Main thread.
class SetupWindowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int step READ step NOTIFY stepChanged)
  Q_PROPERTY(int stepCount READ stepCount CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY stepChanged)
  Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY stepChanged)
  Q_PROPERTY(bool backVisible READ backVisible NOTIFY stepChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

 public:
  static constexpr const char* kCompletedVersionKey = "setupCompletedVersion";

  explicit SetupWindowModel(OnboardingState& onboarding, QObject* parent = nullptr);

  int step() const;
  int stepCount() const;
  QString title() const;
  // "はじめる" on the first step, "完了" on the last, "次へ" between.
  QString primaryTitle() const;
  // The back button exists on every step but the first.
  bool backVisible() const;

  // The finish step's switch: read on completion only. Every showing starts with it on.
  bool launchAtLogin() const { return launchAtLogin_; }
  void setLaunchAtLogin(bool value);
  // Registers the application as a login item; a failure is dropped.
  void setRegisterLoginItem(std::function<void()> registerItem) { registerLoginItem_ = std::move(registerItem); }

  // The window came on screen: the setup starts over at the first step.
  Q_INVOKABLE void shown();
  // The window went away, by completion or any other path.
  Q_INVOKABLE void hidden();
  Q_INVOKABLE void goBack();
  // The next step; on the last one the setup is marked completed and `completed` follows.
  Q_INVOKABLE void advance();

 Q_SIGNALS:
  void stepChanged();
  // The window closes and the first-run balloon shows.
  void completed();
  void launchAtLoginChanged();
  void windowShown();
  void windowHidden();

 private:
  OnboardingState& onboarding_;
  bool launchAtLogin_ = true;
  std::function<void()> registerLoginItem_;
};

}  // namespace ostrel
