/*
 * Checks the queue of backend mutations kept for each recording, and the edits to the Drive
 * publish state in meta.json. The queue tests hold operations open with gates and inspect the
 * chain and generation maps between steps; a recording has an entry there only while it has
 * operations left. The state tests write a meta.json, run an edit through the publishing object,
 * then read the file back and compare the version counter.
 */
#include <gtest/gtest.h>

#include "platform/concurrency/completion.h"
#include "platform/qt/awaitables.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using testing::PublishingTest;

// An operation that notes its start and returns once its gate opens.
struct Gate {
  // The test completes this to let the operation run past its wait.
  platform::Completion opened;
  bool started = false;
  bool returned = false;
};

class BackendMutationChain : public PublishingTest {
 protected:
  // The gate and the order list are captured by reference and must outlive the operation; the name
  // is copied because the parameter is gone when the operation runs. A coroutine lambda reads its
  // captures from the closure, so whoever runs the Operation has to keep it alive until the task
  // ends.
  RecorderPublishing::Operation blocking(Gate& gate, std::vector<std::string>& order, std::string name) {
    return [&gate, &order, name]() -> QCoro::Task<void> {
      gate.started = true;
      order.push_back(name + " start");
      auto waiting = platform::CompletionAwaiter(gate.opened);
      co_await waiting;
      order.push_back(name + " end");
      gate.returned = true;
    };
  }
};

TEST_F(BackendMutationChain, OperationsOfOneRecordingRunInOrderAndTheEntryGoesAfterTheLast) {
  Gate a, b, c;
  std::vector<std::string> order;
  publishing->enqueueBackendMutation("R", blocking(a, order, "1"));
  publishing->enqueueBackendMutation("R", blocking(b, order, "2"));
  publishing->enqueueBackendMutation("R", blocking(c, order, "3"));
  settle();
  // Enqueueing starts the first operation by itself; the other two wait although nothing but their
  // turn holds them back.
  EXPECT_EQ(order, std::vector<std::string>({"1 start"}));
  // The generation goes up by one for each enqueued operation and is removed together with the
  // chain.
  EXPECT_EQ(publishing->backendMutationGeneration.at("R"), 3u);

  a.opened.complete();
  ASSERT_TRUE(until([&] { return b.started; }));
  EXPECT_FALSE(c.started);
  b.opened.complete();
  ASSERT_TRUE(until([&] { return c.started; }));
  settle();
  // The last operation is still running, so the entry has to stay: without it, another enqueue
  // would find nothing to wait for.
  EXPECT_EQ(publishing->backendMutationChains.count("R"), 1u);
  c.opened.complete();
  ASSERT_TRUE(until([&] { return publishing->backendMutationChains.count("R") == 0; }));
  EXPECT_EQ(order, std::vector<std::string>({"1 start", "1 end", "2 start", "2 end", "3 start", "3 end"}));
  EXPECT_EQ(publishing->backendMutationGeneration.count("R"), 0u);
}

TEST_F(BackendMutationChain, ARecordingNeverWaitsForAnother) {
  Gate slow, quick;
  std::vector<std::string> order;
  publishing->enqueueBackendMutation("B", blocking(slow, order, "B"));
  publishing->enqueueBackendMutation("A", blocking(quick, order, "A"));
  quick.opened.complete();
  ASSERT_TRUE(until([&] { return quick.returned; }));
  EXPECT_FALSE(slow.returned);
  EXPECT_EQ(publishing->backendMutationChains.count("A"), 0u);
  EXPECT_EQ(publishing->backendMutationChains.count("B"), 1u);
  // The operation refers to locals of this test, so it has to finish before they go out of scope.
  slow.opened.complete();
  ASSERT_TRUE(until([&] { return slow.returned; }));
}

TEST_F(BackendMutationChain, TheWaitCoversOperationsAddedWhileItWaits) {
  bool drained = false;
  // waitFor spins an event loop until the task ends, so a wait that never returned on an empty
  // chain would hang here. The closure is a temporary that lives until the end of this statement,
  // which covers the whole run.
  QCoro::waitFor([&]() -> QCoro::Task<void> {
    auto empty = publishing->awaitBackendMutations("R");  // nothing queued: returns at once
    co_await empty;
  }());
  Gate first, second;
  std::vector<std::string> order;
  publishing->enqueueBackendMutation("R", blocking(first, order, "1"));
  // Spawned between the two enqueues, so the wait has to take in an operation that was not queued
  // when it was asked for.
  auto waiting = platform::spawn(nullptr, [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto draining = publishing->awaitBackendMutations("R");
    co_await draining;
    drained = true;
  });
  publishing->enqueueBackendMutation("R", blocking(second, order, "2"));
  first.opened.complete();
  ASSERT_TRUE(until([&] { return second.started; }));
  // Gives a wait that covered only the first operation the chance to end, which would set drained
  // too early.
  settle();
  EXPECT_FALSE(drained);
  second.opened.complete();
  ASSERT_TRUE(until([&] { return drained; }));
  EXPECT_TRUE(second.returned);
}

