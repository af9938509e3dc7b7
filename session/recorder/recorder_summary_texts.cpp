/*
 * Each text is changed through a platform helper that gets the member and its signal together; a
 * direct write would leave observers with the old text. The setter compares first, while the edits
 * notify even if `fn` changes nothing.
 */
#include "session/recorder/recorder_summary_texts.h"

#include "platform/qt/observable.h"

namespace ostrel {

RecorderSummaryTexts::RecorderSummaryTexts(QObject* parent) : QObject(parent) {}

RecorderSummaryTexts::~RecorderSummaryTexts() = default;

void RecorderSummaryTexts::setSummaryError(Texts value) {
  platform::assignIfChanged(this, summaryError_, std::move(value), &RecorderSummaryTexts::summaryErrorChanged);
}

void RecorderSummaryTexts::editSummaryError(const Edit& fn) {
  platform::mutate(this, summaryError_, fn, &RecorderSummaryTexts::summaryErrorChanged);
}

void RecorderSummaryTexts::editLiveSummaryText(const Edit& fn) {
  platform::mutate(this, liveSummaryText_, fn, &RecorderSummaryTexts::liveSummaryTextChanged);
}

}  // namespace ostrel
