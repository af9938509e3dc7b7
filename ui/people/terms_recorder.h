#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "library/model/recorder_phase.h"

namespace ostrel {

// What the terms window reads of the recorder and writes into it: the context of the
// recording in progress and the one kept for the next recording. The composition root
// hands over an adapter over the recorder; tests drive a fake.
class TermsRecorder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual RecorderPhase phase() const = 0;
  virtual std::optional<std::string> currentID() const = 0;
  virtual std::string currentContextNotes() const = 0;
  virtual std::vector<std::string> currentContextTerms() const = 0;
  virtual std::string pendingContextNotes() const = 0;
  virtual std::vector<std::string> pendingContextTerms() const = 0;
  // Setters notify only when the value differs.
  virtual void setCurrentContextNotes(std::string notes) = 0;
  virtual void setCurrentContextTerms(std::vector<std::string> terms) = 0;
  virtual void setPendingContextNotes(std::string notes) = 0;
  virtual void setPendingContextTerms(std::vector<std::string> terms) = 0;
  // Writes both current values into the current recording's meta.json; an empty value
  // leaves its key out, an unreadable file is left alone.
  virtual void updateCurrentContext() = 0;

 Q_SIGNALS:
  // Any of the values above.
  void changed();
};

}  // namespace ostrel
