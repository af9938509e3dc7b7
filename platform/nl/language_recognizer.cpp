/*
 * Turns CLD2's language percentages for a text into probabilities over Japanese and English,
 * limited to the languages given at construction. A call to processString replaces the stored
 * result, which stays readable until the next call or reset. Empty text, invalid UTF-8 and text
 * with neither wanted language leave the result empty.
 */
#include "platform/nl/language_recognizer.h"

#include <cld2/public/compact_lang_det.h>

#include <algorithm>

#include "platform/text/utf8.h"

namespace platform::nl {

LanguageRecognizer::LanguageRecognizer(std::vector<Language> constraints) : constraints_(std::move(constraints)) {}

void LanguageRecognizer::reset() { hypotheses_.clear(); }

void LanguageRecognizer::processString(std::string_view text) {
  hypotheses_.clear();
  // The detector's plain entry point reads only valid UTF-8.
  if (text.empty() || !text::Utf8::isValid(text)) return;
  CLD2::Language top3[3];
  int percent3[3] = {0, 0, 0};
  int textBytes = 0;
  bool reliable = false;
  CLD2::ExtDetectLanguageSummary(text.data(), int(text.size()), true, top3, percent3, &textBytes, &reliable);
  double japanese = 0;
  double english = 0;
  for (int i = 0; i < 3; ++i) {
    if (top3[i] == CLD2::JAPANESE) japanese += percent3[i];
    if (top3[i] == CLD2::ENGLISH) english += percent3[i];
  }
  const bool wantJapanese = std::find(constraints_.begin(), constraints_.end(), Language::japanese) != constraints_.end();
  const bool wantEnglish = std::find(constraints_.begin(), constraints_.end(), Language::english) != constraints_.end();
  // Dropped before the total is taken, so an unwanted language does not dilute the other: 60
  // Japanese and 25 English give 1.0 when only Japanese is wanted, and about 0.71 and 0.29 when
  // both are.
  if (!wantJapanese) japanese = 0;
  if (!wantEnglish) english = 0;
  const double total = japanese + english;
  // Also keeps the divisions below from dividing by zero.
  if (total <= 0) return;
  if (wantJapanese) hypotheses_[Language::japanese] = japanese / total;
  if (wantEnglish) hypotheses_[Language::english] = english / total;
}

}  // namespace platform::nl
