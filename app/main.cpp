#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_composition.h"
#include "app/app_shell.h"
#include "app/global_hotkey_controller.h"
#include "app/quit_confirmation_dialog.h"
#include "app/unix_signal_watcher.h"
#include "diagnostics/crash_diagnostics_reporter.h"
#include "platform/audio/sound_player.h"
#include "platform/clock/system_clock.h"
#include "platform/core/bundle_info.h"
#include "platform/core/memory.h"
#include "platform/core/thread_settings.h"
#include "platform/diag/crash_recorder.h"
#include "platform/diag/diagnostic_payload_source.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/diag/hang_watchdog.h"
#include "platform/log/logger.h"
#include "platform/log/recent_log.h"
#include "platform/media/codec_libraries.h"
#include "platform/notify/dbus_notification_center.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/qt_clock.h"
#include "platform/qt/task_handle.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/system/sleep_wake_monitor.h"
#include "platform/ui/activation_policy.h"
#include "platform/ui/interface_font.h"
#include "platform/ui/qt_translations.h"
#include "platform/ui/session_end_watcher.h"
#include "platform/ui/status_item_host.h"
#include "platform/web/single_instance.h"
#include "platform/x11/hot_key_grabber.h"
#include "platform/x11/window_system.h"
#include "library/model/storage_locations.h"

namespace {

// How long the end of the program waits for its work to stop.
constexpr std::chrono::seconds kEndOfWorkLimit{10};

}  // namespace

