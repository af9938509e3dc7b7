#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "people/glossary_store.h"

namespace ostrel {

// The glossary editor of the settings card "単語帳": the add field, the search row from the
// seventh term on, one row per term with its edit form, and the removal confirmation. Only
// presentation state lives here; every change goes to the store. Main thread.
class GlossaryManagementViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString newTerm READ newTermQt WRITE setNewTermQt NOTIFY changed)
  Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
  Q_PROPERTY(QString searchText READ searchTextQt WRITE setSearchTextQt NOTIFY changed)
  Q_PROPERTY(bool showsSearchRow READ showsSearchRow NOTIFY changed)
  Q_PROPERTY(bool showsClearSearch READ showsClearSearch NOTIFY changed)
  Q_PROPERTY(QString listMessage READ listMessageQt NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rowList NOTIFY changed)
  Q_PROPERTY(QString editTerm READ editTermQt WRITE setEditTermQt NOTIFY changed)
  Q_PROPERTY(QString editNote READ editNoteQt WRITE setEditNoteQt NOTIFY changed)
  Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
  Q_PROPERTY(bool showsDeleteConfirmation READ showsDeleteConfirmation NOTIFY changed)
  Q_PROPERTY(QString deleteTitle READ deleteTitleQt NOTIFY changed)
  Q_PROPERTY(QString deleteMessage READ deleteMessageQt NOTIFY changed)
  Q_PROPERTY(QString deleteButton READ deleteButtonQt NOTIFY changed)

 public:
  static constexpr std::size_t kSearchRowMinimum = 7;

  explicit GlossaryManagementViewModel(GlossaryStore& glossary, QObject* parent = nullptr);

  const std::string& newTerm() const { return newTerm_; }
  void setNewTerm(std::string text);
  const std::string& searchText() const { return searchText_; }
  void setSearchText(std::string text);
  const std::optional<std::string>& editingID() const { return editingID_; }
  const std::string& editTerm() const { return editTerm_; }
  void setEditTerm(std::string text);
  const std::string& editNote() const { return editNote_; }
  void setEditNote(std::string text);
  const std::shared_ptr<GlossaryTerm>& pendingDelete() const { return pendingDelete_; }

  bool addEnabled() const;
  bool showsSearchRow() const { return glossary_.terms().size() >= kSearchRowMinimum; }
  bool showsClearSearch() const { return !searchText_.empty(); }
  // The terms listed, in store order: every one when the trimmed search is empty, else those
  // whose text or memo contains it, case-insensitively.
  std::vector<std::shared_ptr<GlossaryTerm>> filteredTerms() const;
  // The text in place of the list: empty glossary, no match, or none while rows show.
  std::optional<std::string> listMessage() const;
  bool saveEnabled() const;
  bool showsDeleteConfirmation() const { return pendingDelete_ != nullptr; }

  // Return in the add field and the "追加" button.
  Q_INVOKABLE void addTerm();
  Q_INVOKABLE void clearSearch() { setSearchText({}); }
  Q_INVOKABLE void beginEdit(const QString& id);
  Q_INVOKABLE void cancelEdit();
  Q_INVOKABLE void saveEdit();
  // The row's trash button: asks first.
  Q_INVOKABLE void requestDelete(const QString& id);
  Q_INVOKABLE void deletePendingTerm();
  // "キャンセル" and any other dismissal of the confirmation.
  Q_INVOKABLE void cancelDelete();

  QString newTermQt() const { return QString::fromStdString(newTerm_); }
  void setNewTermQt(const QString& text) { setNewTerm(text.toStdString()); }
  QString searchTextQt() const { return QString::fromStdString(searchText_); }
  void setSearchTextQt(const QString& text) { setSearchText(text.toStdString()); }
  QString editTermQt() const { return QString::fromStdString(editTerm_); }
  void setEditTermQt(const QString& text) { setEditTerm(text.toStdString()); }
  QString editNoteQt() const { return QString::fromStdString(editNote_); }
  void setEditNoteQt(const QString& text) { setEditNote(text.toStdString()); }
  QString listMessageQt() const { return QString::fromStdString(listMessage().value_or(std::string())); }
  // {id, term, note, editing} per listed term.
  QVariantList rowList() const;
  QString deleteTitleQt() const;
  QString deleteMessageQt() const;
  QString deleteButtonQt() const;

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<GlossaryTerm> termWithID(const QString& id) const;
  void glossaryChanged();

  GlossaryStore& glossary_;
  std::string newTerm_;
  std::string searchText_;
  std::optional<std::string> editingID_;
  std::string editTerm_;
  std::string editNote_;
  std::shared_ptr<GlossaryTerm> pendingDelete_;
};

namespace GlossaryEditorTexts {
inline constexpr const char* kExplanation =
    "ここに登録した語は、すべての録音の要約で表記統一に使われます（自由文は送られません）。";
inline constexpr const char* kAddPlaceholder = "語を追加（社名・人名・案件名など）";
inline constexpr const char* kEmpty = "まだ単語がありません。各録音の用語からも追加できます。";
inline constexpr const char* kNoMatchSuffix = "」に一致する語はありません。";
}  // namespace GlossaryEditorTexts

}  // namespace ostrel
