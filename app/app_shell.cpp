/*
 * Ties the tray icon, its panel and the windows opened by identifier to the recorder, the library,
 * the session and the other services. Signals from those services lead to refreshPanel, which
 * rebuilds the panel's state and feeds the label; a change of the label leads to refreshLabel,
 * which redraws the tray image. Requests travel the other way: the panel model emits a signal, and
 * a lambda in the constructor hands it to the object that does the work. Whether the panel is open
 * is decided by the tray item's presented flag, which presentPanel follows. The constructor
 * connects, and finishLaunching, called after it, shows and opens things.
 */
#include "app/app_shell.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "activity/activity_log_controller.h"
#include "app/app_delegate.h"
#include "app/dock_policy_controller.h"
#include "app/global_hotkey_controller.h"
#include "app/quit_controller.h"
#include "app/recorder_control.h"
#include "app/recording_hud_shell.h"
#include "app/settings_adapters.h"
#include "app/status_label.h"
#include "app/updater_controller.h"
#include "backend/backend_session.h"
#include "library/model/context_terms.h"
#include "library/model/recording_meta.h"
#include "library/recording.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "meetings/controllers/next_event_store.h"
#include "meetings/next_event_selection.h"
#include "platform/clock/clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/ui/activation_policy.h"
#include "platform/ui/status_item_host.h"
#include "platform/ui/window_registry.h"
#include "session/publishing/recorder_publishing.h"
#include "ui/app_state.h"
#include "ui/hud_windows.h"
#include "ui/live/live_screen_models.h"
#include "ui/menu_bar_balloon_controller.h"
#include "ui/menu_panel_model.h"
#include "ui/menu_panel_window.h"
#include "ui/settings/setup_steps.h"

namespace ostrel {

namespace {

// The tray image's pixels per point: twice the screen's, for a sharp icon.
double iconScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the ratio counts as 1, which gives 2 pixels per point; a screen with
  // a ratio of 1.5 gives 3.
  return (screen ? screen->devicePixelRatio() : 1.0) * 2;
}

}  // namespace

std::unique_ptr<platform::ui::StatusItemHost> AppShell::showStatusItem() {
  auto statusItem = std::make_unique<platform::ui::StatusItemHost>();
  // The palette comes from the running QGuiApplication, so the application object must exist
  // before this is called.
  const QColor tint = QGuiApplication::palette().color(QPalette::WindowText);
  statusItem->setImage(StatusLabel::render(StatusLabel::Look::plain, tint, iconScale()));
  statusItem->show();
  return statusItem;
}

