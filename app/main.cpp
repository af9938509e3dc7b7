#include <signal.h>

#include <QApplication>

#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_defaults.h"
#include "app/unix_signal_watcher.h"
#include "diagnostics/core/launch_reports.h"
#include "diagnostics/crash_diagnostics_reporter.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/storage_locations.h"
#include "platform/clock/system_clock.h"
#include "platform/core/bundle_info.h"
#include "platform/diag/crash_recorder.h"
#include "platform/diag/diagnostic_payload_source.h"
#include "platform/diag/hang_watchdog.h"
#include "platform/log/logger.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/qt_clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/web/single_instance.h"
#include "platform/web/web_auth_session.h"

int main(int argc, char** argv) {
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

  // The browser's sign-in callback starts the binary with our URL (the desktop entry's
  // handler); that launch hands it to the running instance and ends.
  platform::web::SingleInstance instance;
  if (!instance.listen()) {
    const QStringList arguments = app.arguments().mid(1);
    bool carriesCallback = std::any_of(arguments.begin(), arguments.end(), [](const QString& argument) {
      return QUrl(argument).scheme() == QLatin1String(platform::web::WebAuthSession::kCallbackScheme);
    });
    if (carriesCallback && platform::web::SingleInstance::forward(instance.defaultName(), arguments)) return 0;
  }

  // Main-thread code reads time and waits through this one clock.
  platform::QtClock clock;
  platform::log::Logger logger("App");
  ostrel::configureTestBaseDirectoryIfNeeded();
  ostrel::ensureStorageDirectories();
  auto index = ostrel::openIndexModelContainer(ostrel::appBaseDirectory() / ostrel::recording_files::kIndexStore,
                                               clock.date());
  if (!index) {
    const std::string message = "ModelContainer の生成に失敗しました: " + index.error().description();
    logger.fault(message);
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::abort();
  }

  // The library is repaired at every launch, before anything reads it.
  ostrel::LibraryStore library(index->container->mainContext(), clock);
  library.recoverOnLaunch();

  // One spool for the whole process; its strand finishes queued appends before it goes.
  ostrel::TelemetrySpoolStore telemetrySpool(ostrel::appBaseDirectory() / "telemetry");
  auto spoolTelemetry = [&telemetrySpool, &clock](ostrel::TelemetryEvent event) {
    telemetrySpool.strand().post([&telemetrySpool, event = std::move(event), now = clock.date()] {
      // Telemetry is best effort: a failed append is dropped.
      (void)telemetrySpool.append(event, now);
    });
  };
  if (index->recovery) {
    spoolTelemetry(ostrel::storeRecoveredReport(index->recovery->failure, index->recovery->movedFiles,
                                                clock.date()));
  }

  // A previous run that ended while recording or finalising is reported once, before the
  // fresh breadcrumb replaces what it left.
  {
    platform::DefaultsStore defaults(platform::DefaultsStore::standardFile());
    ostrel::registerAppDefaults(defaults);
    ostrel::runBreadcrumbLaunch(ostrel::RecordingBreadcrumbStore::inBaseDirectory(),
                                defaults.boolForKey("com.ostrel.shareCrashDiagnostics"),
                                clock.date(),
                                std::string(platform::BundleInfo::kShortVersion), ::getpid(),
                                [&](const ostrel::TelemetryEvent& report) { spoolTelemetry(report); });
  }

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
  platform::DefaultsStore crashDefaults(platform::DefaultsStore::standardFile());
  crashDefaults.registerDefaults({{"com.ostrel.shareCrashDiagnostics", true}});
  ostrel::CrashDiagnosticsReporter crashReporter(
      [&crashDefaults] { return crashDefaults.boolForKey("com.ostrel.shareCrashDiagnostics"); },
      [&spoolTelemetry](ostrel::TelemetryEvent event) -> QCoro::Task<void> {
        spoolTelemetry(std::move(event));
        co_return;
      },
      [] {}, clock);
  platform::diag::DiagnosticPayloadSource diagnosticPayloads(crashReports,
                                                             platform::diag::DiagnosticPayloadSource::currentHost());
  diagnosticPayloads.addSubscriber(
      [&crashReporter](const auto& payloads) { crashReporter.didReceiveDiagnosticPayloads(payloads); });
  diagnosticPayloads.deliverPending();

  ostrel::UnixSignalWatcher signals({SIGTERM, SIGINT, SIGHUP});
  QObject::connect(&signals, &ostrel::UnixSignalWatcher::received, &app, [&](int signal) {
    logger.notice("received signal " + std::to_string(signal) + ", quitting");
    app.quit();
  });

  logger.notice(std::string(platform::BundleInfo::kExecutableName) + " " +
                platform::BundleInfo::kShortVersion + " (" + platform::BundleInfo::kBuildVersion +
                ") started, pid " + std::to_string(::getpid()));

  int status = app.exec();
  hangWatchdog.stop();
  logger.notice("stopped");
  return status;
}
