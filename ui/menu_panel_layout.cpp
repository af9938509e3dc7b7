/*
 * Turns the recorder's state and the event counts into the ordered rows of the panel, and shortens
 * titles and puts start times into words for them. These are plain functions of their arguments,
 * with no clock read and nothing kept between calls.
 */
#include "ui/menu_panel_layout.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

#include "platform/text/graphemes.h"

namespace ostrel::MenuPanelLayout {

std::vector<Row> rows(const RowInputs& in) {
  std::vector<Row> out;
  if (in.isStarting) {
    out.push_back(Row::of(Row::Kind::starting));
    out.push_back(Row::of(Row::Kind::notices));
  } else if (in.phase == RecorderPhase::idle) {
    out.push_back(Row::of(Row::Kind::startRecording));
    out.push_back(Row::of(Row::Kind::notices));
    if (in.hasRecentProcessing) out.push_back(Row::of(Row::Kind::recentProcessing));
  } else {
    out.push_back(Row::of(Row::Kind::recordingCard));
  }
  if (in.signedIn) {
    int count = std::max(0, in.eventCount);
    // Five events give 3 shown and 2 hidden while collapsed, 5 and 0 once expanded. The two add up
    // to the count either way, so a hidden value of 0 means the whole list is laid out.
    int shown = in.eventsExpanded ? count : std::min(count, 3);
    out.push_back(Row::nextEvents(shown, count - shown));
  }
  out.push_back(Row::of(Row::Kind::general));
  return out;
}

namespace {
bool isTrimming(std::string_view cluster) {
  return cluster == " " || cluster == "\u3000" || cluster == "\u30FB";
}
}  // namespace

std::string truncated(const std::string& text, int maxLength) {
  auto clusters = platform::text::Graphemes::split(text);
  if (static_cast<long>(clusters.size()) <= maxLength) return text;
  std::size_t keep = static_cast<std::size_t>(std::max(0, maxLength));
  // The ellipsis comes on top of this limit: 25 clusters cut to 20 can return 21. A limit of 0
  // keeps no cluster, so the result is the ellipsis alone.
  clusters.resize(keep);
  while (clusters.size() >= 2 && isTrimming(clusters.back())) clusters.pop_back();
  std::string out;
  for (auto c : clusters) out.append(c);
  out += "\u2026";
  return out;
}

std::string startClockText(platform::Date date, const QTimeZone& timeZone) {
  QDateTime moment = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0)),
                                                     timeZone);
  return QLocale::c().toString(moment, QStringLiteral("HH:mm")).toStdString();
}

std::string startHint(platform::Date start, platform::Date now, const QTimeZone& timeZone) {
  double d = start.secondsSince(now);
  if (d <= 0) return "(進行中)";
  if (d > 900) return startClockText(start, timeZone);
  // Rounds up, so 61 s reads as 2 minutes and exactly 900 s as 15.
  long minutes = std::max(1L, static_cast<long>(std::ceil(d / 60.0)));
  return "(あと " + std::to_string(minutes) + "分)";
}

}  // namespace ostrel::MenuPanelLayout
