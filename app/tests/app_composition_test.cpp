/*
 * Exercises the composed app as a user, the browser or the desktop would, and reads the results
 * from files under the base folder, view models, QML items and the replaced facilities. Defaults,
 * stored files and adjustEnvironment go in before launch(), since the composition is built from
 * them. launch() alone gives a composition, and the shell is then built over its dependencies, so
 * the shell has to be released before the app. App timers run on the manual clock and move when a
 * test advances it, while waitUntil and runUntilIdle let the event loop turn in real time for
 * posted work.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>

#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrlQuery>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "activity/activity_log_controller.h"
#include "app/app_composition.h"
#include "app/app_defaults.h"
#include "app/app_shell.h"
#include "app/quit_confirmation_dialog.h"
#include "app/recorder_hud_adapters.h"
#include "app/recording_hud_shell.h"
#include "app/settings_adapters.h"
#include "app/status_label.h"
#include "app/tests/app_composition_fixture.h"
#include "app/tests/app_test_environment.h"
#include "app/tests/spooled_events.h"
#include "platform/fs/held_folder.h"
#include "backend/backend_session.h"
#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "capture/alac_file_writer.h"
#include "capture/mic_capture_session.h"
#include "capture/mic_engine_controller.h"
#include "capture/mute_gate.h"
#include "capture/session/system_audio_capture_session.h"
#include "capture/tools/audio_exporter.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/disk_space_monitor.h"
#include "diagnostics/telemetry_upload.h"
#include "library/library_store.h"
#include "library/mixed_playback_controller.h"
#include "library/model/audio_duration_probe.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/model/telemetry_event.h"
#include "library/model/transcript.h"
#include "library/recording_holds.h"
#include "library/stop_notification.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/controllers/next_event_store.h"
#include "meetings/tests/loopback_client.h"
#include "people/customer_store.h"
#include "people/glossary_store.h"
#include "platform/audio/sound_player.h"
#include "platform/audio/testing/fake_input_engine.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/strand.h"
#include "platform/core/bundle_info.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/secrets/keychain.h"
#include "platform/secrets/testing/held_keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/immutable_file.h"
#include "platform/system/workspace.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/testing/support/untouched_folder.h"
#include "platform/text/byte_count_format.h"
#include "platform/ui/activation_policy.h"
#include "platform/ui/login_item.h"
#include "platform/ui/status_item_host.h"
#include "platform/ui/window_registry.h"
#include "platform/web/single_instance.h"
#include "platform/x11/hot_key_grabber.h"
#include "platform/x11/testing/test_windows.h"
#include "platform/x11/window_system.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/recorder/stored_recording_work.h"
#include "session/tests/unavailable_system_audio.h"
#include "transcription/model_manifests.h"
#include "transcription/models/model_catalogue.h"
#include "ui/detail/detail_view_model.h"
#include "ui/hud_windows.h"
#include "ui/library/library_list_view_model.h"
#include "ui/live/live_screen_models.h"
#include "ui/main_window_model.h"
#include "ui/menu_bar_balloon_controller.h"
#include "ui/menu_panel_model.h"
#include "ui/menu_panel_window.h"
#include "ui/people/glossary_management_view_model.h"
#include "ui/people/terms_window_view_model.h"
#include "ui/settings/screen_recording_permission.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/testing/speech_job_row.h"
#include "ui/settings/setup_steps.h"
#include "ui/setup_window_model.h"
#include "ui/testing/quick_items.h"
#include "ui/testing/screenshots.h"

namespace ostrel {
namespace {

using testing::findVisualChild;
using testing::UnavailableSystemAudio;
namespace stdfs = std::filesystem;
using platform::testing::runUntilIdle;
using platform::testing::waitUntil;


TEST_F(AppCompositionTest, AFirstLaunchOnAnEmptyBaseFolder) {
  // Both values have to be in the store before launch(), which registers the defaults and drops
  // the old key. False is the telling choice here: the loop below expects true for the other
  // boolean defaults, so a launch that overwrote the user's value would show up as true.
  defaults.setBool("showDockIconAlways", false);
  defaults.set("worklogExcludedKeys", platform::DefaultsStore::Value::array({"a"}));
  launch();
  ASSERT_TRUE(runUntilIdle());

  for (const char* folder : {"recordings", "activity"}) EXPECT_TRUE(stdfs::is_directory(base / folder)) << folder;
  EXPECT_TRUE(stdfs::is_regular_file(base / "index.store"));
  EXPECT_TRUE(app->store().index().recordings().empty());
  auto written = breadcrumb();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->phase, "idle");
  EXPECT_EQ(written->pid, 4242);
  EXPECT_FALSE(written->recordingID);

  // The fourteen defaults, the user's value kept, the old work-log key gone.
  for (const auto& [key, value] : registeredAppDefaults()) {
    // The expected value is the comparison itself: for "showDockIconAlways" it is false, the value
    // set above, and for every other boolean key it is true. A new boolean default registered as
    // false would fail here and needs a case of its own. Defaults that are not boolean are passed
    // over, and the summary style is checked separately below.
    if (value.is_boolean()) { EXPECT_EQ(defaults.boolForKey(key), key != "showDockIconAlways") << key; }
  }
  EXPECT_EQ(defaults.stringForKey("com.ostrel.summaryStyle"), "general");
  EXPECT_FALSE(defaults.object("worklogExcludedKeys").has_value());

  // No report, no recovery notice; the listeners and timers of the launch run.
  EXPECT_TRUE(spooledEvents().empty());
  ASSERT_NE(app->recorder(), nullptr);
  EXPECT_FALSE(app->recorder()->notices().storeRecoveryNotice());
  EXPECT_TRUE(app->customerStore().customers().empty());
  EXPECT_TRUE(app->telemetryController().isStarted());
  // The receiver may begin to listen after launch() has returned, so this is waited for, while the
  // timers around it are expected to be there at once.
  EXPECT_TRUE(waitUntil([&] { return app->captionReceiver().isListening(); }));
  EXPECT_TRUE(app->activityLog().hasSampleTimer());
  EXPECT_TRUE(app->nextEvents().started());
  EXPECT_FALSE(app->previousBreadcrumb());
}

TEST_F(AppCompositionTest, TheEchoCancelledCopiesOfARunThatDiedGoAtTheNextLaunchAndThisRunsWhenItEnds) {
  // The system's temporary folder of this test alone: other programs' runs use theirs.
  const stdfs::path temporary = base / "tmp";
  stdfs::create_directories(temporary);
  const char* earlier = std::getenv("TMPDIR");
  // The value is copied into a string before setenv below, because the pointer from getenv may no
  // longer be valid once the variable changes. An empty optional records that TMPDIR was not set
  // at all, so that the end of the test can unset it instead of leaving it set to an empty text.
  const std::optional<std::string> kept = earlier ? std::optional<std::string>(earlier) : std::nullopt;
  ::setenv("TMPDIR", temporary.c_str(), 1);
  // What a run that was killed while recording left: its folder and the copy growing in it.
  const stdfs::path dead = temporary / "ostrel-aec-Kd3x9Q";
  stdfs::create_directory(dead);
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the launch looks at the folder.
  std::ofstream(dead / "ostrel-aec-7a0e.m4a") << "partial copy";
  std::ofstream(temporary / "notes.txt") << "someone else's";

  launch();
  ASSERT_TRUE(runUntilIdle());
  EXPECT_FALSE(stdfs::exists(dead));
  EXPECT_TRUE(stdfs::exists(temporary / "notes.txt"));
  // Collects what carries the prefix after the launch. The dead run's folder is gone by now, so
  // the single entry expected is the folder this run made for itself. The paths are copies, which
  // lets the test ask about the folder again after the app has removed it.
  std::vector<stdfs::path> held;
  for (const auto& entry : stdfs::directory_iterator(temporary)) {
    if (entry.path().filename().string().starts_with("ostrel-aec-")) held.push_back(entry.path());
  }
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(stdfs::is_directory(held.front()));
  // A second run's launch beside this one leaves this run's folder alone.
  EXPECT_EQ(platform::fs::HeldFolder::removeUnheld(temporary, "ostrel-aec-"), 0);
  EXPECT_TRUE(stdfs::is_directory(held.front()));

  // The run ends here rather than in TearDown so that the test can see its folder go, while TMPDIR
  // still names the test's own temporary folder.
  app.reset();
  EXPECT_FALSE(stdfs::exists(held.front()));
  if (kept) {
    ::setenv("TMPDIR", kept->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(AppCompositionTest, AnIndexOfRandomBytesIsRebuiltWithANoticeNamingTheBackups) {
  // Both files of the index are filled with 8192 random bytes before the launch, so neither the
  // index nor its log can be read. Two damaged files give two backups, which is why the notice is
  // expected to list two names and the event to count 2.
  std::ifstream random("/dev/urandom", std::ios::binary);
  for (const char* name : {"index.store", "index.store-wal"}) {
    std::string bytes(8192, '\0');
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(base / name, std::ios::binary) << bytes;
  }
  launch();
  ASSERT_NE(app->recorder(), nullptr);
  const auto notice = app->recorder()->notices().storeRecoveryNotice();
  ASSERT_TRUE(notice);
  // The notice reads as the fixed text, then the first backup, a comma and the second: "…退避先:
  // index.store.bak-…, index.store.bak-…-wal". The varying middle of the names is not compared;
  // the start, the separator and the ending are enough to show that both files are named, the log
  // last.
  const std::string prefix = std::string(AppComposition::kStoreRecoveryNotice) + "退避先: index.store.bak-";
  // Searching backwards from position 0 can match at position 0 alone, so this asks whether the
  // notice starts with the prefix without scanning the rest of it.
  EXPECT_EQ(notice->rfind(prefix, 0), 0u) << *notice;
  EXPECT_NE(notice->find(", index.store.bak-"), std::string::npos) << *notice;
  EXPECT_TRUE(notice->ends_with("-wal")) << *notice;
  bool listed = false;
  for (const auto& item : app->recorder()->notices().list()) listed = listed || item.message == *notice;
  EXPECT_TRUE(listed);

  // The event reaches the spool file after the launch has returned, so the test waits for a first
  // entry and then reads the list once, to check that there is exactly one.
  ASSERT_TRUE(waitUntil([&] { return !spooledEvents().empty(); }));
  const auto events = spooledEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "store-recovered");
  EXPECT_EQ(events[0].payload.at("backupCount"), 2);
}

// Two runs over the same base folder, differing in the sharing switch alone. Each one starts from
// the breadcrumb of a process that ended in the middle of a recording, and each has to leave a
// fresh idle breadcrumb whether or not a report was sent.
TEST_F(AppCompositionTest, ARunThatEndedWhileRecordingIsReportedOnlyWhileCrashDiagnosticsAreShared) {
  for (const bool share : {true, false}) {
    SCOPED_TRACE(share);
    // The breadcrumb of the ended run has to be on disk before launch(), which replaces it with
    // its own. In the second round this write also covers the idle one that the first round left.
    RecordingBreadcrumb previous;
    previous.phase = "recording";
    previous.recordingID = "20250101-100000-abcd";
    previous.updatedAt = clock.date();
    previous.lastStopReason = "manual";
    previous.pid = 7;
    RecordingBreadcrumbStore::inBaseDirectory().write(previous);
    std::error_code ignored;
    // Both rounds share the base folder, so an event spooled by the first would still be there in
    // the second and make its check for an empty spool fail. The error code overload is used
    // because the first round has no such file.
    stdfs::remove(base / "telemetry" / "pending.jsonl", ignored);
    defaults.setBool("com.ostrel.shareCrashDiagnostics", share);

    launch();
    // A wait for something that should not come needs a fixed span: without it the round with
    // sharing off would check the spool before a wrongly sent report had time to land there.
    runUntilIdle(std::chrono::milliseconds(300));
    if (share) {
      ASSERT_TRUE(waitUntil([&] { return !spooledEvents().empty(); }));
      const auto events = spooledEvents();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, "interrupted-recording");
    } else {
      EXPECT_TRUE(spooledEvents().empty());
    }
    auto fresh = breadcrumb();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->phase, "idle");
    // The last stop reason is carried over from the earlier run although the phase and the process
    // ID are new.
    EXPECT_EQ(fresh->lastStopReason, "manual");
    EXPECT_EQ(fresh->pid, 4242);
    // The composition goes before the next round writes its breadcrumb, so that two runs never
    // work on one base folder at a time.
    app.reset();
  }
}

TEST_F(AppCompositionTest, StopNotificationsAndNoticesOpenTheMainWindowOnTheRightRecording) {
  const std::string kept = "20250101-100000-AB12";
  launch();
  app->store().edits().insertRecording(kept, "t", clock.date(), 5);
  ASSERT_NE(app->store().index().recording(kept), nullptr);
  int opened = 0;
  app->appDelegate().setOpenMainWindow([&] { ++opened; });
  AppState& state = app->appState();

  // One navigation: the recording asked for, the recording it may have been merged into, and the
  // selection expected after it. The target counts only as the replacement for a recording that
  // was asked for and is not in the index.
  struct Case {
    std::optional<std::string> open;
    std::optional<std::string> mergeTarget;
    std::optional<AppState::Selection> selection;
  };
  // In order: a known recording is selected; "…-ZZ99" is not in the index, so its merge target is
  // selected instead; a target without a recording asked for selects nothing; an unknown recording
  // without a target selects nothing either. The window opens in all four cases.
  for (const auto& c : std::vector<Case>{{kept, std::nullopt, AppState::Selection::recording(kept)},
                                         {"20250101-090000-ZZ99", kept, AppState::Selection::recording(kept)},
                                         {std::nullopt, kept, std::nullopt},
                                         {"20250101-090000-ZZ99", std::nullopt, std::nullopt}}) {
    // Mode and selection are set to something else before each case, so that a navigation that
    // changed nothing could not pass on the state the previous case left.
    state.setMode(AppState::WindowMode::worklog);
    state.setSelection(AppState::Selection::live());
    const int before = opened;
    app->openRecordingInMainWindow(c.open, c.mergeTarget);
    EXPECT_EQ(state.mode(), AppState::WindowMode::library);
    EXPECT_EQ(state.selection(), c.selection) << c.open.value_or("-") << " / " << c.mergeTarget.value_or("-");
    EXPECT_EQ(opened, before + 1);
  }

  state.setMode(AppState::WindowMode::worklog);
  app->recorder()->notices().navigationHandler({Notice::Action::Type::openSettings, std::nullopt});
  EXPECT_EQ(state.mode(), AppState::WindowMode::settings);
  // The settings action may open the window too, so the count is taken after it. Dismissing must
  // then add nothing to it and leave mode and selection alone, and opening the recording must add
  // exactly one.
  const int afterSettings = opened;
  state.setSelection(AppState::Selection::live());
  app->recorder()->notices().navigationHandler({Notice::Action::Type::dismiss, std::nullopt});
  EXPECT_EQ(state.mode(), AppState::WindowMode::settings);
  EXPECT_EQ(state.selection(), AppState::Selection::live());
  EXPECT_EQ(opened, afterSettings);
  app->recorder()->notices().navigationHandler({Notice::Action::Type::openRecording, kept});
  EXPECT_EQ(state.mode(), AppState::WindowMode::library);
  EXPECT_EQ(state.selection(), AppState::Selection::recording(kept));
  EXPECT_EQ(opened, afterSettings + 1);
}

// The request to open the window can come before anything is able to open it. It is then
// remembered as pending, and installing the opener carries it out at once, inside
// setOpenMainWindow(), and clears the mark. The opener must therefore be ready to be called when
// it is passed in.
TEST_F(AppCompositionTest, ANavigationBeforeTheOpenerIsInstalledOpensTheWindowOnceItArrives) {
  launch();
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  EXPECT_TRUE(app->appDelegate().pendingMainWindowOpen());
  int opened = 0;
  app->appDelegate().setOpenMainWindow([&] { ++opened; });
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(app->appDelegate().pendingMainWindowOpen());
}

TEST_F(AppCompositionTest, ReadOutsAndLaunchStepsTolerateARecorderThatHasGone) {
  launch();
  // This pointer is for the time before releaseRecorder() runs in the first step below. Everything
  // after that asks app->recorder() again, which is null by then.
  RecorderViewModel* recorder = app->recorder();
  ASSERT_NE(recorder, nullptr);
  EXPECT_FALSE(app->recorderIsBusy());
  // A start in progress makes the recorder busy without making it recording: the two read-outs
  // differ here, and code that has to hold off during a start needs the first of them.
  recorder->setIsStarting(true);
  EXPECT_TRUE(app->recorderIsBusy());
  EXPECT_FALSE(app->recorderIsRecording());
  recorder->busy().edit(HoldKind::summarizing, [](std::set<std::string>& ids) { ids.insert("x"); });
  EXPECT_TRUE(app->isSummarizing("x"));
  CalendarEvent event;
  event.title = "定例";
  event.start = clock.date();
  event.end = clock.date().addingSeconds(1800);
  // Tells the composition that the user has started this meeting. The hook passes it to the
  // calendar store, which lists the event among those already dealt with.
  recorder->hooks.onEventStartedByUser(event);
  EXPECT_EQ(app->nextEvents().handledMeetEventIDs.count(event.id()), 1u);

  std::vector<int> ran;
  // Three steps that each note their number; i is captured by value, since the loop variable is
  // gone when they run. The first releases the recorder, so the recovery has to look for the
  // recorder again before each step: steps 2 and 3 take it by reference and must not run without
  // one. Hence only 1 is noted.
  std::vector<AppComposition::LaunchStep> steps;
  for (int i = 1; i <= 3; ++i) {
    steps.push_back([&, i](RecorderViewModel&) -> QCoro::Task<void> {
      ran.push_back(i);
      // The recorder goes during the first step.
      if (i == 1) app->releaseRecorder();
      co_return;
    });
  }
  bool done = false;
  // The task refers to steps, ran and done, which live in this test's frame, so the test may not
  // go on before done is set. The wait below sees to that.
  platform::spawn(app.get(), [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto recovering = AppComposition::runLaunchRecovery(app->recorder(), steps);
    co_await recovering;
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_EQ(app->recorder(), nullptr);
  EXPECT_EQ(app->recorderControl(), nullptr);
  // Without a recorder the read-outs answer false instead of failing, even for "x", which was
  // being summarized a moment ago: that state went with the recorder.
  EXPECT_FALSE(app->recorderIsBusy());
  EXPECT_FALSE(app->isSummarizing("x"));
  // With the recorder gone the quit path lets the process end at once.
  EXPECT_EQ(app->appDelegate().terminationReply(QuitController::Source::user), QuitController::Reply::now);
}

TEST_F(AppCompositionTest, TheRecordersHooksReachTheActivityLogAndTheNotifications) {
  launch();
  RecorderViewModel* recorder = app->recorder();
  // The guidance request is a counter, so the test compares it with its earlier value. Raising it
  // by one is how the hook asks for the guidance, and a second request can be told from the first.
  const auto token = app->activityLog().permissionGuidanceRequestToken();
  recorder->hooks.onScreenRecordingPermissionMissing();
  EXPECT_EQ(app->activityLog().permissionGuidanceRequestToken(), token + 1);

  // Both states go through the same hook and the notifications are counted after the loop. Denied
  // must add none and provisional one, so a total of one covers both; the exact identifier and
  // texts are then read from that one.
  for (const auto status : {platform::notify::AuthorizationStatus::denied, platform::notify::AuthorizationStatus::provisional}) {
    notifications.setStatus(status);
    recorder->hooks.onAutomaticStartWithoutScreenRecording();
    ASSERT_TRUE(runUntilIdle());
  }
  ASSERT_EQ(notifications.added().size(), 1u);
  EXPECT_EQ(notifications.added()[0].identifier, AppComposition::kScreenRecordingMissingIdentifier);
  EXPECT_EQ(notifications.added()[0].title, "マイクのみで録音しています");
  EXPECT_EQ(notifications.added()[0].body, "画面収録が未許可のため相手の声を録音していません。");
}

// Follows a leave from the HTTP request to the countdown: the receiver accepts the extension's
// POST, the leave is matched with the meeting the running recording is linked to, and the stop
// controller starts counting. The recording's ID, link and phase are therefore set before the
// request is sent.
TEST_F(AppCompositionTest, ALeaveFromTheExtensionStartsTheCountdownOfTheRecordingsMeeting) {
  launch();
  ASSERT_TRUE(waitUntil([&] { return app->captionReceiver().isListening(); }));
  RecorderViewModel* recorder = app->recorder();
  const std::string code = "abc-defg-hij";
  recorder->setCurrentID("20250101-100000-CD34");
  recorder->linkage().beginRecording(code, false, std::nullopt);
  recorder->setPhase(RecorderPhase::recording);

  // The port is read after the wait for isListening() above; it is whatever port the receiver was
  // bound to, and the Host header of the request has to carry the same number.
  const std::uint16_t port = app->captionReceiver().boundPort();
  const std::string request = testing::httpRequest(
      "POST", "/v1/meet-leave", R"({"meetingCode":")" + code + R"(","source":"leave-click"})",
      {"Host: 127.0.0.1:" + std::to_string(port), "Origin: chrome-extension://" + CaptionReceiver::companionExtensionID(),
       "Content-Type: application/json"});
  // The exchange blocks until the answer is there, so it runs on a thread of its own while this
  // one goes on turning its event loop.
  auto answer = std::async(std::launch::async, [&] { return testing::exchange(port, request); });
  // A wait of zero seconds asks whether the answer is ready without blocking. Calling get()
  // straight away would stop this thread's event loop until the answer came; after this check it
  // returns at once.
  ASSERT_TRUE(waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get().rfind("HTTP/1.1 204", 0), 0u);
  EXPECT_TRUE(waitUntil([&] { return app->meetLeaveStop().isCounting(); }));

  // "録音を続ける" on the HUD keeps this recording: the countdown ends, later leaves are ignored.
  app->recordingHud().recorder().keepRecordingAfterLeave();
  EXPECT_FALSE(app->meetLeaveStop().isCounting());
  EXPECT_EQ(app->meetLeaveStop().keptRecordingID(), std::optional<std::string>("20250101-100000-CD34"));
  EXPECT_FALSE(recorder->meetLeaveCountdown());
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(AppCompositionTest, TheHudsButtonsActOnTheRecorder) {
  launch();
  RecorderViewModel* recorder = app->recorder();
  RecorderHudAdapter& hud = app->recordingHud().recorder();
  recorder->setCurrentID("20250101-100000-EF56");
  recorder->setPhase(RecorderPhase::recording);
  // A gate is attached by hand because no capture session runs here: the phase is simply set. The
  // mute control then has a microphone to act on, and two presses of the button switch the manual
  // mute on and off again.
  recorder->mute().attachMicGate(std::make_shared<MuteGate>(0.5));

  hud.toggleMicMute();
  EXPECT_TRUE(recorder->mute().micMute().manual);
  hud.toggleMicMute();
  EXPECT_FALSE(recorder->mute().micMute().manual);

  // The speaker button acts only while the speaker can be muted.
  hud.toggleSpeakerMute();
  EXPECT_FALSE(recorder->mute().speakerMute().manual);
  // The speaker becomes mutable with these two steps, the recorder knowing of a speaker and a gate
  // being attached. The same press that did nothing above now sets the manual mute.
  recorder->speaker().setHasSpeaker(true);
  recorder->mute().attachSpeakerGate(std::make_shared<MuteGate>(0.5));
  hud.toggleSpeakerMute();
  EXPECT_TRUE(recorder->mute().speakerMute().manual);

  // The choice about following the meeting's mute is kept together with the meeting's code, so the
  // recording needs a link before the HUD can make one. The loop shows that the answer is stored
  // with that code and that a second answer replaces the first: true gives stop, false gives
  // record.
  recorder->linkage().beginRecording(std::string("abc-defg-hij"), false, std::nullopt);
  for (const bool stop : {true, false}) {
    hud.chooseMeetMuteSync(stop);
    ASSERT_TRUE(recorder->mute().meetMuteChoice());
    EXPECT_EQ(recorder->mute().meetMuteChoice()->first, "abc-defg-hij");
    EXPECT_EQ(recorder->mute().meetMuteChoice()->second, stop ? MeetMuteSyncPolicy::Choice::stop : MeetMuteSyncPolicy::Choice::record);
  }
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(AppCompositionTest, AcceptingASplitInTheHudHandsTheOfferToTheRecorder) {
  launch();
  RecorderViewModel* recorder = app->recorder();
  recorder->setCurrentID("20250101-100000-SP01");
  // The run is begun and the phase set by hand, without any capture, so that the recorder has a
  // current recording that the offer can split.
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  CalendarEvent next;
  next.title = "設計レビュー";
  next.start = clock.date();
  next.end = next.start.addingSeconds(1800);
  next.hangoutLink = "https://meet.google.com/abc-defg-hij";
  recorder->linkage().setSplitSuggestion(SplitSuggestion{next, next.title, SplitSuggestion::Trigger::eventStart, 1});

  app->recordingHud().recorder().acceptSplitSuggestion();
  // Accepting is carried out by the recorder after the press has returned, and the offer
  // disappearing is the sign that it has taken it over. The checks that follow rely on this wait.
  ASSERT_TRUE(waitUntil([&] { return !recorder->linkage().splitSuggestion(); }));
  // The meeting is the user's now: the calendar store neither opens nor starts it again.
  EXPECT_EQ(app->nextEvents().handledMeetEventIDs.count(next.id()), 1u);
  // The recorder reports the accepted offer.
  EXPECT_TRUE(waitUntil([&] {
    // Other events may be in the spool as well, so the whole list is searched. The action is
    // looked up with find, because an event without that entry must count as no match instead of
    // raising an error.
    for (const auto& event : spooledEvents()) {
      auto action = event.payload.find("action");
      if (event.type == telemetry_event_type::kSplitSuggestion && action != event.payload.end() &&
          action->second == JSONValue(std::string("accepted"))) {
        return true;
      }
    }
    return false;
  }));
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(AppCompositionTest, TheLiveScreensRelinkMenuOffersTheRecordersEventsOfTheDay) {
  launch();
  RecorderViewModel* recorder = app->recorder();
  // Makes a half-hour event that starts offset seconds from the clock's present time; a negative
  // offset gives a meeting that has already begun.
  auto meeting = [&](const std::string& title, double offset, bool attending) {
    CalendarEvent event;
    event.title = title;
    event.start = clock.date().addingSeconds(offset);
    event.end = event.start.addingSeconds(1800);
    event.attending = attending;
    return event;
  };
  // The three events are given in the wrong order on purpose. The one at 0 is not attended and is
  // left out; of the others the one at -120 seconds starts earlier than the one at +600, so the
  // menu has to show "直前の会議" before "後の会議".
  const std::vector<CalendarEvent> events{meeting("後の会議", 600, true), meeting("欠席", 0, false),
                                          meeting("直前の会議", -120, true)};
  recorder->meetEventsProvider = [&] { return events; };
  MainWindowShell* shell = app->mainWindow();
  ASSERT_NE(shell, nullptr);
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& event : shell->liveRecorder().eventsOverlappingCurrentRecording()) out.push_back(event.title);
    return out;
  };
  // The menu is empty without a recording in progress although the provider already has events,
  // and it is empty again once the phase returns to idle.
  EXPECT_TRUE(titles().empty());
  recorder->setCurrentID("20250101-100000-RL01");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  EXPECT_EQ(titles(), (std::vector<std::string>{"直前の会議", "後の会議"}));
  recorder->setPhase(RecorderPhase::idle);
  EXPECT_TRUE(titles().empty());
}

TEST_F(AppCompositionTest, TheFloatingIndicatorShowsWhileRecordingUnlessTheHudIsSwitchedOff) {
  for (const bool show : {true, false}) {
    SCOPED_TRACE(show);
    // The switch is set before launch() so that the HUD finds it from the start; each round has
    // its own composition for the same reason.
    defaults.setBool("showRecordingHUD", show);
    launch();
    FloatingPanel& panel = app->recordingHud().indicatorPanel();
    EXPECT_FALSE(panel.isVisible());
    app->recorder()->setPhase(RecorderPhase::recording);
    // waitUntil returns whether the condition came true in time, and that result is compared with
    // the switch. When the panel should show it may take up to two seconds; when it should not,
    // the wait runs out after 300 ms and returns false, which is the expected answer.
    EXPECT_EQ(waitUntil([&] { return panel.isVisible(); }, std::chrono::milliseconds(show ? 2000 : 300)), show);
    app->recorder()->setPhase(RecorderPhase::idle);
    EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }));
    app.reset();
  }
}

TEST_F(AppCompositionTest, TheLaunchResumesTheDocumentDraftsThatWaitForPublishing) {
  ensureStorageDirectories();
  const std::string draft = "20250101-100000-DR01", held = "20250101-110000-DR02";
  // One track of 8000 samples at 8000 Hz, which is one second and agrees with the duration in the
  // records below. It is made once and copied into both folders, since a launch keeps only folders
  // that have a microphone track.
  const auto track = base / "mic-source.m4a";
  platform::media::testing::writeFile(track, platform::media::AudioFileSettings::alac(8000, 1, 16),
                                      {std::vector<float>(8000, 0.25f)});
  for (const auto& id : {draft, held}) {
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例";
    meta.createdAt = clock.date().addingSeconds(-7200);
    meta.duration = 1;
    // Both drafts are due in 3600 seconds and differ in the third value alone, which is true for
    // the held one. Whatever makes the launch treat them differently is therefore that mark and
    // not the time.
    meta.drivePublish = DrivePublishState{"draft", clock.date().addingSeconds(3600), id == held, std::string("https://d"), std::nullopt};
    stdfs::create_directories(recordingFolderURL(id));
    ASSERT_TRUE(writeRecordingMeta(meta));
    stdfs::copy_file(track, recordingFolderURL(id) / recording_files::kMic);
  }
  launch();
  ASSERT_NE(app->publishing(), nullptr);
  // The rows come from the folders on disk, so the index is complete only when the recovery is.
  // Counting before that could find fewer than two.
  ASSERT_TRUE(waitUntil([&] { return app->store().repair().recovered().isComplete(); }));
  ASSERT_EQ(app->store().index().recordings().size(), 2u);
  // The draft is scheduled for its due time; the held one waits.
  EXPECT_TRUE(waitUntil([&] { return app->publishing()->publishTasks.count(draft) == 1; }));
  // Checked after the first draft has been scheduled, so that "no task" means passed over and not
  // merely not reached yet.
  EXPECT_EQ(app->publishing()->publishTasks.count(held), 0u);
  // The quit path sees the draft and hands it over before the process ends.
  EXPECT_TRUE(app->recorderControl()->hasPendingDraftPublishes());
}

TEST_F(AppCompositionTest, TheRecorderGivesUpAContinuationThroughPublishing) {
  ensureStorageDirectories();
  const std::string source = "20250101-120000-CT02", target = "20250101-110000-CT01";
  for (const auto& id : {source, target}) {
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例";
    meta.createdAt = clock.date().addingSeconds(-3600);
    stdfs::create_directories(recordingFolderURL(id));
    ASSERT_TRUE(writeRecordingMeta(meta));
  }
  launch();
  // Sets up the two things that a continuation leaves behind: the plan that names the target
  // recording, and the mark that keeps the source from the backend. Giving up has to undo both,
  // and has to clear the target in the record on disk as well.
  app->publishing()->setContinuationPlan(source, target, "auto");
  app->publishing()->suppressBackend(source);
  // Turns the event loop until the task has finished, so the checks below can follow directly
  // without a wait of their own.
  QCoro::waitFor(app->recorder()->continuation().abandonContinuation(source, "empty transcript"));
  EXPECT_TRUE(app->recorder()->continuation().continuationPlans().empty());
  EXPECT_FALSE(readRecordingMeta(source)->continuationTargetID);
  EXPECT_EQ(app->recorder()->marks().backendSuppressedIDs().count(source), 0u);
}

TEST_F(AppCompositionTest, ADocumentRunThatAnEarlierRunLeftOpenIsReportedAsInterrupted) {
  const std::string id = "20250101-100000-DO01";
  // The helper makes the folder and returns the record without writing it, which leaves room to
  // set the open outcome first. Nothing is on disk until writeRecordingMeta() is called.
  RecordingMeta meta = leftRecording(id, 3600);
  meta.pendingDocumentOutcome = "stop";
  ASSERT_TRUE(writeRecordingMeta(meta));
  // The launch keeps only folders with a microphone track.
  platform::media::testing::writeFile(recordingFolderURL(id) / recording_files::kMic,
                                      platform::media::AudioFileSettings::alac(8000, 1, 16),
                                      {std::vector<float>(8000, 0.25f)});
  // The launch recovery begins once the launch has returned: nothing may turn the event loop
  // before the check, not even a wait for the keyring.
  waitForKeyring = false;
  launch();
  EXPECT_TRUE(readRecordingMeta(id)->pendingDocumentOutcome);
  ASSERT_TRUE(waitUntil([&] { return !spooledEvents().empty(); }));
  const auto events = spooledEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "document-outcome");
  EXPECT_EQ(events[0].recordingId, id);
  EXPECT_EQ(events[0].payload.at("reason"), "interrupted");
  // The mark in the record goes along with the report, so the outcome no longer counts as open for
  // a later launch.
  EXPECT_FALSE(readRecordingMeta(id)->pendingDocumentOutcome);
}

TEST_F(AppCompositionTest, ATelemetryEventIsSpooledForTheNextUpload) {
  launch();
  // The event's time is given in milliseconds, hence the clock's seconds times 1000.
  app->spoolAndUpload(TelemetryEvent{.source = "app", .type = "probe", .at = clock.date().unixSeconds() * 1000, .meetingCode = {}, .recordingId = {}, .extVersion = {}, .appVersion = {}, .payload = {}});
  ASSERT_TRUE(waitUntil([&] { return spooledEvents().size() == 1u; }));
  EXPECT_EQ(spooledEvents()[0].type, "probe");
}

TEST_F(AppCompositionTest, TheInterruptedRecordingsReportCarriesTheStateThatTheLaunchRecoveryLeft) {
  struct Case {
    const char* micBytes;  // none: a readable track
    const char* recoveryState;
    const char* stopReason;  // the stop the run had decided when it ended: none while recording
  };
  // The first run left a readable track and no stop; the second left a file that is no audio, so
  // its state is "unreadable"; the third had already decided to stop for "diskLow" and was
  // finalizing, and that reason has to arrive in the record.
  for (const Case& c : {Case{nullptr, "recovered", nullptr}, Case{"not an audio file", "unreadable", nullptr},
                        Case{nullptr, "recovered", "diskLow"}}) {
    SCOPED_TRACE(std::string(c.recoveryState) + (c.stopReason ? " after a stop" : ""));
    const std::string id = "20250101-100000-BC01";
    // This comes first in every round because it makes the storage folders again: the end of the
    // previous round removes the whole base folder, and the breadcrumb further down needs it.
    RecordingMeta meta = leftRecording(id, 600);
    meta.status = "recording";
    ASSERT_TRUE(writeRecordingMeta(meta));
    const stdfs::path mic = recordingFolderURL(id) / recording_files::kMic;
    if (c.micBytes) {
      // The unreadable track is a file of some size rather than an empty one: 4096 bytes of "x"
      // and then the text. What fails is the reading of its contents.
      std::ofstream(mic, std::ios::binary) << std::string(4096, 'x') << c.micBytes;
    } else {
      platform::media::testing::writeFile(mic, platform::media::AudioFileSettings::alac(8000, 1, 16),
                                          {std::vector<float>(16000, 0.25f)});
    }
    // The breadcrumb and the record describe the same run: same ID, same start, and a last sign of
    // life a minute ago in a recording that began ten minutes ago. With a stop reason the phase is
    // "finalizing", without one it is still "recording".
    RecordingBreadcrumb previous;
    previous.phase = c.stopReason ? "finalizing" : "recording";
    previous.recordingID = id;
    previous.recordingStartedAt = meta.createdAt;
    previous.updatedAt = clock.date().addingSeconds(-60);
    if (c.stopReason) previous.lastStopReason = c.stopReason;
    previous.pid = 7;
    RecordingBreadcrumbStore::inBaseDirectory().write(previous);

    launch();
    // The fresh breadcrumb is there at once; the report waits for the recovery.
    EXPECT_EQ(breadcrumb()->phase, "idle");
    // The lambda is called again and again and keeps the last matching event, so the report is
    // available after the wait without reading the spool another time.
    std::optional<TelemetryEvent> report;
    ASSERT_TRUE(waitUntil([&] {
      for (const auto& event : spooledEvents()) {
        if (event.type == "interrupted-recording") report = event;
      }
      return report.has_value();
    }));
    EXPECT_EQ(report->recordingId, id);
    EXPECT_EQ(report->payload.at("recoveryState"), c.recoveryState);
    EXPECT_EQ(readRecordingMeta(id)->recoveryState, c.recoveryState);
    // A run that ended while it was still recording has no reason to pass on, and the record must
    // then have none, rather than one made up by the recovery.
    EXPECT_EQ(readRecordingMeta(id)->stopReason, c.stopReason ? std::optional<std::string>(c.stopReason) : std::nullopt);
    app.reset();
    // The next round uses the same recording ID, so the folder, the index and the spool of this
    // one have to be gone. The app is released first, since it works on these files while it runs.
    std::error_code ignored;
    stdfs::remove_all(base, ignored);
  }
}

// The health report that the running app sends carries its environment snapshot, and says why
// the activity log records nothing where the desktop shows it no window.
TEST_F(AppCompositionTest, TheActivityHealthCarriesTheMachinesEnvironmentAndWhyNothingIsRecorded) {
  // The test needs an X server with at least one window on it, because the X11 case expects a
  // window count of one or more. The sync makes sure the server has handled the creation before
  // the app counts.
  platform::x11::testing::TestWindows windows;
  ASSERT_TRUE(windows.ok()) << "no X server";
  windows.create({});
  windows.sync();
  ostrel::testing::FakeBackend backend;
  backend.setHandler([](const ostrel::testing::RecordedRequest& request) {
    if (request.path == "/x/api/me") return ostrel::testing::FakeReply::json(200, R"({"email":"me@example.com"})");
    if (request.path == "/x/api/activity/health") return ostrel::testing::FakeReply::json(204, "");
    return ostrel::testing::FakeReply::json(404, "{}");
  });
  struct Case {
    bool x11;
    const char* waylandDisplay;
    std::optional<ActivityCollectorBlocker> blocker;
    const char* blockedBy;  // as the backend receives it; none when absent
  };
  // The first case has the X11 window system and so no blocker. The second has none but names a
  // Wayland display, which gives "waylandWithoutX11"; the third has neither, which gives
  // "noDisplay". The same blocker is checked twice, as the text on the settings screen and as the
  // name in the report.
  const Case cases[] = {{true, nullptr, std::nullopt, nullptr},
                        {false, "wayland-0", ActivityCollectorBlocker::waylandWithoutX11, "waylandWithoutX11"},
                        {false, nullptr, ActivityCollectorBlocker::noDisplay, "noDisplay"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockedBy ? c.blockedBy : "X11");
    platform::testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
    ASSERT_TRUE(saveSessionToken(keychain, "T"));
    // Each round sets the facility again, and launch() calls it just before the composition is
    // made. The window system is put in for the X11 case alone; the other two keep what the test
    // environment has.
    adjustEnvironment = [&](AppEnvironment& environment) {
      if (c.x11) environment.windowSystem = platform::x11::openWindowSystem();
    };
    launch();
    ASSERT_TRUE(waitUntil([&] { return app->backendSession().state().isSignedIn(); }));
    auto settings = app->settingsScreens().makeSettingsScreen();
    EXPECT_EQ(settings->permissions().value("activityBlockedText").toString().toStdString(),
              c.blocker ? userMessage(*c.blocker) : "");
    // Requests made during the launch are forgotten here, so the first health request found below
    // is one sent after the clock has moved.
    backend.clearRequests();
    // The first report is due a fixed delay after the start and is timed by the manual clock, so
    // it would not come by waiting in real time.
    clock.advanceSeconds(ActivityLogController::kInitialHealthDelay);
    ASSERT_TRUE(waitUntil([&] { return !backend.requestsTo("/x/api/activity/health").empty(); }));
    // The body is copied into a variable because the view handed to the parser on the next line
    // points into it.
    const QByteArray body = backend.requestsTo("/x/api/activity/health")[0].body;
    auto report = platform::json::parseDocument(std::string_view(body.constData(), body.size()));
    ASSERT_TRUE(report && report->contains("collector")) << body.toStdString();
    const auto& collector = (*report)["collector"];
    if (c.blockedBy) {
      EXPECT_EQ(collector.value("blockedBy", std::string()), c.blockedBy) << body.toStdString();
    } else {
      EXPECT_FALSE(collector.contains("blockedBy")) << body.toStdString();
    }
    // The screens Qt knows, the program, and the windows of the window server when there is one.
    auto environment = ActivityEnvironmentSnapshot::fromJson((*report)["env"]);
    ASSERT_TRUE(environment) << body.toStdString();
    ASSERT_FALSE(environment->displays.empty()) << body.toStdString();
    EXPECT_GT(environment->displays[0].width, 0);
    EXPECT_GT(environment->displays[0].height, 0);
    EXPECT_GT(environment->displays[0].scale, 0);
    EXPECT_EQ(environment->appVersion, std::optional<std::string>(platform::BundleInfo::kShortVersion));
    EXPECT_EQ(environment->appBuild, std::optional<std::string>(platform::BundleInfo::kBuildVersion));
    // The count is present exactly when the X11 window system is: without one it has to be absent,
    // which the backend can tell apart from a count of zero.
    EXPECT_EQ(environment->windowCount.has_value(), c.x11) << body.toStdString();
    if (c.x11) { EXPECT_GE(*environment->windowCount, 1); }
    settings.reset();
    app.reset();
    // The launch's requests to the stand-in backend end before it goes.
    ASSERT_TRUE(runUntilIdle());
  }
}

// Searches the tree of QObject children under the window's root and returns null when the window
// is no QQuickView or its root is not loaded. Items that a view creates as delegates may have no
// QObject parent and are not found this way; findVisualItem below is for those.
QQuickItem* findItem(MainWindowShell& shell, const char* name) {
  auto* view = qobject_cast<QQuickView*>(shell.window().window());
  if (!view || !view->rootObject()) return nullptr;
  return view->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
}

// A text as it reads: without the word joiners that only keep names on one line.
std::string readText(QQuickItem* item) { return item->property("text").toString().remove(QChar(0x2060)).toStdString(); }

TEST_F(AppCompositionTest, TheMainWindowShowsTheLibraryListAndTheLiveScreen) {
  ensureStorageDirectories();
  const std::string stored = "20250101-100000-LS01", current = "20250101-120000-LS02";
  RecordingMeta meta;
  meta.id = current;
  meta.title = "定例ミーティング";
  meta.createdAt = clock.date();
  stdfs::create_directories(recordingFolderURL(current));
  ASSERT_TRUE(writeRecordingMeta(meta));
  launch();
  app->store().edits().insertRecording(stored, "週次定例", clock.date().addingSeconds(-86400), 5);
  MainWindowShell* shell = app->mainWindow();
  ASSERT_NE(shell, nullptr);
  ASSERT_NE(shell->live(), nullptr);
  ASSERT_NE(app->libraryList(), nullptr);
  // Drawing the window once gives the QML a chance to load and lay itself out; errors and items
  // are read after that.
  shell->window().grab();
  EXPECT_TRUE(shell->window().errors().isEmpty()) << shell->window().errors().join("\n").toStdString();

  // The sidebar lists the library.
  QQuickItem* list = findItem(*shell, "libraryList");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  // One row and not two: the folder of "…-LS02" has a record but no microphone track, and the
  // launch keeps only folders that have one. The row shown is the recording inserted into the
  // index after the launch.
  EXPECT_EQ(list->property("count").toInt(), 1);

  // The live recording screen fills the detail area while the recording in progress is shown.
  RecorderViewModel* recorder = app->recorder();
  // The recorder is put into the recording state by hand: ID, run, title, then the phase. The live
  // selection comes after these, so that the screen finds a recording to show when it is drawn.
  recorder->setCurrentID(current);
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setCurrentTitle("定例ミーティング");
  recorder->setPhase(RecorderPhase::recording);
  app->appState().setSelection(AppState::Selection::live());
  shell->window().grab();
  QQuickItem* stop = findItem(*shell, "stopButton");
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->isVisible());
  EXPECT_TRUE(stop->isEnabled());
  QQuickItem* title = findItem(*shell, "liveTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), "定例ミーティング");

  // Its controls reach the recorder: joining the earlier recording is the user's choice.
  ContinuationCandidate candidate;
  candidate.recordingID = stored;
  candidate.title = "週次定例";
  candidate.endedAt = clock.date();
  recorder->continuation().setContinuationCandidate(candidate);
  RecordingControlsModel& controls = *shell->live()->controls();
  ASSERT_FALSE(controls.continuationActions().isEmpty());
  controls.chooseContinuationAction(0);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::confirmed);
  EXPECT_FALSE(recorder->continuation().declinedByUser());
  EXPECT_TRUE(shell->window().errors().isEmpty()) << shell->window().errors().join("\n").toStdString();
  recorder->chooseContinuation(false, true);
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(AppCompositionTest, SelectingAStoredRecordingShowsItsDetailWhoseRenameReachesTheRecorder) {
  ensureStorageDirectories();
  const std::string id = "20250101-100000-DT01";
  RecordingMeta meta;
  meta.id = id;
  meta.title = "週次定例";
  meta.createdAt = clock.date();
  meta.status = "transcribed";
  stdfs::create_directories(recordingFolderURL(id));
  ASSERT_TRUE(writeRecordingMeta(meta));
  Transcript transcript;
  transcript.locale = "ja-JP";
  // Two segments of four seconds each, 0 to 4 and 4 to 8. Their end agrees with the eight seconds
  // given to the index row, and their number with the two rows expected in the transcript list.
  for (auto [start, text] : {std::pair{0.0, "では始めます。"}, std::pair{4.0, "見積もりの件です。"}}) {
    TranscriptSegment segment;
    segment.startSeconds = start;
    segment.endSeconds = start + 4;
    segment.channel = TranscriptChannel::mic;
    segment.text = text;
    transcript.segments.push_back(segment);
  }
  ASSERT_TRUE(platform::fs::AtomicFile::write(recordingFileURL(id, recording_files::kTranscript),
                                              transcript.toJson().dump())
                  .hasValue());
  launch();
  // The row is inserted by hand because the folder has no microphone track, so the launch alone
  // would not list it. The detail then reads the record and the transcript from the folder of the
  // same ID.
  app->store().edits().insertRecording(id, "週次定例", clock.date(), 8);
  MainWindowShell* shell = app->mainWindow();
  ASSERT_NE(shell, nullptr);
  ASSERT_NE(app->libraryList(), nullptr);
  ASSERT_NE(app->detail(), nullptr);

  // A row chosen in the library list fills the detail area with its recording.
  app->libraryList()->selectRecording(QString::fromStdString(id));
  shell->window().grab();
  // The detail comes up some time after the selection, so its title item is waited for before
  // errors and texts are read.
  ASSERT_TRUE(waitUntil([&] { return findItem(*shell, "detailTitle") != nullptr; }));
  EXPECT_TRUE(shell->window().errors().isEmpty()) << shell->window().errors().join("\n").toStdString();
  EXPECT_EQ(app->detail()->recordingID(), id);
  EXPECT_EQ(findItem(*shell, "detailTitle")->property("text").toString(), "週次定例");
  QQuickItem* rows = findItem(*shell, "transcriptList");
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->isVisible());
  EXPECT_EQ(rows->property("count").toInt(), 2);

  // Its rename is the recorder's: meta.json and the header carry the new title.
  DetailViewModel& detail = *app->detail();
  // The rename is a draft until it is committed: begin, set the text, commit. The record is then
  // read back from disk, which shows that the change went through the recorder to the file and not
  // just to the screen.
  detail.beginTitleRename();
  detail.setTitleDraftQt("月次レビュー");
  detail.commitTitleRename();
  const auto renamed = readRecordingMeta(id);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->title, "月次レビュー");
  shell->window().grab();
  EXPECT_EQ(findItem(*shell, "detailTitle")->property("text").toString(), "月次レビュー");

  // The recorder's work on it shows in the header while it lasts.
  RecorderViewModel* recorder = app->recorder();
  // The badge follows the recorder's set of recordings at work. Putting the ID in shows the text,
  // and an empty set clears it; a new frame is drawn after each change before the text is read.
  recorder->busy().set(HoldKind::transcribing, {id});
  shell->window().grab();
  EXPECT_EQ(findItem(*shell, "detailProcessingBadge")->property("text").toString(), "文字起こし中");
  recorder->busy().set(HoldKind::transcribing, {});
  shell->window().grab();
  EXPECT_EQ(findItem(*shell, "detailProcessingBadge")->property("text").toString(), "");
}

// A whole stored recording as the recorder leaves it: its record, both tracks and a transcript.
void writeStoredRecording(const std::string& id, const std::string& title) {
  stdfs::create_directories(recordingFolderURL(id));
  RecordingMeta meta;
  meta.id = id;
  meta.title = title;
  meta.createdAt = platform::Date::fromUnixSeconds(1748768400);
  meta.duration = 1;
  meta.status = "transcribed";
  ASSERT_TRUE(writeRecordingMeta(meta));
  for (const char* track : {recording_files::kMic, recording_files::kSpeaker}) {
    platform::media::testing::writeFile(recordingFileURL(id, track), platform::media::AudioFileSettings::alac(8000, 1, 16),
                                        platform::media::testing::sine(8000, 1, 8000));
  }
  std::ofstream(recordingFileURL(id, recording_files::kTranscript))
      << R"({"locale":"ja-JP","partial":false,"segments":[],"startedAtSeconds":0,"version":1})";
}

// Links in the recordings folder lead out of the data folder. A linked recording gets no row
// (the launch says why in its log), and nothing that the list, the size measure, the detail
// with its waveform, playback or the export of its tracks opens is reached through a link: a
// recording whose system-audio track is a link plays and exports its microphone alone.
TEST_F(AppCompositionTest, NothingOutsideTheDataFolderIsOpenedThroughALinkFromTheListToTheExport) {
  // The folders have to exist before the stored recordings are written into them, and all of this
  // has to be in place before the launch, whose scan is the first thing under test.
  ensureStorageDirectories();
  platform::testing::TemporaryDirectory elsewhere;
  platform::testing::UntouchedFolder outside(elsewhere.path() / "outside");
  const std::string linkedFolder = "20250601-090001-LNKF", linkedTrack = "20250601-090002-LNKT";
  writeStoredRecording(linkedFolder, "外");
  // The recording is written inside the data folder and then moved out, with a link left in its
  // place. It is thus a complete recording with both tracks, and the link is the one thing that
  // keeps it from getting a row.
  stdfs::rename(recordingFolderURL(linkedFolder), outside.root() / linkedFolder);
  stdfs::create_directory_symlink(outside.root() / linkedFolder, recordingFolderURL(linkedFolder));
  writeStoredRecording(linkedTrack, "週次定例");
  // The ordinary track is removed first, because a link cannot be made where a file already is.
  // The link leads to the speaker track of the recording moved out above, so that move has to come
  // earlier.
  stdfs::remove(recordingFileURL(linkedTrack, recording_files::kSpeaker));
  stdfs::create_symlink(outside.root() / linkedFolder / recording_files::kSpeaker,
                        recordingFileURL(linkedTrack, recording_files::kSpeaker));
  // Sealed last, when the test's own writing is over: the touches and contents compared at the end
  // are measured against this moment.
  outside.seal();

  launch();
  // The recording with the linked track still gets its row, since its microphone track is an
  // ordinary file. Waiting for it also shows that the scan has run before the absence of the other
  // row is checked.
  ASSERT_TRUE(waitUntil([&] { return app->store().index().recording(linkedTrack) != nullptr; }));
  EXPECT_EQ(app->store().index().recording(linkedFolder), nullptr);

  // The list shows the recording of the data folder alone.
  MainWindowShell* shell = app->mainWindow();
  ASSERT_NE(shell, nullptr);
  shell->window().grab();
  QQuickItem* list = findItem(*shell, "libraryList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->property("count").toInt(), 1);

  // The size measure counts that one recording.
  const auto settings = app->settingsScreens().makeSettingsScreen();
  settings->usageCardShown();
  // The size is measured in the background once the card is shown, so the value is empty until the
  // measurement has ended.
  ASSERT_TRUE(waitUntil([&] { return settings->usage().has_value(); }));
  EXPECT_EQ(settings->usage()->recordingCount, 1);

  // Its detail, waveform and playback have its microphone track alone.
  app->libraryList()->selectRecording(QString::fromStdString(linkedTrack));
  // Both conditions are needed: the detail may already have the recording while its waveform is
  // still being read, and the read is what could follow the link.
  ASSERT_TRUE(waitUntil([&] { return app->detail()->recordingID() == linkedTrack && !app->detail()->isLoadingPeaks(); }));
  EXPECT_EQ(app->playback().loadedID(), std::optional<std::string>(linkedTrack));
  EXPECT_FALSE(app->playback().timeline().hasSpeaker);
  EXPECT_FALSE(app->detail()->combinedPeaks().empty());

  // The export of the linked track, or of both mixed, fails as for a track that cannot be
  // read; the microphone's own goes through.
  StoredRecordingWork& work = app->recorder()->storedWork();
  const auto viewer = std::make_shared<platform::system::RecordingWorkspace>();
  work.workspace = viewer;
  // Runs one export to its end and returns the error it left. The last error is cleared first, so
  // that each call reports its own and a success gives nothing. If the export did not start, the
  // wait ends at once and the check above it fails, instead of running until the timeout.
  auto exported = [&](AudioExporter::Track track, const stdfs::path& to) {
    app->recorder()->setLastError(std::nullopt);
    const std::optional<platform::TaskHandle> running = work.exportAudio(linkedTrack, track, to);
    EXPECT_TRUE(running.has_value());
    EXPECT_TRUE(waitUntil([&] { return !running || running->isDone(); }));
    return app->recorder()->lastError();
  };
  const std::optional<std::string> unreadable("書き出しに失敗しました: 録音音声を読み込めませんでした");
  EXPECT_EQ(exported(AudioExporter::Track::speaker, elsewhere.path() / "speaker.m4a"), unreadable);
  EXPECT_EQ(exported(AudioExporter::Track::mixed, elsewhere.path() / "mixed.m4a"), unreadable);
  EXPECT_EQ(exported(AudioExporter::Track::mic, elsewhere.path() / "mic.m4a"), std::nullopt);
  // A finished export shows its file to the user through the workspace, which here just notes the
  // paths. One entry means that the two failed exports revealed nothing.
  EXPECT_EQ(viewer->revealed, (std::vector<std::vector<stdfs::path>>{{elsewhere.path() / "mic.m4a"}}));

  EXPECT_EQ(outside.touches(), std::vector<std::string>{});
  EXPECT_EQ(outside.contents(), outside.sealedContents());
}

TEST_F(AppCompositionTest, WithoutModelsTheLiveScreenAndTheDetailSayWhyAndRetranscriptionIsRefused) {
  // An empty configuration folder, set before the launch, keeps a manifest in the home folder of
  // whoever runs the tests from being found. The folder is declared before the variable that names
  // it, so the variable is restored before the folder is removed.
  platform::testing::TemporaryDirectory config;
  platform::testing::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  ensureStorageDirectories();
  const std::string stored = "20250101-100000-NM01", current = "20250101-120000-NM02";
  for (const auto& id : {stored, current}) {
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例";
    meta.createdAt = clock.date();
    stdfs::create_directories(recordingFolderURL(id));
    ASSERT_TRUE(writeRecordingMeta(meta));
  }
  launch();
  // The tests' hub is off: nothing can be fetched, and every screen says so before anything is tried.
  const std::string reason =
      "文字起こしモデルが未インストールです。HF_HUB_OFFLINE が設定されているためダウンロードしません。モデルハブのキャッシュにもありません。"
      "設定を外すか、モデルのフォルダを選んでください";
  app->store().edits().insertRecording(stored, "定例", clock.date().addingSeconds(-86400), 5);
  MainWindowShell* shell = app->mainWindow();
  ASSERT_NE(shell, nullptr);

  // While recording, the empty transcript says that nothing will come, and why.
  RecorderViewModel* recorder = app->recorder();
  recorder->setCurrentID(current);
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  app->appState().setSelection(AppState::Selection::live());
  shell->window().grab();
  ASSERT_NE(findItem(*shell, "livePlaceholderNote"), nullptr);
  EXPECT_EQ(readText(findItem(*shell, "livePlaceholderNote")), reason);
  EXPECT_EQ(shell->live()->screen()->placeholderTitle(), "文字起こしできません");
  testing::saveScreenshot(shell->window().grab(), "live-without-models");
  recorder->setPhase(RecorderPhase::idle);

  // The stored recording's detail says the same under "文字起こしなし".
  app->libraryList()->selectRecording(QString::fromStdString(stored));
  shell->window().grab();
  ASSERT_TRUE(waitUntil([&] { return findItem(*shell, "transcriptPlaceholderNote") != nullptr; }));
  shell->window().grab();
  EXPECT_EQ(findItem(*shell, "transcriptPlaceholder")->property("text").toString(), "文字起こしなし");
  EXPECT_EQ(readText(findItem(*shell, "transcriptPlaceholderNote")), reason);
  testing::saveScreenshot(shell->window().grab(), "detail-without-models");
  EXPECT_TRUE(shell->window().errors().isEmpty()) << shell->window().errors().join("\n").toStdString();

  // "再文字起こし" is refused with that reason instead of doing nothing.
  DetailViewModel& detail = *app->detail();
  // Asking opens a question and confirm() answers it. The refusal is there as soon as confirm()
  // returns, so no wait is needed, and the empty set of work below shows that nothing was begun.
  detail.requestRetranscribe();
  detail.confirm();
  EXPECT_EQ(recorder->lastError(), std::optional<std::string>("再文字起こしできません: " + reason));
  EXPECT_EQ(recorder->busy().ids(HoldKind::transcribing).count(stored), 0u);
}

TEST_F(AppCompositionTest, TheMainWindowsBannerFollowsTheRecordersNoticesAndDismissesThem) {
  launch();
  MainWindowShell* shell = app->mainWindow();
  ASSERT_NE(shell, nullptr);
  MainWindowModel& model = shell->model();
  RecorderViewModel* recorder = app->recorder();
  int changes = 0;
  QObject::connect(&model, &MainWindowModel::noticesChanged, [&] { ++changes; });
  // The kinds in the order the banner shows them, as plain numbers, since the model hands its rows
  // to QML as maps.
  auto kinds = [&] {
    std::vector<int> out;
    for (const auto& row : model.notices()) out.push_back(row.toMap()["kind"].toInt());
    return out;
  };
  // Signed out: the sign-in notice is there from the start.
  EXPECT_EQ(kinds(), std::vector<int>{int(Notice::Kind::signInAttention)});
  recorder->setLastError("書き出せませんでした");
  recorder->notices().setStopNotice("会議が終わったため録音を停止しました");
  // Each of the two notices has to announce a change; more signals than that are allowed. The
  // order in the list goes by kind and not by arrival: the sign-in notice was there first and
  // still comes last.
  EXPECT_GE(changes, 2);
  EXPECT_EQ(kinds(), (std::vector<int>{int(Notice::Kind::error), int(Notice::Kind::stop),
                                       int(Notice::Kind::signInAttention)}));
  // The outcome of a stop waits while a recording runs.
  recorder->setPhase(RecorderPhase::recording);
  // The stop notice is held back while recording, not deleted: the list at the end of the test has
  // it again without it being set a second time.
  EXPECT_EQ(kinds(), (std::vector<int>{int(Notice::Kind::error), int(Notice::Kind::signInAttention)}));
  recorder->setPhase(RecorderPhase::idle);
  // The first action of an error notice dismisses it. The banner keeps no list of its own that
  // could be cleared, so the dismissal has to reach the recorder and empty its last error.
  model.performNoticeAction(int(Notice::Kind::error), 0);
  EXPECT_FALSE(recorder->lastError());
  EXPECT_EQ(kinds(), (std::vector<int>{int(Notice::Kind::stop), int(Notice::Kind::signInAttention)}));
}

TEST_F(AppCompositionTest, TheStoreKeepsARecordingThatTheRecorderStillWorksOn) {
  const std::string id = "20250101-100000-WK01";
  launch();
  RecorderViewModel* recorder = app->recorder();
  app->store().edits().insertRecording(id, "t", clock.date(), 5);
  // Each set of the recorder's work holds the folder, and the store refuses the delete.
  for (HoldKind work : {HoldKind::transcribing, HoldKind::summarizing}) {
    // One kind of work at a time is marked and then cleared, so each of them has to hold the
    // recording by itself. The delete after the loop is the counter-check: with no work left the
    // same call removes the row.
    recorder->busy().set(work, {id});
    app->store().deletion().deleteRecording(app->store().index().recording(id));
    EXPECT_NE(app->store().index().recording(id), nullptr);
    recorder->busy().set(work, {});
  }
  app->store().deletion().deleteRecording(app->store().index().recording(id));
  EXPECT_EQ(app->store().index().recording(id), nullptr);
}

TEST_F(AppShellTest, TheSetupOpensAtLaunchUntilItHasBeenCompleted) {
  // The setup has a version, 1 at present. The values below it, -1 and 0, open the window; 1 and
  // also the higher 2 count as completed and do not.
  for (const long long completed : {-1LL, 0LL, 1LL, 2LL}) {
    SCOPED_TRACE(completed);
    defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(completed));
    // The counts belong to the fixture and outlast the round, so they start from nothing here;
    // otherwise the window opened for -1 would be counted again for the later values.
    made.clear();
    makeShell();
    shell->finishLaunching();
    EXPECT_EQ(made["setup"], completed < 1 ? 1 : 0);
    // The shell goes before the composition it was built from, in every round as in TearDown.
    shell.reset();
    app.reset();
  }
}

TEST_F(AppShellTest, WindowsOpenOncePerIdentifierAndTheDelegateOpensTheMainWindow) {
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  makeShell();
  shell->finishLaunching();
  // Two different ways to the main window, a navigation and the desktop's request to reopen. The
  // factory is asked once and the same window is raised the second time, while the program is
  // brought to the front on both occasions.
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  app->appDelegate().applicationShouldHandleReopen(false);
  EXPECT_EQ(made["main"], 1);
  EXPECT_TRUE(shell->windows().isVisible("main"));
  ASSERT_NE(shell->windows().window("main"), nullptr);
  EXPECT_EQ(shell->windows().window("main")->size(), QSize(1040, 560));
  EXPECT_GE(activation.activationCount(), 2);

  // Each raise of the activity log's guidance token opens the screen-recording window once.
  app->recorder()->hooks.onScreenRecordingPermissionMissing();
  EXPECT_EQ(made["screen-recording"], 1);
  EXPECT_TRUE(shell->windows().isVisible("screen-recording"));
  // The window is hidden rather than closed for good: the next request for guidance must show the
  // one that exists, so the count of windows made stays at one.
  shell->windows().window("screen-recording")->hide();
  app->recorder()->hooks.onScreenRecordingPermissionMissing();
  EXPECT_EQ(made["screen-recording"], 1);
  EXPECT_TRUE(shell->windows().isVisible("screen-recording"));
}

TEST_F(AppShellTest, TheTrayFollowsTheRecorderAndItsClickTogglesThePanel) {
  makeShell();
  shell->finishLaunching();
  EXPECT_EQ(shell->label().look(), StatusLabel::Look::badged);  // signed out: the sign-in notice
  // Setting the phase is enough for both the tray's label and the panel's state to follow, without
  // a turn of the event loop in between. Recording and finalizing take precedence over the badge
  // that the sign-in notice gives.
  app->recorder()->setPhase(RecorderPhase::recording);
  EXPECT_EQ(shell->label().look(), StatusLabel::Look::recording);
  EXPECT_EQ(shell->panelModel().state().phase, RecorderPhase::recording);
  app->recorder()->setPhase(RecorderPhase::finalizing);
  EXPECT_EQ(shell->label().look(), StatusLabel::Look::finalizing);
  app->recorder()->setPhase(RecorderPhase::idle);

  shell->openMenuBarPanel();
  EXPECT_TRUE(shell->statusItem().isPresented());
  EXPECT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  // Opening is not a toggle: a second call leaves the panel open. A click on the icon does toggle,
  // and closes the icon's presented state and the panel together.
  shell->openMenuBarPanel();
  EXPECT_TRUE(shell->statusItem().isPresented());
  shell->statusItem().performClick();
  EXPECT_FALSE(shell->statusItem().isPresented());
  EXPECT_FALSE(shell->panel().isVisible());
}

// The start shows the icon before it builds the composition; the shell takes that one over
// rather than showing a second.
TEST_F(AppShellTest, TheIconShownAtTheStartIsTheOneTheShellLabelsAndAnswers) {
  auto early = AppShell::showStatusItem();
  // The address is kept before the ownership moves into the shell. The later comparison with the
  // shell's own item shows that it is this very object, and the click on it shows that the shell
  // answers it.
  platform::ui::StatusItemHost* shown = early.get();
  EXPECT_TRUE(shown->isVisible());
  makeShell(std::move(early));
  shell->finishLaunching();
  EXPECT_EQ(&shell->statusItem(), shown);
  EXPECT_TRUE(shown->isVisible());
  shown->performClick();
  EXPECT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
}

TEST_F(AppShellTest, ADismissedNoticeClearsItsSourceAndARecoveredIndexIsShownInThePanel) {
  // An index file that is no database, written before the launch, makes the launch rebuild the
  // index and leave its notice. The panel's state has that notice as soon as the shell exists,
  // without finishLaunching().
  std::ofstream(base / "index.store", std::ios::binary) << std::string(4096, 'x');
  makeShell();
  const auto& notices = shell->panelModel().state().notices;
  auto recovery = std::find_if(notices.begin(), notices.end(),
                               [](const Notice& n) { return n.kind == Notice::Kind::storeRecovery; });
  ASSERT_NE(recovery, notices.end());
  ASSERT_TRUE(recovery->dismissible);
  // The kind tells the shell where the notice comes from, so dismissing it clears the text held by
  // the recorder's notices. The panel's list is then built without it, and the notice cannot come
  // back from the source.
  shell->performNoticeAction(Notice::Kind::storeRecovery, {Notice::Action::Type::dismiss, std::nullopt});
  EXPECT_FALSE(app->recorder()->notices().storeRecoveryNotice());
  const auto& after = shell->panelModel().state().notices;
  EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                           [](const Notice& n) { return n.kind == Notice::Kind::storeRecovery; }));
}

TEST_F(AppShellTest, TheMainWindowOpensOnTheRecordingAndClosesToTheTray) {
  const std::string id = "20250101-100000-AB12";
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  launch();
  app->store().edits().insertRecording(id, "t", clock.date(), 5);
  // The shell is built directly and not with makeShell(), which would replace the windows with
  // empty ones that it merely counts. This test needs the real main window, and a row in the index
  // before the shell is there.
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });

  // From the panel, then from a stop notification's "open" on a stored recording.
  Q_EMIT shell->panelModel().openMainWindowRequested(MenuPanelViewModel::WindowMode::library);
  ASSERT_TRUE(shell->windows().isVisible("main"));
  ASSERT_NE(app->mainWindow(), nullptr);
  EXPECT_TRUE(app->mainWindow()->window().errors().isEmpty()) << app->mainWindow()->window().errors().join("\n").toStdString();
  EXPECT_EQ(shell->windows().window("main"), app->mainWindow()->window().window());
  // The window is already open, so this goes to the existing one and changes what its detail
  // shows.
  app->openRecordingInMainWindow(id, std::nullopt);
  EXPECT_EQ(app->mainWindow()->model().detailRecordingID().toStdString(), id);

  // Closing hides it; the program stays in the tray and the next open shows the same window.
  QWindow* window = shell->windows().window("main");
  window->close();
  EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
  // Gives a wrongly triggered quit time to arrive before the count is checked. The recorder still
  // being there is the second sign that the program goes on in the tray.
  runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_EQ(terminated, 0);
  EXPECT_NE(app->recorder(), nullptr);
  app->openRecordingInMainWindow(id, std::nullopt);
  // The same pointer as before the close: the window was hidden, not destroyed, so it opens with
  // the state it had.
  EXPECT_EQ(shell->windows().window("main"), window);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(AppShellTest, TheTermsWindowEditsTheTermsOfTheNextRecording) {
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  Q_EMIT shell->panelModel().openTermsRequested();
  ASSERT_TRUE(shell->windows().isVisible("terms"));
  EXPECT_EQ(shell->windows().window("terms")->size(), QSize(420, 520));
  TermsWindowViewModel* terms = app->termsWindowModel();
  ASSERT_NE(terms, nullptr);
  TermChipEditorModel& editor = *terms->editor();
  // A term goes in through the editor's three steps: a new empty chip, its text, the commit. The
  // spaces around the text are removed on the way, and the recorder has the term among those
  // waiting for the next recording, since none is running.
  editor.add();
  editor.setEditingText(" 株式会社アクメ ");
  editor.commitEdit();
  EXPECT_EQ(app->recorder()->edits().pendingContextTerms(), std::vector<std::string>{"株式会社アクメ"});
  EXPECT_EQ(terms->targetLine(), "次の録音に適用されます");
}

TEST_F(AppShellTest, ThePanelShowsTheRecordingCardWithEveryNoticeWhileRecording) {
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  makeShell();
  shell->finishLaunching();
  RecorderViewModel* recorder = app->recorder();
  recorder->setCurrentID("20250101-100000-PC01");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setCurrentTitle("週次定例ミーティング");
  recorder->setPhase(RecorderPhase::recording);
  // Together with the sign-in notice of a session that is signed out, these two make the three
  // notices expected on the card. They are of different kinds, so the card has to show them side
  // by side.
  recorder->notices().setMicSuspendedNotice("マイクが一時停止しています");
  recorder->setLastError("システム音声を取得できませんでした");
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  QImage image = shell->panel().grab();
  testing::saveScreenshot(image, "panel-recording-card");
  EXPECT_TRUE(shell->panel().errors().isEmpty()) << shell->panel().errors().join("\n").toStdString();

  // While recording the card's stack is the panel's only one, and it shows every kind.
  auto* stack = qobject_cast<QQuickItem*>(shell->panel().findItem("cardNotices"));
  ASSERT_NE(stack, nullptr);
  EXPECT_TRUE(stack->isVisible());
  EXPECT_EQ(stack->property("notices").toList().size(), 3);  // the error, the microphone, the sign-in
  // The first action found belongs to the error, which comes first in the stack. Pressing it
  // clears the recorder's last error and leaves the other two notices.
  QQuickItem* dismiss = findVisualChild(stack, "noticeAction");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->property("text").toString(), "閉じる");
  // Raises the button's clicked signal by name, so the test depends neither on the position of the
  // button nor on mouse events reaching the panel.
  QMetaObject::invokeMethod(dismiss, "clicked");
  EXPECT_FALSE(recorder->lastError());
  EXPECT_EQ(stack->property("notices").toList().size(), 2);

  // The card's terms button opens the terms window and closes the panel.
  if (!shell->statusItem().isPresented()) shell->openMenuBarPanel();
  ASSERT_TRUE(shell->statusItem().isPresented());
  LiveScreenModels* card = app->panelCard({});
  ASSERT_NE(card, nullptr);
  card->controls()->openTerms();
  EXPECT_EQ(made["terms"], 1);
  EXPECT_FALSE(shell->statusItem().isPresented());
  recorder->setPhase(RecorderPhase::idle);
}

// Engine queues live for the process: a stopped controller's timers may still post to them.
platform::Strand& micEngineQueue() {
  // Created at the first call and not deleted, so no destructor at the end of the program can take
  // the queue away from a post that comes late.
  static auto* queue = new platform::Strand("com.ostrel.recorder.mic.engine");
  return *queue;
}

// The composed recorder's microphone is a scripted one on the test's clock: advancing the
// clock makes it deliver, and the recorder's own pipeline and writer record what it delivers.
void useScriptedMicrophone(RecorderViewModel& recorder, platform::ManualClock& clock,
                           std::shared_ptr<platform::audio::FakeInputEngine::Script> script) {
  // Work posted to the main thread is delivered through this pump, which matters because code
  // running on the manual clock can advance it without returning to the event loop.
  clock.setPump([] { QCoreApplication::sendPostedEvents(); });
  // Answers for the machine: whether some browser has the microphone open there must not influence
  // the recording.
  recorder.speaker().browserMicActive = [] { return false; };
  // Called for each recording that is started. The script is shared by all the microphones made
  // here, and the clock is held by reference, so it has to outlive the recorder; the fixture
  // declares it before the app for that order.
  recorder.run().makeMicCaptureSession = [&clock, script] {
    auto controller = MicEngineController::make(micEngineQueue(), clock,
                                                platform::audio::FakeInputEngine::factory(script),
                                                [&clock](double s) { clock.advanceSeconds(s); });
    MicCaptureSession::Dependencies dependencies;
    dependencies.clock = &clock;
    dependencies.postToMain = [](std::function<void()> fn) { platform::MainExecutor::post(std::move(fn)); };
    // A pause moves the manual clock instead of sleeping. A real sleep would leave that clock
    // where it is, and a wait measured on it would not come to an end.
    dependencies.pause = [&clock](double s) { clock.advanceSeconds(s); };
    return MicCaptureSession::make(controller, std::move(dependencies));
  };
  // The system audio source cannot be had, so the recording consists of the microphone alone. The
  // screen recording permission is reported as granted, which keeps the permission from being the
  // reason.
  recorder.speaker().makeSystemAudioSession = [&clock] {
    auto session = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
    session->makeSource = [](SystemAudioBackend) { return std::make_shared<UnavailableSystemAudio>(); };
    session->screenRecordingGranted = [] { return true; };
    return session;
  };
}

// A recording started from the panel; nothing when it did not start.
std::optional<std::string> startFromThePanel(AppShell& shell, RecorderViewModel& recorder, platform::ManualClock& clock) {
  shell.panelModel().startRecording();
  // Starting takes several steps that wait on the manual clock or on posted work, so each round
  // gives them both. The limit of 400 rounds of 0.25 seconds is 100 seconds of clock time, after
  // which the start counts as failed and the caller gets nothing.
  for (int i = 0; i < 400 && recorder.phase() != RecorderPhase::recording; ++i) {
    clock.advanceSeconds(0.25);
    platform::testing::runUntilIdle(std::chrono::milliseconds(20));
  }
  if (recorder.phase() != RecorderPhase::recording) return std::nullopt;
  return recorder.currentID();
}

// Lets `seconds` of the scripted microphone through, at most ten times faster than real time.
void letTheMicrophoneThrough(platform::ManualClock& clock, double seconds) {
  // Each step is 0.05 seconds on the clock and a sleep of 5 ms, so that the writer's threads can
  // keep up with what is delivered. Seven seconds are about 140 steps and at least 0.7 seconds of
  // real time.
  for (double done = 0; done < seconds; done += 0.05) {
    clock.advanceSeconds(0.05);
    QCoreApplication::sendPostedEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Waits for what has been posted to the engine's queue, so that the sound of the last steps has
  // been handed on before the caller stops the recording or looks at its files.
  micEngineQueue().sync();
}

// The shell with the setup done and no speech models (nothing transcribes a recording after
// its stop), over the scripted microphone, whose track fails with `error` once `seconds` are
// written.
class FailingTrackTest : public AppShellTest {
 protected:
  void TearDown() override {
    // The fault is set on the writer's class and not on one writer, so it would hit the recordings
    // of later tests if it stayed. It is taken out before the shell and the app go down.
    ALACFileWriter::injectAppendFaultForTesting(std::nullopt);
    AppShellTest::TearDown();
  }

  RecorderViewModel* launchWithATrackThatFails(int error, double seconds) {
    defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
    makeShell();
    shell->finishLaunching();
    RecorderViewModel* recorder = app->recorder();
    auto script = std::make_shared<platform::audio::FakeInputEngine::Script>(clock, micEngineQueue());
    // The microphone is replaced after the launch and before a recording starts: the recorder
    // calls these factories when it needs a session.
    useScriptedMicrophone(*recorder, clock, script);
    // The place of the fault is given in frames at 48000 a second: four seconds become 192000
    // frames, three become 144000. It applies to the microphone's file alone, and the error code
    // decides whether the recorder sees a broken write or a full disk.
    ALACFileWriter::injectAppendFaultForTesting(
        ALACFileWriter::InjectedAppendFault{recording_files::kMic, std::int64_t(seconds * 48000), error});
    return recorder;
  }

  platform::testing::TemporaryDirectory config;
  // Declared after the folder it points to, so it is set when the folder exists and restored
  // before the folder is removed. As a member it is in force before SetUp and so before any
  // launch.
  platform::testing::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
};

TEST_F(FailingTrackTest, ARecordingKeptAfterAWriteErrorIsToldAsSavedUpToTheErrorAsItIsOnDisk) {
  // The microphone file fails with an I/O error once four seconds are written.
  RecorderViewModel* recorder = launchWithATrackThatFails(EIO, 4);

  // Started from the panel, recorded for seven seconds, stopped on the panel's card.
  const std::optional<std::string> started = startFromThePanel(*shell, *recorder, clock);
  ASSERT_TRUE(started) << recorder->lastError().value_or("");
  const std::string id = *started;
  // Seven seconds go in although the file fails after four, so the error strikes in the middle of
  // the recording and the rest of the sound arrives afterwards.
  letTheMicrophoneThrough(clock, 7);
  shell->openMenuBarPanel();
  LiveScreenModels* card = app->panelCard({});
  ASSERT_NE(card, nullptr);
  card->screen()->stop();
  // Both conditions are waited for: the phase can be idle before the library has its row, and the
  // row is read right below.
  ASSERT_TRUE(waitUntil([&] { return recorder->phase() == RecorderPhase::idle && app->store().index().recording(id); },
                        std::chrono::seconds(20)));

  // On disk: the audio kept from before the error (what was written whole), and the
  // library's row of that length.
  const AudioDurationProbe written = probeAudioDuration(recordingFileURL(id, recording_files::kMic));
  ASSERT_EQ(written.kind, AudioDurationProbe::Kind::duration);
  // The exact length is not fixed: sound that was not yet written whole when the error struck is
  // lost, so the file may end before the fourth second, but it can hold no more than what was
  // accepted before the fault. The row in the library has to agree with the file and not with the
  // seven seconds recorded.
  EXPECT_GT(written.seconds, 1.5);
  EXPECT_LE(written.seconds, 4.01);
  EXPECT_NEAR(app->store().index().recording(id)->duration(), written.seconds, 0.1);

  // The notification announces it as kept up to the error, and opens it.
  const std::string title = app->store().index().recording(id)->title();
  ASSERT_TRUE(waitUntil([&] { return notifications.find(StopNotification::requestIdentifier(id)) != nullptr; }));
  // The request is copied out of the center, so the later checks do not depend on the pointer
  // staying valid once the notification has been answered.
  const platform::notify::NotificationRequest told = *notifications.find(StopNotification::requestIdentifier(id));
  EXPECT_EQ(told.title, "録音を途中まで保存しました");
  EXPECT_EQ(told.body, "「" + title + "」の録音中に書き込みエラーが起きたため、そこまでの音声を保存しました。");
  // The user's plain click on the notification. It takes the way of a navigation and ends with
  // this recording selected in the main window.
  notifications.respond(told.identifier, platform::notify::kDefaultActionIdentifier);
  EXPECT_TRUE(waitUntil([&] { return app->appState().selection() == AppState::Selection::recording(id); }));

  // The panel says the same, and nowhere that saving failed.
  QStringList messages;
  // The panel's rows are maps of different kinds, and a row of notices holds a list of its own.
  // The messages of all of them are gathered, because the second check has to show that none of
  // them speaks of a failure.
  for (const QVariant& row : shell->panelModel().rows()) {
    if (row.toMap().value("kind").toString() != "notices") continue;
    for (const QVariant& notice : row.toMap().value("notices").toList()) {
      messages << notice.toMap().value("message").toString();
    }
  }
  EXPECT_TRUE(messages.contains("録音中に書き込みエラーが起きたため、そこまでの音声を保存しました。"))
      << messages.join(" | ").toStdString();
  for (const QString& message : messages) EXPECT_FALSE(message.contains("失敗")) << message.toStdString();
}

// A full disk stops the recording, and the record its stop could not write is written once the
// disk has room: by the disk guard's next check in the same session, or by the next launch's
// repair when the program ended first. Either way the record says what the tracks hold and
// keeps the full disk as the stop's reason.
TEST_F(FailingTrackTest, ARecordTheFullDiskKeptBackIsWrittenWithItsReasonOnceTheDiskHasRoom) {
  for (const bool relaunch : {false, true}) {
    SCOPED_TRACE(relaunch ? "the program ends before the disk has room" : "the disk has room in the same session");
    RecorderViewModel* recorder = launchWithATrackThatFails(ENOSPC, 3);
    const std::optional<std::string> started = startFromThePanel(*shell, *recorder, clock);
    ASSERT_TRUE(started) << recorder->lastError().value_or("");
    const std::string id = *started;
    // The disk takes the track's first seconds, then nothing: neither the track nor the record.
    platform::testing::ImmutableFile full(recordingFileURL(id, recording_files::kMeta));
    // Some file systems or users cannot make a file unchangeable. The test is skipped there with
    // the reason, as the record could still be written and nothing below would be tested.
    if (!full.active()) GTEST_SKIP() << full.reason();
    letTheMicrophoneThrough(clock, 5);
    ASSERT_TRUE(waitUntil(
        [&] {
          // The clock is moved inside the condition because the stop after the write error has
          // waits of its own on the manual clock.
          clock.advanceSeconds(0.25);
          return recorder->phase() == RecorderPhase::idle && app->store().index().recording(id);
        },
        std::chrono::seconds(20)));
    // From here on the record alone resists being written. The writer's fault is taken out so that
    // it does not strike again in the steps that follow.
    ALACFileWriter::injectAppendFaultForTesting(std::nullopt);
    // The index and the disk differ on purpose at this point: the row already says that the
    // recording needs repair, while the record on disk still has the "recording" from before the
    // stop.
    EXPECT_EQ(app->store().index().recording(id)->statusRaw(), "needsRepair");
    // The guard's checks while the disk is still full write nothing.
    clock.advanceSeconds(DiskSpaceMonitor::kTickIntervalSeconds + 1);
    runUntilIdle();
    EXPECT_EQ(readRecordingMeta(id)->status, "recording");

    if (relaunch) {
      // The order matters: the file is released after the old app has gone and before the new one
      // starts. The first app thus has no chance to write the record, and what is found afterwards
      // is the work of the new launch's repair.
      shell.reset();
      app.reset();
      full.release();
      makeShell();
      shell->finishLaunching();
      ASSERT_TRUE(waitUntil([&] { return app->store().repair().recovered().isComplete(); }));
    } else {
      full.release();
      ASSERT_TRUE(waitUntil([&] {
        // Every poll moves the clock by a whole interval, so the guard gets a check each time
        // until one of them has written the record.
        clock.advanceSeconds(DiskSpaceMonitor::kTickIntervalSeconds);
        return readRecordingMeta(id)->status == "recorded";
      }));
    }
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->status, "recorded");
    EXPECT_EQ(meta->stopReason, "diskLow");
    EXPECT_EQ(meta->recoveryState, "recovered");
    const AudioDurationProbe onDisk = probeAudioDuration(recordingFileURL(id, recording_files::kMic));
    ASSERT_EQ(onDisk.kind, AudioDurationProbe::Kind::duration);
    // The length comes from what the track holds, about three seconds at most, and not from how
    // long the recording ran. The record and the index have to agree in the status as well.
    EXPECT_NEAR(meta->duration, onDisk.seconds, 0.1);
    ASSERT_TRUE(app->store().index().recording(id));
    EXPECT_EQ(app->store().index().recording(id)->statusRaw(), "recorded");
    // The next round launches again over the same fixture, so this shell and this app have to go
    // first, the shell before the app.
    shell.reset();
    app.reset();
  }
}

TEST_F(AppShellTest, TheTermsEntryAddsTheNextEventsAttendeesAndTheLiveTermsButtonOpensTheWindow) {
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  RecorderViewModel* recorder = app->recorder();
  recorder->edits().setPendingContextTerms({"株式会社アクメ", "佐藤"});
  shell->openMenuBarPanel();
  // The calendar's next event, as the panel holds it (the test has no calendar backend).
  auto state = shell->panelModel().state();
  // Traced through: " 佐藤 " is trimmed and already in the list, the empty name is dropped, and "鈴木"
  // is taken once although it comes twice. One name is added to the two that were there, which
  // makes three.
  state.nextEventAttendees = std::vector<std::string>{" 佐藤 ", "", "鈴木", "鈴木"};
  shell->panelModel().setState(state);
  // The launch may have brought the program to the front already, so the count is compared with
  // its value before the press.
  const int activations = activation.activationCount();
  shell->panelModel().openNextRecordingTerms();
  EXPECT_EQ(recorder->edits().pendingContextTerms(), (std::vector<std::string>{"株式会社アクメ", "佐藤", "鈴木"}));
  ASSERT_TRUE(shell->windows().isVisible("terms"));
  EXPECT_GT(activation.activationCount(), activations);
  EXPECT_FALSE(shell->statusItem().isPresented());
  ASSERT_NE(app->termsWindowModel(), nullptr);
  EXPECT_EQ(app->termsWindowModel()->editor()->terms().size(), 3);

  // The live screen's terms button opens the same window again, raised.
  shell->windows().window("terms")->hide();
  MainWindowShell* main = app->mainWindow();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(main->live(), nullptr);
  main->live()->controls()->openTerms();
  EXPECT_TRUE(shell->windows().isVisible("terms"));
}

TEST_F(AppShellTest, OpeningThePanelTakesTheFirstRunBalloonDown) {
  makeShell();
  shell->finishLaunching();
  MenuBarBalloonController& balloon = app->balloon();
  // The offscreen tray tells no place; point the balloon at the top right corner instead.
  balloon.setStatusItem([] { return std::optional<ScreenRect>(ScreenRect{700, 0, 24, 24}); });
  balloon.show();
  ASSERT_TRUE(balloon.isShown());
  // The balloon points at the icon, so opening the panel there has to take it down. No turn of the
  // event loop is needed between the two.
  shell->openMenuBarPanel();
  EXPECT_FALSE(balloon.isShown());
}

TEST_F(AppShellTest, CompletingTheSetupClosesItsWindowAndShowsTheBalloon) {
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  ASSERT_TRUE(shell->windows().isVisible("setup"));
  EXPECT_TRUE(app->setupWindow().window().errors().isEmpty())
      << app->setupWindow().window().errors().join("\n").toStdString();
  // Set before the setup is finished, because the balloon needs a place on the screen to point at
  // and the offscreen tray has none to give.
  app->balloon().setStatusItem([] { return std::optional<ScreenRect>(ScreenRect{700, 0, 24, 24}); });
  SetupWindowModel& setup = app->setupWindow().model();
  // Four advances lead to the last step: the window stays and the balloon is not up. The fifth
  // completes the setup, and with it come the closed window, the stored version 1, the balloon and
  // the autostart entry.
  for (int step = 0; step < 4; ++step) setup.advance();
  EXPECT_TRUE(shell->windows().isVisible("setup"));
  EXPECT_FALSE(app->balloon().isShown());
  setup.advance();
  EXPECT_FALSE(shell->windows().isVisible("setup"));
  EXPECT_EQ(defaults.integerForKey(AppShell::kSetupCompletedVersionKey), 1);
  EXPECT_TRUE(app->balloon().isShown());
  // Its finish step's switch was on: the program starts at login from now on.
  EXPECT_TRUE(stdfs::exists(autostartEntry()));
}

// An item by its object name in the visual tree: the cards' delegates have no QObject parent.
QQuickItem* findVisualItem(QQuickItem* item, const QString& name) {
  // The item itself is compared first and then its children, each with all that is below it, so
  // the first match from the top is returned. Null is accepted, which lets a failed search be
  // passed straight in.
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findVisualItem(child, name)) return found;
  return nullptr;
}

// Every item of that name in the visual tree, in its order.
void findVisualItems(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& found) {
  if (!item) return;
  if (item->objectName() == name) found.push_back(item);
  for (QQuickItem* child : item->childItems()) findVisualItems(child, name, found);
}

// The settings screen the main window shows in its settings mode.
SettingsViewModel* shownSettings(MainWindowShell& window) {
  // The named item is a loader, and the screen is what it has loaded. Outside the settings mode,
  // or before the page is there, one of these is missing and the result is null, so callers check
  // it before use.
  QQuickItem* loader = findItem(window, "settingsScreen");
  auto* screen = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
  return screen ? qobject_cast<SettingsViewModel*>(screen->property("settings").value<QObject*>()) : nullptr;
}

TEST_F(AppShellTest, TheSettingsScreenShowsTheProgramsStateAndKeepsWhatIsSetThere) {
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  Q_EMIT shell->panelModel().openMainWindowRequested(MenuPanelViewModel::WindowMode::settings);
  ASSERT_TRUE(shell->windows().isVisible("main"));
  MainWindowShell& window = *app->mainWindow();
  window.window().grab();
  SettingsViewModel* settings = shownSettings(window);
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(window.window().errors().isEmpty()) << window.window().errors().join("\n").toStdString();

  // The session, the activity log and the bundle as they are.
  EXPECT_EQ(settings->account().value("layout").toString(), "signedOut");
  EXPECT_EQ(settings->permissions().value("uploadText").toString(), "活動ログ送信: 未送信");
  EXPECT_EQ(settings->appCards().value("versionText").toString().toStdString(),
            std::string(platform::BundleInfo::kShortVersion) + " (" + platform::BundleInfo::kBuildVersion + ")");
  // The measurement begins when the card comes into view and ends later. On a fresh base folder it
  // counts no recordings, and the optional tells that zero apart from a result that is not there
  // yet.
  settings->usageCardShown();
  ASSERT_TRUE(waitUntil([&] { return settings->usage().has_value(); }));
  EXPECT_EQ(settings->usage()->recordingCount, 0);

  // A switch of the screen goes to the settings store, the login switch to the autostart entry.
  settings->setKey("autoSummarize", false);
  EXPECT_FALSE(defaults.boolForKey("autoSummarize"));
  EXPECT_FALSE(settings->launchAtLogin());
  settings->setLaunchAtLogin(true);
  EXPECT_TRUE(stdfs::exists(autostartEntry()));
  settings->setLaunchAtLogin(false);
  EXPECT_FALSE(stdfs::exists(autostartEntry()));

  // The "単語帳" card edits the glossary the recorder reads.
  QQuickItem* glossary = findVisualItem(findItem(window, "settingsScreen"), "glossaryEditor");
  ASSERT_NE(glossary, nullptr);
  auto* editor = qobject_cast<GlossaryManagementViewModel*>(glossary->property("vm").value<QObject*>());
  ASSERT_NE(editor, nullptr);
  // The term is added through the editor on the screen and read back from the app's own glossary
  // store, which shows that both work on the same data.
  editor->setNewTerm("株式会社アクメ");
  editor->addTerm();
  EXPECT_EQ(app->glossaryStore().termTexts(), std::vector<std::string>{"株式会社アクメ"});
}

TEST_F(AppShellTest, TheSettingsScreenNamesEachJobsSetWithItsMakerLicenceAndSizeBeforeTheDownload) {
  // A fresh base folder and no manifest of the user's.
  platform::testing::TemporaryDirectory config;
  // Set before the launch, so that a manifest in the home folder of whoever runs the tests cannot
  // change what the cards say.
  platform::testing::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  Q_EMIT shell->panelModel().openMainWindowRequested(MenuPanelViewModel::WindowMode::settings);
  MainWindowShell& window = *app->mainWindow();
  window.window().grab();
  SettingsViewModel* settings = shownSettings(window);
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(window.window().errors().isEmpty()) << window.window().errors().join("\n").toStdString();

  // The cards of the recording group are built once the page goes there.
  settings->jumpToGroup(SettingsGroup::recording);
  QQuickItem* screen = findItem(window, "settingsScreen");
  ASSERT_NE(screen, nullptr);
  // The jump's animation moves on with the frames drawn: until it ends it would take the page
  // back from where this test scrolls it.
  ASSERT_TRUE(waitUntil([&] {
    (void)window.window().grab();
    // The page is looked up anew at each poll and may be missing. Drawing a frame first is part of
    // the condition, since the animation's progress depends on it.
    QQuickItem* page = findVisualItem(screen, "settingsPage");
    return page && page->property("jumpProgress").toDouble() >= 1.0;
  }));
  // The page is the user's again: nothing of the jump waits on this test's clock once it ends.
  clock.advanceSeconds(0.5);
  platform::testing::runUntilIdle();
  std::vector<QQuickItem*> setItems;
  findVisualItems(screen, "speechModelSet", setItems);
  // The speaker labels' row is their own card's: the transcription card shows the other four.
  std::erase_if(setItems, [](QQuickItem* item) { return !item->isVisible(); });
  ASSERT_EQ(setItems.size(), 4u);
  if (QQuickItem* page = findVisualItem(screen, "settingsPage")) {
    auto* content = page->property("contentItem").value<QQuickItem*>();
    // The position of the first set within the page's content, less 160, becomes the scroll
    // position. The set then stands 160 below the upper edge, with the heading above it in the
    // picture.
    page->setProperty("contentY", setItems.front()->mapToItem(content, QPointF(0, 0)).y() - 160);
  }
  testing::saveScreenshot(window.window().grab(), "settings-speech-models");
  std::vector<std::string> sets;
  for (QQuickItem* line : setItems) sets.push_back(readText(line));
  const ModelCatalogue& catalogue = ModelCatalogue::builtIn();
  const ModelSet& vad = *catalogue.set("silero-vad");
  EXPECT_EQ(sets[0], "Parakeet TDT-CTC 0.6B（日本語）（NVIDIA・CC-BY-4.0）");
  EXPECT_EQ(sets[2], "Parakeet TDT 0.6B v2（英語）（NVIDIA・CC-BY-4.0）");
  EXPECT_EQ(sets[3], "Silero VAD 6.3（Silero・MIT・" + platform::text::ByteCountFormat::file(vad.downloadBytes()) + "）");
  // Five jobs have a row in the model, while four lines were visible above: the fifth belongs to
  // the speaker labels and is shown on their card.
  ASSERT_EQ(settings->speechJobs().rowCount(), 5);
  const QVariantMap live = testing::speechJobRow(*settings, platform::speech::SpeechJob::japaneseLive);
  // CC-BY-4.0 asks for attribution.
  EXPECT_EQ(live.value("attributionLine").toString().toStdString(), catalogue.set("tdt-ja")->attribution);
  // The tests' hub is off: the card says that nothing will be fetched, and what to do.
  EXPECT_NE(live.value("statusLine").toString().toStdString().find("HF_HUB_OFFLINE"), std::string::npos);
  EXPECT_TRUE(live.value("statusLineRed").toBool());
  QQuickItem* separation = findVisualItem(screen, "diarizationManifest");
  ASSERT_NE(separation, nullptr);
  // The speaker-label card, with nothing to download from: what is needed, and no download. It
  // shows the speaker labels' row of the jobs alone.
  std::vector<QQuickItem*> statusLines;
  findVisualItems(screen, "diarizationStatus", statusLines);
  std::erase_if(statusLines, [](QQuickItem* item) { return !item->isVisible(); });
  ASSERT_EQ(statusLines.size(), 1u);
  QQuickItem* needed = statusLines.front();
  EXPECT_NE(readText(needed).find("pyannote/speaker-diarization-community-1・CC-BY-4.0"), std::string::npos) << readText(needed);
  std::vector<QQuickItem*> downloads;
  findVisualItems(screen, "diarizationDownload", downloads);
  // Needed for the next check to mean something: none_of is true for an empty list, so the
  // download buttons have to exist in the tree for their being hidden to be shown.
  ASSERT_FALSE(downloads.empty());
  EXPECT_TRUE(std::none_of(downloads.begin(), downloads.end(), [](QQuickItem* item) { return item->isVisible(); }));
  if (QQuickItem* page = findVisualItem(screen, "settingsPage")) {
    auto* content = page->property("contentItem").value<QQuickItem*>();
    page->setProperty("contentY", needed->mapToItem(content, QPointF(0, 0)).y() - 220);
  }
  const QImage labels = window.window().grab();
  // The shot shows the card, where this test scrolled the page.
  const double top = needed->mapToScene(QPointF(0, 0)).y();
  EXPECT_GT(top, 0);
  EXPECT_LT(top + needed->height(), labels.height() / labels.devicePixelRatio());
  testing::saveScreenshot(labels, "settings-speaker-labels");
  EXPECT_EQ(readText(separation),
            "マニフェストがありません（" + ModelManifests::runtimeFolder().string() + "/speaker-diarization.json に置いてください）");
}

TEST_F(AppShellTest, TheSettingsScreensDockSwitchAppliesAtOnce) {
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  defaults.setBool("showDockIconAlways", false);
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  // A desktop without a tray opens the main window at launch; with it closed, no window is open.
  if (QWindow* main = shell->windows().window("main")) main->close();
  // The policy has to have left "regular" before the switch is set. Otherwise the last check would
  // hold without the switch having done anything.
  ASSERT_TRUE(waitUntil([&] { return activation.policy() != platform::ui::ActivationPolicy::Policy::regular; }));
  auto settings = app->settingsScreens().makeSettingsScreen();
  // Checked directly after the call with no wait in between: the new value has to reach the
  // activation policy at once and not at the next launch or window change.
  settings->setKey("showDockIconAlways", true);
  EXPECT_EQ(activation.policy(), platform::ui::ActivationPolicy::Policy::regular);
}

TEST_F(AppShellTest, TheSetupWindowShowsItsStepsOverTheActivityLogAndTheSession) {
  // The state is set before the launch and says that the user has not been asked yet, which is why
  // the permissions step offers its button.
  screenCapture->setState(platform::permissions::ScreenCaptureState::notDetermined);
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  ASSERT_TRUE(shell->windows().isVisible("setup"));
  SetupStepsModel* steps = app->settingsScreens().setupSteps();
  ASSERT_NE(steps, nullptr);
  auto* view = qobject_cast<QQuickView*>(shell->windows().window("setup"));
  ASSERT_TRUE(view && view->rootObject());
  EXPECT_EQ(view->rootObject()->property("stepsModel").value<QObject*>(), steps);

  EXPECT_TRUE(steps->permissionsStep().value("screenButton").toBool());
  EXPECT_EQ(steps->signInStep().value("layout").toString(), "signedOut");
  // "すべてオンにする" asks for the capture and ends the session's question after a sign-in.
  app->backendSession().setPendingPostSignInSetup(true);
  // One press does several things that are checked one by one: it asks the system for the capture
  // once, the log then has the permission and the button goes, the session's open question is
  // ended, and the automatic start at meetings is switched on.
  steps->enableMeetingAutomation();
  EXPECT_EQ(screenCapture->requests(), 1);
  EXPECT_TRUE(app->activityLog().permissionGranted());
  EXPECT_FALSE(steps->permissionsStep().value("screenButton").toBool());
  EXPECT_FALSE(app->backendSession().pendingPostSignInSetup());
  EXPECT_TRUE(defaults.boolForKey(SettingsKeys::autoStartOnMeet));
}

TEST_F(AppShellTest, TheScreenRecordingWindowDropsTheHeldStartWhenItCloses) {
  defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
  screenCapture->setState(platform::permissions::ScreenCaptureState::denied);
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  RecorderViewModel* recorder = app->recorder();
  // A start that is being held while the user deals with the permission. It gives the window its
  // offer to record with the microphone only, which is what micOnlyEnabled() shows below.
  recorder->setPendingStartRequestStore(PendingStartRequestStore{PendingStartRequest{}});
  recorder->hooks.onScreenRecordingPermissionMissing();
  ASSERT_TRUE(shell->windows().isVisible("screen-recording"));
  ScreenRecordingPermissionModel* permission = app->settingsScreens().screenRecordingPermission();
  ASSERT_NE(permission, nullptr);
  EXPECT_EQ(permission->status(), ScreenRecordingPermissionStatus::denied);
  EXPECT_TRUE(permission->micOnlyEnabled());

  // Closing the window is the user's answer that the held start is not wanted. The request is
  // dropped a little later, and with it goes the offer to start with the microphone alone.
  shell->windows().window("screen-recording")->close();
  EXPECT_TRUE(waitUntil([&] { return !recorder->pendingStartRequestStore().request.has_value(); }));
  EXPECT_FALSE(permission->micOnlyEnabled());
}

TEST_F(AppShellTest, TheNoticeToKeepRecordingEndsTheLeaveCountdown) {
  makeShell();
  RecorderViewModel* recorder = app->recorder();
  recorder->setCurrentID("20250101-100000-CD35");
  recorder->linkage().beginRecording(std::string("abc-defg-hij"), false, std::nullopt);
  recorder->setPhase(RecorderPhase::recording);
  // The leave is handed to the controller directly, without the receiver and its HTTP request. The
  // code has to be that of the running recording's link for the countdown to begin.
  app->meetLeaveStop().handleLeave("abc-defg-hij", MeetLeaveSource::leaveClick);
  ASSERT_TRUE(waitUntil([&] { return app->meetLeaveStop().isCounting(); }));
  // The action of the notice takes the same effect as the button on the HUD: the countdown ends
  // and the controller remembers the recording's ID as one to keep.
  shell->performNoticeAction(Notice::Kind::autoStop, {Notice::Action::Type::keepRecording, std::nullopt});
  EXPECT_FALSE(app->meetLeaveStop().isCounting());
  EXPECT_EQ(app->meetLeaveStop().keptRecordingID(), std::optional<std::string>("20250101-100000-CD35"));
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(AppShellTest, AQuitWhileRecordingAsksAndCancelKeepsRecording) {
  makeShell();
  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  app->recorder()->setPhase(RecorderPhase::recording);
  // The answer stays at "cancel" for the whole test. The first request is therefore refused while
  // recording; the second, made when idle, ends the program with the same answer in place, which
  // shows that no question is asked then.
  confirmation.answer = false;
  app->quitController().requestQuit(QuitController::Source::user);
  runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_EQ(terminated, 0);
  EXPECT_EQ(app->recorder()->phase(), RecorderPhase::recording);
  app->recorder()->setPhase(RecorderPhase::idle);
  app->quitController().requestQuit(QuitController::Source::user);
  EXPECT_TRUE(waitUntil([&] { return terminated == 1; }));
}

// The program's own question, as the quit while recording shows it.
TEST_F(AppShellTest, TheQuitQuestionIsTitledForTheProgramAndAsksOnOneLine) {
  QuitConfirmationDialog dialog;
  adjustEnvironment = [&](AppEnvironment& environment) { environment.quitConfirmation = &dialog; };
  makeShell();
  app->recorder()->setPhase(RecorderPhase::recording);
  bool asked = false;
  QString title;
  QString question;
  int questionHeight = 0;
  int lineHeight = 0;
  // The timer is running before the quit is requested, because a modal question may not let
  // requestQuit() return until it is answered. Each tick looks for a visible message box and does
  // nothing when there is none.
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) continue;
      // Stopped before the box is read and photographed, so that no further tick can start on the
      // same box in the meantime.
      answer.stop();
      asked = true;
      title = box->windowTitle();
      // Qt gives the label of the informative text this object name, and that is the only way to
      // reach it from outside the box. If it is missing, both heights stay 0 and the check of the
      // line height fails.
      if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
        question = label->text();
        questionHeight = label->contentsRect().height();
        lineHeight = label->fontMetrics().lineSpacing();
      }
      testing::saveScreenshot(box->grab().toImage(), "quit-question");
      for (QAbstractButton* button : box->buttons())
        if (button->text() == QString::fromUtf8(QuitConfirmation::kCancel)) button->click();
    }
  });
  answer.start();
  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  app->quitController().requestQuit(QuitController::Source::user);
  ASSERT_TRUE(waitUntil([&] { return asked; }));
  EXPECT_EQ(title, "ostrel レコーダーを終了");
  EXPECT_EQ(question, QString::fromUtf8(QuitConfirmation::kInformative));
  // One line of it.
  EXPECT_GT(lineHeight, 0);
  // A text broken over two lines would need at least twice the line spacing, so anything below
  // that is a single line.
  EXPECT_LT(questionHeight, 2 * lineHeight);
  runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_EQ(terminated, 0);
  app->recorder()->setPhase(RecorderPhase::idle);
}

// Opens a link the way a browser hands it to the desktop. The opener runs in a process group
// of its own, so that a handler that never ends can be ended with it.
int openLink(const QString& link) {
  QProcess opener;
  // The desktop-neutral opener, which asks the user's mimeapps.list like every desktop's does.
  auto environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
    environment.remove(name);
  }
  opener.setProcessEnvironment(environment);
  // Runs in the child before the program starts. The child becomes the leader of a group whose ID
  // is its own process ID, which is why the kill below, with that ID negated, reaches the opener
  // and whatever it has started.
  opener.setChildProcessModifier([] { ::setpgid(0, 0); });
  opener.start("xdg-open", {link});
  if (!opener.waitForStarted(10000)) return -1;
  // The event loop has to go on turning during the wait, because the handler of the link turns to
  // the app in this very process; a blocking wait would keep the app from answering it. After 60
  // seconds the whole group is ended and -1 returned, as for an opener that did not start.
  if (!waitUntil([&] { return opener.state() == QProcess::NotRunning; }, std::chrono::seconds(60))) {
    ::kill(-static_cast<pid_t>(opener.processId()), SIGKILL);
    opener.waitForFinished(5000);
    return -1;
  }
  return opener.exitCode();
}

// Builds the link that ends a sign-in. The state is percent-encoded, since a character such as "&"
// or "+" in it would otherwise be read as part of the query's syntax; the session is put in as it
// is.
QString callback(const QString& session, const QString& state) {
  return "ostrelrecorder://auth?session=" + session + "&state=" + QUrl::toPercentEncoding(state);
}

TEST_F(AppShellTest, TheBrowsersSignInComesBackThroughTheDesktopsHandlerOfTheLink) {
  ostrel::testing::FakeBackend backend;
  backend.setHandler([](const ostrel::testing::RecordedRequest& request) {
    if (request.path == "/x/api/me") return ostrel::testing::FakeReply::json(200, R"({"email":"me@example.com"})");
    return ostrel::testing::FakeReply::json(404, "{}");
  });
  platform::secrets::KeychainStore keyring;
  // This is the keyring of the desktop session and not one in memory, so a token left there by an
  // earlier run would sign the app in at once. It is removed at the start and again at the end.
  deleteSessionToken(keyring);
  std::vector<QUrl> browser;  // what the user's browser was asked to open
  // The sign-in page is not opened but noted, and true says that the opening worked. The command
  // is the built program, which the desktop's handler of the link will start.
  adjustEnvironment = [&](AppEnvironment& environment) {
    environment.keychain = &keyring;
    environment.openURL = [&](const QUrl& url) {
      browser.push_back(url);
      return true;
    };
    environment.urlHandlerCommand = {OSTREL_RECORDER_EXECUTABLE};
  };
  makeShell();
  platform::web::SingleInstance instance;
  // The listener has to be in place before a link is opened: the program started by the handler
  // finds this instance and passes the link to it.
  ASSERT_TRUE(instance.listen());
  app->acceptSecondLaunches(instance);
  BackendSession& session = app->backendSession();
  ASSERT_TRUE(waitUntil([&] { return !session.waitingForKeyring(); }));
  app->setupWindow();
  SetupStepsModel* steps = app->settingsScreens().setupSteps();
  ASSERT_NE(steps, nullptr);
  auto settings = app->settingsScreens().makeSettingsScreen();
  auto signInNotice = [&]() -> std::optional<Notice> {
    for (const Notice& notice : shell->panelModel().state().notices) {
      if (notice.kind == Notice::Kind::signInAttention) return notice;
    }
    return std::nullopt;
  };
  // The state of the sign-in that is pending now, taken from the last address the browser was
  // given. Each sign-in brings its own, so this is read anew and not kept.
  auto pendingState = [&] {
    return QUrlQuery(browser.back()).queryItemValue("state", QUrl::FullyDecoded);
  };
  const Notice::Action cancel{Notice::Action::Type::cancelSignIn, std::nullopt};

  // From the setup window: every place that shows the pending sign-in offers its cancel.
  steps->signIn();
  ASSERT_EQ(browser.size(), 1u);
  EXPECT_EQ(browser[0].path(), "/x/auth/google");
  EXPECT_EQ(steps->signInStep().value("layout").toString(), "signingIn");
  EXPECT_EQ(settings->account().value("layout").toString(), "signingIn");
  ASSERT_TRUE(signInNotice());
  EXPECT_EQ(signInNotice()->message, Notice::kSigningInText);
  EXPECT_EQ(signInNotice()->actions, std::vector<Notice::Action>{cancel});
  // A callback of another sign-in comes the same way and is dropped.
  EXPECT_EQ(openLink(callback("FORGED", pendingState() + "x")), 0);
  ASSERT_TRUE(runUntilIdle(std::chrono::milliseconds(300)));
  EXPECT_EQ(session.state().kind, BackendSession::State::Kind::signingIn);
  EXPECT_FALSE(session.token());
  steps->cancelSignIn();
  ASSERT_TRUE(waitUntil([&] { return session.state().kind == BackendSession::State::Kind::signedOut; }));
  EXPECT_EQ(steps->signInStep().value("layout").toString(), "signedOut");

  // From the settings screen, cancelled in the panel's notice.
  settings->signIn();
  ASSERT_EQ(browser.size(), 2u);
  EXPECT_EQ(settings->account().value("layout").toString(), "signingIn");
  // Cancelled from the panel although the settings screen began it: the pending sign-in belongs to
  // the session, so every place that shows it can end it, and the others follow.
  shell->performNoticeAction(Notice::Kind::signInAttention, cancel);
  ASSERT_TRUE(waitUntil([&] { return settings->account().value("layout").toString() == "signedOut"; }));
  EXPECT_EQ(signInNotice()->message, Notice::kNotSignedInText);

  // From the panel's notice, and the browser's callback through the desktop's handler.
  shell->performNoticeAction(Notice::Kind::signInAttention, {Notice::Action::Type::signIn, std::nullopt});
  ASSERT_EQ(browser.size(), 3u);
  EXPECT_EQ(openLink(callback("TOKEN-1", pendingState())), 0);
  ASSERT_TRUE(waitUntil([&] { return session.state() == BackendSession::State::signedIn("me@example.com"); }));
  ASSERT_TRUE(waitUntil([&] { return !session.waitingForKeyring(); }));
  EXPECT_EQ(readSessionToken(keyring), "TOKEN-1");
  const auto me = backend.requestsTo("/x/api/me");
  // A single question to the backend, made with the accepted token: neither the refused callback
  // nor the two cancelled sign-ins led to a request.
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), QByteArray("Bearer TOKEN-1"));
  EXPECT_EQ(settings->account().value("layout").toString(), "signedIn");
  EXPECT_FALSE(signInNotice());
  deleteSessionToken(keyring);
  // The application goes before the keyring it was given, as in the program.
  settings.reset();
  shell.reset();
  app.reset();
}

// The browser's callback is a second launch of the program, which first looks whether one runs.
TEST_F(AppShellTest, ASignInDuringTheSetupAsksItsOneQuestionInTheSetupAndOpensNoOtherWindow) {
  ostrel::testing::FakeBackend backend;
  backend.setHandler([](const ostrel::testing::RecordedRequest& request) {
    if (request.path == "/x/api/me") return ostrel::testing::FakeReply::json(200, R"({"email":"me@example.com"})");
    return ostrel::testing::FakeReply::json(404, "{}");
  });
  platform::secrets::KeychainStore keyring;
  deleteSessionToken(keyring);
  std::vector<QUrl> browser;
  adjustEnvironment = [&](AppEnvironment& environment) {
    environment.keychain = &keyring;
    environment.openURL = [&](const QUrl& url) {
      browser.push_back(url);
      return true;
    };
    environment.urlHandlerCommand = {OSTREL_RECORDER_EXECUTABLE};
  };
  // The shell is built over the real windows here, since the test goes through the steps of the
  // actual setup window and asks the actual main window about its question.
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  platform::web::SingleInstance instance;
  ASSERT_TRUE(instance.listen());
  app->acceptSecondLaunches(instance);
  BackendSession& session = app->backendSession();
  ASSERT_TRUE(shell->windows().isVisible("setup"));
  SetupStepsModel* steps = app->settingsScreens().setupSteps();
  ASSERT_NE(steps, nullptr);
  // A desktop without a tray shows the main window at launch; here it is closed.
  if (QWindow* main = shell->windows().window("main")) main->close();
  ASSERT_FALSE(shell->windows().isVisible("main"));

  steps->signIn();
  ASSERT_EQ(browser.size(), 1u);
  EXPECT_EQ(openLink(callback("TOKEN-2", QUrlQuery(browser.back()).queryItemValue("state", QUrl::FullyDecoded))), 0);
  ASSERT_TRUE(waitUntil([&] { return session.state().isSignedIn(); }));
  ASSERT_TRUE(waitUntil([&] { return !session.waitingForKeyring(); }));
  // Leaves time for a main window that should not open. Afterwards the setup's own step has to be
  // showing the offer, so the question is asked in one place.
  runUntilIdle(std::chrono::milliseconds(300));
  EXPECT_FALSE(shell->windows().isVisible("main"));
  EXPECT_TRUE(steps->signInStep().value("offerVisible").toBool());

  // The main window opened from the tray meanwhile leaves the question to the setup.
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  ASSERT_TRUE(shell->windows().isVisible("main"));
  MainWindowModel& window = app->mainWindow()->model();
  EXPECT_FALSE(window.askOptIn());
  // Completed without an answer, the setup has put the question off.
  SetupWindowModel& setup = app->setupWindow().model();
  // Five advances complete the setup, as in the test of its completion above. The question has not
  // been answered by then, and the main window, open behind it, must not take it up.
  for (int step = 0; step < 5; ++step) setup.advance();
  ASSERT_TRUE(waitUntil([&] { return !shell->windows().isVisible("setup"); }));
  runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_FALSE(session.pendingPostSignInSetup());
  EXPECT_FALSE(window.askOptIn());
  deleteSessionToken(keyring);
  shell.reset();
  app.reset();
}

TEST_F(AppShellTest, WhileTheKeyringAsksTheAppRunsOnAndSaysWhatItWaitsFor) {
  platform::secrets::testing::HeldKeychain keyring;
  // The token is put into the inner keyring directly, before the outer one begins to hold its
  // calls, so that there is a stored sign-in to be found once it lets go.
  ASSERT_TRUE(saveSessionToken(keyring.inner, "KEPT"));
  keyring.hold();
  adjustEnvironment = [&](AppEnvironment& environment) { environment.keychain = &keyring; };
  // launch() would otherwise wait for the very answer that is being held back here, and would fail
  // at its timeout.
  waitForKeyring = false;
  makeShell();
  BackendSession& session = app->backendSession();
  auto settings = app->settingsScreens().makeSettingsScreen();
  app->setupWindow();
  SetupStepsModel* steps = app->settingsScreens().setupSteps();
  ASSERT_NE(steps, nullptr);
  // The main thread turns while the keyring holds its call.
  runUntilIdle(std::chrono::milliseconds(200));
  EXPECT_TRUE(session.waitingForKeyring());
  EXPECT_TRUE(settings->account().value("waitingForKeyring").toBool());
  EXPECT_EQ(settings->account().value("keyringText").toString(), "キーリングの応答を待っています…");
  EXPECT_TRUE(steps->signInStep().value("waitingForKeyring").toBool());
  // Until the keyring answers, the panel does not claim that nobody is signed in.
  for (const Notice& notice : shell->panelModel().state().notices) EXPECT_NE(notice.kind, Notice::Kind::signInAttention);

  // From here the held call can return. The session signs in with the stored token, and the
  // waiting text goes from the settings screen without anyone touching it.
  keyring.release();
  ASSERT_TRUE(waitUntil([&] { return session.state().isSignedIn(); }));
  EXPECT_EQ(session.token(), "KEPT");
  ASSERT_TRUE(waitUntil([&] { return !settings->account().value("waitingForKeyring").toBool(); }));
  // The reason the app could run on: no call to the keyring was made on the main thread, where a
  // held call would have stopped the event loop.
  EXPECT_FALSE(keyring.calledOnMainThread());
  // The settings screen, the shell and the app go in this order while the keyring, a local of this
  // test, still exists, since the app was given its address.
  settings.reset();
  shell.reset();
  app.reset();
}

}  // namespace
}  // namespace ostrel
