/*
 * Tests the chip editor against a host that is just two values, without a recorder or a backend.
 * The editor reads through its bindings, so a test sets up a state by assigning the host's members
 * and then looks at what the editor wrote back. Extraction runs as a coroutine whose result each
 * test chooses beforehand.
 */
#include <gtest/gtest.h>

#include "platform/testing/qt/run_until_idle.h"
#include "ui/people/term_chip_editor_model.h"

namespace ostrel {
namespace {

using Terms = std::vector<std::string>;

// The host's two values, with every write of the terms kept.
struct Host {
  std::string notes;
  Terms terms;
  std::vector<Terms> writes;

  TermChipEditorModel::Binding binding() {
    return {[this] { return notes; }, [this](std::string value) { notes = std::move(value); },
            [this] { return terms; },
            [this](Terms value) {
              // Copied first, as the next line moves the value into the record.
              terms = value;
              writes.push_back(std::move(value));
            }};
  }
};

class TermChipEditorTest : public ::testing::Test {
 protected:
  TermChipEditorTest() {
    editor.setAppliedGlossaryTerms({"単語帳語"});
    editor.setSignedIn(true);
    // The answer is read when the extraction runs, so a test sets it just before. Left unset it is
    // none, which the editor takes as a failure.
    editor.setAIExtract([this](std::string notes) -> QCoro::Task<std::optional<Terms>> {
      sent.push_back(notes);
      co_return answer;
    });
  }
  void extract() {
    editor.startExtraction();
    // The extraction may finish only in the event loop, so its results are checked after the loop
    // has gone idle.
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  std::string status() const { return editor.statusTextQt().toStdString(); }

  Host host;
  // Declared after host because its bindings point into it: host is built first and destroyed
  // last.
  TermChipEditorModel editor{host.binding()};
  std::optional<Terms> answer;
  std::vector<std::string> sent;
};

TEST_F(TermChipEditorTest, ExtractedTermsAreTrimmedAndAppendedOnceEachAsTheirOwnChange) {
  host.terms = {"既存"};
  struct Case {
    Terms returned;
    Terms appended;
    std::string notice;
  };
  // In the first case " 山田 " is trimmed and appended, after which the second 山田 is a repeat; 既存
  // was there before, and the ideographic space with a newline trims to nothing. That leaves one.
  // The terms pile up from case to case, so each round compares with a copy taken before it.
  const std::vector<Case> cases = {
      {{" 山田 ", "山田", "", "既存", "\u3000\n"}, {"山田"}, "1 件を追加しました。"},
      {{"単語帳語", " 単語帳語"}, {}, "固有名詞は見つかりませんでした。"},
      {{"A", "B", "C"}, {"A", "B", "C"}, "3 件を追加しました。"},
      {{}, {}, "固有名詞は見つかりませんでした。"},
  };
  host.notes = "本文\n";
  for (const Case& c : cases) {
    const Terms before = host.terms;
    host.writes.clear();
    answer = c.returned;
    extract();
    Terms expected = before;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(host.terms, expected);
    // One write per appended term: A, B and C make three, and a round that finds nothing new
    // writes nothing.
    EXPECT_EQ(host.writes.size(), c.appended.size());
    EXPECT_EQ(status(), c.notice);
    EXPECT_FALSE(editor.statusIsError());
    EXPECT_FALSE(editor.isExtracting());
  }
  // The notes go out as typed.
  EXPECT_EQ(sent.front(), "本文\n");
}

TEST_F(TermChipEditorTest, AFailureStaysThroughNoteEditsUntilTheNextExtraction) {
  host.notes = "メール";
  answer = std::nullopt;
  extract();
  EXPECT_TRUE(editor.statusIsError());
  EXPECT_EQ(status(), "AI 抽出に失敗しました。時間を置いて再試行してください。");
  // The failure survives this edit because the user still has to learn of it; only another
  // extraction replaces it.
  editor.setNotes("メール本文");
  EXPECT_EQ(status(), "AI 抽出に失敗しました。時間を置いて再試行してください。");

  answer = Terms{"X"};
  extract();
  EXPECT_FALSE(editor.statusIsError());
  EXPECT_EQ(status(), "1 件を追加しました。");
  // A notice, unlike a failure, goes with the next change of the notes.
  editor.setNotes("メール本文2");
  EXPECT_EQ(status(), "");
}

TEST_F(TermChipEditorTest, BlankNotesDisableTheButtonWithoutThePlaceholderAndTheHintReplacesTheArea) {
  // Blank but not empty: the button looks at the trimmed text, the placeholder at whether there is
  // any text at all, since it would otherwise be drawn over typed spaces.
  host.notes = " \n ";
  EXPECT_FALSE(editor.extractEnabled());
  EXPECT_FALSE(editor.showsNotesPlaceholder());
  EXPECT_EQ(editor.extractHelp(), TermChipTexts::kHelpBlank);
  editor.startExtraction();
  host.notes = "";
  EXPECT_TRUE(editor.showsNotesPlaceholder());
  host.notes = "x";
  EXPECT_TRUE(editor.extractEnabled());
  EXPECT_EQ(editor.extractHelp(), TermChipTexts::kHelpReady);

  EXPECT_TRUE(editor.showsExtraction());
  // Being signed in and having an extractor are both required, so each is taken away in turn.
  editor.setSignedIn(false);
  EXPECT_FALSE(editor.showsExtraction());
  editor.setSignedIn(true);
  editor.setAIExtract({});
  EXPECT_FALSE(editor.showsExtraction());
}

TEST_F(TermChipEditorTest, AnEditThatIsBlankOrRepeatsAChipOrAGlossaryTermRemovesTheChip) {
  struct Case {
    std::string typed;
    Terms after;
  };
  // The first chip, A, is edited each time. Typing B repeats the other chip, so the edited one
  // goes and {"B"} is left. Typing A again is no repeat, as a chip is not compared with itself.
  const std::vector<Case> cases = {
      {" 新しい ", {"新しい", "B"}},
      {"B", {"B"}},
      {"単語帳語", {"B"}},
      {"  ", {"B"}},
      {"A", {"A", "B"}},
  };
  for (const Case& c : cases) {
    host.terms = {"A", "B"};
    editor.beginEdit(0);
    EXPECT_EQ(editor.editingText(), "A");
    editor.setEditingText(c.typed);
    editor.commitEdit();
    EXPECT_EQ(host.terms, c.after) << c.typed;
    EXPECT_EQ(editor.editingIndex(), std::nullopt);
  }
}

TEST_F(TermChipEditorTest, AnAddedChipLeftBlankLeavesTheTermsAsTheyWere) {
  host.terms = {"A", "B"};
  // The empty term is written to the host at once, at position 2 after A and B, and stays there
  // until the edit is committed.
  editor.add();
  EXPECT_EQ(host.terms, (Terms{"A", "B", ""}));
  EXPECT_EQ(editor.editingIndex(), 2);
  editor.commitEdit();
  EXPECT_EQ(host.terms, (Terms{"A", "B"}));

  // Moving to another chip commits the blank one first; its removal shifts nothing before it.
  editor.add();
  editor.beginEdit(1);
  EXPECT_EQ(host.terms, (Terms{"A", "B"}));
  EXPECT_EQ(editor.editingIndex(), 1);
  EXPECT_EQ(editor.editingText(), "B");
}

TEST_F(TermChipEditorTest, RemovingChipsEndsOrFollowsTheEditAndStalePositionsDoNothing) {
  host.terms = {"A", "B", "C"};
  editor.beginEdit(1);
  editor.remove(1);
  EXPECT_EQ(editor.editingIndex(), std::nullopt);
  EXPECT_EQ(host.terms, (Terms{"A", "C"}));

  editor.beginEdit(1);
  // Removing a chip before the edited one moves the edit from position 1 to 0, so the commit below
  // still lands on C.
  editor.remove(0);
  EXPECT_EQ(editor.editingIndex(), 0);
  editor.setEditingText("C2");
  editor.commitEdit();
  EXPECT_EQ(host.terms, Terms{"C2"});

  // One term is left, so 5, -1 and 3 are all outside the list and must neither write nor start an
  // edit.
  host.writes.clear();
  editor.remove(5);
  editor.beginEdit(-1);
  editor.promote(3);
  EXPECT_TRUE(host.writes.empty());
  EXPECT_EQ(editor.editingIndex(), std::nullopt);
}

TEST_F(TermChipEditorTest, PromotionIsOfferedOnlyWithACallbackAndLeavesTheListToTheHost) {
  host.terms = {"A"};
  EXPECT_FALSE(editor.hasPromotion());
  std::vector<std::string> promoted;
  editor.setOnPromoteToGlossary([&](const std::string& term) { promoted.push_back(term); });
  EXPECT_TRUE(editor.hasPromotion());
  // Only the callback runs. Taking the term out of the list is up to the host, as
  // TermsWindowViewModel::promote() does.
  editor.promote(0);
  EXPECT_EQ(promoted, Terms{"A"});
  EXPECT_EQ(host.terms, Terms{"A"});
}

}  // namespace
}  // namespace ostrel
