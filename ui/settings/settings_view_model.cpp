/*
 * Feeds the settings page and carries out its clicks. For reading, it collects facts from the
 * environment, the defaults store and the device tests, passes them through the SettingsCards
 * functions and returns variant maps, built afresh on each call; changed() tells the page to read
 * again. For clicks that depend on state, it works out the same control again before acting, so a
 * stale button does nothing. Waiting work runs in spawned tasks that hold guarded pointers, since
 * the page can go away in the meantime. Device tests are tied to visibility: shown() prepares them
 * and hidden() stops them.
 */
#include "ui/settings/settings_view_model.h"

#include <QPointer>
#include <QTimeZone>

#include "diagnostics/device_test_controller.h"
#include "diagnostics/export/diagnostics_export_controller.h"
#include "platform/core/standard_paths.h"
#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"
#include "ui/bar_meter.h"
#include "ui/settings/recording_cleanup_sheet.h"
#include "ui/settings/speech_job_rows.h"
#include "ui/settings/settings_environment.h"

namespace ostrel {

namespace {

using namespace SettingsCards;

// The length is passed along because a string_view need not end in a null character.
QString qSettingsViewModel(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// No badge becomes an empty map, not an invalid QVariant.
QVariant badgeVariant(const std::optional<StatusBadge>& badge) {
  return badge ? QVariant(badge->toVariant()) : QVariant(QVariantMap{});
}

// The pointer leads into the static list of settingsKeys(), so callers may keep it. An unknown
// property gives null.
const SettingsKey* keyByProperty(const QString& property) {
  for (const auto& k : settingsKeys())
    if (qSettingsViewModel(k.property) == property) return &k;
  return nullptr;
}

}  // namespace

SettingsViewModel::SettingsViewModel(SettingsEnvironment& environment, platform::DefaultsStore& defaults,
                                     platform::Clock& clock, QObject* parent)
    : QObject(parent), environment_(environment), defaults_(defaults), clock_(clock) {
  // Made before the connections below, which take signals from it.
  deviceTest_ = std::make_unique<DeviceTestController>(environment_.deviceTestDependencies());
  speechJobs_ = std::make_unique<SpeechJobRows>(environment_);
  diagnosticsExport_ = environment_.makeDiagnosticsExport();
  launchAtLogin_ = environment_.loginItemEnabled();
  // Starts from the present phase, so that a page built during a recording does not take the first
  // change for a recording that has just begun.
  wasRecording_ = recording();

  connect(&environment_, &SettingsEnvironment::changed, this, &SettingsViewModel::environmentChanged);
  // The user may come back from the system settings with a permission changed, so both are read
  // again. The microphone answers at once; the notification centre has to be awaited.
  connect(&environment_, &SettingsEnvironment::applicationActivated, this, [this] {
    refreshMicAuthorization();
    QPointer<SettingsViewModel> self(this);
    platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
      auto refreshing = self->refreshNotificationStatus();
      co_await refreshing;
    });
  });
  connect(&defaults_, &platform::DefaultsStore::changed, this, &SettingsViewModel::changed);
  // permissions() reads all five of these values, so each signal, level updates included, leads to
  // the one changed().
  for (auto signal : {&DeviceTestController::micTestActiveChanged, &DeviceTestController::micLevelChanged,
                      &DeviceTestController::speakerTestActiveChanged,
                      &DeviceTestController::systemAudioTestResultChanged,
                      &DeviceTestController::micAuthorizationChanged})
    connect(deviceTest_.get(), signal, this, &SettingsViewModel::changed);
  // The environment may hand over no exporter; appCards() and exportDiagnostics() allow for that
  // too.
  if (diagnosticsExport_) {
    connect(diagnosticsExport_.get(), &DiagnosticsExportController::isExportingChanged, this,
            &SettingsViewModel::changed);
    connect(diagnosticsExport_.get(), &DiagnosticsExportController::lastMessageChanged, this,
            &SettingsViewModel::changed);
  }
}

SettingsViewModel::~SettingsViewModel() {
  // Ends a running microphone or speaker test before the members are torn down.
  if (deviceTest_) deviceTest_->stopAllTests();
}

