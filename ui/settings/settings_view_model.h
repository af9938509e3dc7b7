/*
 * Gives QML the settings state as properties, with the cards as value maps, and takes user input
 * back through invokable calls and property writes. The card maps have no setters: a change is
 * stored first and changed() then makes the bindings read the maps again. Selection, jumps, the
 * cleanup sheet and the glossary each have a signal of their own. The environment, defaults store
 * and clock are borrowed by reference, while the controllers behind the cards are owned here.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "library/model/storage_usage.h"
#include "platform/clock/clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/qt/task_handle.h"
#include "ui/settings/settings_cards.h"
#include "ui/settings/settings_catalog.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

// These are named here only as pointers or references, so the header stays free of their includes.
// Code that uses their members must include the real headers itself.
class DeviceTestController;
class DiagnosticsExportController;
class RecordingCleanupSheet;
class SettingsEnvironment;
class SpeechJobRows;

// The settings screen: the 14 keys it binds, the group picker that follows the scroll and
// jumps, the cards' contents and their actions. One instance per visit of the screen; the
// QML under ui/qml/ binds to it. Main thread.
class SettingsViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList groups READ groups CONSTANT)
  Q_PROPERTY(int selectedGroup READ selectedGroupValue NOTIFY selectionChanged)
  Q_PROPERTY(int jumpSerial READ jumpSerial NOTIFY jumpRequested)
  Q_PROPERTY(int jumpTarget READ jumpTargetValue NOTIFY jumpRequested)
  Q_PROPERTY(bool isProgrammaticScroll READ isProgrammaticScroll NOTIFY selectionChanged)
  Q_PROPERTY(QVariantMap keys READ keys NOTIFY changed)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY changed)
  Q_PROPERTY(bool includeTranscripts READ includeTranscripts WRITE setIncludeTranscripts NOTIFY changed)
  Q_PROPERTY(QVariantMap account READ account NOTIFY changed)
  Q_PROPERTY(QVariantMap summary READ summary NOTIFY changed)
  Q_PROPERTY(QVariantMap permissions READ permissions NOTIFY changed)
  Q_PROPERTY(QVariantMap automation READ automation NOTIFY changed)
  Q_PROPERTY(QVariantMap transcription READ transcription NOTIFY changed)
  Q_PROPERTY(QVariantMap diarization READ diarization NOTIFY changed)
  // The rows of the transcription and speaker-label cards (a SpeechJobRows).
  Q_PROPERTY(QObject* speechJobs READ speechJobsObject CONSTANT)
  Q_PROPERTY(QVariantMap echo READ echo NOTIFY changed)
  Q_PROPERTY(QVariantMap appCards READ appCards NOTIFY changed)
  Q_PROPERTY(QVariantMap display READ display NOTIFY changed)
  Q_PROPERTY(QObject* cleanupSheet READ cleanupSheetObject NOTIFY cleanupSheetChanged)
  Q_PROPERTY(QObject* glossary READ glossary NOTIFY glossaryChanged)

 public:
  // The part after the question mark picks the microphone section inside the macOS privacy pane.
  // The notification URL below has no such part and opens its pane as a whole.
  static constexpr const char* kMicrophoneSettings =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
  static constexpr const char* kNotificationSettings =
      "x-apple.systempreferences:com.apple.Notifications-Settings.extension";

  // The three references are stored, not copied, so whatever they refer to must outlive the view
  // model. Only the parent takes part in Qt ownership.
  SettingsViewModel(SettingsEnvironment& environment, platform::DefaultsStore& defaults, platform::Clock& clock,
                    QObject* parent = nullptr);
  // Has to be defined where the controller types are complete, because the unique_ptr members
  // delete them. A default body here would not compile for users that see just the forward
  // declarations.
  ~SettingsViewModel() override;

  // Group picker and scroll.
  QVariantList groups() const;
  SettingsGroup selectedGroup() const { return selectedGroup_; }
  // The property is declared as int, so the enum crosses into QML as its number. Renumbering
  // SettingsGroup therefore changes what QML sees.
  int selectedGroupValue() const { return static_cast<int>(selectedGroup_); }
  // The target alone cannot tell a second jump to the same group from no jump at all. A serial
  // next to it gives QML a value that can differ even when the target does not.
  int jumpSerial() const { return jumpSerial_; }
  SettingsGroup jumpTarget() const { return jumpTarget_; }
  int jumpTargetValue() const { return static_cast<int>(jumpTarget_); }
  bool isProgrammaticScroll() const { return isProgrammaticScroll_; }
  Q_INVOKABLE void jumpToGroup(int group);
  // Overload for C++ callers that hold the enum. QML can reach just the int version, since this
  // one is not invokable.
  void jumpToGroup(SettingsGroup group);
  Q_INVOKABLE void jumpToPermissions() { jumpToGroup(SettingsGroup::permissions); }
  // The page scrolled: a section's top in the scroll view, or the end reached or left.
  Q_INVOKABLE void sectionMoved(int group, double top);
  // Section tops alone cannot show that the page has run out of travel, when a short last section
  // may still sit well below the top edge.
  Q_INVOKABLE void scrolledToBottomChanged(bool atBottom);

  // Keys.
  QVariantMap keys() const;
  // The keys property has no WRITE accessor, so assigning to an entry of the map in QML stores
  // nothing. Writes by key name have to come through this call.
  Q_INVOKABLE void setKey(const QString& key, const QVariant& value);
  bool launchAtLogin() const { return launchAtLogin_; }
  void setLaunchAtLogin(bool value);
  bool includeTranscripts() const { return includeTranscripts_; }
  void setIncludeTranscripts(bool value);

  // Cards.
  QVariantMap account() const;
  QVariantMap summary() const;
  QVariantMap permissions() const;
  QVariantMap automation() const;
  QVariantMap transcription() const;
  QVariantMap diarization() const;
  // Dereferences the owning pointer without a check, as deviceTest() does too, so both objects
  // must exist for as long as anyone can call these.
  SpeechJobRows& speechJobs() const { return *speechJobs_; }
  // Defined out of line because turning the pointer into a QObject* needs the complete class,
  // which is only declared here. cleanupSheetObject() has the same need.
  QObject* speechJobsObject() const;
  QVariantMap echo() const;
  QVariantMap appCards() const;
  QVariantMap display() const;
  SettingsCards::NotificationStatus notificationStatus() const { return notificationStatus_; }
  // Returns a reference to the member, so a caller that wants to keep the value across a later
  // update must copy it.
  const std::optional<StorageUsage>& usage() const { return usage_; }
  const std::optional<std::string>& cleanupResultText() const { return cleanupResultText_; }
  DeviceTestController& deviceTest() const { return *deviceTest_; }
  // Null while no sheet is held. The pointer is borrowed and ends with the sheet, so it should not
  // be stored.
  RecordingCleanupSheet* cleanupSheet() const { return cleanupSheet_.get(); }
  QObject* cleanupSheetObject() const;
  // The glossary editor the "単語帳" card holds (a GlossaryManagementViewModel, which
  // outlives the screen); none leaves the card empty.
  QObject* glossary() const { return glossary_; }
  void setGlossary(QObject* editor);

  // Lifecycle.
  Q_INVOKABLE void shown();
  Q_INVOKABLE void hidden();
  // The recording-usage card came into view.
  Q_INVOKABLE void usageCardShown();

  // Actions.
  Q_INVOKABLE void signIn();
  Q_INVOKABLE void cancelSignIn();
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void resumeBackfill();
  Q_INVOKABLE void toggleMicTest();
  Q_INVOKABLE void openMicrophoneSettings();
  Q_INVOKABLE void systemAudioAction();
  Q_INVOKABLE void notificationAction();
  Q_INVOKABLE void startDiarizationInstall();
  Q_INVOKABLE void chooseDiarizationFolder();
  // By the row of speechJobs, as the cards call them.
  Q_INVOKABLE void chooseSpeechModel(int row, const QString& set);
  Q_INVOKABLE void chooseSpeechModelFolder(int row);
  Q_INVOKABLE void installSpeechModel(int row);
  // The job overloads name their target directly, while the int versions depend on the order of
  // rows in speechJobs.
  void chooseSpeechModel(platform::speech::SpeechJob job, const std::string& set);
  void chooseSpeechModelFolder(platform::speech::SpeechJob job);
  void installSpeechModel(platform::speech::SpeechJob job);
  Q_INVOKABLE void keepHubToken(const QString& token);
  Q_INVOKABLE void revealRecordingsFolder();
  Q_INVOKABLE void openCleanup();
  Q_INVOKABLE void closeCleanup();
  Q_INVOKABLE void exportDiagnostics();
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void openSetup();
  QCoro::Task<void> refreshNotificationStatus();

 Q_SIGNALS:
  // Shared by twelve properties, so one emission re-evaluates the bindings of them all. Store
  // every related field before emitting, or QML reads a half-updated state.
  void changed();
  // Also the notifier of isProgrammaticScroll, so a change of that flag needs this signal even
  // when the selected group stays the same.
  void selectionChanged();
  // Serial and target are both read again on this signal, so both must be set before it is
  // emitted.
  void jumpRequested();
  void cleanupSheetChanged();
  void glossaryChanged();

 private:
  void scrollToGroup();
  void updateSelectedGroupFromScroll();
  void setSelectedGroup(SettingsGroup group);
  void refreshMicAuthorization();
  void environmentChanged();
  void measureUsage();
  void cleanupCompleted(const QString& text);
  bool recording() const;

  SettingsEnvironment& environment_;
  platform::DefaultsStore& defaults_;
  platform::Clock& clock_;
  // Members are destroyed in reverse order, so the cleanup sheet goes first and the device test
  // controller last of these four.
  std::unique_ptr<DeviceTestController> deviceTest_;
  std::unique_ptr<SpeechJobRows> speechJobs_;
  std::unique_ptr<DiagnosticsExportController> diagnosticsExport_;
  std::unique_ptr<RecordingCleanupSheet> cleanupSheet_;
  // Not owned. QPointer turns null by itself if the editor is destroyed, and glossary() then
  // returns null instead of a dangling pointer.
  QPointer<QObject> glossary_;

  bool includeTranscripts_ = false;
  bool launchAtLogin_ = false;
  SettingsCards::NotificationStatus notificationStatus_ = SettingsCards::NotificationStatus::notDetermined;
  // Empty means no measurement is held, which is different from a measured usage of zero.
  std::optional<StorageUsage> usage_;
  std::optional<std::string> cleanupResultText_;
  SettingsGroup selectedGroup_ = SettingsGroup::account;
  bool isScrolledToBottom_ = false;
  // Holds at most one top per group. The map iterates by enum value, so reordering the
  // SettingsGroup enumerators changes the order a loop over it sees.
  std::map<SettingsGroup, double> groupTops_;
  int jumpSerial_ = 0;
  SettingsGroup jumpTarget_ = SettingsGroup::account;
  bool isProgrammaticScroll_ = false;
  std::optional<platform::TaskHandle> programmaticScrollResetTask_;
  bool wasRecording_ = false;
};

}  // namespace ostrel
