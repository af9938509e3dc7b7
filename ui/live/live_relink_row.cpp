#include "ui/live/live_relink_row.h"

namespace ostrel {

namespace LiveRelinkRow {

std::string label(const std::optional<LinkedEventSnapshot>& linked) {
  return "予定：" + (linked ? linked->title : std::string("なし"));
}

bool showsMenu(LiveRecorder::Phase phase) { return phase == LiveRecorder::Phase::recording; }

}  // namespace LiveRelinkRow

}  // namespace ostrel
