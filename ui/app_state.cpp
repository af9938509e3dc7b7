/*
 * Holds the shared window state and reports changes through signals. The setters pass through one
 * assign-if-changed helper, so setting an equal value notifies nobody. Showing a recording
 * combines several of them: it clears a hiding filter, records whether it did, requests a search
 * reset and then selects.
 */
#include "ui/app_state.h"

#include "platform/qt/observable.h"

namespace ostrel {

// The default canonicalizer returns nothing, and the filter check then falls back to the name as
// given.
AppState::AppState(QObject* parent)
    : QObject(parent), canonicalize_([](const std::string&) { return std::optional<std::string>(); }) {}

void AppState::setMode(WindowMode mode) { platform::assignIfChanged(this, mode_, mode, &AppState::modeChanged); }

void AppState::setSelection(std::optional<Selection> selection) {
  platform::assignIfChanged(this, selection_, std::move(selection), &AppState::selectionChanged);
}

void AppState::setCounterpartyFilter(std::optional<CounterpartyFilter> filter) {
  platform::assignIfChanged(this, counterpartyFilter_, std::move(filter), &AppState::counterpartyFilterChanged);
}

void AppState::setTrimModeRecordingID(std::optional<std::string> id) {
  platform::assignIfChanged(this, trimModeRecordingID_, std::move(id), &AppState::trimModeRecordingIDChanged);
}

void AppState::setTrimPreviewToggleRequests(int value) {
  platform::assignIfChanged(this, trimPreviewToggleRequests_, value, &AppState::trimPreviewToggleRequestsChanged);
}

void AppState::setSearchResetRequests(int value) {
  platform::assignIfChanged(this, searchResetRequests_, value, &AppState::searchResetRequestsChanged);
}

void AppState::setLastShowRecordingClearedFilter(bool value) {
  platform::assignIfChanged(this, lastShowRecordingClearedFilter_, value,
                            &AppState::lastShowRecordingClearedFilterChanged);
}

void AppState::setCanonicalizeCounterparty(Canonicalizer canonicalize) { canonicalize_ = std::move(canonicalize); }

std::optional<std::string> AppState::canonicalizeCounterparty(const std::string& name) const {
  // Calling an empty std::function would throw, so an empty canonicalizer counts as having no
  // answer.
  return canonicalize_ ? canonicalize_(name) : std::nullopt;
}

void AppState::showRecording(const std::string& id, const std::map<std::string, CounterpartyMeta>& counterparties) {
  bool cleared = clearCounterpartyFilterIfHiding(id, counterparties);
  setLastShowRecordingClearedFilter(cleared);
  // A counter, not a flag, so that a repeated request is still a change and gets signalled.
  setSearchResetRequests(searchResetRequests_ + 1);
  // Selected last, so a listener to the selection finds the filter, the flag and the counter
  // already updated.
  setSelection(Selection::recording(id));
}

bool AppState::clearCounterpartyFilterIfHiding(const std::string& id,
                                               const std::map<std::string, CounterpartyMeta>& counterparties) {
  if (!counterpartyFilter_) return false;
  // Stays empty for the unclassified filter, which the comparison below relies on.
  std::optional<std::string> wanted;
  if (!counterpartyFilter_->isUnclassified()) {
    const std::string& name = *counterpartyFilter_->name();
    wanted = canonicalizeCounterparty(name).value_or(name);
  }
  std::optional<std::string> actual;
  auto found = counterparties.find(id);
  // An empty name is a name: only a missing one leaves a recording unclassified.
  if (found != counterparties.end() && found->second.name) {
    actual = canonicalizeCounterparty(*found->second.name).value_or(*found->second.name);
  }
  // Both sides are compared in canonical form: if "B2" maps to "B", a filter on "B" keeps a
  // recording named "B2" visible. For the unclassified filter only a recording without a name is
  // visible, and one missing from the map counts as such.
  bool visible = wanted ? (actual && *actual == *wanted) : !actual;
  if (visible) return false;
  setCounterpartyFilter(std::nullopt);
  return true;
}

}  // namespace ostrel
