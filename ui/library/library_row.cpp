/*
 * Turns a recording, its metadata and the sign-in state into the texts and marks of a sidebar row.
 * The functions keep no state: the caller resolves the name with counterpartyName() and hands it
 * to present(), which sends the same drivePublish() result and the same time to both the badges
 * and the drive mark. The row of a running recording has its own, simpler present().
 */
#include "ui/library/library_row.h"

#include <cmath>

#include "library/model/recording_meta.h"
#include "library/model/time_texts.h"
#include "library/recording.h"
#include "ui/app_state.h"

namespace ostrel::LibraryRow {

std::optional<std::string> counterpartyName(const Recording& recording, const AppState& appState,
                                            const std::map<std::string, CounterpartyMeta>& counterparties) {
  // The unclassified filter doesn't return here; it goes on to the lookup, as with no filter.
  if (const auto& filter = appState.counterpartyFilter(); filter && !filter->isUnclassified()) return std::nullopt;
  const auto entry = counterparties.find(recording.id());
  if (entry == counterparties.end() || !entry->second.name) return std::nullopt;
  if (auto canonical = appState.canonicalizeCounterparty(*entry->second.name)) return canonical;
  // Without a canonical form the stored name is shown unchanged.
  return entry->second.name;
}

std::optional<DrivePublishState> drivePublish(const std::optional<RecordingMeta>& meta, bool signedIn) {
  // Being signed out looks the same as having no state, which removes the drive mark in present().
  if (!signedIn || !meta) return std::nullopt;
  return meta->drivePublish;
}

DriveIndicator driveIndicator(const std::optional<DrivePublishState>& state, platform::Date now) {
  const auto badge = RecordingPresentation::driveBadgeFor(state, now);
  if (!state) return {};
  // Failure is tested first, so a state of "published" that also has a lastFailure shows as
  // failed.
  if (state->lastFailure || state->state == "failed") {
    return {DriveIndicator::Kind::failed, "exclamationmark.icloud", badge ? badge->text : "Drive 保存失敗", std::nullopt};
  }
  if (state->state == "published") {
    return {DriveIndicator::Kind::published, "checkmark.icloud", badge ? badge->text : "Drive 保存済み", std::nullopt};
  }
  // Other states show only if they yield a badge; otherwise the kind stays none.
  if (badge) return {DriveIndicator::Kind::badge, {}, {}, badge};
  return {};
}

Presentation present(const Recording& recording, const MetaKey& key, const std::optional<RecordingMeta>& meta,
                     const std::optional<std::string>& counterparty, bool signedIn, platform::Date now,
                     const LibraryCalendar& calendar) {
  // Missing metadata counts as audio not deleted.
  Presentation row{.badges = RecordingPresentation(key.status, key.busy(), meta && meta->isAudioDeleted(),
                                                   drivePublish(meta, signedIn), now)};
  if (meta && meta->recoveryState == "recovered") {
    row.recoveredBadge = RecordingPresentation::Badge{"復元", RecordingPresentation::Tone::warning};
  }
  row.title = recording.title();
  const std::string date = libraryShortDate(recording.createdAt(), calendar);
  std::string subtitle;
  // A default title already contains the date. With counterparty "A", a default title gives "A",
  // while a custom one gives "3/5 09:07 · A". A default title without a counterparty leaves no
  // subtitle.
  if (!isDefaultRecordingTitle(recording.title())) subtitle = date;
  if (counterparty) subtitle += (subtitle.empty() ? "" : " · ") + *counterparty;
  if (!subtitle.empty()) {
    row.subtitle = subtitle;
    row.subtitleHelp = counterparty ? *counterparty : subtitle;
  }
  // Must follow the subtitle assignment above, since it reads the result.
  row.alignsOnFirstBaseline = !row.subtitle;
  // Rounds to whole seconds before formatting: 59.6 becomes 60.
  row.duration = formatElapsedDuration(std::round(recording.duration()));
  row.drive = driveIndicator(drivePublish(meta, signedIn), now);
  // Always includes the date, even where the subtitle leaves it out.
  row.accessibilityLabel = row.title + "、" + date;
  if (counterparty) row.accessibilityLabel += "、" + *counterparty;
  return row;
}

}  // namespace ostrel::LibraryRow

namespace ostrel::RecordingInProgressRow {

Presentation present(double elapsed, bool isFinalizing) {
  return {isFinalizing ? "保存中…" : "録音中", isFinalizing, formatElapsedDuration(elapsed)};
}

}  // namespace ostrel::RecordingInProgressRow
