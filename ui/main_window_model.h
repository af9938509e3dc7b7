#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/model/recorder_phase.h"
#include "platform/ui/open_panel.h"
#include "session/shared/session_notice.h"
#include "ui/app_state.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

// What the main window needs of the recorder. The composition root hands over an adapter.
class MainWindowRecorder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual RecorderPhase phase() const = 0;
  virtual bool isStarting() const = 0;
  virtual std::optional<std::string> lastFinishedRecordingID() const = 0;
  // A manual start without a calendar event, as the panel's start row does.
  virtual void startFromUser() = 0;
  // A stop with the reason "manual" and no meet-leave source.
  virtual void stopFromUser() = 0;
  // One import task per file, in order.
  virtual void importAudioFiles(const std::vector<std::string>& paths) = 0;
  virtual void setLastError(const std::string& text) = 0;
  // The recorder's sorted notices, and a notice's button; a recorder without notices has
  // none and does nothing.
  virtual std::vector<Notice> notices() const { return {}; }
  virtual void performNoticeAction(const Notice::Action& action, Notice::Kind kind) {
    (void)action;
    (void)kind;
  }

 Q_SIGNALS:
  void noticesChanged();
  void phaseChanged();
  void isStartingChanged();
  void lastFinishedRecordingGenerationChanged();
};

// The rules of the main window, as plain functions of what it reads.
namespace MainWindowRules {

enum class DetailArea { settings, worklog, recordingDetail, live, placeholder };

DetailArea detailArea(AppState::WindowMode mode, bool hasWorklogFeature, const std::optional<AppState::Selection>& selection);

struct Banner {
  std::string text;
  std::string actionTitle;
  std::string explanation;
  bool operator==(const Banner&) const = default;
};
std::optional<Banner> screenRecordingBanner(AppState::WindowMode mode, bool permissionGranted, bool ineffective);

struct RecordButton {
  std::string title;
  std::string systemImage;  // empty while starting: a progress indicator instead
  bool red = false;
  bool enabled = true;
  bool operator==(const RecordButton&) const = default;
};
RecordButton recordButton(RecorderPhase phase, bool isStarting);

// The settings button: settings goes back to the library, never to the work log.
AppState::WindowMode toggledSettingsMode(AppState::WindowMode mode);

inline constexpr const char* kImportFailurePrefix = "ファイルを選択できませんでした: ";
// Why the file dialog did not offer `count` files of its folder, and how they are imported.
std::string unlistedImportFilesText(std::size_t count);
inline constexpr const char* kPlaceholderTitle = "録音を選択";
inline constexpr const char* kPlaceholderDescription = "左の一覧から録音を選ぶと詳細が表示されます。";

}  // namespace MainWindowRules

// The main window's state and actions. The screens of the detail area (settings, work log,
// recording detail, live screen) plug into `detailArea`; until they exist the window shows
// what it would show there.
class MainWindowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString detailArea READ detailAreaName NOTIFY changed)
  Q_PROPERTY(QString detailRecordingID READ detailRecordingID NOTIFY changed)
  Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY changed)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
  Q_PROPERTY(QString bannerActionTitle READ bannerActionTitle NOTIFY changed)
  Q_PROPERTY(QString bannerExplanation READ bannerExplanation NOTIFY changed)
  Q_PROPERTY(QString recordTitle READ recordTitle NOTIFY changed)
  Q_PROPERTY(QString recordIcon READ recordIcon NOTIFY changed)
  Q_PROPERTY(bool recordRed READ recordRed NOTIFY changed)
  Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY changed)
  Q_PROPERTY(bool askOptIn READ askOptIn NOTIFY changed)
  Q_PROPERTY(QVariantList notices READ notices NOTIFY noticesChanged)

 public:
  MainWindowModel(AppState& appState, MainWindowRecorder& recorder, platform::DefaultsStore& defaults,
                  QObject* parent = nullptr);

  // Neighbours that land later set these.
  void setHasWorklogFeature(bool value);
  void setScreenRecordingState(bool granted, bool ineffective);
  void setUnloadPlayback(std::function<void()> unload) { unloadPlayback_ = std::move(unload); }
  void setPendingPostSignInSetup(bool value);
  bool pendingPostSignInSetup() const { return pendingPostSignInSetup_; }
  // While the setup window shows, its sign-in step asks the question after a sign-in.
  void setSetupShowing(bool value);
  void setRequestScreenRecordingPermission(std::function<void()> fn) { requestPermission_ = std::move(fn); }
  void setFixScreenRecordingPermission(std::function<void()> fn) { fixPermission_ = std::move(fn); }
  // Asks the program to quit, as the panel's quit row does.
  void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }
  // Asks the user for audio files to import; nothing chosen when cancelled.
  using ChooseAudioFiles = std::function<QCoro::Task<platform::ui::OpenPanelAnswer>()>;
  void setChooseAudioFiles(ChooseAudioFiles choose) { chooseAudioFiles_ = std::move(choose); }
  // The library's identifiers, in order; the first call is the window appearing.
  void setRecordingIDs(const std::vector<std::string>& ids);

  MainWindowRules::DetailArea detailArea() const;
  QString detailAreaName() const;
  QString detailRecordingID() const;
  bool bannerVisible() const;
  QString bannerText() const;
  QString bannerActionTitle() const;
  QString bannerExplanation() const;
  QString recordTitle() const;
  QString recordIcon() const;
  bool recordRed() const;
  bool recordEnabled() const;
  bool askOptIn() const { return pendingPostSignInSetup_ && !setupShowing_; }
  // The banner above the detail area: the outcome of a stop, continuation, a rebuilt index,
  // the last error and the sign-in, as the notice stack draws them.
  QVariantList notices() const;

  Q_INVOKABLE void toggleSettings();
  // The settings key: shows the settings, and keeps them when they are shown already.
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void quit();
  Q_INVOKABLE void record();
  Q_INVOKABLE void importFiles(const QStringList& paths);
  // "インポート": the chosen files, each imported in turn.
  Q_INVOKABLE void chooseImportFiles();
  Q_INVOKABLE void importFailed(const QString& description);
  Q_INVOKABLE void fixScreenRecording();
  // The button at `actionIndex` of the banner's notice of `kind`; nothing for one not shown.
  Q_INVOKABLE void performNoticeAction(int kind, int actionIndex);
  // "すべてオンにする" and "あとで"; both close the question.
  Q_INVOKABLE void acceptOptIn();
  Q_INVOKABLE void declineOptIn();
  // The window closes: back to the library, playback released.
  Q_INVOKABLE void windowClosed();

 Q_SIGNALS:
  void changed();
  void pendingPostSignInSetupChanged();
  void noticesChanged();

 private:
  void selectionChanged();
  void finishedRecordingChanged();

  AppState& appState_;
  MainWindowRecorder& recorder_;
  platform::DefaultsStore& defaults_;
  bool hasWorklog_ = false;
  bool granted_ = true;
  bool ineffective_ = false;
  bool pendingPostSignInSetup_ = false;
  bool setupShowing_ = false;
  bool choosingImportFiles_ = false;
  bool appeared_ = false;
  std::vector<std::string> ids_;
  std::optional<AppState::Selection> lastSelection_;
  std::function<void()> unloadPlayback_;
  std::function<void()> requestPermission_;
  std::function<void()> fixPermission_;
  std::function<void()> quit_;
  ChooseAudioFiles chooseAudioFiles_;
};

}  // namespace ostrel
