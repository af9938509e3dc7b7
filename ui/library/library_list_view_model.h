/*
 * Declares the object that QML binds to for the recordings sidebar. The std-typed methods are the
 * C++ interface, and Qt-typed getters and invokables convert arguments and forward to them, so a
 * menu choice in QML and a direct call end in the same method. Getters mostly read stored members,
 * and one shared signal, changed(), tells QML to reread them. Rename, merge and delete are each
 * split into a request, which concerns a chosen recording, and a later confirm or cancel, with the
 * pending recording kept in a member between the two.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "people/counterparty_commands.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "ui/app_state.h"
#include "ui/library/library_sections.h"
#include "ui/shared/confirmation_text.h"

namespace ostrel {

class CustomerStore;
class LibraryListEnvironment;
class LibraryListModel;
class Recording;
class RecordingDeletion;
class RecordingHolds;
class RecordingIndex;
class RecordingSearch;

// The sidebar of the main window: every stored recording in date sections, searched by
// text and filtered by counterparty, with its row actions (rename, merge with the previous
// recording, delete, import by drop, the space key). Keeps only presentation state; the
// data and the work belong to the library, the recorder and the application state. Main
// thread.
class LibraryListViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchTextQt WRITE setSearchTextQt NOTIFY searchTextChanged)
  Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
  Q_PROPERTY(QString filterToken READ filterToken NOTIFY changed)
  Q_PROPERTY(QVariantList suggestions READ suggestionList NOTIFY changed)
  Q_PROPERTY(QStringList statusLines READ statusLines NOTIFY changed)
  Q_PROPERTY(QString emptyState READ emptyStateName NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
  Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY changed)
  Q_PROPERTY(bool showsInProgressRow READ showsInProgressRow NOTIFY changed)
  Q_PROPERTY(QString inProgressLabel READ inProgressLabel NOTIFY changed)
  Q_PROPERTY(QString inProgressElapsed READ inProgressElapsed NOTIFY changed)
  Q_PROPERTY(bool inProgressFinalizing READ inProgressFinalizing NOTIFY changed)
  Q_PROPERTY(bool liveSelected READ liveSelected NOTIFY changed)
  Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY changed)
  Q_PROPERTY(bool isMerging READ isMerging NOTIFY changed)
  Q_PROPERTY(bool showMergeConfirm READ showMergeConfirm NOTIFY changed)
  Q_PROPERTY(QString mergeMessage READ mergeMessageQt NOTIFY changed)
  Q_PROPERTY(bool showsMergeError READ showsMergeError NOTIFY changed)
  Q_PROPERTY(QString mergeErrorMessage READ mergeErrorMessageQt NOTIFY changed)
  Q_PROPERTY(bool showsRename READ showsRename NOTIFY changed)
  Q_PROPERTY(QString renameDraft READ renameDraftQt WRITE setRenameDraftQt NOTIFY changed)
  Q_PROPERTY(bool showsDeleteConfirm READ showsDeleteConfirm NOTIFY changed)
  Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY changed)
  Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)
  Q_PROPERTY(QString deleteConfirmLabel READ deleteConfirmLabel NOTIFY changed)

 public:
  static constexpr double kNoticeSeconds = 3;
  static constexpr double kRowRefreshSeconds = 60;
  static constexpr const char* kFilterResetNotice = "絞り込みを解除しました";
  static constexpr const char* kLoadingSummaries = "要約を読み込み中…";
  static constexpr const char* kUnsupportedDrop =
      "対応していない形式です。音声/動画ファイル（m4a / mp3 / wav / mp4 / mov など）をドロップしてください。";

  // The emptyState property hands QML a string from emptyStateName(), not this enum, so the QML
  // side depends on the names used there.
  enum class EmptyState { none, emptyLibrary, loadingSummaries, noResults, noRecordingForFilter };

  // The lines of the status block above the list; absent when none applies.
  struct StatusBlock {
    // The defaulted comparison covers all three fields, and a field added later joins it without
    // further work. An absent optional block and a block with default fields compare as different.
    bool filterResetNotice = false;
    bool loadingSummaries = false;
    std::optional<std::string> backfill;
    bool operator==(const StatusBlock&) const = default;
  };

  // The row menu: "名前を変更…" is always enabled.
  struct RowMenu {
    // The defaults describe a row that can be deleted but has nothing to merge with, which fits
    // the null previous below.
    bool deleteEnabled = true;
    bool mergeEnabled = false;
    std::shared_ptr<Recording> previous;
  };

  // The calendar is taken by value and stored as a copy. The eight arguments before it are taken
  // by reference.
  LibraryListViewModel(const RecordingIndex& index, RecordingSearch& search, RecordingDeletion& deletion,
                       const RecordingHolds& holds, AppState& appState, CustomerStore& customers,
                       LibraryListEnvironment& environment, platform::Clock& clock,
                       LibraryCalendar calendar = LibraryCalendar(), QObject* parent = nullptr);
  // Has to be defined where LibraryListModel is a complete type. It is only forward-declared here,
  // and the unique_ptr in rows_ can't delete an incomplete type.
  ~LibraryListViewModel() override;

  // ---- List, search and filter.
  const std::string& searchText() const { return searchText_; }
  void setSearchText(const std::string& text);
  // Returns the member itself, not a copy. Iterators into it end when the list is replaced, so
  // copy the shared_ptr of a recording that must outlast the call.
  const std::vector<std::shared_ptr<Recording>>& filteredRecordings() const { return filtered_; }
  bool isFiltering() const;
  const std::vector<LibrarySection>& sections() const { return sections_; }
  // canonicalCache_ is mutable so that const lookups can store into it. Its optional values tell a
  // name known to have no canonical form (key present, nullopt) from one not looked up yet (key
  // absent).
  std::optional<std::string> canonicalCounterpartyName(const std::string& name) const;
  CounterpartyCounts counterpartyCounts() const;
  std::vector<CounterpartyFilter> counterpartySuggestions() const;
  bool isSelectionHidden() const;
  std::optional<StatusBlock> statusBlock() const;
  EmptyState emptyState() const;
  std::vector<CounterpartyFilter> searchTokens() const;
  // removeToken() passes an empty vector, so an empty list has to remain valid input that means no
  // token is left.
  void setSearchTokens(const std::vector<CounterpartyFilter>& tokens);
  bool showsFilterResetNotice() const { return showsFilterResetNotice_; }
  void setSelection(const std::optional<AppState::Selection>& selection);

  void applyCounterpartyQuery();
  void clearFilters();
  void showFilterResetNotice();

  // ---- Row actions.
  RowMenu rowContextMenu(const std::shared_ptr<Recording>& recording) const;
  void beginRename(const std::shared_ptr<Recording>& recording);
  void commitRename();
  // A null target is what ends a rename: showsRename() is true exactly while renameTarget_ is set,
  // so there is no second flag to reset.
  void cancelRename() { setRenameTarget(nullptr); }
  const std::shared_ptr<Recording>& renameTarget() const { return renameTarget_; }
  const std::string& renameDraft() const { return renameDraft_; }
  void setRenameDraft(const std::string& text);

  void requestMerge(const std::shared_ptr<Recording>& recording);
  // Takes references, so both recordings must exist. Test the pointers mergeTarget() and
  // mergeCandidate() before dereferencing them for this call.
  std::string mergeConfirmationMessage(const Recording& target, const Recording& candidate) const;
  void confirmMerge();
  void cancelMerge();
  void dismissMergeConfirm();
  void dismissMergeError();
  const std::shared_ptr<Recording>& mergeTarget() const { return mergeTarget_; }
  const std::shared_ptr<Recording>& mergeCandidate() const { return mergeCandidate_; }
  const std::optional<std::string>& mergeErrorMessage() const { return mergeErrorMessage_; }

  // Returned by value and built anew for each call. The three QML getters for title, message and
  // button label each call it, so one refresh of the dialog may run it three times; keep it cheap
  // and free of side effects.
  ConfirmationText deleteConfirmation() const;
  void requestDelete(const std::shared_ptr<Recording>& recording);
  void confirmDelete(const std::shared_ptr<Recording>& recording);
  void cancelDelete();
  void deleteSelected();
  const std::shared_ptr<Recording>& deleteTarget() const { return deleteTarget_; }
  // Held by some work: the library's export, merge or transcode, or the recorder's trim,
  // transcription, speaker labelling or summary.
  bool isBusy(const std::string& id) const;

  bool handleDrop(const std::vector<std::string>& paths);
  // True when the key was handled.
  bool togglePlayback();

  // ---- For QML.
  LibraryListModel& rows() const { return *rows_; }
  // Defined out of line because converting LibraryListModel to QObject needs its full definition.
  // The rows property is CONSTANT, so the pointer must stay the same for the life of this object;
  // row changes reach QML through the model.
  QObject* rowsObject() const;
  QString searchTextQt() const { return QString::fromStdString(searchText_); }
  // toStdString() gives UTF-8, so sizes of searchText_ count bytes: "録音" is 2 characters but 6
  // bytes.
  void setSearchTextQt(const QString& text) { setSearchText(text.toStdString()); }
  QString filterToken() const;
  QVariantList suggestionList() const;
  QStringList statusLines() const;
  QString emptyStateName() const;
  QString emptyTitle() const;
  QString emptyDescription() const;
  bool showsInProgressRow() const;
  QString inProgressLabel() const;
  QString inProgressElapsed() const;
  bool inProgressFinalizing() const;
  bool liveSelected() const;
  bool isDropTargeted() const { return isDropTargeted_; }
  void setDropTargeted(bool value);
  bool isMerging() const { return isMerging_; }
  bool showMergeConfirm() const { return showMergeConfirm_; }
  QString mergeMessageQt() const;
  bool showsMergeError() const { return mergeErrorMessage_.has_value(); }
  // QML may read the text when no error is set; value_or then yields an empty string where value()
  // would throw.
  QString mergeErrorMessageQt() const { return QString::fromStdString(mergeErrorMessage_.value_or("")); }
  bool showsRename() const { return renameTarget_ != nullptr; }
  QString renameDraftQt() const { return QString::fromStdString(renameDraft_); }
  void setRenameDraftQt(const QString& text) { setRenameDraft(text.toStdString()); }
  bool showsDeleteConfirm() const { return deleteTarget_ != nullptr; }
  QString deleteTitle() const { return QString::fromStdString(deleteConfirmation().title); }
  QString deleteMessage() const { return QString::fromStdString(deleteConfirmation().message); }
  QString deleteConfirmLabel() const { return QString::fromStdString(deleteConfirmation().confirmLabel); }

  Q_INVOKABLE void submitSearch() { applyCounterpartyQuery(); }
  // The index comes from QML and refers to a list that may have changed since it was drawn, so a
  // negative or too large value is possible input.
  Q_INVOKABLE void chooseSuggestion(int index);
  Q_INVOKABLE void removeToken() { setSearchTokens({}); }
  Q_INVOKABLE void clearAllFilters() { clearFilters(); }
  Q_INVOKABLE void selectRecording(const QString& id);
  Q_INVOKABLE void selectLive();
  // Returns a map because RowMenu is a plain struct without Qt meta information, whose fields QML
  // couldn't read.
  Q_INVOKABLE QVariantMap menuFor(const QString& id) const;
  Q_INVOKABLE void renameRow(const QString& id);
  Q_INVOKABLE void confirmRename() { commitRename(); }
  Q_INVOKABLE void dismissRename() { cancelRename(); }
  Q_INVOKABLE void mergeRow(const QString& id);
  Q_INVOKABLE void acceptMerge() { confirmMerge(); }
  Q_INVOKABLE void rejectMerge() { cancelMerge(); }
  Q_INVOKABLE void dismissMergeConfirmation() { dismissMergeConfirm(); }
  Q_INVOKABLE void closeMergeError() { dismissMergeError(); }
  Q_INVOKABLE void deleteRow(const QString& id);
  Q_INVOKABLE void acceptDelete();
  Q_INVOKABLE void rejectDelete() { cancelDelete(); }
  Q_INVOKABLE void deleteCommand() { deleteSelected(); }
  Q_INVOKABLE bool dropFiles(const QStringList& urls);
  // The result goes back to QML so that it can tell a used key press from one to leave to other
  // handlers.
  Q_INVOKABLE bool spaceKey() { return togglePlayback(); }

 Q_SIGNALS:
  // Carries no hint of what changed, so each emit makes QML reread all bindings on the properties
  // that name it. Getters behind those properties should stay cheap.
  void changed();
  // Separate from changed(), so that ordinary list updates don't make the search field reread its
  // text. Code that alters searchText_ has to emit this one, since changed() doesn't refresh that
  // binding.
  void searchTextChanged();

 private:
  // Links the ids that QML passes to the shared pointers the row actions take. Test the result for
  // null before use, as an id can outlast its recording.
  std::shared_ptr<Recording> recordingWithID(const std::string& id) const;
  std::optional<std::string> filterKey(const CounterpartyMeta* entry) const;
  void relayout();
  void notifyChanged() { Q_EMIT changed(); }
  void loadSummariesForSearch();
  void handleSearchResetRequest();
  void setRenameTarget(std::shared_ptr<Recording> target);
  // The target is passed by value so that the coroutine frame owns a reference to it. A reference
  // parameter could dangle once the coroutine suspends and the caller's pointer is reset.
  QCoro::Task<void> finishMerge(std::shared_ptr<Recording> target);

  // None of these eight references is owned here; the objects behind them must outlive this view
  // model.
  const RecordingIndex& index_;
  RecordingSearch& search_;
  RecordingDeletion& deletion_;
  const RecordingHolds& holds_;
  AppState& appState_;
  CustomerStore& customers_;
  LibraryListEnvironment& environment_;
  platform::Clock& clock_;
  LibraryCalendar calendar_;
  std::unique_ptr<LibraryListModel> rows_;

  std::string searchText_;
  bool showsFilterResetNotice_ = false;
  std::optional<platform::TaskHandle> filterResetNoticeTask_;
  bool isDropTargeted_ = false;
  // Shared ownership keeps both recordings alive while the question is open, even if other holders
  // let go of them.
  std::shared_ptr<Recording> mergeTarget_;
  std::shared_ptr<Recording> mergeCandidate_;
  // Merging has its own flag, unlike rename and delete, whose dialogs follow a single pointer.
  // Setting the two merge pointers alone therefore shows nothing.
  bool showMergeConfirm_ = false;
  bool isMerging_ = false;
  // Presence decides whether the error shows, not the text: an empty string still counts as an
  // error, and only nullopt hides it.
  std::optional<std::string> mergeErrorMessage_;
  std::shared_ptr<Recording> renameTarget_;
  // The edited text is held apart from the recording's title, so typing alone doesn't rename
  // anything.
  std::string renameDraft_;
  // Doubles as the visibility of the delete dialog: non-null shows it, null hides it.
  std::shared_ptr<Recording> deleteTarget_;

  // The flat list and the sections below are two stored forms of the same rows. Replace them
  // together, or the views that read them will disagree.
  std::vector<std::shared_ptr<Recording>> filtered_;
  std::vector<LibrarySection> sections_;
  // Canonical names by stored name; the roster changes rarely, the list often.
  mutable std::map<std::string, std::optional<std::string>> canonicalCache_;
};

}  // namespace ostrel