// Only the recording phase counts. A recorder that is still starting is told by isStarting(),
// which is not asked here.
bool SettingsViewModel::recording() const { return environment_.phase() == RecorderPhase::recording; }

// ---- Group picker and scroll

QVariantList SettingsViewModel::groups() const {
  QVariantList out;
  // The page sees the groups in the order of kSettingsGroups, and jumpToGroup(int) and
  // sectionMoved() take positions in that same array. Reordering it moves all three together.
  for (SettingsGroup g : kSettingsGroups) {
    QVariantList cardList;
    for (SettingsCard c : cards(g)) cardList << QVariantMap{{"name", qSettingsViewModel(name(c))}, {"title", qSettingsViewModel(title(c))}};
    out << QVariantMap{{"raw", qSettingsViewModel(rawValue(g))}, {"title", qSettingsViewModel(title(g))}, {"cards", cardList}};
  }
  return out;
}

void SettingsViewModel::jumpToGroup(int group) {
  // An index outside 0 to 4 is dropped without a signal.
  if (group >= 0 && group < static_cast<int>(kSettingsGroups.size())) jumpToGroup(kSettingsGroups[group]);
}

void SettingsViewModel::jumpToGroup(SettingsGroup group) {
  // The picker moves at once instead of waiting for the page to scroll.
  setSelectedGroup(group);
  jumpTarget_ = group;
  // Grows on every jump, so picking the same group twice still gives a new value even though the
  // target is unchanged.
  ++jumpSerial_;
  // The scroll flag has to be up before jumpRequested goes out: a directly connected handler may
  // move the page during the emit, and the positions it reports must not change the selection.
  scrollToGroup();
  Q_EMIT jumpRequested();
}

void SettingsViewModel::scrollToGroup() {
  isProgrammaticScroll_ = true;
  // A new jump cancels the reset of the one before. With jumps at 0 s and 0.3 s, the first reset
  // would otherwise lower the flag at 0.45 s, while the second scroll is covered until 0.75 s.
  if (programmaticScrollResetTask_) programmaticScrollResetTask_->cancel();
  QPointer<SettingsViewModel> self(this);
  programmaticScrollResetTask_ =
      platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
        // A cut-short sleep counts as slept; only a cancelled reset leaves the flag alone.
        auto waiting = platform::sleep(clock, platform::ClockKind::continuous,
                                       platform::seconds(SettingsScroll::kProgrammaticScrollSeconds), token);
        co_await waiting;
        // The view-model may have been destroyed during the wait, so self is tested before
        // anything of it is touched.
        if (!self || token.isCancelled()) co_return;
        // The selection is not worked out again here. It stays on the jump's target until a
        // section moves or the bottom state changes.
        self->isProgrammaticScroll_ = false;
        Q_EMIT self->selectionChanged();
      });
  Q_EMIT selectionChanged();
}

void SettingsViewModel::sectionMoved(int group, double top) {
  if (group < 0 || group >= static_cast<int>(kSettingsGroups.size())) return;
  // Stored even while a jump is scrolling, so the positions are current once the flag comes down.
  groupTops_[kSettingsGroups[group]] = top;
  updateSelectedGroupFromScroll();
}

void SettingsViewModel::scrolledToBottomChanged(bool atBottom) {
  if (atBottom == isScrolledToBottom_) return;
  // Kept up to date during a jump as well, for the same reason as the section tops.
  isScrolledToBottom_ = atBottom;
  updateSelectedGroupFromScroll();
}

void SettingsViewModel::updateSelectedGroupFromScroll() {
  // Without this, the sections passing by during a jump would pull the picker through the groups
  // in between.
  if (isProgrammaticScroll_) return;
  setSelectedGroup(SettingsScroll::selectedGroup(groupTops_, isScrolledToBottom_));
}

void SettingsViewModel::setSelectedGroup(SettingsGroup group) {
  // Scrolling reports positions often; only a real change of group reaches the page.
  if (group == selectedGroup_) return;
  selectedGroup_ = group;
  Q_EMIT selectionChanged();
}

// ---- Keys

QVariantMap SettingsViewModel::keys() const {
  QVariantMap out;
  for (const auto& k : settingsKeys()) {
    // The type of the declared default picks the reader, so the page gets a bool for a switch and
    // a string for a mode or style, even when the key was never written.
    if (k.defaultValue.is_boolean())
      out.insert(qSettingsViewModel(k.property), settingsBool(defaults_, k.key));
    else
      out.insert(qSettingsViewModel(k.property), QString::fromStdString(settingsString(defaults_, k.key)));
  }
  return out;
}

