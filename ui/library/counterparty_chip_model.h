/*
 * Declares the QML face of a recording's counterparty menu. The properties are computed on read or
 * taken from a few optional members, and share one changed signal, so a single emission refreshes
 * every binding. Invokable calls forward to the plain C++ methods, with the Qt-suffixed functions
 * converting between QString and std::string. Whether something is on screen follows from picker_,
 * renameTarget_, pendingMerge_ and failure_. The private watcher turns these into isPresenting_
 * later, from the event loop.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/model/counterparty_meta.h"
#include "platform/clock/clock.h"

namespace ostrel {

// The class holds these by reference only, so declarations are enough here and the .cpp includes
// their headers.
class AppState;
class CustomerStore;
class RecordEdits;
class RecordingHolds;
class RecordingIndex;

// The counterparty of one recording, shown and edited from one menu: choosing another one
// in the picker, renaming it across every recording, merging it into another roster entry
// and filtering the library to it. Presentations (picker, rename alert, merge confirmation,
// failure alert) never overlap: a step that wants one while another is up waits until it
// has gone. Main thread.
class CounterpartyChipModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString recordingID READ recordingIDQt WRITE setRecordingIDQt NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayNameQt NOTIFY changed)
  Q_PROPERTY(bool isAutomatic READ isAutomatic NOTIFY changed)
  Q_PROPERTY(QString helpText READ helpTextQt NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabelQt NOTIFY changed)
  Q_PROPERTY(bool menuEnabled READ menuEnabled NOTIFY changed)
  Q_PROPERTY(bool renameEnabled READ renameEnabled NOTIFY changed)
  Q_PROPERTY(bool mergeEnabled READ mergeEnabled NOTIFY changed)
  Q_PROPERTY(QString recordingsItem READ recordingsItemQt NOTIFY changed)
  Q_PROPERTY(QString pickerMode READ pickerModeName NOTIFY changed)
  Q_PROPERTY(QString pickerText READ pickerTextQt WRITE setPickerTextQt NOTIFY changed)
  Q_PROPERTY(QVariantList pickerRows READ pickerRowList NOTIFY changed)
  Q_PROPERTY(QString pickerEmptyText READ pickerEmptyText NOTIFY changed)
  Q_PROPERTY(QString newNameButton READ newNameButton NOTIFY changed)
  Q_PROPERTY(bool isExplicitlyNone READ isExplicitlyNone NOTIFY changed)
  Q_PROPERTY(bool showsRename READ showsRename NOTIFY changed)
  Q_PROPERTY(QString renameDraft READ renameDraftQt WRITE setRenameDraftQt NOTIFY changed)
  Q_PROPERTY(bool showsMergeConfirm READ showsMergeConfirm NOTIFY changed)
  Q_PROPERTY(QString mergeTitle READ mergeTitleQt NOTIFY changed)
  Q_PROPERTY(QString mergeMessage READ mergeMessageQt NOTIFY changed)
  Q_PROPERTY(bool showsFailure READ showsFailure NOTIFY changed)
  Q_PROPERTY(QString failureTitle READ failureTitleQt NOTIFY changed)
  Q_PROPERTY(QString failureMessage READ failureMessageQt NOTIFY changed)

 public:
  // set gives this recording another counterparty, while merge folds its counterparty into another
  // across the library.
  enum class PickerMode { set, merge };

  // A merge waiting for confirmation. count is the number of recordings under source when the
  // request was made, and viaRename selects the message that explains the name clash.
  struct MergeRequest {
    std::string source;
    std::string target;
    int count = 0;
    bool viaRename = false;
    // The zero character keeps pairs apart that would otherwise join to the same text, such as
    // "ab" with "c" and "a" with "bc". It needs the count form, because a plain "\0" literal would
    // add nothing.
    std::string id() const { return source + std::string(1, '\0') + target; }
    bool operator==(const MergeRequest&) const = default;
  };
  struct OperationFailure {
    std::string title;
    std::string message;
    bool operator==(const OperationFailure&) const = default;
  };
  // count is the number of recordings under this customer, aliases included. Zero makes the row
  // deletable.
  struct PickerRow {
    std::string name;
    int count = 0;
    bool operator==(const PickerRow&) const = default;
  };

  // Keeps references to these objects without owning them, so they must outlive the model.
  CounterpartyChipModel(const RecordingIndex& index, RecordEdits& edits, const RecordingHolds& holds,
                        CustomerStore& customers, AppState& appState, platform::Clock& clock, QObject* parent = nullptr);

  const std::string& recordingID() const { return recordingID_; }
  // A new id closes what is open and drops a waiting step.
  void setRecordingID(const std::string& id);

  // ---- What the chip shows.
  std::optional<CounterpartyMeta> meta() const;
  // The roster's name for the stored counterparty, or the stored name if the roster lacks it. Null
  // both when undecided and when explicitly none.
  std::optional<std::string> canonicalName() const;
  std::string displayName() const;
  bool isAutomatic() const;
  // True only for an entry that has no name. With no entry at all it is false.
  bool isExplicitlyNone() const;
  std::string helpText() const;
  std::string accessibilityLabel() const;
  bool hasMergeTargets() const;
  std::optional<std::string> rosterCanonicalName(const std::string& name) const;
  // Null counts the unclassified recordings, not all of them.
  int recordingCount(const std::optional<std::string>& name) const;
  bool menuEnabled() const;
  bool renameEnabled() const { return canonicalName().has_value(); }
  // Needs both a counterparty to merge and another roster entry to receive it.
  bool mergeEnabled() const { return canonicalName() && hasMergeTargets(); }
  std::string recordingsItem() const;

  // ---- State.
  const std::optional<PickerMode>& picker() const { return picker_; }
  const std::string& pickerText() const { return pickerText_; }
  void setPickerText(const std::string& text);
  // The name being renamed, fixed when the alert opens. The draft is the text typed so far.
  const std::optional<std::string>& renameTarget() const { return renameTarget_; }
  const std::string& renameDraft() const { return renameDraft_; }
  void setRenameDraft(const std::string& text);
  const std::optional<MergeRequest>& pendingMerge() const { return pendingMerge_; }
  const std::optional<OperationFailure>& failure() const { return failure_; }
  // Follows the members above with a delay: it changes when the queued watcher runs, not when a
  // presentation is set or cleared.
  bool isPresenting() const { return isPresenting_; }

  // ---- Menu and presentations.
  void openPicker(PickerMode mode);
  void closePicker();
  void beginRename();
  void commitRename();
  void cancelRename();
  // Merges at once and leaves pendingMerge_ alone. confirmPendingMerge is the path that also
  // closes the confirmation.
  void commitMerge(const MergeRequest& request);
  void confirmPendingMerge();
  void cancelPendingMerge();
  void dismissFailure();
  void showRecordingsOfCounterparty();

  // ---- The picker's calls.
  void assign(const std::optional<std::string>& name);
  void requestMerge(const std::string& target);
  void deleteFromRoster(const std::string& name);
  // Uses the current search text, latest used first. Merge mode leaves out the recording's own
  // counterparty.
  std::vector<PickerRow> pickerCandidates(PickerMode mode) const;
  std::optional<std::string> newCounterpartyName() const;
  // Rows are passed in so that the choice is made from the list the caller built. An exact name or
  // alias wins over the first row.
  void submitPicker(PickerMode mode, const std::vector<PickerRow>& rows);
  void selectCandidate(PickerMode mode, const std::string& name);

  // ---- For QML.
  QString recordingIDQt() const { return QString::fromStdString(recordingID_); }
  void setRecordingIDQt(const QString& id) { setRecordingID(id.toStdString()); }
  QString displayNameQt() const { return QString::fromStdString(displayName()); }
  QString helpTextQt() const { return QString::fromStdString(helpText()); }
  QString accessibilityLabelQt() const { return QString::fromStdString(accessibilityLabel()); }
  QString recordingsItemQt() const { return QString::fromStdString(recordingsItem()); }
  QString pickerModeName() const;
  QString pickerTextQt() const { return QString::fromStdString(pickerText_); }
  void setPickerTextQt(const QString& text) { setPickerText(text.toStdString()); }
  QVariantList pickerRowList() const;
  QString pickerEmptyText() const;
  QString newNameButton() const;
  bool showsRename() const { return renameTarget_.has_value(); }
  QString renameDraftQt() const { return QString::fromStdString(renameDraft_); }
  void setRenameDraftQt(const QString& text) { setRenameDraft(text.toStdString()); }
  bool showsMergeConfirm() const { return pendingMerge_.has_value(); }
  QString mergeTitleQt() const;
  QString mergeMessageQt() const;
  bool showsFailure() const { return failure_.has_value(); }
  // Empty while there is no failure, so a binding can read it at any time.
  QString failureTitleQt() const { return QString::fromStdString(failure_ ? failure_->title : ""); }
  QString failureMessageQt() const { return QString::fromStdString(failure_ ? failure_->message : ""); }

  Q_INVOKABLE void openSetPicker() { openPicker(PickerMode::set); }
  Q_INVOKABLE void openMergePicker() { openPicker(PickerMode::merge); }
  // Does no harm after a choice has already closed the picker: the reset changes nothing and a
  // waiting step stays queued.
  Q_INVOKABLE void pickerClosed() { closePicker(); }
  Q_INVOKABLE void submitPickerText();
  Q_INVOKABLE void pickRow(const QString& name);
  Q_INVOKABLE void pickNewName();
  Q_INVOKABLE void pickNone() { assign(std::nullopt); }
  Q_INVOKABLE void deleteRow(const QString& name) { deleteFromRoster(name.toStdString()); }
  Q_INVOKABLE void startRename() { beginRename(); }
  Q_INVOKABLE void acceptRename() { commitRename(); }
  Q_INVOKABLE void rejectRename() { cancelRename(); }
  Q_INVOKABLE void acceptMerge() { confirmPendingMerge(); }
  Q_INVOKABLE void rejectMerge() { cancelPendingMerge(); }
  Q_INVOKABLE void closeFailure() { dismissFailure(); }
  Q_INVOKABLE void showRecordings() { showRecordingsOfCounterparty(); }

 Q_SIGNALS:
  // Carries no detail about what changed, so each emission makes bound properties read again,
  // including the picker rows and their counts.
  void changed();

 private:
  std::set<std::string> keysOf(const std::string& name) const;
  // The keys must be those of the old name, collected before the roster changed.
  void retargetFilter(const std::set<std::string>& keys, const std::string& newName);
  void showFailure(std::string title, std::string message);
  void showMergeConfirmation(MergeRequest request);
  // Shows now, or once the presentation that is up has gone.
  void present(std::function<void()> step);
  // The presentation watcher runs after the step that changed a presentation, as the
  // view's change observer would.
  void presentationsChanged();
  // Updates isPresenting_ and, once nothing is shown, runs the waiting step.
  void watchPresentations();

  const RecordingIndex& index_;
  RecordEdits& edits_;
  const RecordingHolds& holds_;
  CustomerStore& customers_;
  AppState& appState_;
  platform::Clock& clock_;
  std::string recordingID_;
  std::optional<PickerMode> picker_;
  std::string pickerText_;
  std::optional<std::string> renameTarget_;
  // Keeps its text after the alert closes. beginRename overwrites it.
  std::string renameDraft_;
  std::optional<MergeRequest> pendingMerge_;
  std::optional<OperationFailure> failure_;
  // Holds at most one step, and the last one queued wins.
  std::function<void()> queuedAfterDismiss_;
  bool isPresenting_ = false;
  // True while a watcher call is in the event queue, so that a second one isn't added.
  bool watchPending_ = false;
};

}  // namespace ostrel
