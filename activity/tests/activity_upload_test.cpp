#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <filesystem>

#include "activity/activity_upload.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using platform::Date;
using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

const QTimeZone kActivityUploadTokyo("Asia/Tokyo");

Date tokyoActivityUpload(int y, int mo, int d, int h, int mi, double s) {
  QDateTime local(QDate(y, mo, d), QTime(h, mi, 0), kActivityUploadTokyo);
  return Date::fromUnixSeconds(static_cast<double>(local.toSecsSinceEpoch()) + s);
}

ActivityBlock blockAt(Date start, Date end) {
  ActivityBlock block;
  block.start = start;
  block.end = end;
  block.app = "Editor";
  block.bundleID = "org.example.editor";
  block.title = "plan.txt";
  block.captures = 1;
  return block;
}

ActivityDayLog dayLog(const std::string& date, std::vector<ActivityBlock> blocks) {
  ActivityDayLog log;
  log.date = date;
  log.timezone = "Asia/Tokyo";
  log.blocks = std::move(blocks);
  return log;
}

TEST(ActivityUploadRequest, BlockTimesCutTheStartAndRoundTheEndUp) {
  struct Case {
    const char* name;
    Date start, end;
    const char* expectedStart;
    const char* expectedEnd;
  };
  const Case cases[] = {
      {"start seconds are cut", tokyoActivityUpload(2025, 6, 2, 9, 59, 59.9), tokyoActivityUpload(2025, 6, 2, 10, 0, 0), "09:59", "10:00"},
      {"a whole minute within a millisecond stays", tokyoActivityUpload(2025, 6, 2, 10, 0, 0), tokyoActivityUpload(2025, 6, 2, 10, 15, 0.0005),
       "10:00", "10:15"},
      {"seconds round up", tokyoActivityUpload(2025, 6, 2, 10, 0, 0), tokyoActivityUpload(2025, 6, 2, 10, 15, 20), "10:00", "10:16"},
      {"rounding into the next day is 24:00", tokyoActivityUpload(2025, 6, 2, 23, 59, 0), tokyoActivityUpload(2025, 6, 2, 23, 59, 30), "23:59",
       "24:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [start, end] = ActivityUploadRequest::blockTimes(blockAt(c.start, c.end), kActivityUploadTokyo);
    EXPECT_EQ(start, c.expectedStart);
    EXPECT_EQ(end, c.expectedEnd);
  }
}

TEST(BackendActivityClient, OnlyStatus200AcceptsADayAndAReplyWithoutStatusIsRefused) {
  struct Case {
    std::optional<int> status;
    QByteArray body;
    bool accepted;
    std::optional<int> failureStatus;
    std::string message;
  };
  const std::string longMessage(320, 'm');
  const Case cases[] = {
      {200, "", true, {}, ""},
      {201, "", false, 201, "HTTP 201"},
      {204, "", false, 204, "HTTP 204"},
      {500, R"({"message":"止まっています"})", false, 500, "止まっています"},
      {500, R"({"message":7,"error":"boom"})", false, 500, "boom"},
      {500, R"({"message":""})", false, 500, "HTTP 500"},
      {500, "<html>", false, 500, "HTTP 500"},
      {500, QByteArray::fromStdString(R"({"error":")" + longMessage + R"("})"), false, 500, longMessage.substr(0, 300)},
      {std::nullopt, "", false, -1, "HTTP -1"},
  };
  int unauthorized = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.value_or(-1));
    platform::web::UrlResponse response;
    response.status = c.status;
    response.body = c.body;
    ActivitySendResult result = BackendActivityClient::acceptance(response, [&] { ++unauthorized; });
    EXPECT_EQ(result.hasValue(), c.accepted);
    if (c.accepted) continue;
    auto failure = ActivityUploadFailure::make(Date(), result.error());
    EXPECT_EQ(failure.kind, ActivityUploadFailure::Kind::http);
    EXPECT_EQ(failure.status, c.failureStatus);
    EXPECT_EQ(failure.message, c.message);
  }
  EXPECT_EQ(unauthorized, 0);
}

class ActivityUploadTest : public ::testing::Test {
 protected:
  ActivityUploadTest() {
    backend.setHandler([this](const RecordedRequest& request) {
      if (onRequest) onRequest(request);
      return FakeReply::json(status, replyBody);
    });
  }

  ActivityUploadOutcome run() { return platform::testing::awaitTask(uploader.uploadPending()); }
  std::vector<std::string> sentDates() const {
    std::vector<std::string> dates;
    for (const RecordedRequest& request : backend.requestsTo("/x/api/activity")) {
      dates.push_back(platform::json::Json::parse(request.body.toStdString()).at("date").get<std::string>());
    }
    return dates;
  }
  void save(const ActivityDayLog& log) { ASSERT_TRUE(store.save(log).hasValue()); }

