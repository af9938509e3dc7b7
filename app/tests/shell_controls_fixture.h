#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <string>
#include <vector>

#include "app/app_composition.h"
#include "app/dock_policy_controller.h"
#include "app/recording_hud_shell.h"
#include "app/tests/app_composition_fixture.h"
#include "app/updater_controller.h"
#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "library/library_store.h"
#include "library/mixed_playback_controller.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "meetings/controllers/next_event_store.h"
#include "platform/json/json_dates.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/notify/notification_types.h"
#include "platform/testing/qt/await_task.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/status_item_host.h"
#include "platform/ui/window_registry.h"
#include "platform/update/updater.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "ui/app_state.h"
#include "ui/detail/detail_view_model.h"
#include "ui/hud_view_model.h"
#include "ui/hud_windows.h"
#include "ui/library/library_list_view_model.h"
#include "ui/live/live_recording_view_model.h"
#include "ui/live/live_screen_models.h"
#include "ui/main_window_model.h"
#include "ui/menu_panel_model.h"
#include "ui/menu_panel_window.h"
#include "ui/testing/quick_items.h"
#include "ui/testing/screenshots.h"

// The program with its real windows over a signed-in session whose calendar is a fake
// backend's: the fixture of the tests that use the screens as a user would.
namespace ostrel {

// A mono ALAC file of a tone.
inline void writeTone(const std::filesystem::path& path, double seconds) {
  platform::media::testing::writeFile(path, platform::media::AudioFileSettings::alac(48000, 1),
                                      platform::media::testing::sine(48000, 1, static_cast<std::int64_t>(48000 * seconds)));
}

// One event of the fake calendar, as the backend sends it.
struct CalendarEntry {
  std::string id;
  std::string title;
  double startOffset;  // seconds from the clock's time at the start of the test
  std::optional<std::string> meetLink;
  std::optional<std::string> series;
  std::string organizer;
};

// The shell over a signed-in session whose calendar is a fake backend's.
class ShellControlsTest : public AppShellTest {
 protected:
  void SetUp() override {
    AppShellTest::SetUp();
    defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
    ASSERT_TRUE(saveSessionToken(keychain, "T0K"));
    backend.setHandler([this](const testing::RecordedRequest& request) {
      if (request.path.contains("/api/calendar/")) return testing::FakeReply::json(200, calendarJSON());
      if (request.path.endsWith("/api/me")) return testing::FakeReply::json(200, R"({"email":"a@example.com"})");
      if (publishStatus && request.path.endsWith("/api/drive/publish")) {
        return testing::FakeReply::json(*publishStatus, "{}");
      }
      // What a signed-in app reports as time passes and its documents fail.
      if (request.path.endsWith("/api/activity/health") || request.path.endsWith("/api/telemetry")) {
        return testing::FakeReply::json(200, "{}");
      }
      ADD_FAILURE() << "unexpected request " << request.path.toStdString();
      return testing::FakeReply::json(404, "{}");
    });
  }

  // A stored recording: its folder, and its row with the record.
  void addRecording(const std::string& id, const std::string& title, platform::Date createdAt, double duration) {
    ASSERT_TRUE(createRecordingFolder(id));
    app->store().edits().insertRecording(id, title, createdAt, duration);
  }

  // The program with its real windows.
  void startShell() {
    launch();
    shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
    shell->finishLaunching();
  }

  QByteArray calendarJSON() const {
    platform::json::Json events = platform::json::Json::array();
    for (const auto& entry : calendar) {
      platform::json::Json e{{"id", entry.id},
                             {"title", entry.title},
                             {"start", platform::json::iso8601(calendarOrigin.addingSeconds(entry.startOffset))},
                             {"end", platform::json::iso8601(calendarOrigin.addingSeconds(entry.startOffset + 1800))},
                             {"attending", true}};
      if (entry.meetLink) e["hangoutLink"] = *entry.meetLink;
      if (entry.series) e["recurringEventId"] = *entry.series;
      if (!entry.organizer.empty()) e["organizer"] = {{"email", entry.organizer}};
      events.push_back(e);
    }
    return QByteArray::fromStdString(platform::json::Json{{"events", events}}.dump());
  }

  // The panel's event rows, once the calendar has arrived.
  std::vector<CalendarEvent> shownEvents() const {
    const auto& state = shell->panelModel().state();
    std::vector<CalendarEvent> all = state.today;
    all.insert(all.end(), state.tomorrow.begin(), state.tomorrow.end());
    return all;
  }

  std::optional<CalendarEvent> shownEvent(const std::string& title) const {
    for (const auto& e : shownEvents())
      if (e.title == title) return e;
    return std::nullopt;
  }

  QVariantMap panelRow(const QString& kind) const {
    for (const auto& row : shell->panelModel().rows())
      if (row.toMap().value("kind").toString() == kind) return row.toMap();
    return {};
  }

  // The shown one of the panel's items named `name`; none when none is shown.
  QQuickItem* shownPanelItem(const char* name) const {
    auto* view = qobject_cast<QQuickView*>(shell->panel().window());
    return view ? testing::findVisibleChild(view->rootObject(), name) : nullptr;
  }

  std::vector<std::string> requestsTo(const QString& path) const {
    std::vector<std::string> out;
    for (const auto& r : backend.requests())
      if (r.path.endsWith(path)) out.push_back(r.query.toString().toStdString());
    return out;
  }

  testing::FakeBackend backend;
  std::vector<CalendarEntry> calendar;
  // Where the calendar's offsets count from: the events keep their times as the clock runs.
  platform::Date calendarOrigin = clock.date();
  // The status a document publish is answered with; none when no publish is expected.
  std::optional<int> publishStatus;
};

// An item of the notch view, made with its QML on first use.
inline QQuickItem* notchItem(AppComposition& app, const char* name) {
  auto* view = qobject_cast<QQuickView*>(app.recordingHud().notchPanel().window());
  return view && view->rootObject() ? testing::findVisualChild(view->rootObject(), name) : nullptr;
}

inline CalendarEvent meetingAt(const std::string& title, platform::Date start) {
  CalendarEvent event;
  event.title = title;
  event.googleEventID = title;
  event.start = start;
  event.end = start.addingSeconds(1800);
  event.attending = true;
  return event;
}

}  // namespace ostrel
