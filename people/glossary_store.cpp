/*
 * Keeps glossary terms in step between a database table and one shared in-memory object per row,
 * and builds the glossary part of a prompt from plain text lists. A change goes to the object and
 * its row first; reload then rebuilds the sorted list and emits termsChanged. objects_ maps ids to
 * objects across reloads, so pointers held by callers stay the same as those in the list. The two
 * static functions use neither the database nor that state.
 */
#include "people/glossary_store.h"

#include <algorithm>

#include "platform/crypto/random.h"
#include "platform/store/database.h"
#include "platform/text/collation.h"
#include "platform/text/normalization.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace {

constexpr const char* kSectionHeader = "## 表記辞書（読み・表記の統一のみに使用。ここの語を要約へ無理に登場させない）";

// Canonical equality joins composed and decomposed forms, so U+304C equals U+304B followed by
// U+3099, but letter case still counts: "ACME" and "acme" are two terms.
bool sameText(std::string_view a, std::string_view b) { return platform::text::Normalization::canonicallyEqual(a, b); }

// No memo, an empty one and one of whitespace alone all become nullopt, so a note set through here
// is never blank.
std::optional<std::string> trimmedMemo(std::optional<std::string_view> memo) {
  if (!memo) return std::nullopt;
  std::string trimmed = platform::text::trimWhitespace(*memo);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

GlossaryStore::GlossaryStore(platform::store::Database& database, platform::Clock& clock, QObject* parent)
    : QObject(parent), database_(database), clock_(clock) {
  reload();
}

void GlossaryStore::reload() {
  std::vector<std::shared_ptr<GlossaryTerm>> fetched;
  auto query = database_.prepare("SELECT id, term, note, createdAt FROM GlossaryTerm");
  bool failed = !query;
  while (!failed) {
    auto row = query->step();
    if (!row) {
      failed = true;
      break;
    }
    // A step that succeeds with false is the end of the rows, not a failure, so the rows gathered
    // so far are kept.
    if (!*row) break;
    const std::string id = query->text(0);
    // The lookup adds a null entry for an id not seen before, and only such an entry is filled
    // from the row. A known object is reused as it stands, so for its text and note memory wins
    // over the table.
    auto& object = objects_[id];
    if (!object) {
      object = std::make_shared<GlossaryTerm>(
          GlossaryTerm{id, query->text(1), query->optionalText(2), platform::Date::fromReferenceSeconds(query->real(3))});
    }
    fetched.push_back(object);
  }
  // An error midway drops the rows already read too, so no partial list is shown. objects_ is
  // kept, and a later reload that succeeds hands out the same objects.
  if (failed) fetched.clear();
  std::stable_sort(fetched.begin(), fetched.end(), [](const auto& a, const auto& b) {
    return platform::text::Collation::localizedStandardLess(a->term, b->term);
  });
  terms_ = std::move(fetched);
  Q_EMIT termsChanged();
}

std::vector<std::string> GlossaryStore::termTexts() const {
  std::vector<std::string> texts;
  for (const auto& term : terms_) {
    if (!term->term.empty()) texts.push_back(term->term);
  }
  return texts;
}

std::shared_ptr<GlossaryTerm> GlossaryStore::add(std::string_view text, std::optional<std::string_view> memo) {
  std::string trimmed = platform::text::trimWhitespace(text);
  if (trimmed.empty()) return nullptr;
  for (const auto& term : terms_) {
    if (sameText(term->term, trimmed)) return term;
  }
  return insertTerm(std::move(trimmed), trimmedMemo(memo));
}

bool GlossaryStore::update(const std::shared_ptr<GlossaryTerm>& given, std::string_view text,
                           std::optional<std::string_view> memo) {
  // A copy: the caller may pass an element of the list the reload below replaces.
  const std::shared_ptr<GlossaryTerm> term = given;
  if (!term) return false;
  std::string trimmed = platform::text::trimWhitespace(text);
  if (trimmed.empty()) return false;
  for (const auto& other : terms_) {
    // The term itself is left out of the comparison, so its text may stay while the memo changes.
    if (other->id != term->id && sameText(other->term, trimmed)) return false;
  }
  term->term = std::move(trimmed);
  term->note = trimmedMemo(memo);
  saveRow(*term, false);
  reload();
  return true;
}

void GlossaryStore::remove(const std::shared_ptr<GlossaryTerm>& given) {
  const std::shared_ptr<GlossaryTerm> term = given;
  if (!term) return;
  if (auto statement = database_.prepare("DELETE FROM GlossaryTerm WHERE id = ?1")) {
    statement->bind(1, std::string_view(term->id));
    (void)statement->run();
  }
  objects_.erase(term->id);
  reload();
}

std::shared_ptr<GlossaryTerm> GlossaryStore::upsert(std::string_view text, std::optional<std::string_view> memo) {
  std::string trimmed = platform::text::trimWhitespace(text);
  if (trimmed.empty()) return nullptr;
  std::optional<std::string> note = trimmedMemo(memo);
  const auto found =
      std::find_if(terms_.begin(), terms_.end(), [&](const auto& term) { return sameText(term->term, trimmed); });
  if (found == terms_.end()) return insertTerm(std::move(trimmed), std::move(note));
  // Held here: the reload below replaces the list.
  const std::shared_ptr<GlossaryTerm> term = *found;
  // Only the memo changes; the stored spelling stays even when the given text is another canonical
  // form of it.
  term->note = std::move(note);
  saveRow(*term, false);
  reload();
  return term;
}

std::shared_ptr<GlossaryTerm> GlossaryStore::insertTerm(std::string text, std::optional<std::string> memo) {
  auto term = std::make_shared<GlossaryTerm>(
      GlossaryTerm{platform::crypto::randomUUIDString(), std::move(text), std::move(memo), clock_.date()});
  // Registered before the reload, which then finds the new row's id in the map and lists this very
  // object instead of making a second one.
  objects_[term->id] = term;
  saveRow(*term, true);
  reload();
  return term;
}

// A failed save is not reported: the term stays as it is in memory.
void GlossaryStore::saveRow(const GlossaryTerm& term, bool inserted) {
  auto statement = database_.prepare(inserted ? "INSERT INTO GlossaryTerm (id, term, note, createdAt) VALUES (?1, ?2, ?3, ?4)"
                                              : "UPDATE GlossaryTerm SET term = ?2, note = ?3 WHERE id = ?1");
  if (!statement) return;
  statement->bind(1, std::string_view(term.id)).bind(2, std::string_view(term.term)).bind(3, term.note);
  // The UPDATE has no fourth parameter: the creation date is written once, on insert.
  if (inserted) statement->bind(4, term.createdAt.referenceSeconds());
  (void)statement->run();
}

std::vector<std::string> GlossaryStore::dedupedTerms(const std::vector<std::string>& first,
                                                     const std::vector<std::string>& second) {
  std::vector<std::pair<std::string, std::string>> kept;  // (composed key, text)
  const auto take = [&](const std::string& entry) {
    std::string trimmed = platform::text::trimWhitespace(entry);
    if (trimmed.empty()) return;
    std::string composed = platform::text::Normalization::nfc(trimmed);
    // The first spelling met is kept, so the first list wins over the second. The composed form
    // serves only for comparing and sorting; the trimmed original is what is returned.
    for (const auto& [key, text] : kept) {
      if (key == composed) return;
    }
    kept.emplace_back(std::move(composed), std::move(trimmed));
  };
  for (const std::string& entry : first) take(entry);
  for (const std::string& entry : second) take(entry);
  // UTF-8 byte order is code-point order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> merged;
  for (auto& [key, text] : kept) merged.push_back(std::move(text));
  return merged;
}

GlossaryStore::PromptSection GlossaryStore::promptSection(const std::vector<std::string>& glossaryTexts,
                                                          const std::vector<std::string>& contextTexts) {
  PromptSection result{dedupedTerms(glossaryTexts, contextTexts), std::nullopt};
  if (result.terms.empty()) return result;
  std::string section = kSectionHeader;
  // The newline goes before each term, so "a" and "b" give the heading, "\n- a" and "\n- b", with
  // none at the end.
  for (const std::string& term : result.terms) section += "\n- " + term;
  result.section = std::move(section);
  return result;
}

}  // namespace ostrel
