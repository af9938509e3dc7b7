/*
 * Checks the pieces that HUD views draw on: symbols and captions for mute states, help texts of
 * the mute timeline, the wrapping layout, the mute and stop buttons, the prompt texts, and the
 * delay that keeps a new prompt disabled at first. Most of them are fed literal values and
 * compared with what they return. The button test sets the fake recorder's fields directly and
 * reads its list of calls to see which clicks got through. The delay runs on a manual clock.
 */
#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/flow_layout.h"
#include "ui/hud_controls.h"
#include "ui/mute_presentation.h"
#include "ui/testing/fake_hud_recorder.h"

namespace {

using ostrel::MuteSpan;
using ostrel::MuteState;
using ostrel::MutePresentation;
using Ch = ostrel::MuteSpan::Channel;

// The expected look of one channel in one mute state. In the rows below, the meter is flattened
// exactly where the slashed symbol is used, that is, where the channel is not being recorded.
struct PresentationRow {
  Ch channel;
  MuteState state;
  const char* symbol;
  std::optional<std::string> caption;
  bool flattens;
  bool meetBadge;
  const char* toggleTitle;
};

TEST(MutePresentation, EachChannelAndModeGivesItsRow) {
  // The flags are, in order, muted by hand, muted in Meet, and followsMeet. A mute in Meet stops
  // the channel only when followsMeet is set too; otherwise recording goes on and just the badge
  // and the caption tell of it.
  const MuteState unmuted{}, manual{true, false, false}, meetStopped{false, true, true}, meetRecording{false, true, false};
  const PresentationRow rows[] = {
      {Ch::mic, unmuted, "mic.fill", std::nullopt, false, false, "マイクの録音を止める"},
      {Ch::mic, manual, "mic.slash.fill", "マイク停止中", true, false, "マイクの録音を再開"},
      {Ch::mic, meetStopped, "mic.slash.fill", "Meet ミュート中のため停止", true, true, "Meet に合わせて止めています。押すと録音します"},
      {Ch::mic, meetRecording, "mic.fill", "Meet はミュート・マイクは録音中", false, true,
       "Meet はミュート中ですが録音しています。押すと止めます"},
      {Ch::speaker, unmuted, "speaker.wave.2.fill", std::nullopt, false, false, "相手の声の録音を止める"},
      {Ch::speaker, manual, "speaker.slash.fill", "相手の声を停止中", true, false, "相手の声の録音を再開"},
      {Ch::speaker, meetStopped, "speaker.slash.fill", "Meet ミュート中のため停止", true, true, "相手の声の録音を止める"},
      {Ch::speaker, meetRecording, "speaker.wave.2.fill", "Meet はミュート・相手の声は録音中", false, true, "相手の声の録音を止める"},
      // Manual wins over Meet whatever followsMeet says; followsMeet alone is unmuted.
      {Ch::mic, {true, true, false}, "mic.slash.fill", "マイク停止中", true, false, "マイクの録音を再開"},
      {Ch::mic, {false, false, true}, "mic.fill", std::nullopt, false, false, "マイクの録音を止める"},
  };
  for (const auto& r : rows) {
    MutePresentation p(r.channel, r.state);
    SCOPED_TRACE(r.toggleTitle);
    EXPECT_EQ(p.systemImage, r.symbol);
    EXPECT_EQ(p.caption, r.caption);
    EXPECT_EQ(p.flattensMeter, r.flattens);
    EXPECT_EQ(p.showsMeetBadge, r.meetBadge);
    EXPECT_EQ(p.toggleTitle, r.toggleTitle);
  }
}

TEST(MutePresentation, CaptionsJoinMicrophoneFirstAndTheMarkerPrefersTheMicrophone) {
  const MuteState manual{true, false, false}, meetStopped{false, true, true}, meetRecording{false, true, false};
  EXPECT_EQ(MutePresentation::combinedCaption(manual, manual), "マイク停止中 ・ 相手の声を停止中");
  // With one caption there is no separator, and with none there is no text at all, not an empty
  // one.
  EXPECT_EQ(MutePresentation::combinedCaption(meetStopped, {}), "Meet ミュート中のため停止");
  EXPECT_EQ(MutePresentation::combinedCaption({}, manual), "相手の声を停止中");
  EXPECT_EQ(MutePresentation::combinedCaption({}, {}), std::nullopt);

  EXPECT_EQ(ostrel::muteMarkerSymbol(manual, manual), "mic.slash.fill");
  EXPECT_EQ(ostrel::muteMarkerSymbol({}, manual), "speaker.slash.fill");
  // A microphone muted in Meet but still recording gets no marker, since the marker stands for a
  // channel that is stopped.
  EXPECT_EQ(ostrel::muteMarkerSymbol(meetRecording, {}), std::nullopt);
  EXPECT_EQ(ostrel::muteMarkerSymbol(meetStopped, {}), "mic.slash.fill");
}

TEST(MuteTimelineBand, HelpTextNamesChannelKindAndSpan) {
  // The last two values are seconds: 65 becomes 1:05, and 3725 is 1 h 2 min 5 s, so 1:02:05. Hours
  // appear once there are any.
  ostrel::MuteTimelineBand mic{Ch::mic, ostrel::MuteKind::meet, 0, 1, 65, 3725};
  EXPECT_EQ(mic.helpText(), "マイク停止（Meet） 1:05〜1:02:05");
  // Fractions are cut off, not rounded: 59.9 s shows as 0:59.
  ostrel::MuteTimelineBand speaker{Ch::speaker, ostrel::MuteKind::manual, 0, 1, 0, 59.9};
  EXPECT_EQ(speaker.helpText(), "相手の声を停止（手動） 0:00〜0:59");
}

TEST(FlowLayout, WrapsWhenTheNextItemWouldPassTheWidth) {
  using Size = ostrel::FlowLayout::Size;
  ostrel::FlowLayout flow{10};
  std::vector<Size> two{{50, 20}, {50, 30}};
  // 50 + 10 + 50 = 110 fits exactly; 109 wraps.
  EXPECT_EQ(ostrel::FlowLayout::rows(two, 110, 10).size(), 1u);
  EXPECT_EQ(ostrel::FlowLayout::rows(two, 109, 10).size(), 2u);
  EXPECT_EQ(flow.sizeThatFits(110, two), (Size{110, 30}));
  // The two rows give 20 + 10 + 30 = 60 in height. The width is the one offered, 109, and not that
  // of the widest row.
  EXPECT_EQ(flow.sizeThatFits(109, two), (Size{109, 60}));
  // Unspecified width: one row, sum of widths plus spacings, tallest item.
  EXPECT_EQ(flow.sizeThatFits(std::nullopt, {{50, 20}, {30, 40}, {20, 10}}), (Size{120, 40}));
  EXPECT_EQ(flow.sizeThatFits(std::nullopt, {}), (Size{0, 0}));
  // An offered width is kept even without items; without an offer, an empty layout measures zero
  // both ways.
  EXPECT_EQ(flow.sizeThatFits(200, {}), (Size{200, 0}));
}

TEST(FlowLayout, AnOversizedItemTakesItsOwnRowAndRowsAdvanceByTheirTallest) {
  ostrel::FlowLayout flow{5};
  // At width 100 the 300 wide item fits beside nothing, so it stands alone and its row keeps the
  // full 300. The last two share a row, as 40 + 5 + 40 = 85.
  std::vector<ostrel::FlowLayout::Size> items{{40, 10}, {300, 25}, {40, 12}, {40, 8}};
  auto rows = ostrel::FlowLayout::rows(items, 100, 5);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].items, std::vector<int>{1});
  EXPECT_EQ(rows[1].width, 300);
  // Places are absolute, counted from the bounds' origin at 10, 20.
  auto places = flow.placeSubviews({10, 20, 100, 500}, items);
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[0], (ostrel::ScreenPoint{10, 20}));
  EXPECT_EQ(places[1], (ostrel::ScreenPoint{10, 35}));  // 20 + 10 + 5
  EXPECT_EQ(places[2], (ostrel::ScreenPoint{10, 65}));  // 35 + 25 + 5
  EXPECT_EQ(places[3], (ostrel::ScreenPoint{55, 65}));  // 10 + 40 + 5
}

