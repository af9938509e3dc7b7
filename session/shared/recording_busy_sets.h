#pragma once

#include <QObject>

#include <functional>
#include <set>
#include <string>

namespace ostrel {

// The stored recordings that the recorder's work holds: the final transcription, a trim,
// speaker labels and a summary. The screens show them busy, other work waits for them, and
// the library keeps their folders from being deleted.
//
// `set<Name>` notifies on a real change, `edit<Name>` edits in place and always notifies;
// every screen that shows the sets redraws them together, so one signal serves all four.
class RecordingBusySets : public QObject {
  Q_OBJECT

 public:
  using Edit = std::function<void(std::set<std::string>&)>;

  using QObject::QObject;

  const std::set<std::string>& transcribingIDs() const { return transcribingIDs_; }
  void setTranscribingIDs(std::set<std::string> value);
  void editTranscribingIDs(const Edit& fn);
  const std::set<std::string>& trimmingIDs() const { return trimmingIDs_; }
  void setTrimmingIDs(std::set<std::string> value);
  void editTrimmingIDs(const Edit& fn);
  const std::set<std::string>& diarizingIDs() const { return diarizingIDs_; }
  void setDiarizingIDs(std::set<std::string> value);
  void editDiarizingIDs(const Edit& fn);
  const std::set<std::string>& summarizingIDs() const { return summarizingIDs_; }
  void setSummarizingIDs(std::set<std::string> value);
  void editSummarizingIDs(const Edit& fn);

  // Whether any of the four holds the recording.
  bool holds(const std::string& recordingID) const;

 Q_SIGNALS:
  void changed();

 private:
  std::set<std::string> transcribingIDs_;
  std::set<std::string> trimmingIDs_;
  std::set<std::string> diarizingIDs_;
  std::set<std::string> summarizingIDs_;
};

}  // namespace ostrel