// `app` is moved into app_ first, so the later initialisers and the body read app_ instead.
// Members are built in the order of their declaration, so app_ has to stay declared ahead of the
// members made from its defaults and clock. panel_ starts out null.
AppShell::AppShell(AppShellDependencies app, platform::ui::ActivationPolicy& activation,
                   std::unique_ptr<platform::ui::StatusItemHost> statusItem, QObject* parent)
    : QObject(parent),
      app_(std::move(app)),
      activation_(activation),
      dockPolicy_(std::make_unique<DockPolicyController>(activation, app_.defaults)),
      windows_(std::make_unique<platform::ui::WindowRegistry>()),
      label_(std::make_unique<StatusLabel>()),
      statusItem_(statusItem ? std::move(statusItem) : std::make_unique<platform::ui::StatusItemHost>()),
      panelModel_(std::make_unique<MenuPanelViewModel>(app_.clock)) {
  // This moves the factories out of app_.windows, so it can run just once. It comes before the
  // delegate gets its opener below, because a request already waiting there opens "main" at once
  // and needs the scene to be registered.
  registerScenes(std::move(app_.windows));

  // The label follows the recorder's phase and the session's sign-in notice; the tray
  // shows its image and the teaser on hover.
  connect(label_.get(), &StatusLabel::changed, this, &AppShell::refreshLabel);
  // The list holds pointers because a braced list of the watches themselves would copy them.
  for (const ChangeWatch* watch : {&app_.recorder.watchPhase, &app_.recorder.watchIsStarting, &app_.recorder.watchPanel}) {
    (*watch)(this, [this] { refreshPanel(); });
  }
  // Without publishing there is nothing to follow, and the handler of showRecordingRequested below
  // then uses the identifier as it stands.
  if (RecorderPublishing* publishing = app_.publishing) {
    connect(publishing, &RecorderPublishing::drivePublishVersionChanged, this, &AppShell::refreshPanel);
  }
  // The newest recording's row and the previous-recording links follow the library; what
  // holds it, the panel's watch.
  for (auto signal : {&RecordingIndex::recordingsChanged, &RecordingIndex::eventKeysChanged}) {
    // One loop can serve both signals because their member pointers have the same type; a signal
    // with other parameters needs a connect of its own.
    connect(&app_.index, signal, this, &AppShell::refreshPanel);
  }
  connect(&app_.updater, &UpdaterController::canCheckForUpdatesChanged, this, &AppShell::refreshPanel);
  connect(&app_.updater, &UpdaterController::reminderStateChanged, this, &AppShell::refreshPanel);
  BackendSession& session = app_.session;
  for (auto signal : {&BackendSession::stateChanged, &BackendSession::sessionExpiredChanged,
                      &BackendSession::userSignedOutChanged, &BackendSession::featuresChanged}) {
    connect(&session, signal, this, &AppShell::refreshPanel);
  }
  connect(&app_.activityLog, &ActivityLogController::permissionGrantedChanged, this, &AppShell::refreshPanel);
  // The teaser and the calendar rows follow the store and its clock.
  for (auto signal : {&NextEventStore::eventsChanged, &NextEventStore::nowChanged}) {
    connect(&app_.nextEvents, signal, this, &AppShell::refreshPanel);
  }
  // This covers requests raised from here on; finishLaunching passes on the token that stands at
  // launch.
  connect(&app_.activityLog, &ActivityLogController::permissionGuidanceRequestTokenChanged, this,
          [this] { openScreenRecordingGuidance(app_.activityLog.permissionGuidanceRequestToken()); });

  // The tray's click toggles the panel; the panel's own requests go to their owners.
  connect(statusItem_.get(), &platform::ui::StatusItemHost::presentedChanged, this, &AppShell::presentPanel);
  connect(statusItem_.get(), &platform::ui::StatusItemHost::quitRequested, this,
          [this] { app_.quit.requestQuit(QuitController::Source::user); });
  // Closing goes through the tray item's flag, not the window: the flag's change reaches
  // presentPanel, which updates the model and hides the window, so the three stay in step.
  connect(panelModel_.get(), &MenuPanelViewModel::dismissRequested, this, [this] { statusItem_->setPresented(false); });
  connect(&app_.hud, &RecordingHudShell::menuBarPanelRequested, this, &AppShell::openMenuBarPanel);
  connect(panelModel_.get(), &MenuPanelViewModel::startRequested, this, [this] {
    QPointer<RecorderControl> recorder = app_.recorderControl;
    if (!recorder) return;
    // The recorder is held by a QPointer and tested again inside the task, since it may go between
    // the click and the task's first step. Captures live in the closure and not in the coroutine's
    // frame, so nothing reads `recorder` after the co_await.
    platform::spawn(recorder, [recorder](platform::CancellationToken) -> QCoro::Task<void> {
      if (!recorder) co_return;
      auto starting = recorder->startFromUser();
      co_await starting;
    });
  });
  connect(panelModel_.get(), &MenuPanelViewModel::quitRequested, this,
          [this] { app_.quit.requestQuit(QuitController::Source::user); });
  connect(panelModel_.get(), &MenuPanelViewModel::openMainWindowRequested, this,
          [this](MenuPanelViewModel::WindowMode mode) {
            // The mode is set before the window is requested, so that the window comes up on the
            // chosen screen.
            switch (mode) {
              case MenuPanelViewModel::WindowMode::library:
                app_.appState.setMode(AppState::WindowMode::library);
                break;
              case MenuPanelViewModel::WindowMode::settings:
                app_.appState.setMode(AppState::WindowMode::settings);
                break;
              case MenuPanelViewModel::WindowMode::worklog:
                app_.appState.setMode(AppState::WindowMode::worklog);
                break;
            }
            app_.delegate.requestMainWindow();
          });
  connect(panelModel_.get(), &MenuPanelViewModel::showRecordingRequested, this, [this](const QString& id) {
    // A recording merged away, or waiting to be, opens as the one that holds its content.
    const std::string shown =
        app_.publishing ? app_.publishing->resolveRecordingID(id.toStdString()) : id.toStdString();
    app_.appState.showRecording(shown, app_.index.counterparties());
  });
  // An event's row opens its Meet link, then starts a recording for it.
  connect(panelModel_.get(), &MenuPanelViewModel::openUrlRequested, this,
          [this](const QString& url) { app_.openURL(url.toStdString()); });
  connect(panelModel_.get(), &MenuPanelViewModel::startForEventRequested, this, [this](const QString& eventID) {
    // The row carries just an identifier, so the event is looked up in the state the panel shows
    // now. If it has left both lists, nothing starts.
    const MenuPanelViewModel::State& state = panelModel_->state();
    std::optional<CalendarEvent> event;
    for (const auto* list : {&state.today, &state.tomorrow}) {
      for (const auto& e : *list) {
        // A copy, not a pointer into the list: starting a recording can lead to refreshPanel,
        // which replaces the lists.
        if (e.id() == eventID.toStdString()) event = e;
      }
    }
    if (event) app_.recorder.startForEvent(*event);
  });
  connect(panelModel_.get(), &MenuPanelViewModel::refreshEventsRequested, this, [this] {
    NextEventStore* events = &app_.nextEvents;
    platform::spawn(events, [events](platform::CancellationToken) -> QCoro::Task<void> {
      auto refreshing = events->refresh();
      co_await refreshing;
    });
  });
  connect(panelModel_.get(), &MenuPanelViewModel::checkForUpdatesRequested, this, [this] {
    activation_.activateIgnoringOtherApps();
    app_.updater.updater().checkForUpdates();
  });
  connect(panelModel_.get(), &MenuPanelViewModel::openMicrophoneSettingsRequested, this, [this] {
    app_.settings.openSystemSettings(SetupSteps::kMicrophoneSettings);
  });
  connect(panelModel_.get(), &MenuPanelViewModel::openSetupRequested, this, [this] { windows_->open("setup"); });
  connect(panelModel_.get(), &MenuPanelViewModel::addNextRecordingTermsRequested, this,
          [this](const QStringList& attendees) { addNextRecordingTerms(attendees); });
  connect(panelModel_.get(), &MenuPanelViewModel::openTermsRequested, this, [this] {
    windows_->open("terms");
    activation_.activateIgnoringOtherApps();
  });
  connect(panelModel_.get(), &MenuPanelViewModel::fixScreenRecordingRequested, this,
          [this] { app_.activityLog.fixScreenRecordingPermission(); });
  connect(panelModel_.get(), &MenuPanelViewModel::noticeActionRequested, this, [this](int kind, int index) {
    // Kind and index are checked against the current notices, which may have changed since the
    // button was drawn. With two actions, index 0 or 1 runs and 2 or -1 does nothing. The first
    // notice of the kind decides.
    for (const Notice& notice : panelModel_->state().notices) {
      if (static_cast<int>(notice.kind) != kind) continue;
      if (index >= 0 && index < static_cast<int>(notice.actions.size())) performNoticeAction(notice.kind, notice.actions[index]);
      return;
    }
  });

  // The label's duty: the delegate opens the main window through this shell.
  app_.delegate.setOpenMainWindow([this] { openMainWindow(); });
  app_.setWindowOpener([this](const std::string& id) {
    windows_->open(id);
    activation_.activateIgnoringOtherApps();
  });
  connect(&app_.delegate, &AppDelegate::activationRequested, this,
          [this] { activation_.activateIgnoringOtherApps(); });

  // The settings screen's dock switch applies at once.
  app_.settings.setRefreshDockPolicy([this] { dockPolicy_->refresh(); });

  // The ordinary windows are reported to the dock policy while they are shown; the
  // screen-recording window, like the panel and the HUDs, never counts as one.
  connect(windows_.get(), &platform::ui::WindowRegistry::windowCreated, this,
          [this](const QString& id, QWindow* window) {
            if (id != QLatin1String("screen-recording")) new DockPolicyAccessor(*dockPolicy_, window);
          });

  // The connections above report changes only, so the starting state is pushed once by hand.
  refreshLabel();
  refreshPanel();
}

