/*
 * Plays the recorder in tests by keeping the context values in plain public members. Assigning a
 * member directly is silent, which suits preparing a state, while the setters and setPhase() emit
 * changed() as a running recorder would.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/people/terms_recorder.h"

namespace ostrel::testing {

// The recorder's context values in memory; every write into meta.json is kept.
class FakeTermsRecorder : public TermsRecorder {
 public:
  RecorderPhase phase() const override { return phase_; }
  std::optional<std::string> currentID() const override { return id; }
  std::string currentContextNotes() const override { return currentNotes; }
  std::vector<std::string> currentContextTerms() const override { return currentTerms; }
  std::string pendingContextNotes() const override { return pendingNotes; }
  std::vector<std::string> pendingContextTerms() const override { return pendingTerms; }
  void setCurrentContextNotes(std::string notes) override { assign(currentNotes, std::move(notes)); }
  void setCurrentContextTerms(std::vector<std::string> terms) override { assign(currentTerms, std::move(terms)); }
  void setPendingContextNotes(std::string notes) override { assign(pendingNotes, std::move(notes)); }
  void setPendingContextTerms(std::vector<std::string> terms) override { assign(pendingTerms, std::move(terms)); }
  // What meta.json would hold after each write.
  void updateCurrentContext() override { written.push_back({currentNotes, currentTerms}); }

  // Emits even when the phase stays the same, unlike the setters below it in assign().
  void setPhase(RecorderPhase phase) {
    phase_ = phase;
    Q_EMIT changed();
  }
  template <typename T>
  void assign(T& field, T value) {
    // An equal value returns without a signal, which keeps the contract of TermsRecorder's
    // setters.
    if (field == value) return;
    field = std::move(value);
    Q_EMIT changed();
  }

  RecorderPhase phase_ = RecorderPhase::idle;
  std::optional<std::string> id;
  std::string currentNotes, pendingNotes;
  std::vector<std::string> currentTerms, pendingTerms;
  // One pair of notes and terms per updateCurrentContext() call, oldest first. Pending values do
  // not get in here.
  std::vector<std::pair<std::string, std::vector<std::string>>> written;
};

}  // namespace ostrel::testing
