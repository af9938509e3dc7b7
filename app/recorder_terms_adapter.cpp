#include "app/recorder_terms_adapter.h"

#include "session/recorder_view_model.h"

namespace ostrel {

RecorderTermsAdapter::RecorderTermsAdapter(RecorderViewModel& recorder, QObject* parent)
    : TermsRecorder(parent), recorder_(recorder) {
  using R = RecorderViewModel;
  for (auto signal : {&R::phaseChanged, &R::currentIDChanged, &R::currentContextNotesChanged,
                      &R::currentContextTermsChanged, &R::pendingContextNotesChanged, &R::pendingContextTermsChanged}) {
    connect(&recorder, signal, this, &TermsRecorder::changed);
  }
}

RecorderPhase RecorderTermsAdapter::phase() const { return recorder_.phase(); }

std::optional<std::string> RecorderTermsAdapter::currentID() const { return recorder_.currentID(); }
std::string RecorderTermsAdapter::currentContextNotes() const { return recorder_.currentContextNotes(); }
std::vector<std::string> RecorderTermsAdapter::currentContextTerms() const { return recorder_.currentContextTerms(); }
std::string RecorderTermsAdapter::pendingContextNotes() const { return recorder_.pendingContextNotes(); }
std::vector<std::string> RecorderTermsAdapter::pendingContextTerms() const { return recorder_.pendingContextTerms(); }
void RecorderTermsAdapter::setCurrentContextNotes(std::string notes) { recorder_.setCurrentContextNotes(std::move(notes)); }
void RecorderTermsAdapter::setCurrentContextTerms(std::vector<std::string> terms) {
  recorder_.setCurrentContextTerms(std::move(terms));
}
void RecorderTermsAdapter::setPendingContextNotes(std::string notes) { recorder_.setPendingContextNotes(std::move(notes)); }
void RecorderTermsAdapter::setPendingContextTerms(std::vector<std::string> terms) {
  recorder_.setPendingContextTerms(std::move(terms));
}
void RecorderTermsAdapter::updateCurrentContext() { recorder_.updateCurrentContext(); }

}  // namespace ostrel
