#pragma once

#include <optional>
#include <string>

#include "library/model/linked_event_snapshot.h"
#include "ui/live/live_recorder.h"
#include "ui/relink_event_menu.h"

namespace ostrel {

// The live recording's event row: its label and, only while recording, the "変更" menu.
namespace LiveRelinkRow {
// "予定：" and the linked event's title, or "予定：なし".
std::string label(const std::optional<LinkedEventSnapshot>& linked);
bool showsMenu(RecorderPhase phase);
inline constexpr const char* kSectionTitle = "今日の予定";
inline constexpr const char* kEmptyMessage = "選べる予定がありません";
}  // namespace LiveRelinkRow

}  // namespace ostrel
