#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "activity/activity_health.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/await_task.h"

namespace ostrel {
namespace {

using platform::Date;
using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

const QTimeZone kTokyo("Asia/Tokyo");
const Date kNoon = Date::fromUnixSeconds(1748833380.0);  // 2025-06-02T03:03:00Z, 12:03 in Tokyo

ActivityHealthReport::Inputs inputs() {
  ActivityHealthReport::Inputs in;
  in.now = kNoon;
  in.day = "2025-06-02";
  in.zone = kTokyo;
  in.env.osVersion = "6.1.0";
  in.active = true;
  return in;
}

TEST(ActivityHealthReport, TimestampsCarryTheZoneOffsetNeverZEastOfUtc) {
  EXPECT_EQ(healthTimestamp(kNoon, kTokyo), "2025-06-02T12:03:00+09:00");
  EXPECT_EQ(healthTimestamp(kNoon, QTimeZone("America/New_York")), "2025-06-01T23:03:00-04:00");
  EXPECT_EQ(healthTimestamp(kNoon, QTimeZone::utc()), "2025-06-02T03:03:00Z");
}

TEST(ActivityHealthReport, WithoutADayFileTheCollectorCountsNothingAndUploadIsEmpty) {
  ActivityHealthReport::Inputs in = inputs();
  in.lastError = "日報ログの保存に失敗しました: disk full";
  auto json = ActivityHealthReport::make(in).toJson();
  EXPECT_EQ(json.at("collector"), (platform::json::Json{{"active", true},
                                                        {"todayBlocks", 0},
                                                        {"todayOcrBlocks", 0},
                                                        {"lastError", "日報ログの保存に失敗しました: disk full"}}));
  EXPECT_EQ(json.at("upload"), platform::json::Json::object());
  EXPECT_EQ(json.at("sentAt"), "2025-06-02T12:03:00+09:00");
  EXPECT_EQ(json.at("timezone"), "Asia/Tokyo");
  EXPECT_EQ(json.at("env").at("osVersion"), "6.1.0");
}

TEST(ActivityHealthReport, TodaysBlocksReasonsAndTheLastFailureAreReported) {
  ActivityHealthReport::Inputs in = inputs();
  ActivityDayLog today;
  today.date = "2025-06-02";
  today.timezone = "Asia/Tokyo";
  today.blocks.resize(3);
  today.blocks[0].source = ContentSource::ocr;
  today.blocks[2].source = ContentSource::ocr;
  today.lastAppendedAt = kNoon.addingSeconds(-60);
  today.metrics = ActivityDayMetrics{3, 2, 10, {}};
  in.today = today;
  in.lastAttemptAt = kNoon.addingSeconds(-3600);
  in.lastFailure = ActivityUploadFailure{kNoon.addingSeconds(-3500), ActivityUploadFailure::Kind::network,
                                         std::nullopt, "The network connection was lost."};
  auto json = ActivityHealthReport::make(in).toJson();
  const auto& collector = json.at("collector");
  EXPECT_EQ(collector.at("todayBlocks"), 3);
  EXPECT_EQ(collector.at("todayOcrBlocks"), 2);
  EXPECT_EQ(collector.at("lastSampleAt"), "2025-06-02T12:02:00+09:00");
  EXPECT_FALSE(collector.contains("reasons"));  // an empty map is left out
  EXPECT_EQ(json.at("upload"), (platform::json::Json{{"lastAttemptAt", "2025-06-02T11:03:00+09:00"},
                                                     {"lastFailure",
                                                      {{"at", "2025-06-02T11:04:40+09:00"},
                                                       {"kind", "network"},
                                                       {"message", "The network connection was lost."}}}}));
  today.metrics->reasons = {{"idle", 2}};
  in.today = today;
  EXPECT_EQ(ActivityHealthReport::make(in).toJson().at("collector").at("reasons"), (platform::json::Json{{"idle", 2}}));
}

class HealthClientTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::optional<std::string> token = "T";
  int unauthorizedCalls = 0;
  BackendActivityHealthClient client{[this] { return token; }, [this] { ++unauthorizedCalls; }, urlSession};

  ActivityHealthResult sendAnswering(int status, QByteArray body) {
    backend.setHandler([=](const RecordedRequest&) { return FakeReply::json(status, body); });
    return platform::testing::awaitTask(client.send(ActivityHealthReport::make(inputs())));
  }
};

TEST_F(HealthClientTest, Any2xxAcceptsAndRefusalsCarryTheirStatusAndMessage) {
  EXPECT_TRUE(sendAnswering(204, "").hasValue());
  EXPECT_TRUE(sendAnswering(200, "{}").hasValue());
  ASSERT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(backend.requests()[0].path, "/x/api/activity/health");
  EXPECT_EQ(platform::json::Json::parse(backend.requests()[0].body.toStdString()).at("date"), "2025-06-02");

  auto refused = sendAnswering(500, R"({"error":"db down"})");
  ASSERT_FALSE(refused.hasValue());
  const auto& error = std::get<ActivityHealthError>(refused.error());
  EXPECT_EQ(error.kind, ActivityHealthError::Kind::badResponse);
  EXPECT_EQ(error.status, 500);
  EXPECT_EQ(error.message, "db down");

  auto expired = sendAnswering(401, "{}");
  ASSERT_FALSE(expired.hasValue());
  EXPECT_EQ(std::get<ActivityHealthError>(expired.error()).kind, ActivityHealthError::Kind::unauthorized);
  EXPECT_EQ(unauthorizedCalls, 1);

  token.reset();
  backend.clearRequests();
  auto signedOut = sendAnswering(200, "{}");
  ASSERT_FALSE(signedOut.hasValue());
  EXPECT_EQ(std::get<ActivityHealthError>(signedOut.error()).kind, ActivityHealthError::Kind::notSignedIn);
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace ostrel
