/*
 * Covers storing, publishing, discarding and renaming documents in three layers: the JSON a store
 * request turns into, an in-memory fake store, and the real client talking to a fake backend. One
 * sample request feeds all three, so a change to it alters the expected JSON as well. The client's
 * failures are either a store error, from the status or the missing token, or a decoding error,
 * from a 200 reply whose body doesn't fit.
 */
#include <gtest/gtest.h>

#include "backend/backend_drive_client.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using platform::json::Json;
using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;
using DriveStoreK = DriveStoreError::Kind;

// The counterparty is set to absent, which is written as null and so differs from a key that is
// left out. The second transcript line has no name and loses its "who".
DriveStoreRequest sampleRequest() {
  DriveStoreRequest request;
  request.recordingId = "R";
  request.title = "定例";
  request.createdAt = "2025-06-02T05:05:00Z";
  request.style = "general";
  request.summary.markdown = "# M";
  request.summary.counterparty = CounterpartyDecision::absent();
  request.transcript = {{1.5, "speaker", "a", std::string("佐藤")}, {2, "mic", "b", std::nullopt}};
  return request;
}

TEST(DriveStoreRequest, OptionalKeysAreLeftOut) {
  DriveStoreRequest request = sampleRequest();
  EXPECT_EQ(request.toJson(), Json::parse(R"({"recordingId":"R","title":"定例","createdAt":"2025-06-02T05:05:00Z",
      "style":"general","summary":{"markdown":"# M","counterparty":null},
      "transcript":[{"t":1.5,"speaker":"speaker","text":"a","who":"佐藤"},{"t":2,"speaker":"mic","text":"b"}]})"));
  // A plain string, so the request takes any text here and writes it out as it stands.
  request.publishAfter = "2025-06-02T11:05:00Z";
  request.meetMeetingCode = "abc-defg-hij";
  // An empty transcript is still written, as [], unlike the optional keys.
  request.transcript.clear();
  Json json = request.toJson();
  EXPECT_EQ(json["publishAfter"], "2025-06-02T11:05:00Z");
  EXPECT_EQ(json["meetMeetingCode"], "abc-defg-hij");
  EXPECT_EQ(json["transcript"], Json::array());
}

TEST(FakeDriveStore, AnswersFromItsTables) {
  FakeDriveStore fake;
  DriveStoreRequest request = sampleRequest();
  auto published = platform::testing::awaitTask(fake.store(request));
  ASSERT_TRUE(published);
  EXPECT_EQ(*published, (DriveStoreResult{"file://fake/R", "fake-R", "published", std::nullopt}));
  // Having the field set is enough for the state to be "draft", even though the text can't be read
  // back as a date.
  request.publishAfter = "2025-06-02T11:05:00.5Z";
  auto draft = platform::testing::awaitTask(fake.store(request));
  EXPECT_EQ(draft->state, "draft");
  EXPECT_FALSE(draft->publishAfter);  // fractional seconds do not read

  // Failed keys are kept per recording id, so the publish of R reports k1 and the one of S reports
  // none.
  fake.setPublishFailedKeys("R", {"k1"});
  EXPECT_EQ(*platform::testing::awaitTask(fake.publish("R", std::nullopt)), (DrivePublishResult{1, 0, {"k1"}}));
  // The numbers are published, then held: a call with a date for S publishes nothing and holds
  // one.
  EXPECT_EQ(*platform::testing::awaitTask(fake.publish("S", platform::Date())), (DrivePublishResult{0, 1, {}}));
  EXPECT_EQ(*platform::testing::awaitTask(fake.discard("S")), DriveDiscardResult{});
  ASSERT_TRUE(platform::testing::awaitTask(fake.rename("R", "新")));
  EXPECT_EQ(fake.renameCalls().back(), (FakeDriveStore::RenameCall{"R", "新"}));

  // With the gate on, a store is recorded at once but its task stays unfinished until the pending
  // stores are resumed. This lets a test look at the state while stores are in progress.
  fake.setStoreGateEnabled(true);
  auto first = fake.store(sampleRequest());
  auto second = fake.store(sampleRequest());
  // Two stores from before the gate plus the two that are waiting.
  EXPECT_EQ(fake.requests().size(), 4u);
  EXPECT_EQ(fake.pendingStoreCount(), 2u);
  EXPECT_FALSE(first.isReady() || second.isReady());
  fake.resumePendingStores();
  // A task can't be copied, so it has to be moved into the wait.
  EXPECT_TRUE(platform::testing::awaitTask(std::move(first)));
  EXPECT_TRUE(platform::testing::awaitTask(std::move(second)));
}

class DriveClientTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::optional<std::string> token = "T";
  // The token is looked up through the lambda rather than fixed here, so resetting it later signs
  // the client out.
  BackendDriveClient client{[this] { return token; }, urlSession};
};

