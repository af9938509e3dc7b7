/*
 * Exercises what a user can do to rows of the library list: merge, delete, rename, drop files, and
 * play or pause. Each action usually has a request step that sets a target and a confirm step that
 * acts on it, and a cancelled or repeated confirm must do nothing. Work held on a recording, by
 * the store or through `holds`, switches actions off. The last test counts how often rows read
 * their metadata. Effects are checked on the fake environment, the store and the application
 * state.
 */
#include <gtest/gtest.h>

#include "library/recording_holds.h"
#include "ui/library/library_list_model.h"
#include "ui/library/tests/library_list_test_support.h"

namespace ostrel {
namespace {

using testing::LibraryListTest;
using Selection = AppState::Selection;

TEST_F(LibraryListTest, TheMergeItemNeedsAPreviousRecordingThatNoWorkHoldsAndAudio) {
  // The last argument is the age in days, so the order in time is oldest, middle, newest, and each
  // row's merge partner is the one made just before it.
  const auto oldest = add(3, "oldest", 2);
  const auto middle = add(2, "middle", 1);
  const auto newest = add(1, "newest", 0);
  auto& list = makeList();
  EXPECT_FALSE(list.rowContextMenu(oldest).mergeEnabled);
  EXPECT_FALSE(list.rowContextMenu(oldest).previous);
  EXPECT_TRUE(list.rowContextMenu(newest).mergeEnabled);
  EXPECT_EQ(list.rowContextMenu(newest).previous, middle);

  // The hold is on the partner and not on the clicked row: a merge touches both, so either one
  // being busy disables it.
  ASSERT_TRUE(store->work().beginExporting(middle->id()));
  EXPECT_FALSE(list.rowContextMenu(newest).mergeEnabled) << "the previous one is exporting";
  EXPECT_FALSE(list.rowContextMenu(middle).deleteEnabled);
  store->work().endExporting(middle->id());
  ASSERT_TRUE(store->work().beginMerging({newest->id()}));
  EXPECT_FALSE(list.rowContextMenu(newest).mergeEnabled);
  store->work().endMerging({newest->id()});

  std::filesystem::remove(recordingFileURL(newest->id(), "meta.json"));
  EXPECT_TRUE(list.rowContextMenu(newest).mergeEnabled) << "a missing meta.json does not block";
  // Now the metadata says that the audio was deleted, and with no audio there is nothing to join.
  writeMeta(newest->id(), [&](RecordingMeta& meta) { meta.audioDeletedAt = now; });
  EXPECT_FALSE(list.rowContextMenu(newest).mergeEnabled);
}

// Any work that writes into the folder keeps the recording: no menu item, no delete
// command, and the store refuses too.
TEST_F(LibraryListTest, DeleteIsRefusedWhileAnyWorkHoldsTheRecording) {
  // The first three kinds are tracked by the store's own work register, the other four by `holds`.
  // Both sources have to block a delete.
  enum class Work { exporting, merging, transcoding, transcribing, diarizing, summarizing, trimming };
  int n = 1;
  for (Work work : {Work::exporting, Work::merging, Work::transcoding, Work::transcribing, Work::diarizing,
                    Work::summarizing, Work::trimming}) {
    SCOPED_TRACE(int(work));
    // Each round gets its own recording and a new list, so a hold from an earlier round cannot
    // decide the outcome.
    const auto row = add(n++, "busy");
    auto& list = makeList();
    const std::string id = row->id();
    switch (work) {
      case Work::exporting: ASSERT_TRUE(store->work().beginExporting(id)); break;
      case Work::merging: ASSERT_TRUE(store->work().beginMerging({id})); break;
      case Work::transcoding: ASSERT_TRUE(store->work().beginTranscoding(id)); break;
      case Work::transcribing: holds.set(HoldKind::transcribing, {id}); break;
      case Work::diarizing: holds.set(HoldKind::diarizing, {id}); break;
      case Work::summarizing: holds.set(HoldKind::summarizing, {id}); break;
      case Work::trimming: holds.set(HoldKind::trimming, {id}); break;
    }
    EXPECT_FALSE(list.rowContextMenu(row).deleteEnabled);
    // Tries the three ways in: the delete command on the selection, the request for a row, and a
    // confirm with no dialog before it. The last one goes straight for the deletion, and both the
    // index entry and the folder must remain.
    appState.setSelection(Selection::recording(id));
    list.deleteSelected();
    EXPECT_FALSE(list.deleteTarget());
    list.requestDelete(row);
    EXPECT_FALSE(list.deleteTarget());
    list.confirmDelete(row);
    EXPECT_TRUE(store->index().recording(id)) << "the store keeps it";
    EXPECT_TRUE(std::filesystem::exists(recordingFolderURL(id)));
    // Clears every kind, not just the one begun in this round; Delete must then be available
    // again.
    for (HoldKind kind : {HoldKind::transcribing, HoldKind::diarizing, HoldKind::summarizing, HoldKind::trimming}) {
      holds.set(kind, {});
    }
    store->work().endExporting(id);
    store->work().endMerging({id});
    store->work().endTranscoding(id);
    EXPECT_TRUE(list.rowContextMenu(row).deleteEnabled);
  }
}

TEST_F(LibraryListTest, DeletingTheSelectedRecordingLetsGoOfTheSelectionFirst) {
  const auto selected = add(1, "定例");
  const auto other = add(2, "other");
  auto& list = makeList();
  appState.setSelection(Selection::recording(selected->id()));
  // Starts as live, not nullopt, so that the final check fails if the signal never arrives. A list
  // that updated before the selection was released would record the deleted recording here.
  std::optional<Selection> selectionWhenRowsChanged = Selection::live();
  QObject::connect(&store->index(), &RecordingIndex::recordingsChanged,
                   [&] { selectionWhenRowsChanged = appState.selection(); });

  // Sets the target and deletes nothing yet; `acceptDelete` does the work.
  list.deleteSelected();
  ASSERT_EQ(list.deleteTarget(), selected);
  EXPECT_EQ(list.deleteConfirmation().title, "「定例」を削除しますか？");
  list.acceptDelete();
  EXPECT_FALSE(list.deleteTarget());
  EXPECT_FALSE(store->index().recording(selected->id()));
  EXPECT_EQ(selectionWhenRowsChanged, std::nullopt);

  appState.setSelection(Selection::live());
  // A cancelled request leaves the recording in place.
  list.requestDelete(other);
  list.cancelDelete();
  EXPECT_TRUE(store->index().recording(other->id()));
  list.deleteSelected();
  EXPECT_FALSE(list.deleteTarget()) << "live selected: nothing";
}

TEST_F(LibraryListTest, RenameHandsTheTypedTextToTheRecorderOnce) {
  const auto row = add(1, "weekly");
  auto& list = makeList();
  list.beginRename(row);
  EXPECT_EQ(list.renameDraft(), "weekly");
  // An empty title is passed on as typed; what to make of it is left to the receiver.
  list.setRenameDraft("");
  list.commitRename();
  // The first commit has already cleared the target, so this one must not send a second rename.
  list.commitRename();
  EXPECT_EQ(environment.renames, (std::vector<std::pair<std::string, std::string>>{{row->id(), ""}}));
  EXPECT_FALSE(list.renameTarget());
  list.beginRename(row);
  list.cancelRename();
  // Cancelling drops the target too, so the late commit finds nothing to rename and the count
  // stays at 1.
  list.commitRename();
  EXPECT_EQ(environment.renames.size(), 1u);
}

TEST_F(LibraryListTest, AMergeSelectsTheRemainingRecordingOrShowsTheFailure) {
  // The durations show the rounding: 3725.5 seconds are 1 h 2 min 5.5 s and read 1:02:06, while
  // 59.4 seconds read 0:59.
  const auto previous = add(2, "朝会", 0, std::nullopt, 3725.5);
  // Number 1 is created one second after number 2, which makes the other row its predecessor.
  const auto target = add(1, "朝会の続き", 0, std::nullopt, 59.4);
  auto& list = makeList();
  list.requestMerge(target);
  ASSERT_TRUE(list.showMergeConfirm());
  EXPECT_EQ(list.mergeCandidate(), previous);
  // Formatted with the same fixed calendar as the list, so the expected text does not depend on
  // the machine's time zone.
  const std::string when1 = libraryShortDate(previous->createdAt(), testing::kTokyo);
  const std::string when2 = libraryShortDate(target->createdAt(), testing::kTokyo);
  EXPECT_EQ(list.mergeConfirmationMessage(*target, *previous),
            "「朝会」（" + when1 + "・1:02:06）に「朝会の続き」（" + when2 +
                "・0:59）を結合します。\n結合後、「朝会の続き」は削除されます。文字起こしが両方に無い場合は破棄され、"
                "あとで作り直しが必要です。");

  // Starts away from the library so that the switch back after the merge can be seen.
  appState.setMode(AppState::WindowMode::settings);
  // Runs in the middle of the merge, the one moment when `isMerging` can be observed as true. It
  // returns the id of the surviving recording, which the list must then select.
  environment.mergeResult = [&](const std::string&) -> platform::Result<std::string, std::string> {
    EXPECT_TRUE(list.isMerging());
    return previous->id();
  };
  list.confirmMerge();
  platform::testing::runUntilIdle();
  EXPECT_EQ(environment.mergeRequests, std::vector<std::string>{target->id()});
  EXPECT_FALSE(list.isMerging());
  EXPECT_FALSE(list.mergeTarget());
  EXPECT_EQ(appState.selection(), Selection::recording(previous->id()));
  EXPECT_EQ(appState.mode(), AppState::WindowMode::library);

  environment.mergeResult = [](const std::string&) -> platform::Result<std::string, std::string> {
    return platform::fail(std::string("結合できる直前の録音が見つかりません。"));
  };
  // The same row can be used again because the fake merges nothing.
  list.requestMerge(target);
  list.confirmMerge();
  platform::testing::runUntilIdle();
  EXPECT_EQ(list.mergeErrorMessage(), "結合できる直前の録音が見つかりません。");
  EXPECT_FALSE(list.isMerging());
  list.dismissMergeError();
  EXPECT_FALSE(list.mergeErrorMessage());

  list.requestMerge(target);
  // Clears the target, so the confirm sends no request. The total stays at 2: one success and one
  // failure.
  list.cancelMerge();
  list.confirmMerge();
  platform::testing::runUntilIdle();
  EXPECT_EQ(environment.mergeRequests.size(), 2u) << "cancelled: nothing merges";
}

TEST_F(LibraryListTest, ADropImportsOnlyAudioAndMovieFiles) {
  auto& list = makeList();
  EXPECT_FALSE(list.handleDrop({"/tmp/notes.txt"}));
  EXPECT_EQ(environment.lastError, LibraryListViewModel::kUnsupportedDrop);
  EXPECT_TRUE(environment.imports.empty());
  // One usable file is enough for the drop to succeed. The URL is decoded to a plain path, the
  // upper-case extension counts, and the text file and the name without an extension are left out.
  EXPECT_TRUE(list.handleDrop({"/tmp/notes.txt", "file:///tmp/%E4%BC%9A%E8%AD%B0.M4A", "/tmp/call.mov", "/tmp/noext"}));
  EXPECT_EQ(environment.imports, (std::vector<std::vector<std::string>>{{"/tmp/会議.M4A", "/tmp/call.mov"}}));
}

TEST_F(LibraryListTest, TheSpaceKeyPlaysPausesOrTogglesTheTrimPreview) {
  const auto row = add(1, "weekly");
  auto& list = makeList();
  EXPECT_FALSE(list.togglePlayback()) << "no selection";
  appState.setSelection(Selection::live());
  EXPECT_FALSE(list.togglePlayback());
  appState.setSelection(Selection::recording(row->id()));
  appState.setMode(AppState::WindowMode::settings);
  EXPECT_FALSE(list.togglePlayback());
  appState.setMode(AppState::WindowMode::library);
  // A trim that is running on the recording blocks playback as well, even with the library
  // showing.
  holds.set(HoldKind::trimming, {row->id()});
  EXPECT_FALSE(list.togglePlayback());
  holds.set(HoldKind::trimming, {});
  // None of the refusals above may have reached the player.
  EXPECT_EQ(environment.plays + environment.pauses, 0);

  // The first press finds the player stopped and plays, the second finds it playing and pauses.
  EXPECT_TRUE(list.togglePlayback());
  EXPECT_TRUE(list.togglePlayback());
  EXPECT_EQ(environment.plays, 1);
  EXPECT_EQ(environment.pauses, 1);
  // In trim mode the key is still handled, but it raises the preview request counter and leaves
  // the player alone.
  appState.setTrimModeRecordingID(row->id());
  EXPECT_TRUE(list.togglePlayback());
  EXPECT_EQ(appState.trimPreviewToggleRequests(), 1);
  EXPECT_EQ(environment.plays, 1);
}

TEST_F(LibraryListTest, RowsReadTheirMetaWhenShownWhenTheirContentChangesAndEveryMinute) {
  const auto row = add(1, "weekly");
  add(2, "never shown");
  writeMeta(row->id(), [&](RecordingMeta& meta) { meta.audioDeletedAt = now; });
  auto& list = makeList();
  auto& rows = list.rows();
  ASSERT_EQ(rows.rowCount(), 2);
  // Building the list and counting its rows reads no metadata; the first `data` call for a row
  // does.
  EXPECT_EQ(rows.metaReads(), 0);
  EXPECT_EQ(rows.data(rows.index(0), LibraryListModel::audioDeletedTextRole).toString(), "音声なし");
  (void)rows.data(rows.index(0), LibraryListModel::titleRole);
  EXPECT_EQ(rows.metaReads(), 1) << "redraws read nothing";

  // A change of hold makes the row stale, so the next `data` call reads once more. The version
  // bump and the passing minute below do the same, taking the count from 2 to 3 and then 4.
  holds.set(HoldKind::summarizing, {row->id()});
  EXPECT_EQ(rows.data(rows.index(0), LibraryListModel::processingTextRole).toString(), "要約中");
  EXPECT_EQ(rows.metaReads(), 2);
  environment.bumpDrivePublishVersion();
  (void)rows.data(rows.index(0), LibraryListModel::titleRole);
  EXPECT_EQ(rows.metaReads(), 3);
  clock.advanceSeconds(60);
  platform::testing::runUntilIdle();
  (void)rows.data(rows.index(0), LibraryListModel::titleRole);
  EXPECT_EQ(rows.metaReads(), 4);
}

}  // namespace
}  // namespace ostrel
