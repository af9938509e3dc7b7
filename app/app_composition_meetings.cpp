#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

#include "activity/activity_health.h"
#include "activity/activity_log_controller.h"
#include "activity/activity_log_store.h"
#include "activity/activity_sampler.h"
#include "activity/activity_upload.h"
#include "activity/content_sampler.h"
#include "app/app_composition_parts.h"
#include "app/recorder_bridges.h"
#include "app/recorder_views.h"
#include "app/updater_controller.h"
#include "backend/backend_calendar_client.h"
#include "backend/backend_session.h"
#include "diagnostics/disk_space_monitor.h"
#include "diagnostics/telemetry_upload.h"
#include "library/model/storage_locations.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/controllers/meeting_detector.h"
#include "meetings/controllers/next_event_store.h"
#include "meetings/mic_usage_snapshot.h"
#include "platform/clock/clock.h"
#include "platform/core/bundle_info.h"
#include "platform/system/idle_monitor.h"
#include "platform/system/running_apps.h"
#include "platform/system/screen_lock_monitor.h"
#include "platform/x11/window_system.h"
#include "session/recorder/auto_stop_monitor.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/screen_lock_monitor.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

// What the activity log's environment snapshot reads of this machine: the program, the screens
// Qt knows and the windows of the window server.
ActivityEnvironmentSnapshot::Probe activityEnvironmentProbe(std::shared_ptr<platform::x11::WindowSystem> windows) {
  ActivityEnvironmentSnapshot::Probe probe;
  probe.appVersion = [] { return currentAppShortVersion(); };
  probe.appBuild = []() -> std::optional<std::string> {
    if (*platform::BundleInfo::kBuildVersion == '\0') return std::nullopt;
    return std::string(platform::BundleInfo::kBuildVersion);
  };
  probe.displays = [] {
    std::vector<ActivityEnvironmentSnapshot::Probe::ScreenFrame> frames;
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect frame = screen->geometry();
      frames.push_back({static_cast<double>(frame.width()), static_cast<double>(frame.height()),
                        screen->devicePixelRatio()});
    }
    return frames;
  };
  probe.windowCount = [windows = std::move(windows)]() -> std::optional<std::int64_t> {
    if (!windows) return std::nullopt;
    const auto list = windows->windowList(0);
    if (!list) return std::nullopt;
    return static_cast<std::int64_t>(list->size());
  };
  return probe;
}

// The activity log reads the desktop's windows through X11; without it, it says why.
std::optional<ActivityCollectorBlocker> activityCollectorBlocker(bool windowServerReached) {
  if (windowServerReached) return std::nullopt;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return ActivityCollectorBlocker::waylandWithoutX11;
  return ActivityCollectorBlocker::noDisplay;
}

}  // namespace

AppComposition::Meetings::Meetings() = default;

AppComposition::Meetings::~Meetings() {
  diskSpaceMonitor.reset();
  activityLog.reset();
  captionReceiver.reset();
  meetingDetector.reset();
  nextEvents.reset();
  meetLeaveStop.reset();
  releaseAutoStop();
}

void AppComposition::Meetings::releaseAutoStop() { autoStop.reset(); }

MeetLeaveStopController& AppComposition::meetLeaveStop() const { return *meetings_->meetLeaveStop; }
NextEventStore& AppComposition::nextEvents() const { return *meetings_->nextEvents; }
CaptionReceiver& AppComposition::captionReceiver() const { return *meetings_->captionReceiver; }
ActivityLogController& AppComposition::activityLog() const { return *meetings_->activityLog; }

// The calendar and the next events; the store's hooks are set once the recorder stands.
void AppComposition::buildCalendar() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  Meetings& m = *meetings_;
  m.calendarClient = std::make_unique<BackendCalendarClient>([this] { return sessionToken(); }, *services_->urlSession);
  m.nextEvents = std::make_unique<NextEventStore>(
      *m.calendarClient, *services_->backendSession, clock, defaults,
      [open = env_.openURL](const std::string& url) { return open && open(QUrl(QString::fromStdString(url))); },
      env_.sleepWake);
}

// The screen lock.
void AppComposition::buildScreenLock() {
  meetings_->screenLock =
      std::make_unique<ScreenLockMonitor>(env_.makeScreenLockSource ? env_.makeScreenLockSource() : nullptr);
}