  platform::ManualClock clock{tokyoActivityUpload(2025, 6, 5, 12, 0, 0)};
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  platform::testing::TemporaryDirectory dir;
  ActivityLogStore store{dir.path() / "activity", kActivityUploadTokyo, clock};
  std::optional<std::string> token = "T";
  int unauthorizedCalls = 0;
  int status = 200;
  QByteArray replyBody = "{}";
  std::function<void(const RecordedRequest&)> onRequest;
  BackendActivityClient client{[this] { return token; },
                               [this] {
                                 ++unauthorizedCalls;
                                 token.reset();
                               },
                               urlSession, [] { return kActivityUploadTokyo; }};
  ActivityUploader uploader{client, store, clock};
};

TEST_F(ActivityUploadTest, TheDayIsSentInItsWireFormByteForByte) {
  ActivityBlock read = blockAt(tokyoActivityUpload(2025, 6, 2, 9, 59, 59), tokyoActivityUpload(2025, 6, 2, 10, 15, 0.0005));
  read.source = ContentSource::ocr;
  read.content = "hello\nworld";
  read.hash = "sha256:0123456789abcdef";
  read.reason = ContentFailureReason::captureError;
  read.signals = ActivitySignals{{"example.com"}, {}, {}, {}};
  read.recording = true;
  read.sampleHashes = {"sha256:0123456789abcdef"};
  read.appVersion = "0.1.0";
  ActivityBlock idle = blockAt(tokyoActivityUpload(2025, 6, 2, 10, 15, 0), tokyoActivityUpload(2025, 6, 2, 10, 15, 20));
  idle.content = "stale";
  idle.reason = ContentFailureReason::idle;
  idle.idle = true;
  idle.signals = ActivitySignals{};
  ActivityBlock late = blockAt(tokyoActivityUpload(2025, 6, 2, 23, 59, 0), tokyoActivityUpload(2025, 6, 2, 23, 59, 30));
  ActivityDayLog day = dayLog("2025-06-02", {read, idle, late});
  day.metrics = ActivityDayMetrics{3, 1, 12, {{"no_permission", 1}, {"idle", 1}}};
  day.lastAppendedAt = tokyoActivityUpload(2025, 6, 2, 23, 59, 30);
  save(day);

  ActivityUploadOutcome outcome = run();
  EXPECT_EQ(outcome, (ActivityUploadOutcome{1, 1, std::nullopt}));
  ASSERT_EQ(backend.requests().size(), 1u);
  const RecordedRequest& sent = backend.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/x/api/activity");
  EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer T"));
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  const std::string common = R"("app":"Editor","bundleID":"org.example.editor",)";
  EXPECT_EQ(sent.body.toStdString(),
            R"({"blocks":[{)" + common +
                R"("content":"hello\nworld","end":"10:15","hash":"sha256:0123456789abcdef","recording":true,)"
                R"("signals":{"filePaths":[],"folders":[],"urlDomains":["example.com"],"urlPaths":[]},)"
                R"("source":"ocr","start":"09:59","title":"plan.txt"},{)" +
                common + R"("end":"10:16","idle":true,"reason":"idle","source":"none","start":"10:15",)"
                R"("title":"plan.txt"},{)" +
                common + R"("end":"24:00","source":"none","start":"23:59","title":"plan.txt"}],)"
                R"("date":"2025-06-02","metrics":{"captures":3,"ocrCaptures":1,"rawChars":12,)"
                R"("reasons":{"idle":1,"no_permission":1}},"timezone":"Asia\/Tokyo"})");
  // The accepted day is stamped with the time of the upload.
  EXPECT_EQ(store.load("2025-06-02")->lastUploadedAt, clock.date());
}

