#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>

#include "app/quit_controller.h"
#include "app/recorder_control.h"
#include "platform/clock/clock.h"

namespace ostrel {

// Asks "録音中です" before a quit stops a running recording; true when the user chose
// "停止して終了".
class QuitConfirmation {
 public:
  virtual ~QuitConfirmation() = default;
  virtual bool confirmStopAndQuit() = 0;
  // Closes the question while it is open, as a cancel would; nothing when none is open.
  virtual void dismiss() {}

  static constexpr const char* kMessage = "録音中です";
  static constexpr const char* kInformative = "録音を停止して保存してから終了しますか？";
  static constexpr const char* kConfirm = "停止して終了";
  static constexpr const char* kCancel = "キャンセル";
};

// Decides whether and when the application may quit, reopens the main window, and carries
// the bridge through which code that is not a view opens it.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxPolls = 300;
  // The poll at which the finishing is told to save what it has.
  static constexpr int kCutShortPoll = kMaxPolls - 50;

  AppDelegate(QuitController& quit, QuitConfirmation& confirmation, platform::Clock& clock, QObject* parent = nullptr);

  void setRecorder(RecorderControl* recorder) { recorder_ = recorder; }
  RecorderControl* recorder() const { return recorder_; }

  // Installing the opener runs a request that came before it, once.
  void setOpenMainWindow(std::function<void()> open);
  bool hasOpenMainWindow() const { return static_cast<bool>(openMainWindow_); }
  bool pendingMainWindowOpen() const { return pendingMainWindowOpen_; }
  // Opens the main window now, or as soon as the opener is installed.
  void requestMainWindow();

  // A second launch without a URL: with no visible window the main window opens.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  QuitController::Reply terminationReply(QuitController::Source source);

 Q_SIGNALS:
  // Activating the application ignoring other applications, before the question.
  void activationRequested();

 private:
  QCoro::Task<void> finishThenReply(QPointer<RecorderControl> recorder);
  QCoro::Task<void> stopThenReply(QPointer<RecorderControl> recorder);
  QCoro::Task<void> publishDraftsThenReply(QPointer<RecorderControl> recorder);
  QCoro::Task<void> waitForFinishing(QPointer<RecorderControl> recorder);

  QuitController& quit_;
  QuitConfirmation& confirmation_;
  platform::Clock& clock_;
  QPointer<RecorderControl> recorder_;
  std::function<void()> openMainWindow_;
  bool pendingMainWindowOpen_ = false;
};

}  // namespace ostrel
