#include "ui/live/live_relink_row.h"

namespace ostrel {

namespace LiveRelinkRow {

std::string label(const std::optional<LinkedEventSnapshot>& linked) {
  return "予定：" + (linked ? linked->title : std::string("なし"));
}

bool showsMenu(RecorderPhase phase) { return phase == RecorderPhase::recording; }

}  // namespace LiveRelinkRow

}  // namespace ostrel