// The delegate, the settings and the others outlive the shell, and the callbacks they were given
// capture `this`, so these are taken back before the members go. The members then go in reverse
// order of declaration: the panel window before the model it refers to, and the dock policy after
// the windows.
AppShell::~AppShell() {
  if (app_.delegate.hasOpenMainWindow()) app_.delegate.setOpenMainWindow({});
  app_.setWindowOpener({});
  app_.settings.setRefreshDockPolicy({});
  app_.balloon().setStatusItem({});
}

// The identifiers are the strings that the calls to open use, and "screen-recording" is also
// compared where windows are reported to the dock policy, so a rename has to reach those places
// too. An empty QSize leaves the scene without a size of its own.
void AppShell::registerScenes(WindowFactories windows) {
  windows_->registerScene("main", {QStringLiteral("ostrel レコーダー"), QSize(1040, 560), std::move(windows.main)});
  windows_->registerScene("terms", {QStringLiteral("用語"), QSize(420, 520), std::move(windows.terms)});
  windows_->registerScene("screen-recording", {QStringLiteral("画面収録の許可"), QSize(), std::move(windows.screenRecording)});
  windows_->registerScene("setup", {QStringLiteral("セットアップ"), QSize(), std::move(windows.setup)});
}

void AppShell::finishLaunching() {
  // An icon handed to the constructor may be on screen already; one the constructor made itself is
  // first shown here.
  statusItem_->show();
  // The first-run balloon points at the tray icon, where the tray tells its place.
  app_.balloon().setStatusItem([item = QPointer<platform::ui::StatusItemHost>(statusItem_.get())]()
                                   -> std::optional<ScreenRect> {
    // The balloon may ask after the tray item has gone, hence the QPointer. An item without a
    // usable frame gives no place either, rather than a rectangle of no size at the origin.
    if (!item) return std::nullopt;
    const QRect frame = item->buttonFrame();
    if (frame.isEmpty()) return std::nullopt;
    return ScreenRect{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())};
  });
  dockPolicy_->refresh();
  app_.hotkey.applyPreference(app_.defaults);
  refreshPanel();
  // A stored version of 0 opens the setup window; 1 or more leaves it closed.
  if (app_.defaults.integerForKey(kSetupCompletedVersionKey) < 1) windows_->open("setup");
  // A tray-less desktop shows the program through its main window instead.
  if (!platform::ui::StatusItemHost::isTrayAvailable()) app_.delegate.requestMainWindow();
  openScreenRecordingGuidance(app_.activityLog.permissionGuidanceRequestToken());
}

