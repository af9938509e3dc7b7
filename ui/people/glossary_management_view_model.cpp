/*
 * Shows the store's terms as filtered rows and turns the user's actions into store calls. An edit
 * runs from beginEdit through the draft setters to saveEdit or cancelEdit; a removal runs from
 * requestDelete to deletePendingTerm or cancelDelete. All properties share one changed signal,
 * which the store's termsChanged also reaches through glossaryChanged, so views re-read everything
 * after each change.
 */
#include "ui/people/glossary_management_view_model.h"

#include <QVariantMap>

#include "platform/text/whitespace.h"
#include "ui/shared/confirmation_text.h"

namespace ostrel {

namespace {

// Lowering goes through QString because it handles Unicode letters, which a byte-wise pass over
// UTF-8 would miss.
QString lowered(const std::string& text) { return QString::fromStdString(text).toLower(); }

}  // namespace

GlossaryManagementViewModel::GlossaryManagementViewModel(GlossaryStore& glossary, QObject* parent)
    : QObject(parent), glossary_(glossary) {
  connect(&glossary_, &GlossaryStore::termsChanged, this, &GlossaryManagementViewModel::glossaryChanged);
}

// Going from seven terms to six hides the search row. The text is cleared directly, not through
// setSearchText, so that one signal covers both changes.
void GlossaryManagementViewModel::glossaryChanged() {
  // A search left behind when the row goes away would filter with no field to clear it.
  if (!showsSearchRow()) searchText_.clear();
  Q_EMIT changed();
}

void GlossaryManagementViewModel::setNewTerm(std::string text) {
  // Stops a two-way bound field from signalling again when it writes back the value it has just
  // received.
  if (text == newTerm_) return;
  newTerm_ = std::move(text);
  Q_EMIT changed();
}

void GlossaryManagementViewModel::setSearchText(std::string text) {
  if (text == searchText_) return;
  searchText_ = std::move(text);
  Q_EMIT changed();
}

void GlossaryManagementViewModel::setEditTerm(std::string text) {
  if (text == editTerm_) return;
  editTerm_ = std::move(text);
  Q_EMIT changed();
}

void GlossaryManagementViewModel::setEditNote(std::string text) {
  if (text == editNote_) return;
  editNote_ = std::move(text);
  Q_EMIT changed();
}

// Trims just as addTerm does, so the button is enabled exactly when a press would reach the store.
bool GlossaryManagementViewModel::addEnabled() const { return !platform::text::trimWhitespace(newTerm_).empty(); }

bool GlossaryManagementViewModel::saveEnabled() const { return !platform::text::trimWhitespace(editTerm_).empty(); }

std::vector<std::shared_ptr<GlossaryTerm>> GlossaryManagementViewModel::filteredTerms() const {
  // Only this query is trimmed; searchText_ keeps its spaces, so the field isn't altered while the
  // user types.
  const QString query = lowered(platform::text::trimWhitespace(searchText_));
  if (query.isEmpty()) return glossary_.terms();
  std::vector<std::shared_ptr<GlossaryTerm>> kept;
  for (const auto& term : glossary_.terms()) {
    if (lowered(term->term).contains(query) || (term->note && lowered(*term->note).contains(query))) kept.push_back(term);
  }
  return kept;
}

std::optional<std::string> GlossaryManagementViewModel::listMessage() const {
  if (glossary_.terms().empty()) return std::string(GlossaryEditorTexts::kEmpty);
  // The closing bracket of the quoted search text is the first character of the suffix.
  if (filteredTerms().empty()) return "「" + searchText_ + GlossaryEditorTexts::kNoMatchSuffix;
  return std::nullopt;
}

void GlossaryManagementViewModel::addTerm() {
  const std::string trimmed = platform::text::trimWhitespace(newTerm_);
  if (trimmed.empty()) return;
  (void)glossary_.add(trimmed);
  setNewTerm({});
}

// Returns null for an unknown id, which callers take as nothing to do; a row can outlive its term
// until the view is refreshed.
std::shared_ptr<GlossaryTerm> GlossaryManagementViewModel::termWithID(const QString& id) const {
  const std::string key = id.toStdString();
  for (const auto& term : glossary_.terms()) {
    if (term->id == key) return term;
  }
  return nullptr;
}

void GlossaryManagementViewModel::beginEdit(const QString& id) {
  const auto term = termWithID(id);
  if (!term) return;
  // Opening another row replaces the drafts, so unsaved input of the row edited before is dropped.
  editingID_ = term->id;
  editTerm_ = term->term;
  editNote_ = term->note.value_or(std::string());
  Q_EMIT changed();
}

void GlossaryManagementViewModel::cancelEdit() {
  if (!editingID_) return;
  // The drafts may stay as they are, because the next beginEdit overwrites both.
  editingID_.reset();
  Q_EMIT changed();
}

void GlossaryManagementViewModel::saveEdit() {
  if (!editingID_) return;
  // Only the id is kept during an edit, so the term is looked up again in case the store has
  // dropped it meanwhile.
  const auto term = termWithID(QString::fromStdString(*editingID_));
  if (!term) return;
  // A refused save keeps the form and the user's input as they are.
  if (!glossary_.update(term, editTerm_, std::string_view(editNote_))) return;
  editingID_.reset();
  Q_EMIT changed();
}

void GlossaryManagementViewModel::requestDelete(const QString& id) {
  const auto term = termWithID(id);
  if (!term) return;
  // Sharing ownership keeps the term alive for the confirmation title even if the store lets go of
  // it first.
  pendingDelete_ = term;
  Q_EMIT changed();
}

void GlossaryManagementViewModel::deletePendingTerm() {
  // Cleared before the removal, so that if the store signals at once, views that re-read the model
  // no longer find a confirmation to show.
  const std::shared_ptr<GlossaryTerm> term = std::exchange(pendingDelete_, nullptr);
  if (term) {
    // Closes the form of the term being removed, or editingID_ would name a term that no longer
    // exists; an edit of another term goes on.
    if (editingID_ == term->id) editingID_.reset();
    glossary_.remove(term);
  }
  Q_EMIT changed();
}

void GlossaryManagementViewModel::cancelDelete() {
  if (!pendingDelete_) return;
  pendingDelete_ = nullptr;
  Q_EMIT changed();
}

QVariantList GlossaryManagementViewModel::rowList() const {
  QVariantList rows;
  for (const auto& term : filteredTerms()) {
    QVariantMap row;
    row[QStringLiteral("id")] = QString::fromStdString(term->id);
    row[QStringLiteral("term")] = QString::fromStdString(term->term);
    row[QStringLiteral("note")] = QString::fromStdString(term->note.value_or(std::string()));
    // An empty editingID_ equals no id, so with no edit open each row gets false.
    row[QStringLiteral("editing")] = editingID_ == term->id;
    rows.push_back(row);
  }
  return rows;
}

QString GlossaryManagementViewModel::deleteTitleQt() const {
  // The title needs the term's text, so it is empty with nothing pending; the message and button
  // label take no term and can be read at any time.
  if (!pendingDelete_) return {};
  return QString::fromStdString(confirmationText(ConfirmationKind::removeTerm, pendingDelete_->term).title);
}

QString GlossaryManagementViewModel::deleteMessageQt() const {
  return QString::fromStdString(confirmationText(ConfirmationKind::removeTerm, std::nullopt).message);
}

QString GlossaryManagementViewModel::deleteButtonQt() const {
  return QString::fromStdString(confirmationText(ConfirmationKind::removeTerm, std::nullopt).confirmLabel);
}

}  // namespace ostrel