void SettingsViewModel::setKey(const QString& property, const QVariant& value) {
  const SettingsKey* k = keyByProperty(property);
  // A property name that is not in the catalogue is ignored.
  if (!k) return;
  const std::string key(k->key);
  if (k->defaultValue.is_boolean()) {
    // The old value includes the default. Setting true on a switch that was never written and
    // defaults to true stores the value but counts as no change.
    const bool before = settingsBool(defaults_, k->key);
    const bool after = value.toBool();
    // Written before the calls below, so that whatever they read from the store is already the new
    // value. The page hears of the write through the store's own changed signal, connected in the
    // constructor.
    defaults_.setBool(key, after);
    if (before == after) return;
    // The two settings whose readers need a call when they change.
    if (key == SettingsKeys::showDockIconAlways) environment_.refreshDockPolicy();
    if (key == SettingsKeys::enableGlobalHotkey) environment_.applyHotkeyPreference();
  } else {
    // The text is not checked against the known values. One that names no style or mode is stored,
    // and the card then reports index -1.
    defaults_.setString(key, value.toString().toStdString());
  }
}

void SettingsViewModel::setLaunchAtLogin(bool value) {
  if (value == launchAtLogin_) return;
  // Holds what the user asked for. As a failed registration is dropped, the switch can differ from
  // the real login item until shown() reads it again.
  launchAtLogin_ = value;
  environment_.setLaunchAtLogin(value);
  Q_EMIT changed();
}

void SettingsViewModel::setIncludeTranscripts(bool value) {
  if (value == includeTranscripts_) return;
  // Kept in this object and not in the defaults store; exportDiagnostics() passes it on when the
  // export starts.
  includeTranscripts_ = value;
  Q_EMIT changed();
}

// ---- Cards

QVariantMap SettingsViewModel::account() const {
  const auto card = accountCard(environment_.signInState(), environment_.email());
  // The page compares these names, so they must match the ones it uses. Any layout other than the
  // first two is sent as "signedOut".
  const char* layout = card.layout == SignIn::signedIn ? "signedIn" : card.layout == SignIn::signingIn ? "signingIn"
                                                                                                       : "signedOut";
  return {{"layout", layout},
          {"rowText", QString::fromStdString(card.rowText)},
          {"badge", badgeVariant(card.badge)},
          {"signedOutNote", QString::fromUtf8(kSignedOutNote)},
          {"waitingForKeyring", environment_.waitingForKeyring()},
          {"keyringText", QString::fromUtf8(kWaitingForKeyringText)}};
}

QVariantMap SettingsViewModel::summary() const {
  // Read once, so that the selected item and the preview come from the same value.
  const std::string stored = settingsString(defaults_, SettingsKeys::summaryStyle);
  QVariantList styles;
  for (const auto& s : summaryStyles()) styles << QVariantMap{{"raw", qSettingsViewModel(s.raw)}, {"label", qSettingsViewModel(s.label)}};
  QStringList preview;
  for (const auto& line : summaryPreview(stored)) preview << QString::fromStdString(line);
  // With no status line yet there is no block: the three backfill entries are still present, as
  // false, an empty string and false.
  const auto block = backfillBlock(environment_.backfillStatusText(), environment_.backfillCanResume());
  // A sign-in that is still under way also counts as sign-in required; only signedIn clears it.
  const SignIn state = environment_.signInState();
  return {{"styles", styles},
          {"selectedIndex", summaryStyleIndex(stored).value_or(-1)},
          {"preview", preview},
          {"autoSummaryEnabled", autoSummarySwitchEnabled(state)},
          {"signInRequired", state != SignIn::signedIn},
          {"backfillVisible", block.has_value()},
          {"backfillStatus", block ? QString::fromStdString(block->status) : QString()},
          {"backfillResume", block && block->resumeButton}};
}