void AppShell::openMainWindow() {
  windows_->open("main");
  activation_.activateIgnoringOtherApps();
}

void AppShell::openScreenRecordingGuidance(long long token) {
  // The label decides whether the token still calls for the window. The same token can arrive
  // twice, from the signal and from finishLaunching.
  if (!label_->takePermissionGuidanceToken(token)) return;
  windows_->open("screen-recording");
  activation_.activateIgnoringOtherApps();
}

void AppShell::openMenuBarPanel() {
  // A click toggles, so clicking while the panel is shown would close it.
  if (!statusItem_->isPresented()) statusItem_->performClick();
}

MenuPanelWindow& AppShell::panel() {
  if (!panel_) {
    // The card's dismiss callback and the window's hidden signal both end at the presented flag.
    // If the window hid without clearing it, the next click on the tray would count as a close and
    // open nothing.
    panel_ = std::make_unique<MenuPanelWindow>(*panelModel_,
                                               app_.panelCard([this] { statusItem_->setPresented(false); }));
    connect(panel_.get(), &MenuPanelWindow::hidden, this, [this] { statusItem_->setPresented(false); });
  }
  return *panel_;
}

void AppShell::presentPanel(bool presented) {
  panelModel_->setPresented(presented);
  if (!presented) {
    // Reads panel_ and not panel(), so that closing does not build a window that was never shown.
    // The visibility test also stops the round trip in which hiding emits hidden, which clears the
    // flag again.
    if (panel_ && panel_->isVisible()) panel_->hide();
    return;
  }
  // The panel coming on screen takes the first-run balloon down.
  app_.balloon().dismiss();
  // The state is refreshed before the window is measured, so that contentSize and the position
  // derived from it fit what is about to be shown.
  refreshPanel();
  MenuPanelWindow& window = panel();
  window.showAt(statusItem_->panelGeometry(window.contentSize()));
}

void AppShell::performNoticeAction(Notice::Kind kind, const Notice::Action& action) {
  // The recorder takes the action first and the kind second, the reverse of this method's own
  // order.
  app_.recorder.performNoticeAction(action, kind);
  // A navigating action leaves the panel for the window it opens.
  if (action.type == Notice::Action::Type::openRecording || action.type == Notice::Action::Type::openSettings) {
    statusItem_->setPresented(false);
  }
}

void AppShell::addNextRecordingTerms(const QStringList& attendees) {
  // The new names go behind the terms already pending, and the joined list is normalised as a
  // whole, so a name that repeats a pending term is caught as well. Adding the same attendees
  // twice thus leaves the list as it was after the first time.
  std::vector<std::string> terms = app_.recorder.pendingContextTerms();
  for (const QString& name : attendees) terms.push_back(name.toStdString());
  app_.recorder.setPendingContextTerms(normalizeContextTerms(terms));
}

