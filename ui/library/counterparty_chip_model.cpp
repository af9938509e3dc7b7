/*
 * Resolves one recording's stored counterparty against the roster and carries out the edits chosen
 * from its menu. Reads go from the index entry through canonicalName to the texts, counts and
 * picker rows, computed afresh on each call. Edits go to RecordEdits, CounterpartyCommands and the
 * roster, after which the library filter is brought into line. Code that opens or closes a
 * presentation must end in presentationsChanged, because the watcher it queues keeps isPresenting_
 * current and releases a waiting step.
 */
#include "ui/library/counterparty_chip_model.h"

#include <QMetaObject>
#include <QVariantMap>

#include <algorithm>

#include "backend/summary_model.h"
#include "library/record_edits.h"
#include "library/recording.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "people/counterparty_commands.h"
#include "people/customer_store.h"
#include "ui/app_state.h"

namespace ostrel {

namespace {

constexpr const char* kAssignFailed = "相手を変更できませんでした";
constexpr const char* kMetaNotWritten = "録音の情報（meta.json）を書き込めませんでした。";
constexpr const char* kMergeTail = "元の名前は別名として残ります。この操作は元に戻せません。";

}  // namespace

CounterpartyChipModel::CounterpartyChipModel(const RecordingIndex& index, RecordEdits& edits,
                                             const RecordingHolds& holds, CustomerStore& customers, AppState& appState,
                                             platform::Clock& clock, QObject* parent)
    : QObject(parent),
      index_(index),
      edits_(edits),
      holds_(holds),
      customers_(customers),
      appState_(appState),
      clock_(clock) {
  // Both signals have the same type, so one loop connects them. Every source feeds the single
  // changed signal, since names and counts depend on the index and the roster together.
  for (auto signal : {&RecordingIndex::counterpartiesChanged, &RecordingIndex::recordingsChanged}) {
    connect(&index_, signal, this, &CounterpartyChipModel::changed);
  }
  connect(&holds_, &RecordingHolds::changed, this, &CounterpartyChipModel::changed);
  connect(&customers_, &CustomerStore::customersChanged, this, &CounterpartyChipModel::changed);
}

void CounterpartyChipModel::setRecordingID(const std::string& id) {
  // Setting the same id again must not close a presentation that is open.
  if (id == recordingID_) return;
  recordingID_ = id;
  picker_.reset();
  pickerText_.clear();
  renameTarget_.reset();
  pendingMerge_.reset();
  failure_.reset();
  // A waiting step belongs to the previous recording. It is dropped before the watcher is queued,
  // or the watcher would run it for the new one.
  queuedAfterDismiss_ = nullptr;
  presentationsChanged();
}

// ---- What the chip shows.

std::optional<CounterpartyMeta> CounterpartyChipModel::meta() const {
  const auto& table = index_.counterparties();
  const auto entry = table.find(recordingID_);
  // No entry means not decided yet. That differs from an entry without a name, which records that
  // there is no counterparty.
  if (entry == table.end()) return std::nullopt;
  return entry->second;
}

std::optional<std::string> CounterpartyChipModel::canonicalName() const {
  const auto entry = meta();
  if (!entry || !entry->name) return std::nullopt;
  // The recording may carry an alias or another spelling. The roster's name wins, and a name the
  // roster doesn't know is shown as stored.
  if (auto roster = rosterCanonicalName(*entry->name)) return roster;
  return entry->name;
}

std::string CounterpartyChipModel::displayName() const {
  if (!meta()) return "未判定";
  return canonicalName().value_or("なし");
}

bool CounterpartyChipModel::isAutomatic() const {
  const auto entry = meta();
  return entry && entry->source == "llm";
}

bool CounterpartyChipModel::isExplicitlyNone() const {
  const auto entry = meta();
  return entry && !entry->name;
}

std::string CounterpartyChipModel::helpText() const {
  if (!meta()) return "要約が終わると自動で判定します";
  return isAutomatic() ? "自動判定" : "手動で設定";
}

std::string CounterpartyChipModel::accessibilityLabel() const {
  if (!meta()) return "相手: 未判定";
  return "相手: " + displayName() + "（" + (isAutomatic() ? "自動判定" : "手動で設定") + "）";
}

bool CounterpartyChipModel::hasMergeTargets() const {
  const auto canonical = canonicalName();
  const auto& roster = customers_.customers();
  // Without a name of its own nothing has to be excluded, so one roster entry is enough.
  if (!canonical) return !roster.empty();
  return std::any_of(roster.begin(), roster.end(), [&](const Customer& c) { return c.name != *canonical; });
}

std::optional<std::string> CounterpartyChipModel::rosterCanonicalName(const std::string& name) const {
  // A name that normalizes to nothing matches no customer.
  const auto normal = normalizedCounterpartyName(name);
  if (!normal) return std::nullopt;
  if (auto customer = customers_.customerMatching(*normal)) return customer->name;
  return std::nullopt;
}

// Counts over the whole library, with stored names resolved through the roster, so recordings
// under an alias count for the customer. A null name asks for the unclassified recordings. Each
// call walks the full index.
int CounterpartyChipModel::recordingCount(const std::optional<std::string>& name) const {
  std::vector<std::string> ids;
  for (const auto& row : index_.recordings()) ids.push_back(row->id());
  const auto counts = CounterpartyIndex::counts(
      ids, index_.counterparties(), [this](const std::string& stored) { return rosterCanonicalName(stored); });
  const auto found = counts.find(name ? CounterpartyFilter::named(*name) : CounterpartyFilter::unclassified());
  return found == counts.end() ? 0 : found->second;
}

bool CounterpartyChipModel::menuEnabled() const { return !holds_.holds(recordingID_, {HoldKind::merging}); }

std::string CounterpartyChipModel::recordingsItem() const {
  return "この相手の録音 (" + std::to_string(recordingCount(canonicalName())) + ")";
}

// ---- Presentations.

void CounterpartyChipModel::presentationsChanged() {
  Q_EMIT changed();
  if (watchPending_) return;
  watchPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first, because the step that the watcher runs may change a presentation and must
        // be able to queue the next watcher call.
        watchPending_ = false;
        watchPresentations();
      },
      Qt::QueuedConnection);
}

