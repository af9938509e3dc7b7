#pragma once

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/date.h"

namespace platform::store {
class Database;
}

namespace ostrel {

// One glossary entry, a row of the index database's GlossaryTerm table. Two terms are the
// same only when they are the same object; the store hands out one object per row.
struct GlossaryTerm {
  std::string id;  // UUID, upper case
  std::string term;
  std::optional<std::string> note;  // the user's memo; stays on the device
  platform::Date createdAt;
};

// The glossary ("単語帳"): every term, in the order a file browser would show them. Main
// thread; the terms live in index.store beside the recording index.
class GlossaryStore : public QObject {
  Q_OBJECT

 public:
  GlossaryStore(platform::store::Database& database, platform::Clock& clock, QObject* parent = nullptr);

  const std::vector<std::shared_ptr<GlossaryTerm>>& terms() const { return terms_; }
  // Refetches every term; a failed fetch leaves the glossary empty.
  void reload();
  std::vector<std::string> termTexts() const;
  // The new term, the present one with the same text (its memo untouched), or null for a
  // blank text.
  std::shared_ptr<GlossaryTerm> add(std::string_view text, std::optional<std::string_view> memo = std::nullopt);
  // False for a blank text or the text of another term.
  bool update(const std::shared_ptr<GlossaryTerm>& term, std::string_view text, std::optional<std::string_view> memo);
  // Deletes the term's row and reloads; a failed delete is not reported.
  void remove(const std::shared_ptr<GlossaryTerm>& term);
  // Like add, but a present term takes the memo (none clears it).
  std::shared_ptr<GlossaryTerm> upsert(std::string_view text, std::optional<std::string_view> memo = std::nullopt);

  // Both lists joined, trimmed, blank and repeated entries dropped, in code-point order of
  // their composed forms.
  static std::vector<std::string> dedupedTerms(const std::vector<std::string>& first,
                                               const std::vector<std::string>& second);
  struct PromptSection {
    std::vector<std::string> terms;
    std::optional<std::string> section;
    bool operator==(const PromptSection&) const = default;
  };
  // The summary prompt's glossary section; none when no term is left.
  static PromptSection promptSection(const std::vector<std::string>& glossaryTexts,
                                     const std::vector<std::string>& contextTexts);

 Q_SIGNALS:
  void termsChanged();

 private:
  std::shared_ptr<GlossaryTerm> insertTerm(std::string text, std::optional<std::string> memo);
  void saveRow(const GlossaryTerm& term, bool inserted);

  platform::store::Database& database_;
  platform::Clock& clock_;
  std::vector<std::shared_ptr<GlossaryTerm>> terms_;
  std::map<std::string, std::shared_ptr<GlossaryTerm>> objects_;
};

}  // namespace ostrel