// Runs on the label's changed signal and itself calls the label's setters, so it relies on a
// setter staying quiet when the value is the same; otherwise the two would call each other without
// end. The teaser preference and the palette's text colour are read afresh on each run.
void AppShell::refreshLabel() {
  label_->setPhase(app_.recorder.phase());
  label_->setSignInNotice(app_.session.signInNotice());
  label_->setTeaserEnabled(app_.defaults.boolForKey("showNextEventTeaser"));
  statusItem_->setImage(label_->image(QGuiApplication::palette().color(QPalette::WindowText), iconScale()));
  statusItem_->setToolTip(QString::fromStdString(label_->tooltip()));
}

std::optional<MenuPanel::NewestRecording> AppShell::newestRecording() const {
  const RecordingIndex& index = app_.index;
  // An empty library has no front row to read, so the panel gets no newest recording.
  if (index.recordings().empty()) return std::nullopt;
  const Recording& row = *index.recordings().front();
  MenuPanel::NewestRecording newest{row.id(), row.title(), row.status(), {}, std::nullopt};
  // Without a holds object the busy flags keep their defaults. Each kind is asked for separately
  // because several can hold one recording at the same time.
  if (const RecordingHolds* busy = app_.recorder.busy()) {
    newest.busy.transcribing = busy->holds(row.id(), {HoldKind::transcribing});
    newest.busy.diarizing = busy->holds(row.id(), {HoldKind::diarizing});
    newest.busy.summarizing = busy->holds(row.id(), {HoldKind::summarizing});
    newest.busy.trimming = busy->holds(row.id(), {HoldKind::trimming});
    newest.busy.exporting = busy->holds(row.id(), {HoldKind::exporting});
    newest.busy.merging = busy->holds(row.id(), {HoldKind::merging});
  }
  // The metadata is read again on each refresh; if it cannot be read, drivePublish stays unset and
  // the rest of the row is still shown.
  if (auto meta = readRecordingMeta(row.id())) newest.drivePublish = meta->drivePublish;
  return newest;
}

// Builds a new state from nothing instead of patching the old one, so whichever signal arrived,
// the panel gets one consistent picture. A field that is not filled here falls back to its default
// at the next refresh, so a new field of the state has to be set in this method.
void AppShell::refreshPanel() {
  MenuPanelViewModel::State state;
  state.phase = app_.recorder.phase();
  state.isStarting = app_.recorder.isStarting();
  state.notices = app_.recorder.notices();
  state.recordingTitle = app_.recorder.currentTitle().value_or(std::string());
  label_->setPhase(state.phase);
  BackendSession& session = app_.session;
  state.signedIn = session.state().isSignedIn();
  state.features = session.features();
  state.hotkeyEnabled = app_.defaults.boolForKey(GlobalHotkeyController::kEnabledKey);
  state.screenGranted = app_.activityLog.permissionGranted();
  state.screenIneffective = app_.activityLog.screenRecordingIneffective();
  state.canCheckForUpdates = app_.updater.canCheckForUpdates();
  if (const auto& pending = app_.updater.reminderState().pending) state.pendingUpdateVersion = pending->displayVersion;
  state.newest = newestRecording();
  state.previousCandidates = app_.index.previousRecordingCandidates();
  NextEventStore& events = app_.nextEvents;
  // Set before the split below, which uses it, so that the two event lists and the time shown to
  // the panel agree.
  state.now = app_.clock.date();
  std::tie(state.today, state.tomorrow) = todayAndTomorrowEvents(events.events(), state.now, events.dayStart);
  // Without such an event the attendee list stays empty.
  if (const auto attending = events.attendingTimedEvents(); !attending.empty()) {
    state.nextEventAttendees = attending.front().attendeeNames;
  }
  std::optional<StatusLabel::NextEvent> next;
  if (auto event = events.nextEvent()) next = StatusLabel::NextEvent{event->title, event->start};
  // An empty value is passed on too, which clears an event the label showed earlier.
  label_->setNextEvent(std::move(next));
  // The label gets the store's own time, whose change is one of the signals that lead here, while
  // the panel's state takes the clock's.
  label_->setNow(events.now());
  // The state is moved away here, so anything that reads it has to come earlier.
  panelModel_->setState(std::move(state));
  label_->setSignInNotice(session.signInNotice());
}

}  // namespace ostrel