// Acts only on a change between something shown and nothing shown. Merge example: requestMerge
// closes the picker and queues the confirmation. The watcher then finds nothing up, sets
// isPresenting_ to false and runs the step, which sets pendingMerge_ and queues another watcher
// call that sets it to true again.
void CounterpartyChipModel::watchPresentations() {
  const bool any = picker_ || renameTarget_ || pendingMerge_ || failure_;
  if (any == isPresenting_) return;
  isPresenting_ = any;
  if (!any && queuedAfterDismiss_) {
    // Moved out and emptied before the call, so the step finds the slot free. A moved-from
    // std::function has no guaranteed state, hence the explicit nullptr.
    auto step = std::move(queuedAfterDismiss_);
    queuedAfterDismiss_ = nullptr;
    step();
  }
}

void CounterpartyChipModel::present(std::function<void()> step) {
  if (isPresenting_) {
    // There is one slot: a later step replaces one that is still waiting.
    queuedAfterDismiss_ = std::move(step);
    return;
  }
  step();
}

void CounterpartyChipModel::showFailure(std::string title, std::string message) {
  present([this, failure = OperationFailure{std::move(title), std::move(message)}] {
    failure_ = failure;
    presentationsChanged();
  });
}

void CounterpartyChipModel::showMergeConfirmation(MergeRequest request) {
  present([this, request = std::move(request)] {
    pendingMerge_ = request;
    presentationsChanged();
  });
}

// Sets the picker directly instead of going through present, and starts with an empty search text
// so the full roster is listed.
void CounterpartyChipModel::openPicker(PickerMode mode) {
  pickerText_.clear();
  picker_ = mode;
  presentationsChanged();
}

void CounterpartyChipModel::closePicker() {
  picker_.reset();
  presentationsChanged();
}