int main(int argc, char** argv) {
  // Before anything loads the OpenMP runtime, which reads how its threads wait when it loads.
  platform::useProcessThreadSettings();
  // The run's own log lines are kept from the first one on, for a diagnostics archive on a
  // desktop whose journal holds none of them.
  auto recentLog = std::make_shared<platform::log::RecentLog>();
  platform::log::setSink(std::make_shared<platform::log::RecentLogSink>(recentLog, platform::log::currentSink()));
  // Transcription's large buffers are reused from the heap rather than mapped anew each pass.
  platform::keepFreedMemoryForReuse();
  // Without a display the recorder still runs, headless.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication::setApplicationName(platform::BundleInfo::kApplicationName);
  QApplication::setOrganizationDomain("ostrel.com");
  QApplication::setApplicationVersion(platform::BundleInfo::kShortVersion);
  QApplication::setDesktopFileName(platform::BundleInfo::kBundleIdentifier);
  QApplication app(argc, argv);
  // A menu-bar style application keeps running with no window open.
  app.setQuitOnLastWindowClosed(false);
  // The interface is Japanese, Qt's own dialogs and buttons included.
  if (!platform::ui::installQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan))) {
    std::fprintf(stderr, "ostrel-recorder: Qt's Japanese translations are not installed\n");
  }
  if (!platform::ui::useJapaneseInterfaceFont()) {
    std::fprintf(stderr, "ostrel-recorder: no font draws Japanese (install fonts-noto-cjk)\n");
  }

  // A second launch hands its arguments (the sign-in callback, or nothing: a reopen) to
  // the running instance and ends.
  platform::web::SingleInstance instance;
  if (!instance.listen() && platform::web::SingleInstance::forward(instance.defaultName(), app.arguments().mid(1))) {
    return 0;
  }

  // The tray icon before everything else is built: the desktop's tray is asked for its place at
  // once. No event is handled before the loop runs, so nothing answers a click on it sooner
  // than now; by then the shell has taken it over.
  std::unique_ptr<platform::ui::StatusItemHost> statusItem = ostrel::AppShell::showStatusItem();

  // Main-thread code reads time and waits through this one clock.
  platform::QtClock clock;
  platform::log::Logger logger("App");
  platform::DefaultsStore defaults(platform::DefaultsStore::standardFile());
  platform::secrets::KeychainStore keychain;
  platform::notify::DBusNotificationCenter notifications;
  std::unique_ptr<platform::audio::SoundPlayer> sounds = platform::audio::makePulseSoundPlayer();
  platform::x11::HotKeyGrabber hotKeyGrabber;
  ostrel::QuitConfirmationDialog quitConfirmation;
  platform::system::SleepWakeMonitor sleepWake;

  ostrel::AppEnvironment environment;
  environment.clock = &clock;
  environment.defaults = &defaults;
  environment.keychain = &keychain;
  environment.notifications = &notifications;
  environment.sounds = sounds.get();
  environment.hotKeyGrabber = &hotKeyGrabber;
  environment.quitConfirmation = &quitConfirmation;
  environment.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  environment.openScreenCaptureSettings = [] {
    const QString control = QStandardPaths::findExecutable("gnome-control-center");
    if (!control.isEmpty()) QProcess::startDetached(control, {QStringLiteral("privacy")});
  };
  environment.windowSystem = platform::x11::openWindowSystem();
  environment.windowCapture = platform::x11::openWindowCapture();
  environment.recognizer = platform::ocr::TextRecognizer::tesseract();
  environment.screenCapture = platform::permissions::ScreenCaptureAccess::system();
  environment.sleepWake = &sleepWake;
  environment.processID = static_cast<std::int32_t>(::getpid());
  environment.recentLog = recentLog;
  auto made = ostrel::AppComposition::create(std::move(environment));
  if (!made) {
    logger.fault(made.error());
    std::fprintf(stderr, "Fatal error: %s\n", made.error().c_str());
    std::abort();
  }
  std::unique_ptr<ostrel::AppComposition> root = std::move(made).value();

  root->acceptSecondLaunches(instance);

  // Crashes and main-loop stalls of this run are recorded for the next launch, which
  // reports those of earlier runs now.
  const auto crashReports = platform::diag::diagnosticReportsDirectory(ostrel::appBaseDirectory());
  if (auto installed = platform::diag::CrashRecorder::install(crashReports, platform::BundleInfo::kBuildVersion);
      !installed) {
    logger.error("crash recorder not installed: " + installed.error().description);
  }
  platform::diag::HangWatchdog hangWatchdog(
      crashReports, [](std::function<void()> fn) { platform::MainExecutor::post(std::move(fn)); },
      platform::SystemClock::shared());
  hangWatchdog.start(platform::BundleInfo::kBuildVersion);
  platform::diag::DiagnosticPayloadSource diagnosticPayloads(crashReports,
                                                             platform::diag::DiagnosticPayloadSource::currentHost());
  diagnosticPayloads.addSubscriber([reporter = &root->crashDiagnosticsReporter()](const auto& payloads) {
    reporter->didReceiveDiagnosticPayloads(payloads);
  });
  diagnosticPayloads.deliverPending();

  // Every way out goes through the quit controller: signals, the end of the desktop
  // session and the system's shutdown never ask, and a running recording is stopped and
  // saved first.
  ostrel::QuitController& quit = root->quitController();
  platform::ui::SessionEndWatcher sessionEnd;
  QObject::connect(&quit, &ostrel::QuitController::terminate, &app, [&sessionEnd] { sessionEnd.quit(); });
  ostrel::UnixSignalWatcher signals({SIGTERM, SIGINT, SIGHUP});
  QObject::connect(&signals, &ostrel::UnixSignalWatcher::received, &app, [&](int signal) {
    logger.notice("received signal " + std::to_string(signal) + ", quitting");
    quit.requestQuit(ostrel::QuitController::Source::signal);
  });
  QObject::connect(&sessionEnd, &platform::ui::SessionEndWatcher::sessionEnds, &app, [&] {
    logger.notice("the desktop session ends, quitting");
    quit.requestQuit(ostrel::QuitController::Source::shutdown);
  });
  QObject::connect(&sleepWake, &platform::system::SleepWakeMonitor::willShutDown, &app, [&] {
    logger.notice("the system shuts down, quitting");
    quit.requestQuit(ostrel::QuitController::Source::shutdown);
  });

  // The tray icon, the panel and the windows.
  platform::ui::ActivationPolicy activation;
  ostrel::AppShell shell(root->shellDependencies(), activation, std::move(statusItem));
  shell.finishLaunching();

  logger.notice(std::string(platform::BundleInfo::kExecutableName) + " " +
                platform::BundleInfo::kShortVersion + " (" + platform::BundleInfo::kBuildVersion +
                ") started, pid " + std::to_string(::getpid()));
  // FFmpeg's libraries load beside the event loop, so that the first recording, playback or
  // repair finds them in. Without them nothing can be recorded or played: the program ends here,
  // with the reason, rather than at the first recording.
  platform::ThreadPool::background().post([&logger, &app] {
    if (platform::media::loadCodecLibraries()) return;
    platform::MainExecutor::post([&logger, &app] {
      logger.fault("FFmpeg's libraries cannot be loaded, quitting");
      std::fprintf(stderr, "%s: FFmpeg's libraries cannot be loaded\n", platform::BundleInfo::kExecutableName);
      app.exit(1);
    });
  });

  int status = app.exec();
  // The work still under way ends before the objects it uses go, which work that outlived them
  // would call into as the process exits: a stored recording's decode and an import stop at
  // their token, a model's download is waited for until the limit.
  if (const std::size_t left = platform::endTasks(kEndOfWorkLimit); left > 0) {
    logger.warning(std::to_string(left) + " tasks still running at the end");
  }
  hangWatchdog.stop();
  logger.notice("stopped");
  return status;
}
