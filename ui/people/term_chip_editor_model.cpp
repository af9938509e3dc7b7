/*
 * Edits a list of terms that lives behind a binding: each operation reads a copy, changes it and
 * writes the whole list back. One chip at a time can be open, known by its index and a draft text,
 * so whatever removes or reorders chips must keep that index right. Extraction runs as a coroutine
 * from startExtraction through extract to mergeExtracted, and its outcome becomes the status text.
 */
#include "ui/people/term_chip_editor_model.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>

#include "platform/qt/task_handle.h"
#include "platform/text/normalization.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace {

// Duplicates are judged by canonicallyEqual and not by ==, so texts whose bytes differ can still
// count as the same term.
bool containsText(const std::vector<std::string>& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return platform::text::Normalization::canonicallyEqual(entry, text); });
}

}  // namespace

// seenNotes_ is read from the member because the parameter has been moved from by then; this needs
// binding_ to be declared before seenNotes_.
TermChipEditorModel::TermChipEditorModel(Binding binding, QObject* parent)
    : QObject(parent), binding_(std::move(binding)), seenNotes_(binding_.notes()) {}

// A notice belongs to the notes it was extracted from, so it is dropped when they differ from the
// last ones seen and kept when only the terms changed.
void TermChipEditorModel::bindingChanged() {
  std::string current = notes();
  if (current != seenNotes_) {
    seenNotes_ = std::move(current);
    extractNotice_.reset();
  }
  Q_EMIT changed();
}

void TermChipEditorModel::setAppliedGlossaryTerms(std::vector<std::string> terms) {
  if (terms == glossary_) return;
  glossary_ = std::move(terms);
  Q_EMIT changed();
}

void TermChipEditorModel::setOnPromoteToGlossary(Promote promote) {
  promote_ = std::move(promote);
  Q_EMIT changed();
}

void TermChipEditorModel::setSignedIn(bool signedIn) {
  if (signedIn == signedIn_) return;
  signedIn_ = signedIn;
  Q_EMIT changed();
}

void TermChipEditorModel::setAIExtract(Extract extract) {
  extract_ = std::move(extract);
  Q_EMIT changed();
}

void TermChipEditorModel::setNotes(std::string notes) {
  if (notes == this->notes()) return;
  extractNotice_.reset();
  binding_.setNotes(std::move(notes));
  // Read back from the binding, so that what it actually holds is remembered and a later
  // bindingChanged doesn't take this write for a new change.
  seenNotes_ = this->notes();
  Q_EMIT changed();
}

bool TermChipEditorModel::extractEnabled() const {
  return !isExtracting_ && !platform::text::trimWhitespace(notes()).empty();
}

std::string TermChipEditorModel::extractHelp() const {
  if (isExtracting_) return TermChipTexts::kHelpExtracting;
  if (platform::text::trimWhitespace(notes()).empty()) return TermChipTexts::kHelpBlank;
  return TermChipTexts::kHelpReady;
}

void TermChipEditorModel::setEditingText(std::string text) {
  if (text == editingText_) return;
  editingText_ = std::move(text);
  Q_EMIT changed();
}

// Returns how many terms were really added. With chips [A], glossary [B] and extracted [" A ",
// "B", "C", "C"], only the first C is added and the result is 1: current grows within the loop, so
// repeats in the input are caught too.
int TermChipEditorModel::mergeExtracted(const std::vector<std::string>& extracted) {
  std::vector<std::string> current = binding_.terms();
  int added = 0;
  for (const std::string& text : extracted) {
    std::string trimmed = platform::text::trimWhitespace(text);
    if (trimmed.empty() || containsText(current, trimmed) || containsText(glossary_, trimmed)) continue;
    // New terms go at the end, so the index of a chip being edited stays valid.
    current.push_back(std::move(trimmed));
    binding_.setTerms(current);
    ++added;
  }
  return added;
}

void TermChipEditorModel::startExtraction() {
  if (isExtracting_ || !extract_) return;
  // Set before the task is spawned, so a second call made while it is pending stops at the guard
  // above.
  isExtracting_ = true;
  aiError_.reset();
  extractNotice_.reset();
  Q_EMIT changed();
  // The notes are copied now, so typing during the extraction doesn't change what is sent to the
  // callback.
  platform::spawn(this, [this, notes = notes()](platform::CancellationToken) { return extract(notes); });
}

// Takes the text by value so that it lives in the coroutine's own frame and not in the caller's.
QCoro::Task<void> TermChipEditorModel::extract(std::string notes) {
  // The model can be destroyed during the await, so no member may be touched afterwards until this
  // pointer has been tested.
  QPointer<TermChipEditorModel> self(this);
  auto extracting = extract_(std::move(notes));
  std::optional<std::vector<std::string>> found = co_await extracting;
  if (!self) co_return;
  if (found) {
    const int added = mergeExtracted(*found);
    extractNotice_ = added == 0 ? std::string(TermChipTexts::kNothingFound)
                                : std::to_string(added) + TermChipTexts::kAddedSuffix;
  } else {
    aiError_ = TermChipTexts::kFailed;
  }
  isExtracting_ = false;
  Q_EMIT changed();
}