void CounterpartyChipModel::setPickerText(const std::string& text) {
  // Stops the loop in which a text field bound both ways would write back the value it was just
  // told about.
  if (text == pickerText_) return;
  pickerText_ = text;
  Q_EMIT changed();
}

void CounterpartyChipModel::setRenameDraft(const std::string& text) {
  if (text == renameDraft_) return;
  renameDraft_ = text;
  Q_EMIT changed();
}

void CounterpartyChipModel::beginRename() {
  const auto canonical = canonicalName();
  // Without a counterparty the target stays null and no rename alert appears.
  renameDraft_ = canonical.value_or("");
  renameTarget_ = canonical;
  presentationsChanged();
}

void CounterpartyChipModel::cancelRename() {
  renameTarget_.reset();
  presentationsChanged();
}

// The match keys of a customer's names, or the key of the name alone if the roster doesn't have
// it. Call it before a rename or merge, since those change what the name matches.
std::set<std::string> CounterpartyChipModel::keysOf(const std::string& name) const {
  if (auto customer = customers_.customerMatching(name)) return customer->nameKeys();
  return {CustomerStore::matchKey(name)};
}

void CounterpartyChipModel::commitRename() {
  if (!renameTarget_) return;
  // Copied before the reset, which destroys the string.
  const std::string oldName = *renameTarget_;
  renameTarget_.reset();
  presentationsChanged();
  const std::string newName = renameDraft_;
  // Collected while the old name still leads to its customer. Afterwards they tell whether the
  // library filter pointed at it.
  const std::set<std::string> oldKeys = keysOf(oldName);
  const auto outcome = CounterpartyCommands::rename(oldName, newName, edits_, customers_, clock_.date());
  if (std::holds_alternative<CounterpartyCommands::Renamed>(outcome)) {
    retargetFilter(oldKeys, newName);
  } else if (const auto* conflict = std::get_if<CounterpartyCommands::Conflict>(&outcome)) {
    // The new name belongs to another entry, so the rename turns into an offer to merge. The
    // confirmation waits until the rename alert has gone. Outcomes not named in this chain end
    // without a message.
    showMergeConfirmation({oldName, conflict->existingName, recordingCount(oldName), true});
  } else if (std::holds_alternative<CounterpartyCommands::RosterFailed>(outcome)) {
    showFailure("名前を変更できませんでした", "名簿を更新できませんでした。");
  }
}

void CounterpartyChipModel::requestMerge(const std::string& target) {
  // Ignores a choice that arrives after the picker has closed, such as a second click.
  if (!picker_) return;
  const auto canonical = canonicalName();
  if (!canonical) return;
  picker_.reset();
  presentationsChanged();
  showMergeConfirmation({*canonical, target, recordingCount(*canonical), false});
}

void CounterpartyChipModel::commitMerge(const MergeRequest& request) {
  // Taken before the merge, while the source is still a roster entry of its own.
  const std::set<std::string> sourceKeys = keysOf(request.source);
  if (!CounterpartyCommands::merge(request.source, request.target, edits_, customers_)) {
    showFailure("統合できませんでした", "名簿に相手が見つかりませんでした。");
    return;
  }
  retargetFilter(sourceKeys, request.target);
  (void)appState_.clearCounterpartyFilterIfHiding(recordingID_, index_.counterparties());
}

void CounterpartyChipModel::confirmPendingMerge() {
  if (!pendingMerge_) return;
  // A copy, so the request stays valid even if pendingMerge_ is reset while the merge is sending
  // signals.
  const MergeRequest request = *pendingMerge_;
  // If this fails, the failure alert waits in the queue because the confirmation is still up. The
  // reset below lets it appear.
  commitMerge(request);
  pendingMerge_.reset();
  presentationsChanged();
}

void CounterpartyChipModel::cancelPendingMerge() {
  pendingMerge_.reset();
  presentationsChanged();
}

void CounterpartyChipModel::dismissFailure() {
  failure_.reset();
  presentationsChanged();
}

