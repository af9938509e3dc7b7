/*
 * Decides which recordings the library list shows and carries out what the user does to them.
 * relayout() is the centre: it applies the counterparty filter, then the search text, cuts the
 * result into sections and hands them to rows_, then emits changed(). Filter, selection and window
 * mode live in the shared AppState, so setters here write there and the list follows its signals.
 * Rename, merge and delete each work in two steps, a request that stores the target and a commit
 * that uses it. The functions at the end wrap all this in Qt types and take recordings by id.
 */
#include "ui/library/library_list_view_model.h"

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "backend/summary_model.h"
#include "library/model/recording_meta.h"
#include "library/model/time_texts.h"
#include "library/recording.h"
#include "library/recording_deletion.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "library/recording_merger.h"
#include "library/recording_search.h"
#include "people/counterparty_backfill_policy.h"
#include "people/customer_store.h"
#include "platform/qt/awaitables.h"
#include "platform/text/utf16_fitting.h"
#include "platform/text/whitespace.h"
#include "ui/library/library_list_environment.h"
#include "ui/library/library_list_model.h"
#include "ui/library/library_row.h"

namespace ostrel {

namespace {

constexpr const char* kUnclassifiedShrinks = "（未分類から順に減ります）";

// Rounds to a whole second before formatting, so 59.6 is formatted as 60.
std::string durationText(double seconds) { return formatElapsedDuration(std::round(seconds)); }

// The types the platform counts as audio or movie, by file name extension.
bool isAudioOrMovie(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "/a.b/clip" has no extension, while
  // "/a.b/clip.MP4" gives "MP4", which is lowered and found in the table.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot + 1);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes of a non-ASCII name can have as plain char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  static const char* const kTypes[] = {"mp4", "mov", "m4v", "mkv", "webm", "avi",  "m4a",  "mp3", "wav",
                                       "aac", "caf", "aiff", "aif", "flac", "ogg", "oga", "opus"};
  return std::find(std::begin(kTypes), std::end(kTypes), extension) != std::end(kTypes);
}

// A dropped file's path as the file system holds it: the URL's escapes decoded to bytes, not
// to text, so that a name that is not UTF-8 or holds a line break comes through whole.
std::string localPath(const std::string& urlOrPath) {
  // A plain path is returned as it is, so a percent sign in its name is not taken for an escape.
  if (urlOrPath.rfind("file:", 0) != 0) return urlOrPath;
  const QUrl url(QString::fromStdString(urlOrPath));
  // A URL naming another host keeps that host in the path, which the decoding below would drop
  // because it looks at the path part alone.
  if (!url.host().isEmpty() && url.host() != "localhost") return url.toLocalFile().toStdString();
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

// rows_ receives the member calendar_ by reference, not the parameter, which has been moved from
// by then. calendar_ therefore has to be declared before rows_ and outlive it.
LibraryListViewModel::LibraryListViewModel(const RecordingIndex& index, RecordingSearch& search,
                                           RecordingDeletion& deletion, const RecordingHolds& holds,
                                           AppState& appState, CustomerStore& customers,
                                           LibraryListEnvironment& environment, platform::Clock& clock,
                                           LibraryCalendar calendar, QObject* parent)
    : QObject(parent),
      index_(index),
      search_(search),
      deletion_(deletion),
      holds_(holds),
      appState_(appState),
      customers_(customers),
      environment_(environment),
      clock_(clock),
      calendar_(std::move(calendar)),
      rows_(std::make_unique<LibraryListModel>(index, holds, appState, environment, clock, calendar_)) {
  // Signals that can change which recordings are listed, or under which name, go to relayout().
  // Those connected to notifyChanged further down leave filtered_ as it is, so they do not reset
  // the rows.
  auto relayoutOn = [this](auto* sender, auto signal) { connect(sender, signal, this, &LibraryListViewModel::relayout); };
  relayoutOn(&index_, &RecordingIndex::recordingsChanged);
  relayoutOn(&index_, &RecordingIndex::counterpartiesChanged);
  relayoutOn(&search_, &RecordingSearch::summarySearchVersionChanged);
  relayoutOn(&index_, &RecordingIndex::searchFieldsChanged);
  relayoutOn(&appState_, &AppState::counterpartyFilterChanged);
  connect(&customers_, &CustomerStore::customersChanged, this, [this] {
    // The cache must be emptied before the layout, which resolves names through it and would
    // otherwise filter by the old customers.
    canonicalCache_.clear();
    relayout();
  });
  connect(&holds_, &RecordingHolds::changed, this, &LibraryListViewModel::notifyChanged);
  connect(&search_, &RecordingSearch::isLoadingSummariesForSearchChanged, this, &LibraryListViewModel::notifyChanged);
  for (auto signal : {&AppState::selectionChanged, &AppState::modeChanged}) {
    connect(&appState_, signal, this, &LibraryListViewModel::notifyChanged);
  }
  for (auto signal : {&LibraryListEnvironment::phaseChanged, &LibraryListEnvironment::elapsedChanged,
                      &LibraryListEnvironment::backfillChanged}) {
    connect(&environment_, signal, this, &LibraryListViewModel::notifyChanged);
  }
  // Another screen's show request updates the filter and the selection after the counter;
  // the list looks once all of it has happened.
  connect(&appState_, &AppState::searchResetRequestsChanged, this, &LibraryListViewModel::handleSearchResetRequest,
          Qt::QueuedConnection);
  // Fills the sections and rows once, since none of the signals above need have fired yet.
  relayout();
}

LibraryListViewModel::~LibraryListViewModel() = default;

QObject* LibraryListViewModel::rowsObject() const { return rows_.get(); }

// ---- Search and filter.

void LibraryListViewModel::setSearchText(const std::string& text) {
  // A one-line field: a pasted transcript keeps its words, not its lines.
  std::string line = platform::text::onOneLine(text);
  // Compared after the line breaks are gone, so a field that writes its own text back causes no
  // second layout.
  if (line == searchText_) return;
  searchText_ = std::move(line);
  Q_EMIT searchTextChanged();
  // The layout below does not wait for the summaries; it searches what is there now. When more
  // arrive, summarySearchVersionChanged brings another relayout().
  if (!searchText_.empty()) loadSummariesForSearch();
  relayout();
}

void LibraryListViewModel::loadSummariesForSearch() { search_.loadSummariesForSearchIfNeeded(); }

bool LibraryListViewModel::isFiltering() const {
  // Text of nothing but spaces does not count as a search, so sections and empty state stay those
  // of the unfiltered list.
  return appState_.counterpartyFilter().has_value() || !platform::text::trimWhitespace(searchText_).empty();
}

std::optional<std::string> LibraryListViewModel::canonicalCounterpartyName(const std::string& name) const {
  // Misses are cached as well: a name without a customer is stored as nullopt and not looked up
  // again until the customers change.
  if (auto cached = canonicalCache_.find(name); cached != canonicalCache_.end()) return cached->second;
  std::optional<std::string> canonical;
  if (auto normalized = normalizedCounterpartyName(name)) {
    if (auto customer = customers_.customerMatching(*normalized)) canonical = customer->name;
  }
  canonicalCache_.emplace(name, canonical);
  return canonical;
}

std::optional<std::string> LibraryListViewModel::filterKey(const CounterpartyMeta* entry) const {
  // The result is the name that filtering compares. If the store matches both A1 and A2 to
  // customer A, both give "A"; an unmatched name stands for itself. No entry or no name gives
  // nullopt, which means unclassified.
  if (!entry || !entry->name) return std::nullopt;
  return canonicalCounterpartyName(*entry->name).value_or(*entry->name);
}

void LibraryListViewModel::relayout() {
  std::vector<std::shared_ptr<Recording>> kept;
  if (const auto& filter = appState_.counterpartyFilter()) {
    std::optional<std::string> wanted;
    // The filter's own name goes through the same lookup as the recordings' names, so a filter set
    // from an alias still finds all recordings of that customer. For the unclassified filter
    // wanted stays empty.
    if (!filter->isUnclassified()) wanted = canonicalCounterpartyName(*filter->name()).value_or(*filter->name());
    const auto& table = index_.counterparties();
    for (const auto& recording : index_.recordings()) {
      const auto entry = table.find(recording->id());
      const auto key = filterKey(entry == table.end() ? nullptr : &entry->second);
      // With a wanted name, only an equal key passes; without one, only recordings that have no
      // key at all.
      if (wanted ? (key && *key == *wanted) : !key) kept.push_back(recording);
    }
  } else {
    kept = index_.recordings();
  }
  filtered_ = search_.filterRecordings(kept, searchText_);
  sections_ = LibrarySection::sections(filtered_, isFiltering(), clock_.date(), calendar_);
  // The rows are replaced before changed() goes out, so whoever reads the model on that signal
  // finds rows and sections in step.
  rows_->setSections(sections_);
  Q_EMIT changed();
}

CounterpartyCounts LibraryListViewModel::counterpartyCounts() const {
  // Counts over the whole library and not over filtered_, so the numbers beside the suggestions do
  // not shrink while the user types.
  std::vector<std::string> ids;
  ids.reserve(index_.recordings().size());
  for (const auto& recording : index_.recordings()) ids.push_back(recording->id());
  return CounterpartyIndex::counts(ids, index_.counterparties(),
                                   [this](const std::string& name) { return canonicalCounterpartyName(name); });
}

std::vector<CounterpartyFilter> LibraryListViewModel::counterpartySuggestions() const {
  CounterpartyIndex::AliasTable aliases;
  for (const Customer& customer : customers_.customers()) aliases[customer.name] = customer.aliases;
  return CounterpartyIndex::suggestions(searchText_, counterpartyCounts(), aliases);
}

bool LibraryListViewModel::isSelectionHidden() const {
  const auto& selection = appState_.selection();
  // No selection, or the live one, is not hidden. A recording counts as hidden when the last
  // layout left it out, whatever the reason.
  if (!selection || selection->kind != AppState::Selection::Kind::recording) return false;
  return std::none_of(filtered_.begin(), filtered_.end(), [&](const auto& row) { return row->id() == selection->id; });
}

std::optional<LibraryListViewModel::StatusBlock> LibraryListViewModel::statusBlock() const {
  StatusBlock block;
  block.filterResetNotice = showsFilterResetNotice_;
  // Shown only above a list that has matches. With none, emptyState() reports the loading instead,
  // so the message does not appear twice.
  block.loadingSummaries = !platform::text::trimWhitespace(searchText_).empty() && !filtered_.empty() && search_.isLoadingSummariesForSearch();
  const auto phase = environment_.backfillPhase();
  if (const auto progress = environment_.backfillProgress();
      progress && phase.kind == CounterpartyBackfillPhase::Kind::running) {
    block.backfill =
        CounterpartyBackfillPolicy::progressText(*progress, phase, environment_.backfillWaitingForRecording());
    const auto& filter = appState_.counterpartyFilter();
    // The addition is made only while the unclassified filter is on, the one list that recordings
    // leave as they are given a counterparty.
    if (block.backfill && filter && filter->isUnclassified()) *block.backfill += kUnclassifiedShrinks;
  }
  if (!block.filterResetNotice && !block.loadingSummaries && !block.backfill) return std::nullopt;
  return block;
}

LibraryListViewModel::EmptyState LibraryListViewModel::emptyState() const {
  // The order of the checks decides the result. An empty library comes first, whatever the
  // filters; then search text wins over the counterparty filter, so with both set and nothing
  // found the result is noResults, or loadingSummaries while summaries are still coming in.
  if (index_.recordings().empty()) {
    return environment_.phase() == RecorderPhase::recording ? EmptyState::none
                                                                             : EmptyState::emptyLibrary;
  }
  if (!filtered_.empty() || !isFiltering()) return EmptyState::none;
  if (!platform::text::trimWhitespace(searchText_).empty()) {
    return search_.isLoadingSummariesForSearch() ? EmptyState::loadingSummaries : EmptyState::noResults;
  }
  return appState_.counterpartyFilter() ? EmptyState::noRecordingForFilter : EmptyState::none;
}

std::vector<CounterpartyFilter> LibraryListViewModel::searchTokens() const {
  if (const auto& filter = appState_.counterpartyFilter()) return {*filter};
  return {};
}

void LibraryListViewModel::setSearchTokens(const std::vector<CounterpartyFilter>& tokens) {
  // There is room for one filter, so the last token wins: {A, B} sets B, and an empty list clears
  // the filter.
  appState_.setCounterpartyFilter(tokens.empty() ? std::nullopt : std::optional(tokens.back()));
}

void LibraryListViewModel::applyCounterpartyQuery() {
  const std::string query = platform::text::trimWhitespace(searchText_);
  if (query.empty()) return;
  const auto match = CounterpartyIndex::bestMatch(query, counterpartyCounts());
  if (!match) return;
  // The filter is set before the text is cleared, and each step can lay out the list. The other
  // way round, one layout would run with neither the query nor the new filter.
  appState_.setCounterpartyFilter(*match);
  setSearchText("");
}

void LibraryListViewModel::handleSearchResetRequest() {
  // Search text is dropped only if it hides the selected recording; text that still lets it
  // through stays. The second branch covers a request that has already cleared the counterparty
  // filter, where only the notice is left to show.
  if (!searchText_.empty() && isSelectionHidden()) {
    setSearchText("");
    showFilterResetNotice();
  } else if (appState_.lastShowRecordingClearedFilter()) {
    showFilterResetNotice();
  }
}

void LibraryListViewModel::showFilterResetNotice() {
  // Without this the timer of an earlier notice would hide the new one too soon. Each request
  // starts the full kNoticeSeconds again.
  if (filterResetNoticeTask_) filterResetNoticeTask_->cancel();
  showsFilterResetNotice_ = true;
  Q_EMIT changed();
  filterResetNoticeTask_ = platform::spawn(this, [this](platform::CancellationToken token) -> QCoro::Task<void> {
    const auto delay = std::chrono::duration_cast<platform::Nanos>(std::chrono::duration<double>(kNoticeSeconds));
    auto slept = platform::sleep(clock_, platform::ClockKind::continuous, delay, token);
    // The token is checked after a completed sleep too, because a newer notice may have cancelled
    // this task in the meantime.
    if (!co_await slept || token.isCancelled()) co_return;
    showsFilterResetNotice_ = false;
    Q_EMIT changed();
  });
}

void LibraryListViewModel::clearFilters() {
  appState_.setCounterpartyFilter(std::nullopt);
  setSearchText("");
}

void LibraryListViewModel::setSelection(const std::optional<AppState::Selection>& selection) {
  appState_.setSelection(selection);
  // Selecting something brings the window back to the library; clearing the selection leaves the
  // mode alone.
  if (selection && appState_.mode() != AppState::WindowMode::library) appState_.setMode(AppState::WindowMode::library);
}

// ---- Row actions.

std::shared_ptr<Recording> LibraryListViewModel::recordingWithID(const std::string& id) const {
  // Gives nullptr for an unknown id. QML passes ids that it read earlier, and the recording may
  // have left the index since.
  for (const auto& recording : index_.recordings()) {
    if (recording->id() == id) return recording;
  }
  return nullptr;
}

bool LibraryListViewModel::isBusy(const std::string& id) const {
  return holds_.holds(id);
}

LibraryListViewModel::RowMenu LibraryListViewModel::rowContextMenu(const std::shared_ptr<Recording>& recording) const {
  RowMenu menu;
  const std::string& id = recording->id();
  menu.deleteEnabled = !isBusy(id);
  // Looked up among all recordings, not the filtered ones, so the merge partner may be one the
  // list does not show at the moment.
  menu.previous = RecordingMerger::previousRecording(*recording, index_.recordings());
  if (!menu.previous) return menu;
  const std::string& previous = menu.previous->id();
  const auto mergeHolds = {HoldKind::merging, HoldKind::exporting};
  // A merge involves both recordings, so a merge or export running on either one rules it out.
  if (holds_.holds(id, mergeHolds) || holds_.holds(previous, mergeHolds)) return menu;
  // Comes last because it reads a file, which the cheaper checks above often spare. A meta that
  // cannot be read does not prevent the merge.
  if (const auto meta = readRecordingMeta(id); meta && meta->isAudioDeleted()) return menu;
  menu.mergeEnabled = true;
  return menu;
}

void LibraryListViewModel::setRenameTarget(std::shared_ptr<Recording> target) {
  renameTarget_ = std::move(target);
  Q_EMIT changed();
}

void LibraryListViewModel::beginRename(const std::shared_ptr<Recording>& recording) {
  // The draft is set first, so the changed() sent by setRenameTarget() shows target and draft
  // together.
  renameDraft_ = recording->title();
  setRenameTarget(recording);
}

void LibraryListViewModel::setRenameDraft(const std::string& text) {
  if (text == renameDraft_) return;
  renameDraft_ = text;
  Q_EMIT changed();
}

void LibraryListViewModel::commitRename() {
  // The copy keeps the recording alive once the member is cleared. Clearing comes before the
  // rename, so a second commit, say from Return followed by loss of focus, finds no target and
  // does nothing.
  const auto target = renameTarget_;
  if (!target) return;
  setRenameTarget(nullptr);
  environment_.renameRecording(target->id(), renameDraft_);
}

void LibraryListViewModel::requestMerge(const std::shared_ptr<Recording>& recording) {
  mergeTarget_ = recording;
  // This may be null when nothing precedes the recording; mergeMessageQt() then returns an empty
  // text.
  mergeCandidate_ = RecordingMerger::previousRecording(*recording, index_.recordings());
  showMergeConfirm_ = true;
  Q_EMIT changed();
}

std::string LibraryListViewModel::mergeConfirmationMessage(const Recording& target, const Recording& candidate) const {
  // The candidate is the earlier recording, which stays; the target is joined to it and is the one
  // the text announces as deleted. Swapping the two arguments would warn about the wrong
  // recording.
  return "「" + candidate.title() + "」（" + libraryShortDate(candidate.createdAt(), calendar_) + "・" +
         durationText(candidate.duration()) + "）に「" + target.title() + "」（" +
         libraryShortDate(target.createdAt(), calendar_) + "・" + durationText(target.duration()) +
         "）を結合します。\n結合後、「" + target.title() +
         "」は削除されます。文字起こしが両方に無い場合は破棄され、あとで作り直しが必要です。";
}

void LibraryListViewModel::confirmMerge() {
  const auto target = mergeTarget_;
  showMergeConfirm_ = false;
  // A second confirmation finds the target already taken and only closes the dialog, so one
  // request starts one merge.
  if (!target) {
    Q_EMIT changed();
    return;
  }
  mergeTarget_ = nullptr;
  mergeCandidate_ = nullptr;
  isMerging_ = true;
  Q_EMIT changed();
  platform::spawn(this, [this, target](platform::CancellationToken) -> QCoro::Task<void> {
    auto finishing = finishMerge(target);
    co_await finishing;
  });
}

// Takes the pointer by value so that the coroutine's frame owns the recording while it is
// suspended; a reference could dangle by the time it resumes.
QCoro::Task<void> LibraryListViewModel::finishMerge(std::shared_ptr<Recording> target) {
  auto committing = environment_.completeMergeCommit(target->id());
  auto result = co_await committing;
  if (result) {
    // Selects the recording that remains, since the merged one may be the current selection and is
    // gone.
    appState_.setSelection(AppState::Selection::recording(*result));
    if (appState_.mode() != AppState::WindowMode::library) appState_.setMode(AppState::WindowMode::library);
  } else {
    mergeErrorMessage_ = result.error();
  }
  // Reached after success and failure alike, so the busy state ends either way.
  isMerging_ = false;
  Q_EMIT changed();
}

void LibraryListViewModel::cancelMerge() {
  mergeTarget_ = nullptr;
  mergeCandidate_ = nullptr;
  showMergeConfirm_ = false;
  Q_EMIT changed();
}

void LibraryListViewModel::dismissMergeConfirm() {
  // Closes the dialog but keeps target and candidate, unlike cancelMerge(). A confirmMerge() that
  // arrives after the dialog has closed still knows what to merge.
  showMergeConfirm_ = false;
  Q_EMIT changed();
}

void LibraryListViewModel::dismissMergeError() {
  mergeErrorMessage_.reset();
  Q_EMIT changed();
}

ConfirmationText LibraryListViewModel::deleteConfirmation() const {
  return confirmationText(ConfirmationKind::deleteRecording,
                          deleteTarget_ ? std::optional(deleteTarget_->title()) : std::nullopt);
}

void LibraryListViewModel::requestDelete(const std::shared_ptr<Recording>& recording) {
  // Null is accepted because deleteSelected() and deleteRow() pass on whatever recordingWithID()
  // finds.
  if (!recording || isBusy(recording->id())) return;
  deleteTarget_ = recording;
  Q_EMIT changed();
}

void LibraryListViewModel::confirmDelete(const std::shared_ptr<Recording>& recording) {
  // The detail area lets go of the recording before its folder goes.
  if (appState_.selection() == AppState::Selection::recording(recording->id())) appState_.setSelection(std::nullopt);
  deletion_.deleteRecording(recording);
}

void LibraryListViewModel::acceptDelete() {
  // confirmDelete() receives a reference to deleteTarget_ itself, so the member may be cleared
  // only after it returns.
  if (deleteTarget_) confirmDelete(deleteTarget_);
  cancelDelete();
}

void LibraryListViewModel::cancelDelete() {
  deleteTarget_ = nullptr;
  Q_EMIT changed();
}

void LibraryListViewModel::deleteSelected() {
  const auto& selection = appState_.selection();
  if (!selection || selection->kind != AppState::Selection::Kind::recording) return;
  requestDelete(recordingWithID(selection->id));
}

bool LibraryListViewModel::handleDrop(const std::vector<std::string>& paths) {
  std::vector<std::string> selected;
  for (const std::string& path : paths) {
    const std::string local = localPath(path);
    // Unsupported files in a mixed drop are skipped without a message: a.mp3 with b.txt imports
    // a.mp3 and returns true. The error is set only if nothing usable remains.
    if (isAudioOrMovie(local)) selected.push_back(local);
  }
  if (selected.empty()) {
    environment_.setLastError(kUnsupportedDrop);
    return false;
  }
  environment_.importAudioFiles(selected);
  return true;
}

bool LibraryListViewModel::togglePlayback() {
  // The result says whether the request was acted on; false means no recording is selected, the
  // library is not in front, or the recording is being trimmed.
  const auto& selection = appState_.selection();
  if (!selection || selection->kind != AppState::Selection::Kind::recording) return false;
  if (appState_.mode() != AppState::WindowMode::library) return false;
  if (holds_.holds(selection->id, {HoldKind::trimming})) return false;
  if (appState_.trimModeRecordingID() == selection->id) {
    // In trim mode the request goes out as a raised counter instead of reaching the main playback.
    // A counter changes each time, so two requests in a row both register.
    appState_.setTrimPreviewToggleRequests(appState_.trimPreviewToggleRequests() + 1);
    return true;
  }
  if (environment_.isPlaying()) {
    environment_.pause();
  } else {
    environment_.play();
  }
  return true;
}

// ---- For QML.

QString LibraryListViewModel::filterToken() const {
  const auto& filter = appState_.counterpartyFilter();
  return filter ? QString::fromStdString(filter->displayName()) : QString();
}

QVariantList LibraryListViewModel::suggestionList() const {
  const auto counts = counterpartyCounts();
  QVariantList list;
  for (const CounterpartyFilter& filter : counterpartySuggestions()) {
    const auto count = counts.find(filter);
    // A suggestion missing from the counts is listed with 0.
    const int n = count == counts.end() ? 0 : count->second;
    const QString name = QString::fromStdString(filter.displayName());
    list.append(QVariantMap{{"name", name},
                            {"count", n},
                            {"accessibility", name + "、" + QString::number(n) + " 件"}});
  }
  return list;
}

void LibraryListViewModel::chooseSuggestion(int index) {
  // The suggestions are computed again from the current text, so the index has to be checked
  // against this list. They must also be taken before setSearchText(), which changes what they are
  // based on.
  const auto suggestions = counterpartySuggestions();
  if (index < 0 || index >= int(suggestions.size())) return;
  setSearchTokens({suggestions[std::size_t(index)]});
  setSearchText("");
}

QStringList LibraryListViewModel::statusLines() const {
  QStringList lines;
  const auto block = statusBlock();
  if (!block) return lines;
  if (block->filterResetNotice) lines << kFilterResetNotice;
  if (block->loadingSummaries) lines << kLoadingSummaries;
  if (block->backfill) lines << QString::fromStdString(*block->backfill);
  return lines;
}

QString LibraryListViewModel::emptyStateName() const {
  switch (emptyState()) {
    case EmptyState::none: return "none";
    case EmptyState::emptyLibrary: return "emptyLibrary";
    case EmptyState::loadingSummaries: return "loadingSummaries";
    case EmptyState::noResults: return "noResults";
    case EmptyState::noRecordingForFilter: return "noRecordingForFilter";
  }
  return "none";
}

QString LibraryListViewModel::emptyTitle() const {
  switch (emptyState()) {
    case EmptyState::emptyLibrary: return "録音はまだありません";
    case EmptyState::loadingSummaries: return kLoadingSummaries;
    case EmptyState::noResults: return "検索結果なし";
    case EmptyState::noRecordingForFilter: {
      const auto& filter = appState_.counterpartyFilter();
      // The name is read only after this check, as an unclassified filter need not have one.
      if (!filter || filter->isUnclassified()) return "未分類の録音はありません";
      return QString::fromStdString("“" + *filter->name() + "” の録音はありません");
    }
    case EmptyState::none: break;
  }
  return {};
}

QString LibraryListViewModel::emptyDescription() const {
  if (emptyState() != EmptyState::noResults) return {};
  // A long search, a pasted paragraph say, is named by its beginning, so that the notice stays a
  // few lines over the list.
  constexpr std::ptrdiff_t kShownQueryLength = 40;
  std::string query = platform::text::trimWhitespace(searchText_);
  // The mark is added only if something was cut: 100 ASCII letters become the first 40 and "…",
  // while exactly 40 are shown whole.
  if (const std::string shown = platform::text::prefixFittingUTF16(kShownQueryLength, query); shown.size() < query.size()) {
    query = shown + "…";
  }
  return QString::fromStdString("“" + query + "” に一致する録音はありません");
}

// True while finalizing too, so the row stays after recording stops until the recorder is idle.
bool LibraryListViewModel::showsInProgressRow() const { return environment_.phase() != RecorderPhase::idle; }

QString LibraryListViewModel::inProgressLabel() const {
  return QString::fromStdString(RecordingInProgressRow::present(environment_.elapsed(), inProgressFinalizing()).label);
}

QString LibraryListViewModel::inProgressElapsed() const {
  return QString::fromStdString(RecordingInProgressRow::present(environment_.elapsed(), inProgressFinalizing()).elapsed);
}

bool LibraryListViewModel::inProgressFinalizing() const {
  return environment_.phase() == RecorderPhase::finalizing;
}

bool LibraryListViewModel::liveSelected() const { return appState_.selection() == AppState::Selection::live(); }

void LibraryListViewModel::setDropTargeted(bool value) {
  if (value == isDropTargeted_) return;
  isDropTargeted_ = value;
  Q_EMIT changed();
}

QString LibraryListViewModel::mergeMessageQt() const {
  if (!mergeTarget_ || !mergeCandidate_) return {};
  return QString::fromStdString(mergeConfirmationMessage(*mergeTarget_, *mergeCandidate_));
}

void LibraryListViewModel::selectRecording(const QString& id) { setSelection(AppState::Selection::recording(id.toStdString())); }

void LibraryListViewModel::selectLive() { setSelection(AppState::Selection::live()); }

QVariantMap LibraryListViewModel::menuFor(const QString& id) const {
  const auto recording = recordingWithID(id.toStdString());
  // For an unknown id the map is empty, so QML reads both flags as undefined, which counts as
  // false in a condition.
  if (!recording) return {};
  const RowMenu menu = rowContextMenu(recording);
  return {{"deleteEnabled", menu.deleteEnabled}, {"mergeEnabled", menu.mergeEnabled}};
}

void LibraryListViewModel::renameRow(const QString& id) {
  if (auto recording = recordingWithID(id.toStdString())) beginRename(recording);
}

void LibraryListViewModel::mergeRow(const QString& id) {
  if (auto recording = recordingWithID(id.toStdString())) requestMerge(recording);
}

void LibraryListViewModel::deleteRow(const QString& id) { requestDelete(recordingWithID(id.toStdString())); }

bool LibraryListViewModel::dropFiles(const QStringList& urls) {
  std::vector<std::string> paths;
  // The URLs are passed on with their escapes; localPath() decodes them, and decoding here as well
  // would damage names that contain a percent sign.
  for (const QString& url : urls) paths.push_back(url.toStdString());
  return handleDrop(paths);
}

}  // namespace ostrel