TEST_F(BackendMutationChain, AnOperationThatEndsAtOnceLeavesNoEntryAndSuppressionIsASet) {
  bool ran = false;
  // This operation never suspends, so it is finished before enqueueBackendMutation returns. The
  // enqueue must not leave behind an entry for work that has already ended.
  publishing->enqueueBackendMutation("R", [&]() -> QCoro::Task<void> {
    ran = true;
    co_return;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(publishing->backendMutationChains.empty());
  EXPECT_TRUE(publishing->backendMutationGeneration.empty());

  // Suppressions are not counted: one lift undoes both calls.
  publishing->suppressBackend("R");
  publishing->suppressBackend("R");
  publishing->liftBackendSuppression("R");
  EXPECT_EQ(recorder->marks().backendSuppressedIDs().count("R"), 0u);
}

// ---- Publish state.

class DrivePublishStateTest : public PublishingTest {};

TEST_F(DrivePublishStateTest, EditsFollowTheirTable) {
  const platform::Date heldUntil = now.addingSeconds(21600);
  struct Case {
    const char* name;
    std::optional<DrivePublishState> before;
    std::function<void(RecorderPublishing&, const std::string&)> edit;
    std::optional<DrivePublishState> after;
  };
  // The fields are the state, the publish time, the held flag, the address and the error.
  const DrivePublishState draft{"draft", now, false, std::string("https://d"), std::nullopt};
  const DrivePublishState failed{"failed", std::nullopt, false, std::nullopt, std::string("server")};
  // A before of nullopt means that meta.json has no record. Publishing clears the time, the hold
  // and the error but keeps the address. A failed store turns into the state failed only where
  // there was no record; a draft stays a draft and gains the error. A hold likewise keeps failed
  // and creates a draft only from nothing.
  const std::vector<Case> cases = {
      {"published without a record", std::nullopt, [](auto& p, auto& id) { p.markPublished(id); },
       DrivePublishState{"published", std::nullopt, false, std::nullopt, std::nullopt}},
      {"published keeps the address",
       DrivePublishState{"draft", now, true, std::string("https://d"), std::string("server")},
       [](auto& p, auto& id) { p.markPublished(id); },
       DrivePublishState{"published", std::nullopt, false, std::string("https://d"), std::nullopt}},
      {"store failed on a draft keeps it a draft", draft, [](auto& p, auto& id) { p.markStoreFailed(id, "network"); },
       DrivePublishState{"draft", now, false, std::string("https://d"), std::string("network")}},
      {"store failed without a record", std::nullopt, [](auto& p, auto& id) { p.markStoreFailed(id, "server"); },
       DrivePublishState{"failed", std::nullopt, false, std::nullopt, std::string("server")}},
      {"hold on a failed record stays failed", failed,
       [&](auto& p, auto& id) { p.updateDrivePublishState(id, [&](RecordingMeta& m) { p.applyHoldState(m, heldUntil); }); },
       DrivePublishState{"failed", heldUntil, true, std::nullopt, std::string("server")}},
      {"hold without a record is a held draft", std::nullopt,
       [&](auto& p, auto& id) { p.updateDrivePublishState(id, [&](RecordingMeta& m) { p.applyHoldState(m, heldUntil); }); },
       DrivePublishState{"draft", heldUntil, true, std::nullopt, std::nullopt}},
      {"draft state unholds", DrivePublishState{"draft", heldUntil, true, std::string("https://d"), std::string("x")},
       [&](auto& p, auto& id) {
         // The new time replaces the held one and the hold ends, while the address and the earlier
         // error stay.
         p.updateDrivePublishState(id, [&](RecordingMeta& m) { p.applyDraftPublishState(m, now); });
       },
       DrivePublishState{"draft", now, false, std::string("https://d"), std::string("x")}},
      {"clear hold", DrivePublishState{"failed", heldUntil, true, std::nullopt, std::nullopt},
       [](auto& p, auto& id) { p.clearDriveHold(id); },
       DrivePublishState{"failed", heldUntil, false, std::nullopt, std::nullopt}},
      {"publish failure without a record adds none", std::nullopt,
       [](auto& p, auto& id) { p.recordPublishFailure(id, "forbidden"); }, std::nullopt},
      {"clear", draft, [](auto& p, auto& id) { p.clearDrivePublishState(id); }, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = folderID(n++);
    // Each row has a folder of its own, so no edit sees the result of the one before.
    writeMeta(id, [&](RecordingMeta& meta) { meta.drivePublish = c.before; });
    const auto version = publishing->drivePublishVersion();
    c.edit(*publishing, id);
    EXPECT_EQ(driveOf(id), c.after) << c.name;
    // The version moves by exactly one in each row, even where a publish failure finds no record
    // and adds none.
    EXPECT_EQ(publishing->drivePublishVersion(), version + 1) << c.name;
  }
}

TEST_F(DrivePublishStateTest, AMissingHeldReadsFalseAndIsWrittenAndAGoneFolderStillCounts) {
  const std::string id = folderID(1);
  writeMeta(id);
  const auto path = recordingFileURL(id, recording_files::kMeta);
  auto json = platform::json::Json::parse(std::ifstream(path));
  // Replacing the whole object leaves it without a held key, which the normal writer would have
  // put in.
  json["drivePublish"] = {{"state", "draft"}};
  writeText(path, json.dump());
  ASSERT_TRUE(driveOf(id));
  EXPECT_FALSE(driveOf(id)->held);
  publishing->recordPublishFailure(id, "server");
  auto written = platform::json::Json::parse(std::ifstream(path));
  EXPECT_EQ(written["drivePublish"]["held"], false);

  std::filesystem::remove_all(recordingFolderURL(id));
  testing::SignalCounter changes(publishing.get(), &RecorderPublishing::drivePublishVersionChanged);
  publishing->markPublished(id);
  EXPECT_EQ(changes.count(), 1);
  // One step came from the publish failure above and one from markPublished, which signals its
  // change although there is no folder left to write to. It must not create the folder again.
  EXPECT_EQ(publishing->drivePublishVersion(), 2);
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(id)));
}

TEST_F(DrivePublishStateTest, AStoreResultKeepsHeldTheEarlierAddressAndTheAccountWhenSignedOut) {
  RecordingMeta meta;
  meta.drivePublish = DrivePublishState{"draft", now, true, std::string("https://old"), std::string("server")};
  meta.driveStoredAccount = "old@example.com";
  using State = BackendSession::State;
  // The result brings no time, so the earlier one is cleared along with the error. The hold stays,
  // because storing a document does not release it.
  EXPECT_TRUE(RecorderPublishing::applyStoreResult(meta, {"", "f", "draft", std::nullopt}, State::signedOut()));
  EXPECT_EQ(meta.drivePublish, (DrivePublishState{"draft", std::nullopt, true, std::string("https://old"), std::nullopt}));
  EXPECT_EQ(meta.driveStoredAccount, "old@example.com");
  RecorderPublishing::applyStoreResult(meta, {"https://new", "f", "published", now}, State::signedIn(""));
  EXPECT_EQ(meta.driveStoredAccount, "old@example.com");
  EXPECT_EQ(meta.drivePublish->documentURL, "https://new");
  RecordingMeta fresh;
  // With no earlier record, the result supplies the whole state, and the signed-in address is
  // noted as the account that stored it.
  EXPECT_FALSE(RecorderPublishing::applyStoreResult(fresh, {"https://n", "f", "draft", now}, State::signedIn("a@x")));
  EXPECT_EQ(fresh.driveStoredAccount, "a@x");
}

TEST_F(DrivePublishStateTest, TheStoredAccountMatchesOnlyTheSameSignedInAddress) {
  const std::string unrecorded = folderID(1), recorded = folderID(2);
  writeMeta(unrecorded);
  writeMeta(recorded, [](RecordingMeta& meta) { meta.driveStoredAccount = "T@example.com"; });
  EXPECT_TRUE(publishing->driveStoredAccountMatches(unrecorded));  // signed out, nobody recorded
  EXPECT_TRUE(publishing->driveStoredAccountMatches(folderID(3)));  // no meta.json
  // With no account recorded there is nothing to contradict, so the two checks above pass even
  // signed out. A recorded account needs that very address signed in.
  EXPECT_FALSE(publishing->driveStoredAccountMatches(recorded));
  signIn("U");
  EXPECT_FALSE(publishing->driveStoredAccountMatches(recorded));
  session.signOut();
  signIn("T");
  EXPECT_TRUE(publishing->driveStoredAccountMatches(recorded));
}

}  // namespace
}  // namespace ostrel