void CounterpartyChipModel::assign(const std::optional<std::string>& name) {
  // One choice per opened picker. It closes before the write, so a failure alert can follow it.
  if (!picker_) return;
  picker_.reset();
  presentationsChanged();
  if (!name) {
    // Stores an explicit "no counterparty", which is not the same as having no entry. The roster
    // is not touched.
    if (!edits_.setUserCounterparty(recordingID_, std::nullopt)) {
      showFailure(kAssignFailed, kMetaNotWritten);
      return;
    }
  } else {
    const auto normal = normalizedCounterpartyName(*name);
    if (!normal) {
      showFailure(kAssignFailed, "名前が空です。");
      return;
    }
    const auto customer = customers_.customerMatching(*normal);
    // Typing an alias stores the customer's roster name. Only a name the roster doesn't know is
    // stored as typed, after normalizing.
    const std::string stored = customer ? customer->name : *normal;
    if (!edits_.setUserCounterparty(recordingID_, stored)) {
      showFailure(kAssignFailed, kMetaNotWritten);
      return;
    }
    // Only after a successful write, so a failed assignment leaves the roster and its order of use
    // as they were.
    customers_.noteUsed(stored, clock_.date());
  }
  (void)appState_.clearCounterpartyFilterIfHiding(recordingID_, index_.counterparties());
}

void CounterpartyChipModel::deleteFromRoster(const std::string& name) {
  (void)CounterpartyCommands::deleteCustomer(name, index_, customers_);
}

void CounterpartyChipModel::showRecordingsOfCounterparty() {
  const auto canonical = canonicalName();
  // An undecided recording and one set to none both lead to the unclassified filter.
  appState_.setCounterpartyFilter(canonical ? CounterpartyFilter::named(*canonical) : CounterpartyFilter::unclassified());
  if (appState_.mode() != AppState::WindowMode::library) appState_.setMode(AppState::WindowMode::library);
}

// Moves the library filter along when it names a counterparty that was just renamed or merged.
// Otherwise it would keep filtering by a name that is no longer current. Filters on other names,
// or on unclassified, stay as they are.
void CounterpartyChipModel::retargetFilter(const std::set<std::string>& keys, const std::string& newName) {
  const auto& filter = appState_.counterpartyFilter();
  if (!filter) return;
  std::string name = newName;
  if (auto roster = rosterCanonicalName(newName)) name = *roster;
  // The unclassified test must come first, because such a filter has no name to dereference.
  if (!filter->isUnclassified() && keys.count(CustomerStore::matchKey(*filter->name()))) {
    appState_.setCounterpartyFilter(CounterpartyFilter::named(name));
  }
}

// ---- The picker.

std::vector<CounterpartyChipModel::PickerRow> CounterpartyChipModel::pickerCandidates(PickerMode mode) const {
  std::vector<std::string> ids;
  for (const auto& row : index_.recordings()) ids.push_back(row->id());
  // Computed once for the whole list, since calling recordingCount per customer would walk the
  // index again for every row.
  const auto counts = CounterpartyIndex::counts(
      ids, index_.counterparties(), [this](const std::string& stored) { return rosterCanonicalName(stored); });
  const std::string query = CustomerStore::matchKey(pickerText_);
  std::vector<Customer> ordered = customers_.customers();
  // Latest used first. The stable sort keeps roster order among customers with equal times.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Customer& a, const Customer& b) { return a.lastUsedAt > b.lastUsedAt; });
  const auto own = canonicalName();
  std::vector<PickerRow> rows;
  for (const Customer& customer : ordered) {
    // A counterparty can't be merged into itself.
    if (mode == PickerMode::merge && own && customer.name == *own) continue;
    if (!query.empty()) {
      // Matches part of a name, comparing match keys on both sides. Aliases are tried only if the
      // name itself doesn't match, up to the first hit.
      bool matched = CustomerStore::matchKey(customer.name).find(query) != std::string::npos;
      for (std::size_t i = 0; !matched && i < customer.aliases.size(); ++i) {
        matched = CustomerStore::matchKey(customer.aliases[i]).find(query) != std::string::npos;
      }
      if (!matched) continue;
    }
    const auto count = counts.find(CounterpartyFilter::named(customer.name));
    rows.push_back({customer.name, count == counts.end() ? 0 : count->second});
  }
  return rows;
}