void TermChipEditorModel::beginEdit(int index) {
  // The chip being edited is committed first; its removal moves the later chips up.
  if (editingIndex_) {
    const int editing = *editingIndex_;
    // commitEdit doesn't report whether it removed the chip, so the sizes before and after tell.
    const std::size_t before = binding_.terms().size();
    commitEdit();
    // With chips [A, B, C] and A open but blanked, a click on C passes 2; the commit leaves [B,
    // C], so C is now at 1. If the clicked chip is the one just removed, there is nothing left to
    // open.
    if (binding_.terms().size() < before && index > editing) --index;
    else if (binding_.terms().size() < before && index == editing) return;
  }
  const std::vector<std::string> current = binding_.terms();
  // Checked after the commit because that may have shortened the list.
  if (index < 0 || index >= static_cast<int>(current.size())) return;
  editingText_ = current[static_cast<std::size_t>(index)];
  editingIndex_ = index;
  Q_EMIT changed();
}

void TermChipEditorModel::add() {
  // Has to come first, since the index and draft are overwritten below and the open edit would be
  // lost.
  if (editingIndex_) commitEdit();
  std::vector<std::string> current = binding_.terms();
  // The blank chip is written to the binding at once; committing it without text removes it again.
  current.emplace_back();
  binding_.setTerms(current);
  editingText_.clear();
  editingIndex_ = static_cast<int>(current.size()) - 1;
  Q_EMIT changed();
}

void TermChipEditorModel::commitEdit() {
  if (!editingIndex_) return;
  // The index is cleared before the binding is written, so a nested call from there returns at
  // once instead of committing twice.
  const int index = *std::exchange(editingIndex_, std::nullopt);
  std::vector<std::string> current = binding_.terms();
  // The list may have shrunk through the binding since the edit began; the draft is then
  // discarded.
  if (index >= static_cast<int>(current.size())) {
    Q_EMIT changed();
    return;
  }
  const auto position = current.begin() + index;
  std::string trimmed = platform::text::trimWhitespace(editingText_);
  // Leaves out the edited chip itself, or committing an unchanged text would match its own entry
  // and delete it.
  std::vector<std::string> others = current;
  others.erase(others.begin() + index);
  // A blank edit, or one that repeats another chip or a glossary term, removes the chip.
  if (!trimmed.empty() && !containsText(others, trimmed) && !containsText(glossary_, trimmed)) *position = std::move(trimmed);
  else current.erase(position);
  binding_.setTerms(current);
  Q_EMIT changed();
}

void TermChipEditorModel::remove(int index) {
  std::vector<std::string> current = binding_.terms();
  if (index < 0 || index >= static_cast<int>(current.size())) return;
  // With chip 3 open, removing chip 1 makes it chip 2, removing chip 3 ends the edit without
  // committing the draft, and removing chip 4 leaves the index alone.
  if (editingIndex_ == index) editingIndex_.reset();
  else if (editingIndex_ && *editingIndex_ > index) --*editingIndex_;
  current.erase(current.begin() + index);
  binding_.setTerms(current);
  Q_EMIT changed();
}

void TermChipEditorModel::promote(int index) {
  const std::vector<std::string> current = binding_.terms();
  if (!promote_ || index < 0 || index >= static_cast<int>(current.size())) return;
  // Only hands the text to the callback; the chip list itself isn't changed here.
  promote_(current[static_cast<std::size_t>(index)]);
  Q_EMIT changed();
}

QString TermChipEditorModel::statusTextQt() const {
  // An error wins over a notice. New notes clear only the notice, while startExtraction clears
  // both.
  if (aiError_) return QString::fromStdString(*aiError_);
  if (extractNotice_) return QString::fromStdString(*extractNotice_);
  return {};
}

QStringList TermChipEditorModel::glossaryChips() const {
  QStringList chips;
  for (const std::string& term : glossary_) chips << QString::fromStdString(term);
  return chips;
}

QVariantList TermChipEditorModel::chipList() const {
  QVariantList chips;
  const std::vector<std::string> current = binding_.terms();
  for (std::size_t i = 0; i < current.size(); ++i) {
    QVariantMap chip;
    chip[QStringLiteral("text")] = QString::fromStdString(current[i]);
    // With no chip open the empty index equals no position, so each chip gets false.
    chip[QStringLiteral("editing")] = editingIndex_ == static_cast<int>(i);
    chips.push_back(chip);
  }
  return chips;
}

}  // namespace ostrel