QVariantMap SettingsViewModel::permissions() const {
  // This is the device test's copy of the authorisation, brought up to date by
  // refreshMicAuthorization(), not a fresh question to the system.
  const auto auth = micAuthorizationFromRaw(deviceTest_->micAuthorization());
  const bool isRecording = recording();
  const auto mic = micControls(auth, deviceTest_->micTestActive(), isRecording);
  const bool granted = environment_.screenRecordingGranted();
  const bool ineffective = environment_.screenRecordingIneffective();
  // The cast relies on the controller numbering its results as SystemAudioTestResult does: none,
  // ok, failed.
  const auto result = static_cast<SystemAudioTestResult>(deviceTest_->systemAudioTestResultValue());
  const auto control = systemAudioControl(granted, ineffective, isRecording, deviceTest_->speakerTestActive());
  const auto upload = activityUploadLine(environment_.activityUploadLastSuccess(),
                                         environment_.activityUploadFailureMessage(), QTimeZone::systemTimeZone());
  const auto label = environment_.systemAudioBackendLabel();
  // The namespace has to be spelled out, because the member function of the same name hides the
  // free one here.
  const auto action = SettingsCards::notificationAction(notificationStatus_);
  // Both arrays are indexed by enum value and must follow the order of SystemAudioAction and
  // NotificationAction. SystemAudioAction::test is 2 and gives "test"; a new enumerator needs its
  // name at the same position.
  const char* actionNames[] = {"fixGuide", "openSettings", "test"};
  const char* notificationActions[] = {"none", "request", "openSettings"};
  return {{"micBadge", micBadge(auth).toVariant()},
          {"micTestButton", mic.testButton},
          {"micTestTitle", QString::fromStdString(mic.testTitle)},
          {"micTestEnabled", mic.testEnabled},
          {"micTestActive", deviceTest_->micTestActive()},
          {"micFill", BarMeter::fillFraction(deviceTest_->micLevel(), true)},
          {"screenBadge", screenRecordingBadge(granted, ineffective).toVariant()},
          {"testBadge", badgeVariant(systemAudioTestBadge(deviceTest_->speakerTestActive(), result))},
          {"systemAudioAction", actionNames[static_cast<int>(control.action)]},
          {"systemAudioTitle", QString::fromStdString(control.title)},
          {"systemAudioEnabled", control.enabled},
          {"ineffective", granted && ineffective},
          {"ineffectiveHint", QString::fromUtf8(kIneffectiveHint)},
          {"uploadText", QString::fromStdString(upload.text)},
          {"activityBlockedText", QString::fromStdString(environment_.activityLogBlockedText().value_or(std::string()))},
          {"uploadSecondary", upload.secondary},
          {"recording", isRecording},
          {"liveCapturing", label.has_value()},
          {"liveCaptureText", QString::fromStdString(liveCaptureText(label))},
          {"notificationBadge", notificationBadge(notificationStatus_).toVariant()},
          {"notificationAction", notificationActions[static_cast<int>(action)]},
          {"notificationTitle", action == NotificationAction::request ? QStringLiteral("許可を求める")
                                : action == NotificationAction::openSettings ? QStringLiteral("システム設定を開く")
                                                                             : QString()}};
}

QVariantMap SettingsViewModel::automation() const {
  // Judged from the last status that refreshNotificationStatus() fetched. An empty string means
  // there is nothing to warn about.
  const auto warning = notificationWarning(notificationStatus_);
  return {{"notificationWarning", warning ? QString::fromStdString(*warning) : QString()}};
}

QVariantMap SettingsViewModel::transcription() const {
  return {{"note", QString::fromStdString(transcriptionNote())}, {"tokenKept", environment_.hubTokenKept()}};
}

QVariantMap SettingsViewModel::diarization() const {
  const auto source = environment_.diarizationManifest();
  const auto manifest = manifestLine(source, platform::StandardPaths::home());
  std::string setLine;
  // Name A, maker B and licence C give "A（B・C）". Without a name the line stays empty instead of
  // showing bare brackets.
  if (!source.setName.empty()) setLine = source.setName + "（" + source.maker + "・" + source.licence + "）";
  return {{"setLine", QString::fromStdString(setLine)},
          {"attributionLine", QString::fromStdString(source.attribution)},
          {"manifestLine", QString::fromStdString(manifest.text)},
          {"manifestLineRed", manifest.red}};
}

