#pragma once

#include <QObject>

#include <string>

namespace platform::update {

// An update that a check found.
struct UpdateItem {
  std::string displayVersion;
  // The machine version, compared numerically with stored builds.
  std::string build;
};

// The application's update framework as the update controller needs it. Callbacks may
// arrive on any thread; receivers hop to the main thread before touching state.
class Updater : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual bool canCheckForUpdates() const = 0;
  // A check started by the user, with the framework's own windows.
  virtual void checkForUpdates() = 0;
  // The framework asks whether scheduled updates may be announced gently (by us).
  virtual bool supportsGentleReminders() const { return true; }

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool value);
  // The framework's interface is about to handle an update.
  void willHandle(const platform::update::UpdateItem& item, bool userInitiated);
  // The user's choice in the update window: 0 skip, 1 install, 2 dismiss.
  void userChoice(int code);
  void cycleFinished(bool failed);
  void notFound();
  void userAttention();
};

// The product's updater: packages are updated by the system's package manager, so nothing
// is ever checked here.
class NullUpdater : public Updater {
  Q_OBJECT

 public:
  using Updater::Updater;
  bool canCheckForUpdates() const override { return false; }
  void checkForUpdates() override {}
};

// Drives the controller in tests: every callback is a method.
class FakeUpdater : public Updater {
  Q_OBJECT

 public:
  using Updater::Updater;
  bool canCheckForUpdates() const override { return canCheck_; }
  void checkForUpdates() override { ++userChecks; }

  void setCanCheck(bool value) {
    canCheck_ = value;
    Q_EMIT canCheckForUpdatesChanged(value);
  }
  void find(const std::string& displayVersion, const std::string& build, bool userInitiated) {
    Q_EMIT willHandle(UpdateItem{displayVersion, build}, userInitiated);
  }

  int userChecks = 0;

 private:
  bool canCheck_ = false;
};

}  // namespace platform::update
