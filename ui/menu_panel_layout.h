#pragma once

#include <QTimeZone>

#include <string>
#include <vector>

#include "library/model/recorder_phase.h"
#include "platform/core/date.h"

namespace ostrel {

// The menu-bar panel's rows and the small text rules that the panel and the status item's
// teaser share. Nothing here draws.
namespace MenuPanelLayout {

struct Row {
  enum class Kind { starting, recordingCard, startRecording, notices, recentProcessing, nextEvents, general };
  Kind kind = Kind::general;
  // nextEvents only: event rows laid out, and events left out while collapsed.
  int shown = 0;
  int hidden = 0;

  static Row of(Kind kind) { return {kind, 0, 0}; }
  static Row nextEvents(int shown, int hidden) { return {Kind::nextEvents, shown, hidden}; }
  bool operator==(const Row&) const = default;
};

struct RowInputs {
  bool isStarting = false;
  RecorderPhase phase = RecorderPhase::idle;
  bool signedIn = false;
  bool hasRecentProcessing = false;
  int eventCount = 0;  // today's plus tomorrow's
  bool eventsExpanded = false;
};

std::vector<Row> rows(const RowInputs& inputs);

// At most maxLength user-perceived characters; a cut text loses trailing blanks, ideographic
// spaces and katakana middle dots (one character always stays) and ends in "…".
std::string truncated(const std::string& text, int maxLength);
// "HH:mm" in the given zone, whatever the user's locale and calendar.
std::string startClockText(platform::Date date, const QTimeZone& timeZone);
// "(進行中)" once begun, "(あと N分)" within 900 s, else the clock time.
std::string startHint(platform::Date start, platform::Date now, const QTimeZone& timeZone);

}  // namespace MenuPanelLayout

}  // namespace ostrel
