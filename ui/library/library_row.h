#pragma once

#include <map>
#include <optional>
#include <string>

#include "library/model/counterparty_meta.h"
#include "library/model/drive_publish_state.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_presentation.h"
#include "library/model/recording_status.h"
#include "platform/core/date.h"
#include "ui/library/library_sections.h"

namespace ostrel {

class AppState;
class Recording;

// What one stored recording's row shows. The row reads its meta.json itself (see
// LibraryListModel); everything else comes from the index row and the busy sets.
namespace LibraryRow {

// Identifies what a row shows; a change reloads its meta.json.
struct MetaKey {
  std::string id;
  RecordingStatus status = RecordingStatus::failed;
  double duration = 0;
  bool isTranscribing = false;
  bool isDiarizing = false;
  bool isSummarizing = false;
  bool isTrimming = false;
  bool isExporting = false;
  bool isMerging = false;
  bool operator==(const MetaKey&) const = default;

  RecordingPresentation::BusyFlags busy() const {
    return {isTranscribing, isDiarizing, isSummarizing, isTrimming, isExporting, isMerging};
  }
};

// The cloud-drive mark beside the badges.
struct DriveIndicator {
  enum class Kind { none, failed, published, badge };
  Kind kind = Kind::none;
  std::string symbol;  // "exclamationmark.icloud" or "checkmark.icloud"
  std::string help;    // tooltip and accessibility label of a symbol
  std::optional<RecordingPresentation::Badge> badge;
  bool operator==(const DriveIndicator&) const = default;
};

struct Presentation {
  std::string title;
  std::optional<std::string> subtitle;
  std::string subtitleHelp;
  bool alignsOnFirstBaseline = false;  // no subtitle: one line on the left
  std::string duration;
  RecordingPresentation badges;
  // A recording rebuilt from its folder after the program ended while recording.
  std::optional<RecordingPresentation::Badge> recoveredBadge;
  DriveIndicator drive;
  std::string accessibilityLabel;
};

// None while a named filter is set (every row shows the same one), or without a name;
// else the canonical form of the stored name.
std::optional<std::string> counterpartyName(const Recording& recording, const AppState& appState,
                                            const std::map<std::string, CounterpartyMeta>& counterparties);

// The meta's cloud-drive state, only while signed in.
std::optional<DrivePublishState> drivePublish(const std::optional<RecordingMeta>& meta, bool signedIn);

DriveIndicator driveIndicator(const std::optional<DrivePublishState>& state, platform::Date now);

Presentation present(const Recording& recording, const MetaKey& key, const std::optional<RecordingMeta>& meta,
                     const std::optional<std::string>& counterparty, bool signedIn, platform::Date now,
                     const LibraryCalendar& calendar);

}  // namespace LibraryRow

// The row of the recording in progress.
namespace RecordingInProgressRow {
struct Presentation {
  std::string label;  // "録音中" or "保存中…"
  bool showsProgress = false;
  std::string elapsed;
  bool operator==(const Presentation&) const = default;
};
Presentation present(double elapsed, bool isFinalizing);
}  // namespace RecordingInProgressRow

}  // namespace ostrel