TEST(HudControls, MuteTogglesAndStopFollowTheRecorder) {
  ostrel::testing::FakeHudRecorder r;
  r.phase_ = ostrel::RecorderPhase::recording;
  r.canMic_ = false;
  // The returned state describes the recorder at the time of the call, so it has to be fetched
  // again after canMic_ changes.
  auto mic = ostrel::HudControls::muteToggle(r, Ch::mic);
  EXPECT_FALSE(mic.enabled);
  EXPECT_DOUBLE_EQ(mic.opacity, 0.4);
  r.canMic_ = true;
  r.mic_ = {true, false, false};
  mic = ostrel::HudControls::muteToggle(r, Ch::mic);
  EXPECT_TRUE(mic.enabled);
  EXPECT_TRUE(mic.orange);

  // The speaker's click acts only while it can be toggled at that moment.
  r.canSpeaker_ = false;
  ostrel::HudControls::clickMuteToggle(r, Ch::speaker);
  EXPECT_TRUE(r.calls.empty());
  r.canSpeaker_ = true;
  ostrel::HudControls::clickMuteToggle(r, Ch::speaker);
  EXPECT_EQ(r.calls, std::vector<std::string>{"toggleSpeakerMute"});

  // Enabled but finalizing: full opacity, no action.
  r.phase_ = ostrel::RecorderPhase::finalizing;
  auto stop = ostrel::HudControls::stopButton(r, true);
  EXPECT_FALSE(stop.acts);
  EXPECT_DOUBLE_EQ(stop.opacity, 1);
  ostrel::HudControls::clickStop(r, true);
  // Still the one call from the speaker toggle: the stop click did not reach the recorder.
  EXPECT_EQ(r.calls.size(), 1u);
  r.phase_ = ostrel::RecorderPhase::recording;
  EXPECT_DOUBLE_EQ(ostrel::HudControls::stopButton(r, false).opacity, 0.4);
  // The flag passed in blocks the click even though the recorder is recording; stopping needs both
  // the flag and the phase.
  ostrel::HudControls::clickStop(r, false);
  EXPECT_EQ(r.calls.size(), 1u);
  ostrel::HudControls::clickStop(r, true);
  EXPECT_EQ(r.calls.back(), "stop");
}

