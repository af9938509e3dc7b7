/*
 * Checks the menu panel's layout rules as plain functions, with tables of inputs and expected
 * results for shortened titles, start hints and the list of rows. The current time and the zone
 * are passed in, so no result depends on the machine.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "ui/menu_panel_layout.h"

namespace {

using ostrel::RecorderPhase;
using ostrel::MenuPanelLayout::Row;
using ostrel::MenuPanelLayout::RowInputs;
namespace L = ostrel::MenuPanelLayout;

// Text is cut only when it exceeds the limit, and the ellipsis comes on top: 21 digits with a
// limit of 20 give 20 digits plus the mark. Trimming follows the cut and touches the end only, so
// a text that fits keeps its trailing blank. Two middle dots are trimmed to one, not to nothing.
TEST(MenuPanelLayout, TruncatedCutsByCharactersAndDropsTrailingBlanksAndMiddleDots) {
  struct Case {
    std::string text;
    int max;
    std::string expected;
  } cases[] = {
      {"01234567890123456789", 20, "01234567890123456789"},
      {"012345678901234567890", 20, "01234567890123456789…"},
      // Counted as user-perceived characters: the family emoji is one.
      {"会議👨‍👩‍👧定例", 4, "会議👨‍👩‍👧定…"},
      {"週次　・ ・定例ミーティング", 6, "週次…"},
      {"・・・", 2, "・…"},
      {"abc", 0, "…"},
      {"", 0, ""},
      {"a・b", 3, "a・b"},
      {"末尾 ", 5, "末尾 "},
      {"定例・会議の議題", 4, "定例・会…"},
  };
  for (const auto& c : cases) EXPECT_EQ(L::truncated(c.text, c.max), c.expected) << c.text << " / " << c.max;
}

TEST(MenuPanelLayout, StartHintCountsMinutesUpWithin900SecondsElseGivesTheClockTime) {
  QTimeZone tokyo("Asia/Tokyo");
  // 2025-06-01 12:00:00 UTC = 21:00 in Tokyo.
  auto now = platform::Date::fromUnixSeconds(1748779200);
  // Minutes round up: 61 seconds give 2 and 900 give 15. At 901 the time is 21:15:01, shown as
  // 21:15. Twelve hours and five minutes ahead gives 09:05, with no sign that it is the next day.
  struct Case {
    double ahead;
    std::string expected;
  } cases[] = {
      {0, "(進行中)"},       {-1, "(進行中)"},      {1, "(あと 1分)"},  {30, "(あと 1分)"},
      {60, "(あと 1分)"},     {61, "(あと 2分)"},    {900, "(あと 15分)"}, {901, "21:15"},
      {3600 * 12 + 300, "09:05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L::startHint(now.addingSeconds(c.ahead), now, tokyo), c.expected) << c.ahead;
  }
}

TEST(MenuPanelLayout, RowsFollowStartPhaseSignInAndTheCollapsedEventCount) {
  using K = Row::Kind;
  auto R = Row::of;
  // The first input wins over the phase, so it gives the starting row even while finalizing.
  // Otherwise recording and finalizing put the card in place of the start and notices rows.
  // nextEvents takes the shown and the hidden count: 7 events give 3 and 4, or 7 and 0 with the
  // last input on, and 0 events still keep the row.
  struct Case {
    RowInputs in;
    std::vector<Row> expected;
  } cases[] = {
      {{false, RecorderPhase::idle, false, false, 0, false}, {R(K::startRecording), R(K::notices), R(K::general)}},
      {{false, RecorderPhase::idle, true, true, 7, false},
       {R(K::startRecording), R(K::notices), R(K::recentProcessing), Row::nextEvents(3, 4), R(K::general)}},
      {{false, RecorderPhase::idle, true, false, 7, true},
       {R(K::startRecording), R(K::notices), Row::nextEvents(7, 0), R(K::general)}},
      {{false, RecorderPhase::idle, true, false, 0, false}, {R(K::startRecording), R(K::notices), Row::nextEvents(0, 0), R(K::general)}},
      {{true, RecorderPhase::finalizing, false, true, 2, false}, {R(K::starting), R(K::notices), R(K::general)}},
      {{true, RecorderPhase::idle, true, false, 2, false}, {R(K::starting), R(K::notices), Row::nextEvents(2, 0), R(K::general)}},
      {{false, RecorderPhase::recording, false, true, 2, false}, {R(K::recordingCard), R(K::general)}},
      {{false, RecorderPhase::finalizing, true, true, 5, false}, {R(K::recordingCard), Row::nextEvents(3, 2), R(K::general)}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(L::rows(cases[i].in), cases[i].expected) << "case " << i;
}

}  // namespace