// The next-event store starts recordings and ticks into the recorder.
void AppComposition::wireCalendarToRecorder() {
  NextEventStore& nextEvents = *meetings_->nextEvents;
  nextEvents.startRecording = [this](const CalendarEvent& event, bool linkOpened) {
    startRecordingForEvent(event, linkOpened);
  };
  nextEvents.isBusy = [this] { return recorderIsBusy(); };
  nextEvents.isScreenLocked = [this] { return isScreenLocked(); };
  nextEvents.onTick = [recorder = recorder_](platform::Date now, const std::vector<CalendarEvent>& events,
                                             const std::set<std::string>& handled) {
    if (recorder) recorder->linkage().handleCalendarEventStarted(now, events, handled);
  };
}

// The meet-leave stop, the meeting detector and the auto-stop monitor, which starts later.
void AppComposition::buildMeetings() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  Meetings& m = *meetings_;
  RecorderMeetingBridge& bridge = *recorderSide_->meetingBridge;
  // The meet-leave stop.
  m.meetLeaveStop = std::make_shared<MeetLeaveStopController>(bridge, *env_.notifications, clock);
  // The meeting detector, and the answers to its notifications.
  m.meetingDetector = std::make_shared<MeetingDetector>(
      bridge, env_.micUsageProbe ? env_.micUsageProbe : [] { return MicUsageSnapshot::currentInputBundleIDs(); },
      *env_.notifications, defaults, env_.runningApps ? env_.runningApps : platform::system::RunningApps::system(), clock);
  m.meetingDetector->meetLeaveStop = m.meetLeaveStop.get();
  // The auto-stop monitor, the one receiver of every notification answer, and the
  // categories of all the application's notifications.
  m.idle = platform::system::IdleMonitor::system([windows = env_.windowSystem]() -> std::optional<double> {
    if (!windows) return std::nullopt;
    return windows->idleSeconds();
  });
  m.autoStop = std::make_unique<AutoStopMonitor>(
      autoStopRecording(*recorder_), recorder_->mute(), recorder_->speaker(), clock, [this] { return isScreenLocked(); },
      [idle = m.idle.get()] { return idle->secondsSinceLastInput(); }, *env_.notifications, &defaults);
  m.autoStop->meetLeave = m.meetLeaveStop;
  m.autoStop->meetingDetector = m.meetingDetector;
  AutoStopMonitor::registerNotificationCategories(*env_.notifications);
  connect(recorder_.data(), &RecorderViewModel::phaseChanged, m.meetingDetector.get(),
          &MeetingDetector::recordingStateChanged);
}

// The caption endpoint of the browser extension, started at once.
void AppComposition::buildCaptionReceiver() {
  platform::Clock& clock = *env_.clock;
  Meetings& m = *meetings_;
  CaptionReceiver::Options captionOptions;
  captionOptions.port = env_.captionPort;
  m.captionReceiver =
      std::make_unique<CaptionReceiver>(*recorderSide_->meetingBridge, *env_.notifications, clock, captionOptions);
  std::weak_ptr<MeetLeaveStopController> leaveStop = m.meetLeaveStop;
  m.captionReceiver->meetLeave.handleLeave = [leaveStop](const std::string& code, MeetLeaveSource source) {
    if (auto controller = leaveStop.lock()) controller->handleLeave(code, source);
  };
  m.captionReceiver->meetLeave.handleJoin = [leaveStop](const std::string& code) {
    if (auto controller = leaveStop.lock()) controller->handleJoin(code);
  };
  m.captionReceiver->uploadTelemetrySoon = [this] {
    if (services_ && services_->telemetryController) services_->telemetryController->uploadSoon();
  };
  m.captionReceiver->appendTelemetrySpool = [this](TelemetryEvent event) { return appendToTelemetrySpool(std::move(event)); };
  m.captionReceiver->start();
}

// What the recorder reaches of its surroundings, once they stand: the notifications, the
// meeting side, the caption endpoint, the live-recording reports, the activity log's guidance,
// and the next-event store, whose events a user start handles.
void AppComposition::wireRecorderHooks() {
  recorder_->hooks = RecorderHooks{
      .notifications = env_.notifications,
      .meetLeaveStop = meetings_->meetLeaveStop,
      .meetingDetector = meetings_->meetingDetector,
      .captionReceiver = meetings_->captionReceiver.get(),
      .liveRecordingReporter = recorderSide_->liveRecordingReporter.get(),
      .onScreenRecordingPermissionMissing = [this] { requestScreenRecordingGuidance(); },
      .onAutomaticStartWithoutScreenRecording = [this] { postScreenRecordingMissingNotification(); },
      .onStopReported = [this](const StopNotification::Decision& decision,
                               const std::string& id) { postStopNotification(decision, id); },
      .onEventStartedByUser = [this](const CalendarEvent& event) { markEventHandled(event); },
  };
}