TEST(HudControls, MeetMutePromptKindsOfferOppositeChoices) {
  // The button offers the reverse of what is happening: while recording goes on it stops it, and
  // once stopped it records. The stop flag tells which of the two a click means.
  auto rec = ostrel::HudControls::meetMutePromptTexts(ostrel::MeetMutePrompt::Kind::recording);
  EXPECT_EQ(rec.text, "会議室の予定なので録音を続けています");
  EXPECT_EQ(rec.buttonTitle, "止める");
  EXPECT_TRUE(rec.stop);
  auto stopped = ostrel::HudControls::meetMutePromptTexts(ostrel::MeetMutePrompt::Kind::stopped);
  EXPECT_EQ(stopped.buttonTitle, "録音する");
  EXPECT_EQ(stopped.help, "この会議の間は Meet ミュート中も録音する");
  EXPECT_FALSE(stopped.stop);
}

TEST(PromptEnableDelay, ANewTokenDisablesAgainForFourTenthsOfASecond) {
  platform::ManualClock clock;
  platform::testing::pumpPostedEvents(clock);
  ostrel::PromptEnableDelay delay(clock);
  delay.show(1);
  EXPECT_FALSE(delay.enabled());
  clock.advanceSeconds(0.39);
  EXPECT_FALSE(delay.enabled());
  clock.advanceSeconds(0.01);
  // The wait is due at 0.39 + 0.01 = 0.4 s, but it finishes in the event loop, which has to run
  // before the state is read.
  platform::testing::runUntilIdle();
  EXPECT_TRUE(delay.enabled());
  // The same token keeps its state; a new one starts over and the cancelled run does not
  // enable it early.
  delay.show(1);
  EXPECT_TRUE(delay.enabled());
  delay.show(2);
  EXPECT_FALSE(delay.enabled());
  clock.advanceSeconds(0.2);
  // Token 3 replaces 2 while 2 still waits.
  delay.show(3);
  platform::testing::runUntilIdle();
  EXPECT_FALSE(delay.enabled());
  // It is now 0.59 s since token 2 was shown and 0.39 s since token 3. The run for token 2 would
  // have ended at 0.4 s, so still being disabled shows that it was cancelled.
  clock.advanceSeconds(0.39);
  platform::testing::runUntilIdle();
  EXPECT_FALSE(delay.enabled());
  clock.advanceSeconds(0.01);
  platform::testing::runUntilIdle();
  EXPECT_TRUE(delay.enabled());
  // A row that goes away ends its wait enabled.
  delay.show(4);
  // Hiding needs no clock advance to enable again, so a hidden row does not leave the delay
  // disabled.
  delay.hide();
  platform::testing::runUntilIdle();
  EXPECT_TRUE(delay.enabled());
}

}  // namespace