TEST_F(ActivityUploadTest, OnlyDaysTheBackendHasNotSeenInTheirStateAreSentInDayOrder) {
  ActivityBlock block = blockAt(tokyoActivityUpload(2025, 6, 1, 10, 0, 0), tokyoActivityUpload(2025, 6, 1, 10, 1, 0));
  Date uploaded = tokyoActivityUpload(2025, 6, 4, 8, 0, 0);
  auto day = [&](const std::string& date, std::optional<Date> lastUploaded, std::optional<Date> lastAppended,
                 bool empty = false) {
    ActivityDayLog log = dayLog(date, empty ? std::vector<ActivityBlock>{} : std::vector<ActivityBlock>{block});
    log.lastUploadedAt = lastUploaded;
    log.lastAppendedAt = lastAppended;
    save(log);
  };
  day("2025-06-07", std::nullopt, std::nullopt, true);            // future but empty
  day("2025-06-06", uploaded, uploaded.addingSeconds(-60));       // future: always
  day("2025-06-05", uploaded, uploaded.addingSeconds(-60));       // today: always
  day("2025-06-04", std::nullopt, std::nullopt, true);            // never with no blocks
  day("2025-06-03", uploaded, uploaded.addingSeconds(60));        // appended after its upload
  day("2025-06-02", uploaded, uploaded.addingSeconds(-60));       // unchanged since
  day("2025-06-01", std::nullopt, tokyoActivityUpload(2025, 6, 1, 10, 1, 0));   // never uploaded

  EXPECT_EQ(run(), (ActivityUploadOutcome{4, 4, std::nullopt}));
  EXPECT_EQ(sentDates(), (std::vector<std::string>{"2025-06-01", "2025-06-03", "2025-06-05", "2025-06-06"}));
  backend.clearRequests();
  EXPECT_EQ(run().attempted, 2);
  EXPECT_EQ(sentDates(), (std::vector<std::string>{"2025-06-05", "2025-06-06"}));
}

TEST_F(ActivityUploadTest, BlocksAppendedDuringTheRequestSurviveTheWriteBack) {
  Date at = tokyoActivityUpload(2025, 6, 5, 11, 0, 0);
  ActivitySample sample;
  sample.timestamp = at;
  sample.app = "Editor";
  sample.bundleID = "org.example.editor";
  sample.title = "plan.txt";
  ASSERT_TRUE(store.append(sample).hasValue());
  ActivitySample other = sample;
  other.timestamp = at.addingSeconds(600);
  other.title = "other.txt";
  onRequest = [&](const RecordedRequest&) { ASSERT_TRUE(store.append(other).hasValue()); };

  EXPECT_EQ(run(), (ActivityUploadOutcome{1, 1, std::nullopt}));
  auto day = store.load("2025-06-05");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->blocks.size(), 2u);
  EXPECT_EQ(day->lastUploadedAt, clock.date());
  EXPECT_EQ(day->metrics->captures, 2);

  // A day deleted while its request was out counts as sent and is not made again.
  onRequest = [&](const RecordedRequest&) { fs::remove(store.root() / "2025-06-05.json"); };
  EXPECT_EQ(run(), (ActivityUploadOutcome{1, 1, std::nullopt}));
  EXPECT_FALSE(fs::exists(store.root() / "2025-06-05.json"));
}

TEST_F(ActivityUploadTest, A401ExpiresTheSessionAndTheLaterDaysFailWithoutAToken) {
  for (const char* date : {"2025-06-01", "2025-06-02"}) {
    save(dayLog(date, {blockAt(tokyoActivityUpload(2025, 6, 1, 10, 0, 0), tokyoActivityUpload(2025, 6, 1, 10, 1, 0))}));
  }
  status = 401;
  ActivityUploadOutcome outcome = run();
  EXPECT_EQ(outcome.attempted, 2);
  EXPECT_EQ(outcome.succeeded, 0);
  EXPECT_EQ(unauthorizedCalls, 1);
  EXPECT_EQ(backend.requests().size(), 1u);
  ASSERT_TRUE(outcome.lastFailure);
  EXPECT_EQ(*outcome.lastFailure,
            (ActivityUploadFailure{clock.date(), ActivityUploadFailure::Kind::other, std::nullopt, "サインインしていません"}));
  // The first failure was the refusal itself.
  token = "T";
  unauthorizedCalls = 0;
  save(dayLog("2025-06-02", {}));
  outcome = run();
  EXPECT_EQ(*outcome.lastFailure, (ActivityUploadFailure{clock.date(), ActivityUploadFailure::Kind::http, 401,
                                                         "認証に失敗しました（再サインインが必要です）"}));
  EXPECT_FALSE(store.load("2025-06-01")->lastUploadedAt);
}

TEST_F(ActivityUploadTest, ATransferErrorIsANetworkFailure) {
  save(dayLog("2025-06-05", {blockAt(tokyoActivityUpload(2025, 6, 5, 10, 0, 0), tokyoActivityUpload(2025, 6, 5, 10, 1, 0))}));
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.reset = true;
    return reply;
  });
  ActivityUploadOutcome outcome = run();
  ASSERT_TRUE(outcome.lastFailure);
  EXPECT_EQ(outcome.lastFailure->kind, ActivityUploadFailure::Kind::network);
  EXPECT_FALSE(outcome.lastFailure->status);
  EXPECT_FALSE(outcome.lastFailure->message.empty());
  EXPECT_EQ(outcome.succeeded, 0);
}

}  // namespace
}  // namespace ostrel