// The view-model keeps ownership. The rows are made once in the constructor, so the pointer stays
// the same for its whole life.
QObject* SettingsViewModel::speechJobsObject() const { return speechJobs_.get(); }

QVariantMap SettingsViewModel::echo() const {
  QVariantList modes;
  for (const auto& m : echoModes()) modes << QVariantMap{{"raw", qSettingsViewModel(m.raw)}, {"label", qSettingsViewModel(m.label)}};
  // A stored mode that is not in the list gives -1, which selects no item.
  return {{"modes", modes},
          {"selectedIndex", echoModeIndex(settingsString(defaults_, SettingsKeys::echoCancellationMode)).value_or(-1)}};
}

QVariantMap SettingsViewModel::appCards() const {
  // Read once, so the update button, the cleanup button and its note agree on the phase within one
  // map.
  const auto phase = environment_.phase();
  const auto update = updateButton(phase, environment_.isStarting(), environment_.canCheckForUpdates(),
                                   environment_.pendingUpdateVersion());
  // Without an exporter the card reads as idle with no message.
  const bool exporting = diagnosticsExport_ && diagnosticsExport_->isExporting();
  const auto message = diagnosticsExport_ ? diagnosticsExport_->lastMessage() : std::nullopt;
  return {{"recordingsPath",
           QString::fromStdString(abbreviatedPath(environment_.recordingsFolder(), platform::StandardPaths::home()))},
          {"usageReady", usage_.has_value()},
          {"usageText", QString::fromStdString(usageText(usage_))},
          {"cleanupEnabled", cleanupEnabled(phase)},
          {"cleanupBlockedNote", phase == RecorderPhase::recording},
          {"cleanupResultText", cleanupResultText_ ? QString::fromStdString(*cleanupResultText_) : QString()},
          {"isExporting", exporting},
          {"exportMessage", message ? QString::fromStdString(*message) : QString()},
          {"versionText", QString::fromStdString(versionText(environment_.shortVersion(), environment_.buildVersion()))},
          {"updateTitle", QString::fromStdString(update.title)},
          {"updateEnabled", update.enabled}};
}

QVariantMap SettingsViewModel::display() const {
  // The failure text depends on the switch as well as on the registration, so both are passed in.
  const auto failure = hotkeyFailureText(settingsBool(defaults_, SettingsKeys::enableGlobalHotkey),
                                         environment_.hotkeyRegistrationFailed());
  return {{"shortcutTitle", QString::fromStdString(shortcutTitle())},
          {"shortcutDescription", QString::fromStdString(shortcutDescription())},
          {"hotkeyFailure", failure ? QString::fromStdString(*failure) : QString()}};
}

// Null while no sheet is open; cleanupSheetChanged announces both opening and closing.
QObject* SettingsViewModel::cleanupSheetObject() const { return cleanupSheet_.get(); }

void SettingsViewModel::setGlossary(QObject* editor) {
  // Setting the same editor again sends no signal. The object is neither created nor reparented
  // here.
  if (glossary_ == editor) return;
  glossary_ = editor;
  Q_EMIT glossaryChanged();
}

// ---- Lifecycle

void SettingsViewModel::shown() {
  // The function below is stored in the device test and called later, so it holds a guarded
  // pointer instead of a reference. If the environment is gone, it answers that nothing is
  // recording.
  QPointer<SettingsEnvironment> environment(&environment_);
  deviceTest_->isRecordingProvider = [environment] {
    return environment && environment->phase() == RecorderPhase::recording;
  };
  refreshMicAuthorization();
  // A re-read that differs counts as a change of the switch.
  setLaunchAtLogin(environment_.loginItemEnabled());
  // The notification status arrives later; until then the cards show the one already held.
  QPointer<SettingsViewModel> self(this);
  platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
    auto refreshing = self->refreshNotificationStatus();
    co_await refreshing;
  });
}

// Only the device tests end here. A storage measurement or an export that is running goes on.
void SettingsViewModel::hidden() { deviceTest_->stopAllTests(); }

void SettingsViewModel::refreshMicAuthorization() {
  const int status = environment_.micAuthorizationStatus();
  // The controller is written to only when the value differs, so a re-read that finds nothing new
  // leaves it alone.
  if (status != deviceTest_->micAuthorization()) deviceTest_->setMicAuthorization(status);
}

