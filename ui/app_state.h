#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "library/model/counterparty_meta.h"
#include "people/counterparty_commands.h"

namespace ostrel {

// The user-interface state that the main window, the menu-bar panel and the terms window
// share. Nothing of it is saved: every launch starts in the library with nothing selected.
class AppState : public QObject {
  Q_OBJECT

 public:
  enum class WindowMode { library, settings, worklog };

  // A recording by identifier, or the live recording.
  struct Selection {
    enum class Kind { recording, live };
    Kind kind = Kind::live;
    std::string id;  // recording only

    static Selection recording(std::string id) { return {Kind::recording, std::move(id)}; }
    static Selection live() { return {Kind::live, {}}; }
    bool operator==(const Selection& other) const {
      return kind == other.kind && (kind == Kind::live || id == other.id);
    }
  };

  using Canonicalizer = std::function<std::optional<std::string>(const std::string&)>;

  explicit AppState(QObject* parent = nullptr);

  WindowMode mode() const { return mode_; }
  const std::optional<Selection>& selection() const { return selection_; }
  const std::optional<CounterpartyFilter>& counterpartyFilter() const { return counterpartyFilter_; }
  const std::optional<std::string>& trimModeRecordingID() const { return trimModeRecordingID_; }
  int trimPreviewToggleRequests() const { return trimPreviewToggleRequests_; }
  int searchResetRequests() const { return searchResetRequests_; }
  bool lastShowRecordingClearedFilter() const { return lastShowRecordingClearedFilter_; }

  void setMode(WindowMode mode);
  void setSelection(std::optional<Selection> selection);
  void setCounterpartyFilter(std::optional<CounterpartyFilter> filter);
  void setTrimModeRecordingID(std::optional<std::string> id);
  void setTrimPreviewToggleRequests(int value);
  void setSearchResetRequests(int value);
  void setLastShowRecordingClearedFilter(bool value);

  // Installed once by the composition root; the default makes every name its own canonical
  // form.
  void setCanonicalizeCounterparty(Canonicalizer canonicalize);
  std::optional<std::string> canonicalizeCounterparty(const std::string& name) const;

  // Selects the recording in the library, first clearing a filter that would hide it, and
  // asks the list to reset its search.
  void showRecording(const std::string& id, const std::map<std::string, CounterpartyMeta>& counterparties);
  // Clears the counterparty filter when it would hide the recording; true when it did.
  bool clearCounterpartyFilterIfHiding(const std::string& id,
                                       const std::map<std::string, CounterpartyMeta>& counterparties);

 Q_SIGNALS:
  void modeChanged();
  void selectionChanged();
  void counterpartyFilterChanged();
  void trimModeRecordingIDChanged();
  void trimPreviewToggleRequestsChanged();
  void searchResetRequestsChanged();
  void lastShowRecordingClearedFilterChanged();

 private:
  WindowMode mode_ = WindowMode::library;
  std::optional<Selection> selection_;
  std::optional<CounterpartyFilter> counterpartyFilter_;
  std::optional<std::string> trimModeRecordingID_;
  int trimPreviewToggleRequests_ = 0;
  Canonicalizer canonicalize_;
  int searchResetRequests_ = 0;
  bool lastShowRecordingClearedFilter_ = false;
};

}  // namespace ostrel
