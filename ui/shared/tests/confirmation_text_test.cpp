/*
 * Checks the confirmation wording for present, empty and absent subjects, then the copy function
 * against the application's real clipboard. The clipboard test needs a running QGuiApplication and
 * overwrites whatever the clipboard held.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/ui/pasteboard.h"
#include "ui/shared/confirmation_text.h"

namespace ostrel {
namespace {

// The last three rows pass a subject to kinds that ignore it, so their titles must come out
// unchanged. The empty subject must keep its brackets and not turn into the fallback.
TEST(ConfirmationTexts, SubjectsAreQuotedOrReplacedByTheirFallback) {
  struct Case {
    ConfirmationKind kind;
    std::optional<std::string> subject;
    const char* title;
  };
  const Case cases[] = {
      {ConfirmationKind::deleteRecording, "定例会議", "「定例会議」を削除しますか？"},
      {ConfirmationKind::deleteRecording, std::nullopt, "この録音を削除しますか？"},
      {ConfirmationKind::retranscribe, "", "「」を再文字起こししますか？"},
      {ConfirmationKind::removeTerm, std::nullopt, "この用語を単語帳から削除しますか？"},
      {ConfirmationKind::removeTerm, "ベクトル検索", "「ベクトル検索」を単語帳から削除しますか？"},
      {ConfirmationKind::resummarize, "定例会議", "要約を作り直しますか？"},
      {ConfirmationKind::relabelSpeakers, "定例会議", "話者ラベルを付け直しますか？"},
      {ConfirmationKind::mergeSpeakers, "定例会議", "話者を統合しますか？"},
  };
  for (const Case& c : cases) EXPECT_EQ(confirmationText(c.kind, c.subject).title, c.title);

  // Compares title, message and label together through the defaulted equality.
  EXPECT_EQ(confirmationText(ConfirmationKind::deleteRecording, "x"),
            (ConfirmationText{"「x」を削除しますか？",
                              "音声・文字起こし・要約がすべて削除されます。この操作は取り消せません。", "削除"}));
  EXPECT_EQ(confirmationText(ConfirmationKind::resummarize, std::nullopt).confirmLabel, "再要約");
}

TEST(CopyToPasteboard, ReplacesEverythingWithOneItemOfPlainTextAndOptionalHTML) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Carries a custom format besides text, so leftovers of the old content would show. The
  // clipboard takes ownership in setMimeData, hence no delete.
  auto* earlier = new QMimeData;
  earlier->setData("application/x-earlier", "old");
  earlier->setText("old text");
  clipboard->setMimeData(earlier);

  platform::ui::Pasteboard pasteboard(clipboard);
  copyToPasteboard("<b>要約</b>", "要約", pasteboard);
  const QMimeData* both = clipboard->mimeData();
  ASSERT_TRUE(both);
  EXPECT_FALSE(both->hasFormat("application/x-earlier"));
  EXPECT_EQ(both->text(), "要約");
  EXPECT_EQ(both->html(), "<b>要約</b>");

  copyToPasteboard(std::nullopt, "plain only", pasteboard);
  // Fetched again, because the clipboard owns the data and the earlier pointer may not outlive the
  // second copy.
  const QMimeData* plain = clipboard->mimeData();
  // The exact list also proves that the HTML of the first copy is gone.
  EXPECT_EQ(plain->formats(), QStringList{"text/plain"});
  EXPECT_EQ(pasteboard.plainText(), "plain only");
  EXPECT_FALSE(pasteboard.html());
}

}  // namespace
}  // namespace ostrel