// Free disk space of the recordings volume.
void AppComposition::buildDiskSpaceMonitor() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  Meetings& m = *meetings_;
  m.diskSpaceMonitor = std::make_unique<DiskSpaceMonitor>(
      *recorderSide_->diskSpaceBridge, clock, [folder = base / recording_files::kRecordingsFolder] {
        return DiskSpaceMonitor::availableBytes(folder);
      });
  m.diskSpaceMonitor->start();
}

// The auto-stop loop and its notification routes, then meeting detection.
void AppComposition::startMeetingWatch() {
  Meetings& m = *meetings_;
  m.autoStop->start();
  m.autoStop->onOpenStoppedRecording = [this](std::optional<std::string> id, std::optional<std::string> target) {
    openRecordingInMainWindow(std::move(id), std::move(target));
  };
  // The update notification's click; the package manager's updater here never finds one to
  // announce, so the route stays quiet until an updater does.
  m.autoStop->updaterIsBusy = [this] { return recorderIsBusy(); };
  m.autoStop->checkForUpdates = [this] {
    if (windows_ && windows_->delegate) Q_EMIT windows_->delegate->activationRequested();
    updater().updater().checkForUpdates();
  };
  m.meetingDetector->start();
}

void AppComposition::buildActivityLog() {
  platform::Clock& clock = *env_.clock;
  Meetings& m = *meetings_;
  const stdfs::path root = appBaseDirectory() / recording_files::kActivityFolder;
  const QTimeZone zone = QTimeZone::systemTimeZone();
  m.activityAPI = std::make_shared<BackendActivityClient>([this] { return sessionToken(); }, [this] { expireSession(); },
                                                          *services_->urlSession);
  ActivityLogController::Dependencies d{.store = ActivityLogStore(root, zone, clock)};
  d.uploader = std::make_shared<ActivityUploader>(*m.activityAPI, ActivityLogStore(root, zone, clock), clock);
  d.healthAPI = std::make_shared<BackendActivityHealthClient>([this] { return sessionToken(); },
                                                              [this] { expireSession(); }, *services_->urlSession);
  d.isSignedIn = [this] { return hasSessionToken(); };
  auto provider = std::make_shared<SystemFrontmostProvider>(env_.windowSystem, env_.screenCapture);
  d.sampler = std::make_shared<ActivitySampler>(ActivitySampler::Providers{
      provider, [&clock] { return clock.date(); },
      [windows = env_.windowSystem] { return windows ? windows->idleSeconds() : 0.0; },
      [this] { return recorderIsRecording(); }, [] { return currentAppShortVersion(); }, env_.screenCapture});
  d.contentSampler = std::make_shared<ContentSampler>(
      std::make_shared<SystemContentProvider>(env_.windowCapture, env_.recognizer, clock, env_.defaults));
  d.defaults = env_.defaults;
  d.clock = &clock;
  d.openSettings = env_.openScreenCaptureSettings;
  d.access = env_.screenCapture;
  d.environmentProbe = activityEnvironmentProbe(env_.windowSystem);
  d.blocker = activityCollectorBlocker(env_.windowSystem != nullptr);
  m.activityLog = std::make_unique<ActivityLogController>(std::move(d));
  // Coming back to the application may follow a change of the permission.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, m.activityLog.get(),
            [log = m.activityLog.get()](Qt::ApplicationState state) {
              if (state == Qt::ApplicationActive) log->refreshScreenRecordingPermission();
            });
  }
}

// ---- Calendar, screen lock and the activity log's guidance.

std::vector<CalendarEvent> AppComposition::upcomingMeetEvents() const {
  return meetings_ && meetings_->nextEvents ? meetings_->nextEvents->events() : std::vector<CalendarEvent>{};
}

void AppComposition::markEventHandled(const CalendarEvent& event) {
  if (meetings_ && meetings_->nextEvents) meetings_->nextEvents->handledMeetEventIDs.insert(event.id());
}

bool AppComposition::isScreenLocked() const {
  return meetings_ && meetings_->screenLock && meetings_->screenLock->isLocked();
}

void AppComposition::requestScreenRecordingGuidance() {
  if (meetings_ && meetings_->activityLog) meetings_->activityLog->incrementPermissionGuidanceRequestToken();
}

}  // namespace ostrel
