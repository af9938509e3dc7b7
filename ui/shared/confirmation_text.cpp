/*
 * Builds the title, message and button label of each confirmation, and replaces the pasteboard's
 * content with a text and its optional HTML. Only the delete, retranscribe and remove-term titles
 * use the subject; the others are fixed.
 */
#include "ui/shared/confirmation_text.h"

#include <QString>

#include "platform/ui/pasteboard.h"

namespace ostrel {

namespace {

// Only an absent subject takes the fallback, which goes in without brackets. An empty string
// counts as present and gives 「」.
std::string quoted(const std::optional<std::string>& subject, const char* fallback) {
  return subject ? "「" + *subject + "」" : std::string(fallback);
}

}  // namespace

ConfirmationText confirmationText(ConfirmationKind kind, const std::optional<std::string>& subject) {
  const std::string recording = quoted(subject, "この録音");
  switch (kind) {
    case ConfirmationKind::deleteRecording:
      return {recording + "を削除しますか？", "音声・文字起こし・要約がすべて削除されます。この操作は取り消せません。",
              "削除"};
    case ConfirmationKind::retranscribe:
      return {recording + "を再文字起こししますか？",
              "いまの文字起こし・話者ラベルの編集・要約は破棄され、作り直されます。", "再文字起こし"};
    case ConfirmationKind::relabelSpeakers:
      return {"話者ラベルを付け直しますか？", "手で直した話者名・統合の結果は失われます。", "付け直す"};
    case ConfirmationKind::mergeSpeakers:
      return {"話者を統合しますか？", "統合した話者は元に戻せません。発言はすべて残る側の話者に付け替えられます。",
              "統合"};
    case ConfirmationKind::resummarize:
      return {"要約を作り直しますか？", "いまの要約は上書きされます。共有済みの Drive Doc も更新されます。", "再要約"};
    case ConfirmationKind::removeTerm:
      return {quoted(subject, "この用語") + "を単語帳から削除しますか？",
              "以後の文字起こしでこの用語は補正されなくなります。", "削除"};
  }
  // Reached only by a value outside the enumerators; all three texts are then empty.
  return {};
}

void copyToPasteboard(const std::optional<std::string>& html, const std::string& plain,
                      platform::ui::Pasteboard& pasteboard) {
  pasteboard.clearContents();
  // Stays empty without HTML, which keeps "no HTML" distinct from an empty HTML string.
  std::optional<QString> htmlText;
  if (html) htmlText = QString::fromStdString(*html);
  pasteboard.writeItem(htmlText, QString::fromStdString(plain));
}

}  // namespace ostrel