QCoro::Task<void> SettingsViewModel::refreshNotificationStatus() {
  // Taken before the wait, because the object behind this may be destroyed by the time the answer
  // arrives.
  QPointer<SettingsViewModel> self(this);
  auto asking = environment_.notificationStatus();
  const auto status = co_await asking;
  // The order of the two tests matters: self has to be known alive before notificationStatus_ is
  // read. An unchanged status sends no signal.
  if (!self || status == notificationStatus_) co_return;
  notificationStatus_ = status;
  Q_EMIT changed();
}

void SettingsViewModel::environmentChanged() {
  const bool now = recording();
  // The environment's signal covers many unrelated changes, so the phase is compared with the last
  // one seen. Going from idle to recording stops the tests; a further change during the same
  // recording does not.
  if (now != wasRecording_) {
    wasRecording_ = now;
    // No test runs while a recording starts.
    if (now) deviceTest_->stopAllTests();
  }
  Q_EMIT changed();
}

// Measures again each time the card appears. The previous figure stays on show until the new one
// arrives.
void SettingsViewModel::usageCardShown() { measureUsage(); }

void SettingsViewModel::measureUsage() {
  QPointer<SettingsViewModel> self(this);
  QPointer<SettingsEnvironment> environment(&environment_);
  platform::spawn(this, [self, environment](platform::CancellationToken) -> QCoro::Task<void> {
    // The environment is needed only to start the measurement and self only to receive it, so each
    // is checked just before its use.
    if (!environment) co_return;
    auto measuring = environment->measureStorage();
    auto usage = co_await measuring;
    if (!self) co_return;
    self->usage_ = usage;
    Q_EMIT self->changed();
  });
}

// ---- Actions

void SettingsViewModel::signIn() { environment_.signIn(); }

void SettingsViewModel::cancelSignIn() { environment_.cancelSignIn(); }
void SettingsViewModel::signOut() { environment_.signOut(); }
void SettingsViewModel::resumeBackfill() { environment_.resumeBackfill("manual"); }

void SettingsViewModel::toggleMicTest() {
  // Decided again from the same inputs as in permissions(), so a click that arrives after a
  // recording has begun, or after the permission was withdrawn, is dropped.
  const auto mic = micControls(micAuthorizationFromRaw(deviceTest_->micAuthorization()), deviceTest_->micTestActive(),
                               recording());
  if (mic.testButton && mic.testEnabled) deviceTest_->toggleMicTest();
}

void SettingsViewModel::openMicrophoneSettings() { environment_.openSystemSettings(kMicrophoneSettings); }

void SettingsViewModel::systemAudioAction() {
  const auto control = systemAudioControl(environment_.screenRecordingGranted(),
                                          environment_.screenRecordingIneffective(), recording(),
                                          deviceTest_->speakerTestActive());
  if (!control.enabled) return;
  // Both other actions, fixGuide and openSettings, go to the same call; they differ only in what
  // the page shows.
  if (control.action == SystemAudioAction::test)
    deviceTest_->startSystemAudioTest();
  else
    environment_.fixScreenRecordingPermission();
}

void SettingsViewModel::notificationAction() {
  // Acts on the last status fetched, the same one the button was drawn from.
  switch (SettingsCards::notificationAction(notificationStatus_)) {
    case NotificationAction::request: {
      QPointer<SettingsViewModel> self(this);
      QPointer<SettingsEnvironment> environment(&environment_);
      platform::spawn(this, [self, environment](platform::CancellationToken) -> QCoro::Task<void> {
        // The environment may be gone before the task gets to run.
        if (!environment) co_return;
        auto asking = environment->requestNotificationAuthorization();
        co_await asking;
        if (!self) co_return;
        // The request itself returns no answer, so the status is read again to learn what the user
        // chose.
        auto refreshing = self->refreshNotificationStatus();
        co_await refreshing;
      });
      break;
    }
    case NotificationAction::openSettings: environment_.openSystemSettings(kNotificationSettings); break;
    case NotificationAction::none: break;
  }
}

// The speaker labels have their own entry points, with the job fixed, since their card is separate
// from the rows of the speech models.
void SettingsViewModel::startDiarizationInstall() { installSpeechModel(platform::speech::SpeechJob::speakerLabels); }

