/*
 * Points one term chip editor at the recording in progress or at the values kept for the next one,
 * choosing anew from the recorder's phase on each read and write. The editor reaches these values
 * through bindings to notes(), terms(), setNotes() and setTerms(). Signals from the recorder, the
 * session and the glossary arrive here and are passed on to the editor.
 */
#include "ui/people/terms_window_view_model.h"

#include <algorithm>

#include "backend/backend_session.h"
#include "people/glossary_store.h"
#include "platform/text/normalization.h"
#include "ui/app_state.h"

namespace ostrel {

// wasRecording_ starts from the recorder's phase, so a model built in the middle of a recording
// still raises the notice when it stops.
TermsWindowViewModel::TermsWindowViewModel(TermsRecorder& recorder, GlossaryStore& glossary, BackendSession& session,
                                           AppState& appState, Extract extract, QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      glossary_(glossary),
      session_(session),
      appState_(appState),
      extract_(std::move(extract)),
      wasRecording_(isRecording()) {
  editor_ = std::make_unique<TermChipEditorModel>(TermChipEditorModel::Binding{
      [this] { return notes(); }, [this](std::string value) { setNotes(std::move(value)); },
      [this] { return terms(); }, [this](std::vector<std::string> value) { setTerms(std::move(value)); }});
  editor_->setAppliedGlossaryTerms(glossary_.termTexts());
  editor_->setOnPromoteToGlossary([this](const std::string& term) { promote(term); });
  // The signal reports only later changes, so the state at construction is taken over by hand.
  sessionChanged();
  connect(&recorder_, &TermsRecorder::changed, this, &TermsWindowViewModel::recorderChanged);
  connect(&session_, &BackendSession::stateChanged, this, &TermsWindowViewModel::sessionChanged);
  connect(&glossary_, &GlossaryStore::termsChanged, this,
          [this] { editor_->setAppliedGlossaryTerms(glossary_.termTexts()); });
}

void TermsWindowViewModel::sessionChanged() {
  const bool signedIn = session_.state().isSignedIn();
  editor_->setSignedIn(signedIn);
  editor_->setAIExtract(signedIn ? extract_ : Extract());
}

void TermsWindowViewModel::recorderChanged() {
  const bool recording = isRecording();
  // Every phase other than recording counts as stopped, finalizing included. The signal also fires
  // for edited notes and terms, so only a comparison with the last phase finds the stop.
  if (wasRecording_ && !recording) showStoppedNotice_ = true;
  wasRecording_ = recording;
  // A change of phase switches which values the bindings read, so the editor has to be told.
  editor_->bindingChanged();
  Q_EMIT changed();
}

std::string TermsWindowViewModel::targetLine() const {
  return isRecording() ? TermsWindowTexts::kThisRecording : TermsWindowTexts::kNextRecording;
}

std::string TermsWindowViewModel::notes() const {
  return isRecording() ? recorder_.currentContextNotes() : recorder_.pendingContextNotes();
}

std::vector<std::string> TermsWindowViewModel::terms() const {
  return isRecording() ? recorder_.currentContextTerms() : recorder_.pendingContextTerms();
}

void TermsWindowViewModel::setNotes(std::string notes) {
  if (!isRecording()) {
    recorder_.setPendingContextNotes(std::move(notes));
    return;
  }
  if (!recorder_.currentID()) return;
  recorder_.setCurrentContextNotes(std::move(notes));
  // Must follow the setter, since it writes out the values the recorder holds by then.
  recorder_.updateCurrentContext();
}

void TermsWindowViewModel::setTerms(std::vector<std::string> terms) {
  if (!isRecording()) {
    recorder_.setPendingContextTerms(std::move(terms));
    return;
  }
  if (!recorder_.currentID()) return;
  recorder_.setCurrentContextTerms(std::move(terms));
  recorder_.updateCurrentContext();
}

void TermsWindowViewModel::promote(const std::string& term) {
  (void)glossary_.add(term);
  // The result of the add is not looked at: the term leaves the list even when the glossary
  // already had it.
  std::vector<std::string> kept = terms();
  std::erase_if(kept, [&](const std::string& entry) { return platform::text::Normalization::canonicallyEqual(entry, term); });
  setTerms(std::move(kept));
}

void TermsWindowViewModel::openLibrary() {
  if (appState_.mode() != AppState::WindowMode::library) appState_.setMode(AppState::WindowMode::library);
  if (openMainWindow_) openMainWindow_();
}

void TermsWindowViewModel::closeStoppedNotice() {
  if (!showStoppedNotice_) return;
  showStoppedNotice_ = false;
  Q_EMIT changed();
}

}  // namespace ostrel
