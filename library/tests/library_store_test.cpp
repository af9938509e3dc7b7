/*
 * Drives one library store through its edits, index, search, deletion and work parts and checks
 * that they agree after each change. A typical test writes meta or summary files under a folder
 * id, inserts a row for that id, changes something, then reads the result back through the index,
 * a search or the meta file. The store, the clock value and the file helpers come from the shared
 * fixture. Data written straight to disk is followed by an insert, a reindex, a refresh or a
 * preload before a test expects the store to know it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "library/library_store.h"
#include "library/model/recording_start_linkage.h"
#include "library/recording_holds.h"
#include "library/tests/library_store_test_support.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using testing::LibraryStoreTest;

// Keeps the order of the rows, so a caller that expects several ids in no fixed order has to sort
// the result first.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<Recording>>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row->id());
  return ids;
}

// A query is split into tokens, and a recording matches when each token is found in some field of
// it, not necessarily the same one. Folding applies to both sides, so plain letters in the query
// find full-width or accented text in the meta.
TEST_F(LibraryStoreTest, SearchMatchesEveryTokenAcrossFieldsIgnoringCaseAccentsAndWidth) {
  const std::string a = folderID(1), b = folderID(2), c = folderID(3);
  writeMeta(a, [](RecordingMeta& m) {
    m.title = "ＡＢＣ商事 定例";
    m.attendeeNames = std::vector<std::string>{" 山田 ", "José"};
  });
  writeMeta(b, [](RecordingMeta& m) {
    m.title = "ｶﾀｶﾅ会議";
    LinkedEventSnapshot event;
    event.title = "Café review";
    event.participants = std::vector<LinkedEventPerson>{{"x@example.com", std::string("Renée")}};
    m.linkedEvent = event;
  });
  writeMeta(c, [](RecordingMeta& m) { m.title = "週次"; });
  // The title is read back from the meta because an insert writes its title argument into the
  // meta; another value here would replace the titles set above.
  for (const std::string& id : {a, b, c}) store->edits().insertRecording(id, readRecordingMeta(id)->title, now, 2);

  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // "ＡＢＣ 山田" finds a through its title and an attendee, and the ideographic space U+3000 separates
  // tokens like a plain one. "abc renee" finds nothing, since abc occurs only in a and renee only
  // in b. Full-width カタカナ has to meet the half-width title of b.
  const Case cases[] = {
      {"abc", {a}},
      {"ＡＢＣ 山田", {a}},
      {"abc\u3000jose", {a}},
      {"abc renee", {}},
      {"カタカナ", {b}},
      {"CAFE renée", {b}},
      {"週次", {c}},
      {"   \t", {}},
  };
  const auto rows = store->index().recordings();
  for (const Case& item : cases) {
    auto found = idsOf(store->search().filterRecordings(rows, item.query));
    std::sort(found.begin(), found.end());
    // A blank query means no filter: the same row pointers come back in the same order. The empty
    // list in the table is therefore not compared for that case.
    if (std::string(item.query).find_first_not_of(" \t") == std::string::npos) {
      EXPECT_EQ(store->search().filterRecordings(rows, item.query), rows);
      continue;
    }
    EXPECT_EQ(found, item.found) << item.query;
  }

  // After a rename the old title must stop matching as well as the new one start.
  ASSERT_TRUE(store->edits().renameRecording(c, "月次"));
  EXPECT_TRUE(store->search().filterRecordings(store->index().recordings(), "週次").empty());
  EXPECT_EQ(idsOf(store->search().filterRecordings(store->index().recordings(), "月次")),
            std::vector<std::string>{c});
}

TEST_F(LibraryStoreTest, ASearchSeesEveryChangeSinceTheLastSearch) {
  const std::string a = folderID(1), b = folderID(2);
  writeMeta(a, [](RecordingMeta& m) { m.title = "定例"; });
  writeMeta(b, [](RecordingMeta& m) { m.title = "面談"; });
  store->edits().insertRecording(a, "定例", now, 2);
  store->edits().insertRecording(b, "面談", now, 2);
  // Fetches the current rows on every call, so a stale answer could only come from what the search
  // itself remembers.
  auto search = [&](const char* query) {
    auto found = idsOf(store->search().filterRecordings(store->index().recordings(), query));
    std::sort(found.begin(), found.end());
    return found;
  };
  using Ids = std::vector<std::string>;
  // Each change follows a search of the same text, which it must not answer from before.
  EXPECT_EQ(search("xyz"), Ids{});
  ASSERT_TRUE(store->edits().setUserCounterparty(a, "XYZ"));
  EXPECT_EQ(search("xyz"), Ids{a});
  // The first argument holds folded keys, so "xyz" selects the stored name "XYZ"; the result is
  // the number of recordings changed.
  EXPECT_EQ(store->edits().renameCounterparties({"xyz"}, "QQQ"), 1);
  EXPECT_EQ(search("xyz"), Ids{});
  EXPECT_EQ(search("qqq"), Ids{a});

  EXPECT_EQ(search("議事録"), Ids{});
  writeText(recordingFileURL(b, "summary.json"), R"({"markdown":"議事録の下書き"})");
  // Summary text is searched through a cache, so the new file is followed by a refresh of this one
  // id.
  store->search().refreshSummaryCache(b);
  EXPECT_EQ(search("議事録"), Ids{b});

  EXPECT_EQ(search("週次"), Ids{});
  ASSERT_TRUE(store->edits().renameRecording(b, "週次"));
  EXPECT_EQ(search("週次"), Ids{b});
  // Sets the title on the row object itself, past the edits interface, and the search still has to
  // notice. Both rows carry the same time, so the check asks for the id of whichever is first.
  store->index().recordings().front()->setTitle("月次");
  EXPECT_EQ(idsOf(store->search().filterRecordings(store->index().recordings(), "月次")),
            Ids{store->index().recordings().front()->id()});

  EXPECT_EQ(search("山田"), Ids{});
  writeMeta(a, [](RecordingMeta& m) { m.attendeeNames = std::vector<std::string>{"山田"}; });
  // The meta was changed on disk only; reindexing this id carries the new attendee into the search
  // fields.
  store->index().reindexRecording(a);
  EXPECT_EQ(search("山田"), Ids{a});
}

// Trimming comes before the comparison: " aoki" becomes "aoki" and stays beside "Aoki", while
// "Aoki " is dropped as a repeat. Blank and absent names are skipped, and the order is attendees,
// participants, organizer.
TEST_F(LibraryStoreTest, PersonNamesAreTrimmedAndKeptOnceCaseSensitively) {
  RecordingMeta meta;
  meta.attendeeNames = std::vector<std::string>{"Aoki", " aoki", "  "};
  LinkedEventSnapshot event;
  event.participants = std::vector<LinkedEventPerson>{{"a@x", std::string("Aoki ")}, {"b@x", std::nullopt}};
  event.organizer = LinkedEventPerson{"c@x", std::string("Sato")};
  meta.linkedEvent = event;
  const RecordingSearchFields fields(meta, "t");
  EXPECT_EQ(fields.personNames, (std::vector<std::string>{"Aoki", "aoki", "Sato"}));
}

TEST_F(LibraryStoreTest, SummaryPreloadFillsMissingTextsAndKeepsANewerRefresh) {
  const std::string a = folderID(1), b = folderID(2);
  writeMeta(a);
  writeMeta(b);
  writeText(recordingFileURL(a, "summary.json"), R"({"markdown":"old text"})");
  store->edits().insertRecording(a, "a", now, 2);
  store->edits().insertRecording(b, "b", now, 2);

  // The preload finishes later, while the wait below runs, which leaves room for a refresh in
  // between.
  store->search().loadSummariesForSearchIfNeeded();
  EXPECT_TRUE(store->search().isLoadingSummariesForSearch());
  // A refresh that lands before the preload finishes wins.
  writeText(recordingFileURL(a, "summary.json"), R"({"markdown":"new text"})");
  store->search().refreshSummaryCache(a);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !store->search().isLoadingSummariesForSearch(); }));
  EXPECT_EQ(store->search().summaryCache().at(a), "new text");
  // A recording without a summary file gets an empty entry rather than none.
  EXPECT_EQ(store->search().summaryCache().at(b), "");
  const long long version = store->search().summarySearchVersion();
  // With an entry for both recordings, a second call starts no load and leaves the version as it
  // was.
  store->search().loadSummariesForSearchIfNeeded();
  EXPECT_FALSE(store->search().isLoadingSummariesForSearch());
  EXPECT_EQ(store->search().summarySearchVersion(), version);
  EXPECT_EQ(idsOf(store->search().filterRecordings(store->index().recordings(), "NEW")), std::vector<std::string>{a});
}

TEST_F(LibraryStoreTest, CachesFollowTheRowsAndCounterpartyChanges) {
  const std::string a = folderID(1);
  writeMeta(a, [](RecordingMeta& m) {
    LinkedEventSnapshot event;
    event.recurringEventID = "series";
    m.linkedEvent = event;
    m.counterparty = CounterpartyMeta{std::string("ABC 商事"), "llm", std::nullopt, platform::Date()};
  });
  store->edits().insertRecording(a, "a", now, 2);
  EXPECT_EQ(store->index().eventKeys().at(a).seriesID, "series");
  // The key ignores case and the space, so it does match "ABC 商事", but the new name equals the
  // stored one and nothing counts as changed.
  EXPECT_EQ(store->edits().renameCounterparties({"abc商事"}, "ABC 商事"), 0);
  EXPECT_EQ(store->edits().renameCounterparties({"abc商事"}, "ABC株式会社"), 1);
  EXPECT_EQ(readRecordingMeta(a)->counterparty->name, "ABC株式会社");
  // Renaming replaces the name only; the source stays what it was.
  EXPECT_EQ(store->index().counterparties().at(a).source, "llm");
  // Keys fold case and width over all of Unicode.
  EXPECT_TRUE(store->edits().setUserCounterparty(a, "ＡＢＣ商事"));
  EXPECT_EQ(store->edits().renameCounterparties({"abc商事"}, "ABC株式会社"), 1);
  EXPECT_TRUE(store->edits().setUserCounterparty(a, "ÀBÇ"));
  EXPECT_EQ(store->edits().renameCounterparties({"àbç"}, "ABC株式会社"), 1);
  EXPECT_TRUE(store->edits().setUserCounterparty(a, "XYZ"));
  EXPECT_EQ(idsOf(store->search().filterRecordings(store->index().recordings(), "xyz")), std::vector<std::string>{a});

  // Deleting the only recording must leave no entry behind in the caches keyed by its id.
  store->deletion().deleteRecordings({a});
  EXPECT_TRUE(store->index().counterparties().empty());
  EXPECT_TRUE(store->index().eventKeys().empty());
  EXPECT_TRUE(store->index().searchFields().empty());
  EXPECT_TRUE(store->index().indexed().empty());
}

// An insert over an existing meta sets title, duration and status, so "summarized" falls back to
// "recorded", while notes and counterparty survive. A meta that cannot be parsed does not stop the
// insert; a new one is written in its place.
TEST_F(LibraryStoreTest, InsertKeepsTheOtherMetaFieldsAndReplacesAnUnreadableOne) {
  const std::string a = folderID(1), b = folderID(2);
  writeMeta(a, [](RecordingMeta& m) {
    m.status = "summarized";
    m.counterparty = CounterpartyMeta{std::string("ABC"), "user", std::nullopt, platform::Date()};
    m.contextNotes = "notes";
  });
  writeText(recordingFileURL(b, "meta.json"), "{broken");
  store->edits().insertRecording(a, "新しい題", now, 42);
  store->edits().insertRecording(b, "b", now, 7);
  const auto kept = readRecordingMeta(a);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, "recorded");
  EXPECT_EQ(kept->title, "新しい題");
  EXPECT_EQ(kept->duration, 42);
  EXPECT_EQ(kept->contextNotes, "notes");
  EXPECT_TRUE(kept->counterparty);
  const auto rebuilt = readRecordingMeta(b);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->duration, 7);
  EXPECT_FALSE(rebuilt->counterparty);
  EXPECT_EQ(store->index().recordings().size(), 2u);
}

// An insert, a status edit and a title edit put their one row where a listing would, and read
// no other row again: a row that another connection wrote meanwhile shows with the next reload.
// The edited row's caches follow its record, and only a cache that changed is told of.
TEST_F(LibraryStoreTest, EditsTakeTheirRowWithoutListingTheIndexAgain) {
  const auto ids = [](const std::vector<std::shared_ptr<Recording>>& rows) {
    std::vector<std::string> listed;
    for (const auto& row : rows) listed.push_back(row->id());
    return listed;
  };
  const std::string newer = folderID(1), older = folderID(2), elsewhere = folderID(3);
  ASSERT_TRUE(store->edits().insertRecording(writeMeta(newer, [&](RecordingMeta& m) { m.createdAt = now; })));
  // A second container on the same store file lets a row reach the database without this store's
  // index being told.
  auto other = makeIndexModelContainer(appBaseDirectory() / recording_files::kIndexStore);
  ASSERT_TRUE(other.hasValue());
  writeMeta(elsewhere);
  other.value()->mainContext().insert(
      std::make_shared<Recording>(elsewhere, "外", now, 1, RecordingStatus::recorded, elsewhere));
  ASSERT_TRUE(other.value()->mainContext().save().hasValue());

  // Created 60 seconds earlier, this row belongs after the newer one. The list must hold just
  // these two: seeing the third would mean the insert had listed the database again.
  ASSERT_TRUE(store->edits().insertRecording(
      writeMeta(older, [&](RecordingMeta& m) { m.createdAt = now.addingSeconds(-60); })));
  EXPECT_EQ(ids(store->index().recordings()), (std::vector<std::string>{newer, older}));
  EXPECT_EQ(store->index().searchFields().count(older), 1u);

  ASSERT_TRUE(updateRecordingMeta(newer, [](RecordingMeta& m) {
    m.counterparty = CounterpartyMeta{std::string("ABC"), "user", std::nullopt, platform::Date()};
  }));
  // Brings the counterparty into the cache before the counters are connected, so its own signals
  // are not counted.
  store->index().reindexRecording(newer);
  int listSignals = 0, cacheSignals = 0;
  QObject::connect(&store->index(), &RecordingIndex::recordingsChanged, [&] { ++listSignals; });
  // The braced list deduces a single element type, so these three signals must share one
  // signature.
  for (auto signal : {&RecordingIndex::counterpartiesChanged, &RecordingIndex::searchFieldsChanged,
                      &RecordingIndex::eventKeysChanged}) {
    QObject::connect(&store->index(), signal, [&] { ++cacheSignals; });
  }
  // A status edit alters no cached value, so both counters stay at zero though the row shows the
  // new status.
  store->edits().markTranscribed(newer, false);
  EXPECT_EQ(store->index().statusOfRecording(newer), RecordingStatus::transcribed);
  EXPECT_EQ(listSignals, 0);
  EXPECT_EQ(cacheSignals, 0);
  EXPECT_TRUE(store->edits().updateTitle(older, "改題", RecordingTitleSource::user));
  EXPECT_EQ(store->index().searchFields().at(older).title, "改題");
  EXPECT_EQ(listSignals, 1);
  EXPECT_EQ(ids(store->index().recordings()), (std::vector<std::string>{newer, older}));

  // The reload is what finally brings in the row from the other connection, making three.
  store->index().reload();
  EXPECT_EQ(ids(store->index().recordings()), ids(store->index().fetchRecordings()));
  EXPECT_EQ(store->index().recordings().size(), 3u);
}

TEST_F(LibraryStoreTest, TitlesStatusesAndOutcomes) {
  const std::string a = folderID(1);
  writeMeta(a, [](RecordingMeta& m) {
    m.titleSource = RecordingTitleSource::meet;
    m.diarizationOutcome = "failed";
    m.counterparty = CounterpartyMeta{std::string("ABC"), "llm", std::nullopt, platform::Date()};
  });
  store->edits().insertRecording(a, "定例", now, 2);

  // The title is unchanged, yet the call succeeds because the source moves from meet to user.
  EXPECT_TRUE(store->edits().renameRecording(a, "定例"));
  EXPECT_EQ(readRecordingMeta(a)->titleSource, RecordingTitleSource::user);
  // A blank name restores the default title derived from the recording's time and marks the source
  // as default. Repeating it changes nothing and returns false.
  EXPECT_TRUE(store->edits().renameRecording(a, "   "));
  EXPECT_EQ(store->index().recording(a)->title(), RecordingStartLinkage::defaultTitle(now));
  EXPECT_EQ(readRecordingMeta(a)->titleSource, RecordingTitleSource::default_);
  EXPECT_FALSE(store->edits().renameRecording(a, "   "));

  // Passing true records a partial transcription, and the earlier failed diarization outcome is
  // cleared.
  store->edits().markTranscribed(a, true);
  EXPECT_EQ(readRecordingMeta(a)->transcriptionOutcome, "partial");
  EXPECT_FALSE(readRecordingMeta(a)->diarizationOutcome);
  // Setting the status to transcribed also records the summary outcome as failed.
  store->edits().setStatus(a, RecordingStatus::transcribed);
  EXPECT_EQ(store->index().statusOfRecording(a), RecordingStatus::transcribed);
  EXPECT_EQ(readRecordingMeta(a)->summaryOutcome, "failed");

  writeText(recordingFileURL(a, "summary.json"), R"({"markdown":"m"})");
  store->edits().markSummarized(a);
  EXPECT_EQ(store->index().statusOfRecording(a), RecordingStatus::summarized);
  // Removing the summary deletes its file, clears the counterparty that came from "llm" and takes
  // the status back to recorded.
  store->edits().removeSummary(a);
  EXPECT_EQ(store->index().statusOfRecording(a), RecordingStatus::recorded);
  EXPECT_FALSE(readRecordingMeta(a)->counterparty);
  EXPECT_FALSE(has(a, "summary.json"));

  // An export hold excludes both a second export and a transcode of the same recording until it is
  // ended.
  EXPECT_TRUE(store->work().beginExporting(a));
  EXPECT_FALSE(store->work().beginExporting(a));
  EXPECT_FALSE(store->work().beginTranscoding(a));
  store->work().endExporting(a);
  EXPECT_TRUE(store->work().beginTranscoding(a));
  store->work().endTranscoding(a);
  // Ending a hold that was never begun is harmless and leaves no merging entry.
  store->work().endMerging({"never-there"});
  EXPECT_TRUE(holds.ids(HoldKind::merging).empty());
  EXPECT_FALSE(store->lastError());
}

}  // namespace
}  // namespace ostrel
