#pragma once

#include <functional>

#include "app/change_watch.h"
#include "ui/people/terms_recorder.h"

namespace ostrel {

// The terms window's view of the recorder: the context of the recording in progress and
// the one kept for the next start, as the composition root hands them over.
class RecorderTermsAdapter : public TermsRecorder {
  Q_OBJECT

 public:
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<std::optional<std::string>()> currentID;
    std::function<std::string()> currentContextNotes;
    std::function<std::vector<std::string>()> currentContextTerms;
    std::function<std::string()> pendingContextNotes;
    std::function<std::vector<std::string>()> pendingContextTerms;
    std::function<void(std::string)> setCurrentContextNotes;
    std::function<void(std::vector<std::string>)> setCurrentContextTerms;
    std::function<void(std::string)> setPendingContextNotes;
    std::function<void(std::vector<std::string>)> setPendingContextTerms;
    std::function<void()> updateCurrentContext;
    // The phase, the current recording and every value above.
    ChangeWatch watch;
  };

  explicit RecorderTermsAdapter(Recording recording, QObject* parent = nullptr);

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
  Recording recording_;
};

}  // namespace ostrel
