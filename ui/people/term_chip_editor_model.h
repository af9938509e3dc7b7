#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The context terms of one recording as chips: the glossary's terms as fixed chips, the
// recording's own terms as editable chips, an add chip, and (signed in) a notes box whose
// text the backend's extractor turns into more terms. The editor owns no storage: its host
// hands it read-write bindings to the notes and the terms and decides where they live.
// Main thread.
class TermChipEditorModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showsExtraction READ showsExtraction NOTIFY changed)
  Q_PROPERTY(QString notes READ notesQt WRITE setNotesQt NOTIFY changed)
  Q_PROPERTY(bool showsNotesPlaceholder READ showsNotesPlaceholder NOTIFY changed)
  Q_PROPERTY(bool isExtracting READ isExtracting NOTIFY changed)
  Q_PROPERTY(bool extractEnabled READ extractEnabled NOTIFY changed)
  Q_PROPERTY(QString extractHelp READ extractHelpQt NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusTextQt NOTIFY changed)
  Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed)
  Q_PROPERTY(QStringList glossaryChips READ glossaryChips NOTIFY changed)
  Q_PROPERTY(QVariantList chips READ chipList NOTIFY changed)
  Q_PROPERTY(QString editingText READ editingTextQt WRITE setEditingTextQt NOTIFY changed)
  Q_PROPERTY(bool hasPromotion READ hasPromotion NOTIFY changed)

 public:
  struct Binding {
    std::function<std::string()> notes;
    std::function<void(std::string)> setNotes;
    std::function<std::vector<std::string>()> terms;
    std::function<void(std::vector<std::string>)> setTerms;
  };
  // None is a failure of any kind.
  using Extract = std::function<QCoro::Task<std::optional<std::vector<std::string>>>(std::string notes)>;
  using Promote = std::function<void(const std::string& term)>;

  explicit TermChipEditorModel(Binding binding, QObject* parent = nullptr);

  void setAppliedGlossaryTerms(std::vector<std::string> terms);
  void setOnPromoteToGlossary(Promote promote);
  void setSignedIn(bool signedIn);
  void setAIExtract(Extract extract);
  // The host's values changed underneath the editor; other notes end the last notice.
  void bindingChanged();

  std::string notes() const { return binding_.notes(); }
  void setNotes(std::string notes);
  std::vector<std::string> terms() const { return binding_.terms(); }
  const std::vector<std::string>& appliedGlossaryTerms() const { return glossary_; }
  bool showsExtraction() const { return signedIn_ && extract_ != nullptr; }
  bool showsNotesPlaceholder() const { return notes().empty(); }
  bool isExtracting() const { return isExtracting_; }
  bool extractEnabled() const;
  std::string extractHelp() const;
  const std::optional<std::string>& aiError() const { return aiError_; }
  const std::optional<std::string>& extractNotice() const { return extractNotice_; }
  const std::optional<int>& editingIndex() const { return editingIndex_; }
  const std::string& editingText() const { return editingText_; }
  void setEditingText(std::string text);
  bool hasPromotion() const { return promote_ != nullptr; }

  // Appends the trimmed texts that are neither blank, nor a term already, nor a glossary
  // term, each as its own change of the terms; the number appended.
  int mergeExtracted(const std::vector<std::string>& extracted);

  // The extraction button: one extraction at a time, on the notes as they are.
  Q_INVOKABLE void startExtraction();
  Q_INVOKABLE void beginEdit(int index);
  // The add chip: an empty term in edit mode at the end.
  Q_INVOKABLE void add();
  // Return in the edit field, or the field losing the focus.
  Q_INVOKABLE void commitEdit();
  Q_INVOKABLE void remove(int index);
  Q_INVOKABLE void promote(int index);

  QString notesQt() const { return QString::fromStdString(notes()); }
  void setNotesQt(const QString& notes) { setNotes(notes.toStdString()); }
  QString extractHelpQt() const { return QString::fromStdString(extractHelp()); }
  QString statusTextQt() const;
  bool statusIsError() const { return aiError_.has_value(); }
  QStringList glossaryChips() const;
  // {text, editing} per term, in order.
  QVariantList chipList() const;
  QString editingTextQt() const { return QString::fromStdString(editingText_); }
  void setEditingTextQt(const QString& text) { setEditingText(text.toStdString()); }

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> extract(std::string notes);

  Binding binding_;
  std::vector<std::string> glossary_;
  Promote promote_;
  bool signedIn_ = false;
  Extract extract_;
  bool isExtracting_ = false;
  std::optional<std::string> aiError_;
  std::optional<std::string> extractNotice_;
  std::optional<int> editingIndex_;
  std::string editingText_;
  std::string seenNotes_;
};

namespace TermChipTexts {
inline constexpr const char* kExtractTitle = "AIで単語を自動追加";
inline constexpr const char* kNotesPlaceholder = "事前メール・前提メモを貼り付け…";
inline constexpr const char* kNotesHint =
    "「AI で抽出」を押すと本文が抽出のため送信されます。要約に渡るのは下の単語だけです。";
inline constexpr const char* kExtractButton = "AI で抽出";
inline constexpr const char* kHelpExtracting = "抽出中です。しばらくお待ちください。";
inline constexpr const char* kHelpBlank =
    "貼り付けた本文から抽出します。上の欄に事前メールや前提メモを貼り付けてください。";
inline constexpr const char* kHelpReady =
    "本文をバックエンド経由で AI に送り、固有名詞を抽出します（生文が一時的に API に出ます）。";
inline constexpr const char* kSignInHint = "サインインすると事前メール等から用語を自動抽出できます。";
inline constexpr const char* kNothingFound = "固有名詞は見つかりませんでした。";
inline constexpr const char* kAddedSuffix = " 件を追加しました。";
inline constexpr const char* kFailed = "AI 抽出に失敗しました。時間を置いて再試行してください。";
inline constexpr const char* kGlossaryChipHelp = "単語帳（常時適用）の語です。設定の単語帳から編集します。";
}  // namespace TermChipTexts

}  // namespace ostrel
