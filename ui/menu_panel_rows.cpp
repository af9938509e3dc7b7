#include "ui/menu_panel_rows.h"

namespace ostrel {

using Tone = RecordingPresentation::Tone;

bool NextEventRowPresentation::actionable(const CalendarEvent& event, platform::Date now) {
  return now >= event.start.addingSeconds(-900) && now < event.end;
}

NextEventRowPresentation NextEventRowPresentation::make(const CalendarEvent& event, platform::Date now,
                                                        const std::string& timeText) {
  NextEventRowPresentation p;
  p.isActionable = actionable(event, now);
  bool link = event.hangoutLink.has_value();
  if (p.isActionable) {
    p.systemImage = "record.circle.fill";
    p.iconColor = "red";
    p.badge = RecordingPresentation::Badge{"録音開始", Tone::info, false};
    p.tooltip = link ? "Meet を開いて録音を開始" : "録音を開始（Meet リンクはありません）";
  } else {
    p.systemImage = "calendar";
    p.iconColor = "blue";
    if (link) p.badge = RecordingPresentation::Badge{"Meet", Tone::active, false};
    p.tooltip = link ? "Meet を開く" : "Meet リンクがありません";
  }
  p.title = event.title;
  p.timeText = timeText;
  p.place = event.placeLabel();
  p.countdown = event.countdownLabel(now);
  return p;
}

std::string NextEventRowPresentation::subtitle() const { return joinedWithMiddleDot(timeText, place, countdown); }

bool EventDetailHover::hoverChanged(bool hovering) {
  hovering_ = hovering;
  if (!hasDetails_) return false;
  if (!hovering) {
    showsDetail_ = false;
    return false;
  }
  return true;
}

}  // namespace ostrel
