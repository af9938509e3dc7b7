/*
 * Chooses a recording's badges from its status, the work running on it, whether its audio is
 * deleted and its Drive state. The constructor calls one static helper each for the status,
 * processing and Drive badges and stores the results. The object is a snapshot: the minutes in the
 * Drive badge are those at `now` and change only when a new object is built.
 */
#include "library/model/recording_presentation.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel {

using Badge = RecordingPresentation::Badge;
using Tone = RecordingPresentation::Tone;

// While transcribing, the status badge is hidden in favour of the processing one. needsRepair is
// the exception, because processingBadgeFor returns nothing for it and the row would lose its
// state.
RecordingPresentation::RecordingPresentation(RecordingStatus status, BusyFlags busy, bool audioDeleted,
                                             const std::optional<DrivePublishState>& drive, platform::Date now)
    : statusBadge(statusBadgeFor(status)),
      showsStatusBadge(!busy.transcribing || status == RecordingStatus::needsRepair),
      processingBadge(processingBadgeFor(status, busy)),
      driveBadge(driveBadgeFor(drive, now)) {
  if (audioDeleted) audioDeletedBadge = Badge{"音声なし", Tone::neutral, false};
}

Badge RecordingPresentation::statusBadgeFor(RecordingStatus status) {
  switch (status) {
    case RecordingStatus::recording: return {"録音中", Tone::danger, false};
    case RecordingStatus::finalizing: return {"保存中…", Tone::info, true};
    case RecordingStatus::recorded: return {"録音済", Tone::neutral, false};
    // The summary being made shows in the processing badge.
    case RecordingStatus::transcribed:
    case RecordingStatus::summarizing: return {"文字起こし済", Tone::info, false};
    case RecordingStatus::summarized: return {"要約済", Tone::active, false};
    case RecordingStatus::needsRepair: return {"要修復", Tone::danger, false};
    case RecordingStatus::failed: return {"失敗", Tone::danger, false};
  }
  // The switch has no default, so a compiler can point out a new status without a case; a value
  // outside the enum ends up here.
  return {"失敗", Tone::danger, false};
}

// The order of the tests is the priority, as only one badge is returned: a recording being both
// transcribed and exported shows "文字起こし中".
std::optional<Badge> RecordingPresentation::processingBadgeFor(RecordingStatus status, BusyFlags busy) {
  auto working = [](const char* text) { return Badge{text, Tone::info, true}; };
  if (status == RecordingStatus::needsRepair) return std::nullopt;
  if (busy.transcribing) return working("文字起こし中");
  if (busy.diarizing) return working("話者解析中");
  if (busy.summarizing || status == RecordingStatus::summarizing) return working("要約中");
  if (busy.trimming) return working("トリム中");
  if (busy.exporting) return working("書き出し中");
  if (busy.merging) return working("結合中");
  return std::nullopt;
}

std::optional<Badge> RecordingPresentation::driveBadgeFor(const std::optional<DrivePublishState>& state,
                                                          platform::Date now) {
  if (!state) return std::nullopt;
  // A noted failure outranks the state, so even a "published" one shows the warning while
  // lastFailure is set.
  if (state->lastFailure || state->state == "failed") return Badge{"Drive 保存失敗", Tone::warning, false};
  if (state->state == "published") return Badge{"Drive 保存済み", Tone::active, false};
  if (state->state != "draft") return std::nullopt;
  if (state->held) return Badge{"共有待ち（結合待ち）", Tone::warning, false};
  if (!state->publishAfter) return Badge{"共有待ち", Tone::warning, false};
  if (*state->publishAfter <= now) return Badge{"共有中…", Tone::warning, true};
  // The due case has returned above, so the difference is positive. Rounding up turns 61 seconds
  // into 2 minutes and 60 into 1. The limit of 9.2e18 lies just under the largest int64, beyond
  // which the cast would be undefined.
  double minutes = std::ceil(state->publishAfter->secondsSince(now) / 60);
  // A date so far ahead that the count overflows shows the largest count.
  std::int64_t count = minutes >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                         : std::max<std::int64_t>(1, static_cast<std::int64_t>(minutes));
  return Badge{"共有待ち（あと" + std::to_string(count) + "分）", Tone::warning, false};
}

}  // namespace ostrel