TEST_F(DriveClientTest, StoreReplies) {
  std::string replyBody;
  // Reads replyBody by reference, so a single handler follows the text that each row assigns.
  backend.setHandler([&](const RecordedRequest&) { return FakeReply::json(200, QByteArray::fromStdString(replyBody)); });
  struct Case {
    const char* reply;
    // Empty means the reply can't be decoded, as when "fileId" is missing. A missing or null
    // "state" reads as "published", and the extra key "reused" is ignored. A publishAfter with
    // fractional seconds is dropped without failing the reply.
    std::optional<DriveStoreResult> result;
  } cases[] = {
      {R"({"docUrl":"u","fileId":"f"})", DriveStoreResult{"u", "f", "published", std::nullopt}},
      {R"({"docUrl":"u","fileId":"f","state":null,"reused":true})", DriveStoreResult{"u", "f", "published", std::nullopt}},
      {R"({"docUrl":"u","fileId":"f","state":"draft","publishAfter":"2025-06-02T11:05:00Z"})",
       DriveStoreResult{"u", "f", "draft", platform::json::parseIso8601("2025-06-02T11:05:00Z")}},
      {R"({"docUrl":"u","fileId":"f","state":"draft","publishAfter":"2025-06-02T11:05:00.5Z"})",
       DriveStoreResult{"u", "f", "draft", std::nullopt}},
      {R"({"docUrl":"u"})", std::nullopt},
  };
  for (const Case& c : cases) {
    replyBody = c.reply;
    auto result = platform::testing::awaitTask(client.store(sampleRequest()));
    if (!c.result) {
      ASSERT_FALSE(result) << c.reply;
      EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(result.error())) << c.reply;
      continue;
    }
    ASSERT_TRUE(result) << c.reply;
    EXPECT_EQ(*result, *c.result) << c.reply;
  }
  // Every row sends the same request, so checking the last one is enough.
  const RecordedRequest& sent = backend.requests().back();
  EXPECT_EQ(sent.path, "/x/api/drive/store");
  EXPECT_EQ(Json::parse(sent.body.toStdString()), sampleRequest().toJson());
  EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer T"));
}

TEST_F(DriveClientTest, PublishDiscardAndRename) {
  backend.setHandler([](const RecordedRequest& r) {
    if (r.path.endsWith("publish"))
      return FakeReply::json(200, R"({"published":1,"held":0,"fileIds":["a"],"failed":[{"key":"k1","error":"x"},{"key":"k2","error":"y"}]})");
    if (r.path.endsWith("discard")) return FakeReply::json(200, R"({"discarded":1,"archived":2,"failed":[]})");
    // Rename gets text that isn't JSON and must still succeed, which shows that its reply body is
    // not decoded.
    return FakeReply::json(200, "not json at all");
  });
  auto published = platform::testing::awaitTask(client.publish("R", std::nullopt));
  ASSERT_TRUE(published);
  // Each failed entry is an object with a key and an error; just the keys are kept, in order.
  EXPECT_EQ(*published, (DrivePublishResult{1, 0, {"k1", "k2"}}));
  EXPECT_EQ(Json::parse(backend.requests().back().body.toStdString()), Json::parse(R"({"recordingId":"R"})"));
  (void)platform::testing::awaitTask(client.publish("R", platform::json::parseIso8601("2025-06-02T11:05:00.7Z", true)));
  // The fraction is cut off, not rounded: 11:05:00.7 is sent as 11:05:00. Without a date, as in
  // the first publish, the body has no "at" key.
  EXPECT_EQ(Json::parse(backend.requests().back().body.toStdString()),
            Json::parse(R"({"recordingId":"R","at":"2025-06-02T11:05:00Z"})"));

  auto discarded = platform::testing::awaitTask(client.discard("R"));  // no "fileIds": undecodable
  ASSERT_FALSE(discarded);
  EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(discarded.error()));
  EXPECT_TRUE(platform::testing::awaitTask(client.rename("R", "新しい題")));
  EXPECT_EQ(Json::parse(backend.requests().back().body.toStdString()),
            Json::parse(R"({"recordingId":"R","title":"新しい題"})"));
}

// Anything but 200 is a failure, including 201 and 204. The server kind covers 500 to 599; the
// rows on either side, 499 and 600, keep their number in badResponse.
TEST_F(DriveClientTest, StatusesAndTheSignedOutCase) {
  struct Case {
    int status;
    DriveStoreError error;
  } cases[] = {{201, DriveStoreError::badResponse(201)}, {204, DriveStoreError::badResponse(204)},
               {401, DriveStoreError::of(DriveStoreK::unauthorized)}, {403, DriveStoreError::of(DriveStoreK::forbidden)},
               {429, DriveStoreError::of(DriveStoreK::rateLimited)},  {499, DriveStoreError::badResponse(499)},
               {500, DriveStoreError::of(DriveStoreK::server)},      {599, DriveStoreError::of(DriveStoreK::server)},
               {600, DriveStoreError::badResponse(600)}};
  for (const Case& c : cases) {
    backend.setHandler([&](const RecordedRequest&) { return FakeReply::json(c.status, c.status == 204 ? "" : "{}"); });
    auto result = platform::testing::awaitTask(client.rename("R", "t"));
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(std::get<DriveStoreError>(result.error()), c.error) << c.status;
  }
  // The rows above left their requests in the fake, so they are cleared for the last check to
  // speak for the signed-out call alone.
  backend.clearRequests();
  token.reset();
  auto stored = platform::testing::awaitTask(client.store(sampleRequest()));
  ASSERT_FALSE(stored);
  EXPECT_EQ(std::get<DriveStoreError>(stored.error()), DriveStoreError::of(DriveStoreK::notSignedIn));
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace ostrel
