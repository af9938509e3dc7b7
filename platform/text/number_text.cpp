/*
 * Spells integers as words through ICU's rule-based formatter, which is built on a thread's first
 * call and reused by later calls on that thread.
 */
#include "platform/text/number_text.h"

#include <unicode/rbnf.h>

#include <memory>

namespace platform::text {
namespace {

// A formatter is not safe to share between threads; each keeps its own.
icu::RuleBasedNumberFormat* spellOutFormatter() {
  thread_local std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    // A failed build is stored as null and not tried again, so spellOut gives empty text on that
    // thread from then on.
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return formatter.get();
}

}  // namespace

std::string NumberText::spellOut(int64_t value) {
  icu::RuleBasedNumberFormat* formatter = spellOutFormatter();
  if (formatter == nullptr) return {};
  icu::UnicodeString words;
  formatter->format(static_cast<int64_t>(value), words);
  std::string out;
  words.toUTF8String(out);
  return out;
}

}  // namespace platform::text
