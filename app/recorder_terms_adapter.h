#pragma once

#include "ui/people/terms_recorder.h"

namespace ostrel {

class RecorderViewModel;

// The terms window's view of the recorder: the context of the recording in progress and
// the one kept for the next start.
class RecorderTermsAdapter : public TermsRecorder {
  Q_OBJECT

 public:
  explicit RecorderTermsAdapter(RecorderViewModel& recorder, QObject* parent = nullptr);

  RecorderPhase phase() const override;
  std::optional<std::string> currentID() const override;
  std::string currentContextNotes() const override;
  std::vector<std::string> currentContextTerms() const override;
  std::string pendingContextNotes() const override;
  std::vector<std::string> pendingContextTerms() const override;
  void setCurrentContextNotes(std::string notes) override;
  void setCurrentContextTerms(std::vector<std::string> terms) override;
  void setPendingContextNotes(std::string notes) override;
  void setPendingContextTerms(std::vector<std::string> terms) override;
  void updateCurrentContext() override;

 private:
  RecorderViewModel& recorder_;
};

}  // namespace ostrel
