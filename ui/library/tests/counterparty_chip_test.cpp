/*
 * Drives the counterparty chip of one recording through its texts, its rename and merge dialogs
 * and its picker, against a real store and roster. The chip shows one dialog at a time: a
 * follow-up question or failure is queued until the closing one has gone, and comes up when posted
 * work runs. The tests therefore check the state once right after an action and again after
 * `settle()`. Results are read back from the index, the roster and the counterparty filter of the
 * application state.
 */
#include <gtest/gtest.h>

#include "ui/library/counterparty_chip_model.h"
#include "ui/library/tests/library_list_test_support.h"

namespace ostrel {
namespace {

using Mode = CounterpartyChipModel::PickerMode;
using Row = CounterpartyChipModel::PickerRow;

// Adds a chip to the list fixture, built over the same store, roster and application state, so a
// change made through one shows in the others.
class CounterpartyChipTest : public testing::LibraryListTest {
 protected:
  // Replaces the chip of an earlier call, so a reference returned before is dead afterwards. Rows
  // and roster entries are added first, and the chip then settles on the given recording.
  CounterpartyChipModel& chipFor(const std::shared_ptr<Recording>& row) {
    chip = std::make_unique<CounterpartyChipModel>(store->index(), store->edits(), holds, *customers, appState, clock);
    chip->setRecordingID(row->id());
    settle();
    return *chip;
  }
  // Runs the posted work, which is where the chip opens a queued dialog.
  static void settle() { platform::testing::runUntilIdle(); }
  std::unique_ptr<CounterpartyChipModel> chip;
};

TEST_F(CounterpartyChipTest, TheChipTellsUndecidedNoneAndWhoDecided) {
  roster("Acme Inc", {"アクメ"});
  const auto undecided = add(1, "a");
  const auto none = add(2, "b");
  // An entry without a name means "decided: none", unlike a missing entry, which means undecided.
  // The source "llm" is what makes the chip call it automatic.
  ASSERT_TRUE(writeMeta(none->id(), [](RecordingMeta& m) { m.counterparty = CounterpartyMeta{std::nullopt, "llm"}; }).id.size());
  // The metadata was changed behind the index, which has to read it again before the chip can tell
  // this row from the undecided one.
  store->index().reindexRecording(none->id());
  const auto alias = add(3, "c", 0, "アクメ");
  // The double space is deliberate: no roster entry matches this name, so the chip must show the
  // stored spelling untouched.
  const auto unknown = add(4, "d", 0, "Beta  Co");

  auto& chip = chipFor(undecided);
  EXPECT_EQ(chip.displayName(), "未判定");
  EXPECT_EQ(chip.helpText(), "要約が終わると自動で判定します");
  EXPECT_EQ(chip.accessibilityLabel(), "相手: 未判定");
  EXPECT_FALSE(chip.renameEnabled());
  EXPECT_FALSE(chip.mergeEnabled());
  // Undecided and none are counted together, which gives 2; the other two recordings have names.
  EXPECT_EQ(chip.recordingsItem(), "この相手の録音 (2)") << "recordings without a counterparty name";
  chip.showRecordingsOfCounterparty();
  EXPECT_EQ(appState.counterpartyFilter(), CounterpartyFilter::unclassified());

  chip.setRecordingID(none->id());
  EXPECT_EQ(chip.displayName(), "なし");
  EXPECT_TRUE(chip.isAutomatic());
  EXPECT_EQ(chip.helpText(), "自動判定");
  EXPECT_EQ(chip.accessibilityLabel(), "相手: なし（自動判定）");

  chip.setRecordingID(alias->id());
  EXPECT_EQ(chip.displayName(), "Acme Inc");
  EXPECT_EQ(chip.accessibilityLabel(), "相手: Acme Inc（手動で設定）");
  EXPECT_FALSE(chip.mergeEnabled()) << "the roster holds only its own customer";
  chip.setRecordingID(unknown->id());
  EXPECT_EQ(chip.displayName(), "Beta  Co") << "as stored";
  // Merging needs a roster customer other than the recording's own. "Beta  Co" can go into "Acme
  // Inc", whereas the alias above already belongs to it.
  EXPECT_TRUE(chip.mergeEnabled());

  ASSERT_TRUE(store->work().beginMerging({unknown->id()}));
  EXPECT_FALSE(chip.menuEnabled());
}

TEST_F(CounterpartyChipTest, RenamingOntoAnExistingNameAsksToMergeOnceTheAlertHasGone) {
  roster("Acme Inc");
  roster("Beta Co");
  const auto row = add(1, "a", 0, "Acme Inc");
  // A second recording of the same customer, so the merge question has to count 2 and not just the
  // row of the chip.
  add(2, "b", 0, "Acme Inc");
  add(3, "c", 0, "Beta Co");
  auto& chip = chipFor(row);
  appState.setCounterpartyFilter(CounterpartyFilter::named("Acme Inc"));

  chip.beginRename();
  settle();
  EXPECT_EQ(chip.renameDraft(), "Acme Inc");
  // Differs from "Beta Co" in case and spacing, yet must be recognised as that name and not become
  // a new one.
  chip.setRenameDraft("beta  co");
  chip.commitRename();
  EXPECT_FALSE(chip.pendingMerge()) << "not while the alert is closing";
  settle();
  ASSERT_TRUE(chip.pendingMerge());
  EXPECT_EQ(chip.mergeTitleQt(), "『Acme Inc』を『Beta Co』にまとめます（録音 2 件）");
  EXPECT_EQ(chip.mergeMessageQt(),
            "『Beta Co』という名前は既にあります。元の名前は別名として残ります。この操作は元に戻せません。");
  EXPECT_EQ(store->index().counterparties().at(row->id()).name, "Acme Inc") << "nothing changed yet";

  chip.confirmPendingMerge();
  settle();
  EXPECT_EQ(store->index().counterparties().at(row->id()).name, "Beta Co");
  EXPECT_EQ(appState.counterpartyFilter(), CounterpartyFilter::named("Beta Co")) << "the filter follows";
  EXPECT_FALSE(chip.isPresenting());

  chip.beginRename();
  // Nobody in the roster has this name, so the rename goes through without a merge question, and
  // the filter moves along again.
  chip.setRenameDraft("Gamma KK");
  chip.commitRename();
  settle();
  EXPECT_EQ(store->index().counterparties().at(row->id()).name, "Gamma KK");
  EXPECT_EQ(appState.counterpartyFilter(), CounterpartyFilter::named("Gamma KK"));

  chip.beginRename();
  // A blank draft just ends the rename: no question, no failure and no target left behind.
  chip.setRenameDraft("  ");
  chip.commitRename();
  settle();
  EXPECT_FALSE(chip.renameTarget());
  EXPECT_FALSE(chip.pendingMerge());
  EXPECT_FALSE(chip.failure());
}

TEST_F(CounterpartyChipTest, AMergeOfANameOutsideTheRosterEndsInTheFailureAlert) {
  roster("Acme Inc");
  // The name is stored on the recording but has no roster entry. The rename still leads to the
  // merge question, and it is the confirmed merge that finds no customer to merge from.
  const auto row = add(1, "a", 0, "Loose Name");
  auto& chip = chipFor(row);
  chip.beginRename();
  chip.setRenameDraft("Acme Inc");
  chip.commitRename();
  settle();
  ASSERT_TRUE(chip.pendingMerge());
  chip.confirmPendingMerge();
  EXPECT_FALSE(chip.failure()) << "queued behind the closing dialog";
  settle();
  ASSERT_TRUE(chip.failure());
  EXPECT_EQ(*chip.failure(), (CounterpartyChipModel::OperationFailure{"統合できませんでした", "名簿に相手が見つかりませんでした。"}));
  chip.dismissFailure();
  settle();
  EXPECT_FALSE(chip.isPresenting());
}

TEST_F(CounterpartyChipTest, AssignStoresTheRosterFormAndReportsFailuresAfterThePickerCloses) {
  roster("Acme Inc");
  const auto row = add(1, "a");
  auto& chip = chipFor(row);

  chip.openPicker(Mode::set);
  settle();
  // Spaces alone are an error, not a way to say "none". The picker closes at once, while the
  // failure waits for the posted work.
  chip.assign(std::string("   "));
  EXPECT_FALSE(chip.picker());
  EXPECT_FALSE(chip.failure());
  settle();
  ASSERT_TRUE(chip.failure());
  EXPECT_EQ(chip.failure()->message, "名前が空です。");
  chip.dismissFailure();
  settle();

  chip.openPicker(Mode::set);
  settle();
  // The lower-case text resolves to the roster customer, and the roster's spelling is what gets
  // stored.
  chip.assign(std::string("acme inc"));
  settle();
  EXPECT_EQ(store->index().counterparties().at(row->id()).name, "Acme Inc");

  chip.openPicker(Mode::set);
  settle();
  const auto usedBefore = customers->customerMatching("Acme Inc")->lastUsedAt;
  // Moves the clock so that a wrongly noted use would leave a later time than `usedBefore`.
  clock.advanceSeconds(10);
  // nullopt is the explicit choice of no counterparty, and is stored as a manual decision.
  chip.assign(std::nullopt);
  settle();
  EXPECT_TRUE(chip.isExplicitlyNone());
  EXPECT_EQ(chip.displayName(), "なし");
  EXPECT_EQ(chip.helpText(), "手動で設定");
  EXPECT_EQ(customers->customerMatching("Acme Inc")->lastUsedAt, usedBefore) << "no name is noted";

  // The folder is gone: meta.json cannot be written.
  std::filesystem::remove_all(recordingFolderURL(row->id()));
  chip.openPicker(Mode::set);
  settle();
  chip.assign(std::string("Acme Inc"));
  settle();
  ASSERT_TRUE(chip.failure());
  EXPECT_EQ(chip.failure()->message, "録音の情報（meta.json）を書き込めませんでした。");
}

TEST_F(CounterpartyChipTest, ThePickerMatchesAliasesPicksExactNamesAndHidesItsOwnInMergeMode) {
  roster("Acme Inc", {"アクメ 商事"});
  // Gives "Acme Labs" the later use, so it must come first although it has 0 recordings and "Acme
  // Inc" has 2.
  clock.advanceSeconds(5);
  roster("Acme Labs");
  const auto row = add(1, "a", 0, "Acme Inc");
  add(2, "b", 0, "Acme Inc");
  auto& chip = chipFor(row);

  chip.openPicker(Mode::set);
  settle();
  EXPECT_EQ(chip.pickerCandidates(Mode::set), (std::vector<Row>{{"Acme Labs", 0}, {"Acme Inc", 2}}))
      << "most recently used first";
  // The alias was entered with a space and is typed without one; it still finds the customer,
  // which is listed under its main name.
  chip.setPickerText("アクメ商事");
  EXPECT_EQ(chip.pickerCandidates(Mode::set), (std::vector<Row>{{"Acme Inc", 2}}));
  EXPECT_FALSE(chip.newCounterpartyName()) << "known under another spacing";
  chip.setPickerText("acme inc");
  chip.submitPickerText();
  settle();
  EXPECT_EQ(store->index().counterparties().at(row->id()).name, "Acme Inc") << "the exact match, not the first row";

  chip.openPicker(Mode::merge);
  settle();
  // In merge mode the recording's own customer is left out, so its exact name leaves nothing to
  // choose.
  chip.setPickerText("Acme Inc");
  EXPECT_TRUE(chip.pickerCandidates(Mode::merge).empty());
  EXPECT_EQ(chip.pickerEmptyText(), "一致する相手がありません");
  chip.submitPickerText();
  settle();
  EXPECT_TRUE(chip.picker()) << "nothing to pick: Return does nothing";
  chip.setPickerText("");
  EXPECT_EQ(chip.pickerCandidates(Mode::merge), (std::vector<Row>{{"Acme Labs", 0}}));

  // Two recordings still carry this name, so the entry stays. "Acme Labs" has none and can go.
  chip.deleteFromRoster("Acme Inc");
  EXPECT_TRUE(customers->customerMatching("Acme Inc")) << "still used by recordings";
  chip.deleteFromRoster("Acme Labs");
  EXPECT_FALSE(customers->customerMatching("Acme Labs"));
  EXPECT_TRUE(chip.picker()) << "the picker stays open";
}

TEST_F(CounterpartyChipTest, AnEmptyRosterStillOffersANewNameAndSwitchingRecordingsDropsEverything) {
  const auto row = add(1, "a");
  const auto other = add(2, "b");
  auto& chip = chipFor(row);
  chip.openPicker(Mode::set);
  settle();
  EXPECT_EQ(chip.pickerEmptyText(), "選べる相手がありません");
  // Spaces count as typed text for the empty message, which changes from "nothing to choose" to
  // "no match", but they offer no new name.
  chip.setPickerText("   ");
  EXPECT_EQ(chip.pickerEmptyText(), "一致する相手がありません");
  EXPECT_FALSE(chip.newCounterpartyName());
  // The run of two spaces is shortened to one in the name that the button offers.
  chip.setPickerText("Delta  Co");
  EXPECT_EQ(chip.newNameButton(), "「Delta Co」を新しい相手にする");

  chip.assign(std::string(""));  // a failure queued behind the closing popover
  // The switch comes before the posted work runs, so the failure of the first recording must not
  // appear over the second one.
  chip.setRecordingID(other->id());
  settle();
  EXPECT_FALSE(chip.picker());
  EXPECT_FALSE(chip.failure()) << "the queued step was dropped";
  EXPECT_EQ(chip.pickerText(), "");
}

}  // namespace
}  // namespace ostrel