void SettingsViewModel::chooseDiarizationFolder() { chooseSpeechModelFolder(platform::speech::SpeechJob::speakerLabels); }

void SettingsViewModel::chooseSpeechModel(int row, const QString& set) {
  // The row comes from the page and is checked before jobAt() turns it into a job. Row -1 is
  // ignored; an empty set goes through and returns the job to the automatic order.
  if (row >= 0 && row < speechJobs_->rowCount()) chooseSpeechModel(SpeechJobRows::jobAt(row), set.toStdString());
}

void SettingsViewModel::chooseSpeechModelFolder(int row) {
  if (row >= 0 && row < speechJobs_->rowCount()) chooseSpeechModelFolder(SpeechJobRows::jobAt(row));
}

void SettingsViewModel::installSpeechModel(int row) {
  if (row >= 0 && row < speechJobs_->rowCount()) installSpeechModel(SpeechJobRows::jobAt(row));
}

void SettingsViewModel::chooseSpeechModel(platform::speech::SpeechJob job, const std::string& set) {
  environment_.chooseSpeechModel(job, set);
}

void SettingsViewModel::chooseSpeechModelFolder(platform::speech::SpeechJob job) { environment_.chooseSpeechModelFolder(job); }

void SettingsViewModel::installSpeechModel(platform::speech::SpeechJob job) { environment_.installSpeechModel(job); }

// Cuts the spaces and line breaks that pasting tends to add. Input made only of spaces reaches the
// environment as an empty string.
void SettingsViewModel::keepHubToken(const QString& token) { environment_.keepHubToken(token.trimmed().toStdString()); }
void SettingsViewModel::revealRecordingsFolder() { environment_.revealRecordingsFolder(); }

void SettingsViewModel::openCleanup() {
  // At most one sheet exists at a time, and none is opened while the phase forbids cleaning up.
  if (!cleanupEnabled(environment_.phase()) || cleanupSheet_) return;
  cleanupResultText_.reset();
  cleanupSheet_ = environment_.makeCleanupSheet();
  // The environment may decline to make a sheet, and then nothing opens.
  if (!cleanupSheet_) return;
  // Connected before shown() runs, so that a signal the sheet sends from there is not lost.
  connect(cleanupSheet_.get(), &RecordingCleanupSheet::completed, this, &SettingsViewModel::cleanupCompleted);
  connect(cleanupSheet_.get(), &RecordingCleanupSheet::dismissed, this, &SettingsViewModel::closeCleanup);
  // The page learns of the sheet before it starts its work.
  Q_EMIT cleanupSheetChanged();
  Q_EMIT changed();
  cleanupSheet_->shown();
}

void SettingsViewModel::closeCleanup() {
  // A second dismissal finds no sheet and does nothing.
  if (!cleanupSheet_) return;
  // The sheet may be inside its own deletion task: it goes once that returns.
  cleanupSheet_.release()->deleteLater();
  // The member was already emptied by release(), so a page reading the sheet in answer to this
  // signal gets null, although the object itself lives until the event loop deletes it.
  Q_EMIT cleanupSheetChanged();
}

void SettingsViewModel::cleanupCompleted(const QString& text) {
  cleanupResultText_ = text.toStdString();
  // The old figure no longer holds after a deletion. Clearing it makes usageReady false until the
  // new measurement comes in. The sheet stays open here; its dismissed signal closes it.
  usage_.reset();
  Q_EMIT changed();
  measureUsage();
}

void SettingsViewModel::exportDiagnostics() {
  // A second click during an export is ignored, as is one when there is no exporter.
  if (diagnosticsExport_ && !diagnosticsExport_->isExporting())
    environment_.exportDiagnostics(*diagnosticsExport_, includeTranscripts_);
}

void SettingsViewModel::checkForUpdates() {
  // Worked out again at the click, because a recording may have started or the updater become busy
  // since the button was drawn.
  const auto update = updateButton(environment_.phase(), environment_.isStarting(), environment_.canCheckForUpdates(),
                                   environment_.pendingUpdateVersion());
  if (update.enabled) environment_.checkForUpdates();
}

void SettingsViewModel::openSetup() { environment_.openSetupWindow(); }

}  // namespace ostrel