std::optional<std::string> CounterpartyChipModel::newCounterpartyName() const {
  const auto normal = normalizedCounterpartyName(pickerText_);
  // A name that matches a roster entry is not new, so it is not offered.
  if (!normal || customers_.customerMatching(*normal)) return std::nullopt;
  return normal;
}

void CounterpartyChipModel::submitPicker(PickerMode mode, const std::vector<PickerRow>& rows) {
  if (rows.empty()) {
    if (mode == PickerMode::set) {
      // With nothing listed, the typed text becomes a new counterparty, but only when setting. A
      // merge needs an existing target.
      if (auto name = newCounterpartyName()) assign(*name);
    }
    return;
  }
  const auto customer = customers_.customerMatching(pickerText_);
  std::string chosen = rows.front().name;
  // An exact match beats the order of use: with rows "Gamma Inc" and "Gamma", typing "Gamma" picks
  // the second. It must be among the rows, because the merge list leaves out the recording's own
  // counterparty.
  if (customer) {
    const auto exact = std::find_if(rows.begin(), rows.end(), [&](const PickerRow& r) { return r.name == customer->name; });
    if (exact != rows.end()) chosen = exact->name;
  }
  selectCandidate(mode, chosen);
}

void CounterpartyChipModel::selectCandidate(PickerMode mode, const std::string& name) {
  if (mode == PickerMode::merge) {
    requestMerge(name);
  } else {
    assign(name);
  }
}

// ---- For QML.

QString CounterpartyChipModel::pickerModeName() const {
  if (!picker_) return {};
  return *picker_ == PickerMode::merge ? "merge" : "set";
}

QVariantList CounterpartyChipModel::pickerRowList() const {
  // The property can also be read while the picker is closed, and then lists as in set mode.
  const PickerMode mode = picker_.value_or(PickerMode::set);
  const auto own = canonicalName();
  QVariantList list;
  for (const PickerRow& row : pickerCandidates(mode)) {
    const QString name = QString::fromStdString(row.name);
    list.append(QVariantMap{{"name", name},
                            {"count", row.count},
                            {"checked", mode == PickerMode::set && own && *own == row.name},
                            {"deletable", row.count == 0},
                            {"deleteLabel", "『" + name + "』を名簿から削除"}});
  }
  return list;
}

QString CounterpartyChipModel::pickerEmptyText() const {
  return pickerText_.empty() ? "選べる相手がありません" : "一致する相手がありません";
}

QString CounterpartyChipModel::newNameButton() const {
  // A merge can't create its target, so the button text is empty in that mode.
  if (picker_.value_or(PickerMode::set) != PickerMode::set) return {};
  const auto name = newCounterpartyName();
  return name ? QString::fromStdString("「" + *name + "」を新しい相手にする") : QString();
}

QString CounterpartyChipModel::mergeTitleQt() const {
  if (!pendingMerge_) return {};
  return QString::fromStdString("『" + pendingMerge_->source + "』を『" + pendingMerge_->target + "』にまとめます（録音 " +
                                std::to_string(pendingMerge_->count) + " 件）");
}

QString CounterpartyChipModel::mergeMessageQt() const {
  if (!pendingMerge_) return {};
  // The sentence about the existing name makes sense only when a rename ran into it.
  if (!pendingMerge_->viaRename) return kMergeTail;
  return QString::fromStdString("『" + pendingMerge_->target + "』という名前は既にあります。" + kMergeTail);
}

void CounterpartyChipModel::submitPickerText() {
  const PickerMode mode = picker_.value_or(PickerMode::set);
  submitPicker(mode, pickerCandidates(mode));
}

void CounterpartyChipModel::pickRow(const QString& name) {
  selectCandidate(picker_.value_or(PickerMode::set), name.toStdString());
}

void CounterpartyChipModel::pickNewName() {
  if (auto name = newCounterpartyName()) assign(*name);
}

}  // namespace ostrel
