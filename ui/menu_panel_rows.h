#pragma once

#include <optional>
#include <string>

#include "library/model/calendar_event.h"
#include "library/model/recording_presentation.h"
#include "platform/core/date.h"

namespace ostrel {

// The generic command row of the panel.
struct MenuRow {
  std::string systemImage;
  std::string iconColor;  // "red", "blue", "primary"
  std::string title;
  std::optional<std::string> shortcut;
  bool isEnabled = true;
  std::optional<std::string> badge;
  std::optional<std::string> help;

  // Disabled rows are drawn at 40 % and never highlighted.
  double opacity() const { return isEnabled ? 1.0 : 0.4; }
  bool showsHover(bool hovering) const { return hovering && isEnabled; }
  bool operator==(const MenuRow&) const = default;
};

// The newest recording while work on it still runs.
struct RecentProcessing {
  std::string id;
  std::string title;  // already cut to 20 characters
  RecordingPresentation::Badge badge;

  std::string text() const { return "直近: " + title; }
  static constexpr const char* kHelp = "クリックでこの録音を開く";
  bool operator==(const RecentProcessing&) const = default;
};

// One calendar event row: whether a click starts a recording, and what it shows.
struct NextEventRowPresentation {
  bool isActionable = false;
  std::string systemImage;
  std::string iconColor;
  std::optional<RecordingPresentation::Badge> badge;
  std::string tooltip;
  std::string title;
  std::string timeText;
  std::optional<std::string> place;
  std::string countdown;
  // The subtitle as one text (also the accessibility label).
  std::string subtitle() const;

  // From 900 s before the start (inclusive) to the end (exclusive).
  static bool actionable(const CalendarEvent& event, platform::Date now);
  static NextEventRowPresentation make(const CalendarEvent& event, platform::Date now, const std::string& timeText);
};

// The hover rule of the event row's detail popover: opens after 0.4 s of hovering, only
// for events with details; leaving closes it at once and cancels a pending opening.
class EventDetailHover {
 public:
  static constexpr double kDelaySeconds = 0.4;
  explicit EventDetailHover(bool hasDetails) : hasDetails_(hasDetails) {}
  // Returns true when a delayed opening should be scheduled (the caller cancels any
  // pending one on every change).
  bool hoverChanged(bool hovering);
  void delayElapsed() { if (hovering_ && hasDetails_) showsDetail_ = true; }
  bool hovering() const { return hovering_; }
  bool showsDetail() const { return showsDetail_; }
  void popoverClosed() { showsDetail_ = false; }

 private:
  bool hasDetails_;
  bool hovering_ = false;
  bool showsDetail_ = false;
};

}  // namespace ostrel
