/*
 * Passes the terms window's reads and edits to closures over the recorder and emits `changed` when
 * their watch reports. The adapter keeps no copy of notes or terms, so the current and the pending
 * values are read afresh on each call.
 */
#include "app/recorder_terms_adapter.h"

namespace ostrel {

RecorderTermsAdapter::RecorderTermsAdapter(Recording recording, QObject* parent)
    : TermsRecorder(parent), recording_(std::move(recording)) {
  // The setters below emit nothing themselves; the window hears of its own edits through this
  // watch, if the recorder reports them.
  recording_.watch(this, [this] { Q_EMIT changed(); });
}

RecorderPhase RecorderTermsAdapter::phase() const { return recording_.phase(); }

std::optional<std::string> RecorderTermsAdapter::currentID() const { return recording_.currentID(); }
std::string RecorderTermsAdapter::currentContextNotes() const { return recording_.currentContextNotes(); }
std::vector<std::string> RecorderTermsAdapter::currentContextTerms() const { return recording_.currentContextTerms(); }
std::string RecorderTermsAdapter::pendingContextNotes() const { return recording_.pendingContextNotes(); }
std::vector<std::string> RecorderTermsAdapter::pendingContextTerms() const { return recording_.pendingContextTerms(); }
// Taken by value and moved on, so the text is handed to the closure without a further copy here.
void RecorderTermsAdapter::setCurrentContextNotes(std::string notes) {
  recording_.setCurrentContextNotes(std::move(notes));
}
void RecorderTermsAdapter::setCurrentContextTerms(std::vector<std::string> terms) {
  recording_.setCurrentContextTerms(std::move(terms));
}
void RecorderTermsAdapter::setPendingContextNotes(std::string notes) {
  recording_.setPendingContextNotes(std::move(notes));
}
void RecorderTermsAdapter::setPendingContextTerms(std::vector<std::string> terms) {
  recording_.setPendingContextTerms(std::move(terms));
}
void RecorderTermsAdapter::updateCurrentContext() { recording_.updateCurrentContext(); }

}  // namespace ostrel
