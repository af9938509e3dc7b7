/*
 * Pins down the decisions behind the recording detail screen: texts, badges, menu states, geometry
 * and notices, each computed from plain inputs with no window or player running. Helpers build
 * small inputs (a Drive state, a transcript segment, menu inputs that start with everything
 * enabled) and the tests pass them to the rule functions, many through tables whose rows change
 * one thing at a time. Times hang on fixed instants, so results don't depend on the clock of the
 * machine. The Japanese strings are compared exactly, so a change of wording in the rules has to
 * be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/model/recording_meta.h"
#include "platform/text/utf16.h"
#include "ui/detail/detail_rules.h"

namespace ostrel {
namespace {

using namespace DetailRules;
using Tier = SpeakerLabelConfidence::Tier;
using Track = AudioExporter::Track;

// Only the state string is set, so a test that needs a failure, a time or an address adds it to
// the returned value itself.
DrivePublishState driveIn(const char* state) {
  DrivePublishState drive;
  drive.state = state;
  return drive;
}

// A fixed present: the draft cases count their publish time from here, so "30 s ahead" stays
// exactly 30 seconds ahead on every run.
const platform::Date kNow = platform::Date::fromUnixSeconds(1750000000);

// Makes a segment one second long. Leaving out the last argument gives a segment with no speaker
// name, which is different from an empty name.
TranscriptSegment segment(double start, TranscriptChannel channel, std::string text,
                          std::optional<std::string> who = std::nullopt) {
  TranscriptSegment s;
  s.startSeconds = start;
  s.endSeconds = start + 1;
  s.channel = channel;
  s.text = std::move(text);
  s.who = std::move(who);
  return s;
}

// Rounding happens on the seconds before they are split into minutes: 59.5 becomes 60 and so reads
// 1:00, not 0:60. Minutes don't roll over into hours, so 4503 s is 75 * 60 + 3 and reads 75:03.
// Negative and NaN lengths read as zero.
TEST(DetailHeader, LengthIsRoundedToWholeSecondsWithUnboundedMinutes) {
  const std::pair<double, const char*> cases[] = {{4503, "75:03"}, {59.5, "1:00"}, {59.4, "0:59"}, {0, "0:00"},
                                                  {-3, "0:00"},    {NAN, "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(lengthText(seconds), text) << seconds;
}

TEST(DetailHeader, StatusBadgeOnlyForTranscribedAndSummarized) {
  // A status added to this list is one whose badge stays hidden in the header.
  for (auto status : {RecordingStatus::recording, RecordingStatus::finalizing, RecordingStatus::recorded,
                      RecordingStatus::summarizing, RecordingStatus::needsRepair, RecordingStatus::failed})
    EXPECT_FALSE(showsStatusBadge(status));
  EXPECT_TRUE(showsStatusBadge(RecordingStatus::transcribed));
  EXPECT_TRUE(showsStatusBadge(RecordingStatus::summarized));
}

TEST(DetailHeader, DriveGroupFollowsTheDocumentState) {
  struct Case {
    const char* name;
    DrivePublishState state;
    std::optional<std::string> badge;
    bool progress;
    bool retry;
  };
  // The first argument is an offset in seconds from kNow, negative for a time already past.
  // Passing nullopt leaves publishAfter unset, which is a case of its own.
  auto draft = [](std::optional<double> after, bool held = false) {
    DrivePublishState s = driveIn("draft");
    if (after) s.publishAfter = platform::Date::fromUnixSeconds(kNow.unixSeconds() + *after);
    s.held = held;
    return s;
  };
  // The failure text is stored beside a state that still says "published", so the rule has to look
  // at both fields.
  DrivePublishState publishedButFailed = driveIn("published");
  publishedButFailed.lastFailure = "timeout";
  // The wait is rounded up to whole minutes: 30 s shows 1 and 61 s shows 2. A held draft ignores
  // its time, and one whose time has passed shows progress instead of a wait. A recorded failure
  // outranks "published" and is the only row here that offers a retry; the plain "failed" state
  // shows the same badge without one.
  const Case cases[] = {
      {"30 s ahead", draft(30), "共有待ち（あと1分）", false, false},
      {"61 s ahead", draft(61), "共有待ち（あと2分）", false, false},
      {"passed", draft(-1), "共有中…", true, false},
      {"held", draft(30, true), "共有待ち（結合待ち）", false, false},
      {"no time", draft(std::nullopt), "共有待ち", false, false},
      {"published with a failure", publishedButFailed, "Drive 保存失敗", false, true},
      {"failed", driveIn("failed"), "Drive 保存失敗", false, false},
      {"published", driveIn("published"), "Drive 保存済み", false, false},
      {"unknown state", driveIn("archived"), std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const auto group = driveGroup(c.state, kNow);
    // Presence is compared first and stops the test on a mismatch, because the lines below read
    // both optionals. When both are empty, as for the unknown state, there is nothing further to
    // compare.
    ASSERT_EQ(group.has_value(), c.badge.has_value()) << c.name;
    if (!group) continue;
    EXPECT_EQ(group->badge.text, *c.badge) << c.name;
    EXPECT_EQ(group->badge.showsProgress, c.progress) << c.name;
    EXPECT_EQ(group->showsRetry, c.retry) << c.name;
  }
  EXPECT_FALSE(driveGroup(std::nullopt, kNow));
}

TEST(DetailHeader, OnlyHttpsDocumentAddressesAreOffered) {
  const std::pair<const char*, bool> cases[] = {
      {"https://docs.example.com/d/1", true}, {"HTTPS://docs.example.com/d/1", true},
      {"http://docs.example.com/d/1", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},         {"ssh://host/", false},
      {"https://", false},                    {"not a url", false},
  };
  for (const auto& [url, shown] : cases) {
    DrivePublishState state = driveIn("published");
    state.documentURL = url;
    const auto group = driveGroup(state, kNow);
    // A refused address removes only the link. The group itself, with its badge, must still be
    // there.
    ASSERT_TRUE(group) << url;
    EXPECT_EQ(group->documentURL.has_value(), shown) << url;
  }
}

// Both conditions are needed: a signed-in user and a recording whose metadata is loaded. Either
// one missing gives no Drive state, and with that no group in the header.
TEST(DetailHeader, DriveStateOnlyWhileSignedIn) {
  RecordingMeta meta;
  meta.drivePublish = driveIn("published");
  EXPECT_TRUE(driveState(true, meta));
  EXPECT_FALSE(driveState(false, meta));
  EXPECT_FALSE(driveState(true, std::nullopt));
}

// The baseline for the menu tests: transcribed, 90 s of playback, both tracks, a model and nothing
// running. All four items of EnableRules are enabled for it, so an item that turns off in a case
// does so because of the one change that case makes. Weakening a field here would blur those
// cases.
MenuInputs ready() {
  MenuInputs in;
  in.status = RecordingStatus::transcribed;
  in.playbackDuration = 90;
  in.playbackHasSpeaker = true;
  in.hasTranscriptSegments = true;
  in.hasDiarizationSource = true;
  in.modelReady = true;
  return in;
}

// A draft that has failed once loses the item, just like a state other than draft or no state at
// all.
TEST(DetailMenu, PublishItemOnlyForADraftWithoutFailure) {
  auto with = [](std::optional<DrivePublishState> drive, bool publishing = false) {
    MenuInputs in = ready();
    in.drive = std::move(drive);
    in.isPublishingNow = publishing;
    return moreMenu(in);
  };
  DrivePublishState failedDraft = driveIn("draft");
  failedDraft.lastFailure = "503";
  EXPECT_TRUE(with(driveIn("draft")).showsPublish);
  EXPECT_FALSE(with(std::nullopt).showsPublish);
  EXPECT_FALSE(with(driveIn("published")).showsPublish);
  EXPECT_FALSE(with(driveIn("failed")).showsPublish);
  EXPECT_FALSE(with(failedDraft).showsPublish);
  // While publishing runs, the title turns into a progress text and the item can't be chosen a
  // second time.
  const MoreMenu running = with(driveIn("draft"), true);
  EXPECT_EQ(running.publishTitle, "共有中…");
  EXPECT_FALSE(running.publishEnabled);
}

TEST(DetailMenu, EnableRules) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything; each case has
    // to be expressed through the inputs it is given.
    void (*change)(MenuInputs&);
    bool trim, exportItem, retranscribe, relabel;
  };
  // The four flags stand in the order trim, export, retranscribe, relabel. Trimming, a needed
  // repair and deleted audio block all four. Transcribing leaves export usable, while exporting
  // leaves the two transcript actions usable. Summarizing blocks trim alone, and diarizing blocks
  // relabel alone.
  const Case cases[] = {
      {"idle", [](MenuInputs&) {}, true, true, true, true},
      {"in trim mode", [](MenuInputs& in) { in.inTrimMode = true; }, false, true, true, true},
      {"nothing loaded", [](MenuInputs& in) { in.playbackDuration = 0; }, false, false, true, true},
      {"transcribing", [](MenuInputs& in) { in.transcribing = true; }, false, true, false, false},
      {"summarizing", [](MenuInputs& in) { in.summarizing = true; }, false, true, true, true},
      {"exporting", [](MenuInputs& in) { in.exporting = true; }, false, false, true, true},
      {"trimming", [](MenuInputs& in) { in.trimming = true; }, false, false, false, false},
      {"diarizing", [](MenuInputs& in) { in.diarizing = true; }, true, true, true, false},
      {"needs repair", [](MenuInputs& in) { in.status = RecordingStatus::needsRepair; }, false, false, false, false},
      {"audio deleted", [](MenuInputs& in) { in.audioDeleted = true; }, false, false, false, false},
      {"no transcript", [](MenuInputs& in) { in.hasTranscriptSegments = false; }, true, true, true, false},
      {"no model, no code", [](MenuInputs& in) { in.modelReady = false; }, true, true, true, false},
      {"no model, a code",
       [](MenuInputs& in) {
         // A meeting code is a second way to get labels: relabel stays enabled although both the
         // model and the diarization source are gone. The row above it, with no model and no code,
         // shows the same item disabled.
         in.modelReady = false;
         in.hasDiarizationSource = false;
         in.hasMeetCode = true;
       },
       true, true, true, true},
      {"no row", [](MenuInputs& in) { in.status.reset(); }, true, true, true, true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so changes don't add up from row to row.
    MenuInputs in = ready();
    c.change(in);
    const MoreMenu menu = moreMenu(in);
    EXPECT_EQ(menu.trimEnabled, c.trim) << c.name;
    EXPECT_EQ(menu.exportEnabled, c.exportItem) << c.name;
    EXPECT_EQ(menu.retranscribeEnabled, c.retranscribe) << c.name;
    EXPECT_EQ(menu.relabelEnabled, c.relabel) << c.name;
  }
}

// The note explains why relabelling can't run for want of a model, so it must vanish as soon as
// the model isn't the obstacle: when a meeting code offers another way, when there is no
// transcript to label, or when labelling is already running.
TEST(DetailMenu, RelabelNoteAndRunningTitles) {
  MenuInputs in = ready();
  in.modelReady = false;
  in.modelObtainable = true;
  EXPECT_EQ(moreMenu(in).relabelNote, "設定で話者分離モデルをダウンロードすると実行できます");
  // With nothing to download from, the note says what is needed rather than promising a download.
  in.modelObtainable = false;
  EXPECT_EQ(moreMenu(in).relabelNote, "話者分離には pyannote の話者分離モデルが必要です（入手方法は設定の「話者分離」にあります）");
  in.hasMeetCode = true;
  EXPECT_FALSE(moreMenu(in).relabelNote);
  // The code is cleared again first; otherwise it would hide the note by itself and the missing
  // transcript would go untested.
  in.hasMeetCode = false;
  in.hasTranscriptSegments = false;
  EXPECT_FALSE(moreMenu(in).relabelNote);
  in = ready();
  // The model is marked as missing as well, to show that a run in progress suppresses the note
  // that this would otherwise bring up.
  in.diarizing = true;
  in.exporting = true;
  in.modelReady = false;
  const MoreMenu busy = moreMenu(in);
  EXPECT_EQ(busy.relabelTitle, "話者ラベルを更新中…");
  EXPECT_EQ(busy.exportTitle, "書き出し中…");
  EXPECT_FALSE(busy.relabelNote);
}

// The order of the list matters, since whole vectors are compared. Without system audio the mixed
// track goes away together with the speaker track, and the microphone alone remains.
TEST(DetailMenu, ExportTracksFollowThePlayersSystemAudio) {
  MenuInputs in = ready();
  EXPECT_EQ(moreMenu(in).exportTracks, (std::vector<Track>{Track::mic, Track::speaker, Track::mixed}));
  in.playbackHasSpeaker = false;
  EXPECT_EQ(moreMenu(in).exportTracks, (std::vector<Track>{Track::mic}));
}

TEST(DetailMenu, ExportFileNames) {
  // 2024-05-01 10:20:30 in Tokyo.
  const platform::Date created = platform::Date::fromUnixSeconds(1714526430);
  // The character takes three bytes in UTF-8. The limit of 40 counts characters, so the shortened
  // title is 120 bytes long and no character is split; a cut at 40 bytes would break the
  // fourteenth one.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "議";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "議";
  // Slashes and colons turn into hyphens, and surrounding spaces and a trailing dot are dropped. A
  // title that is empty or consists of punctuation alone falls back to the creation time in the
  // given zone: the instant is 01:20:30 in UTC, so ignoring the zone would give 012030 instead of
  // 102030.
  const std::pair<std::string, std::string> cases[] = {
      {"週次定例 2024/05/01", "週次定例 2024-05-01-マイク.m4a"},
      {"  a:b  ", "a-b-マイク.m4a"},
      {"Rev.", "Rev-マイク.m4a"},
      {"……", "20240501-102030-マイク.m4a"},
      {"！？", "20240501-102030-マイク.m4a"},
      {"", "20240501-102030-マイク.m4a"},
      {sixty, forty + "-マイク.m4a"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(exportFileName(title, created, "Asia/Tokyo", Track::mic), name) << title;
  // Only the suffix depends on the track, so exports of different tracks of one recording don't
  // share a name.
  EXPECT_EQ(exportFileName("定例", created, "Asia/Tokyo", Track::speaker), "定例-システム音声.m4a");
  EXPECT_EQ(exportFileName("定例", created, "Asia/Tokyo", Track::mixed), "定例-混合.m4a");
}

TEST(DetailWaveform, MuteBandsMoveByTheTrackDelayAndStayInsideThePlayback) {
  // With a delay of 2.5 s the speaker track starts later on the playback's time line, while the
  // microphone's times stay as they are. The playback is therefore 62.5 s long.
  const MixedTimeline delayed = MixedTimeline::aligned(2.5, 60, 60, true);
  const auto bands = muteBands({{MuteSpan::Channel::speaker, MuteKind::manual, 10, 12},
                                {MuteSpan::Channel::mic, MuteKind::meet, 10, 12},
                                {MuteSpan::Channel::mic, MuteKind::manual, 50, std::nullopt},
                                {MuteSpan::Channel::mic, MuteKind::manual, 70, 80}},
                               delayed, 62.5);
  // The fourth span, 70 to 80, lies wholly past the end at 62.5 and yields no band. The speaker
  // span 10 to 12 moves to 12.5 to 14.5, the microphone span with the same times stays put, and
  // the span without an end runs to the end of the playback, which is fraction 1.
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_DOUBLE_EQ(bands[0].start, 12.5);
  EXPECT_DOUBLE_EQ(bands[0].end, 14.5);
  EXPECT_EQ(bands[0].channel, MuteSpan::Channel::speaker);
  EXPECT_DOUBLE_EQ(bands[1].start, 10);
  EXPECT_DOUBLE_EQ(bands[2].end, 62.5);
  EXPECT_DOUBLE_EQ(bands[2].endFraction, 1);

  // The microphone delayed instead: a speaker span before 0 after the shift is cut at 0.
  const MixedTimeline early = MixedTimeline::aligned(-2, 60, 60, true);
  const auto cut = muteBands({{MuteSpan::Channel::speaker, MuteKind::manual, -1, 1},
                              {MuteSpan::Channel::speaker, MuteKind::manual, -3, -1}},
                             early, 62);
  // The span from -3 to -1 ends before the playback starts and is dropped, not kept as an empty
  // band; the one from -1 to 1 keeps its part after 0.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_DOUBLE_EQ(cut[0].start, 0);
  EXPECT_DOUBLE_EQ(cut[0].end, 1);
  // A playback of length 0 gives no bands, as positions expressed as fractions of it would mean
  // nothing.
  EXPECT_TRUE(muteBands({{MuteSpan::Channel::mic, MuteKind::manual, 1, 2}}, early, 0).empty());
}

TEST(DetailWaveform, BarsFollowTheHeightFormulaAndTheProgress) {
  // A peak is scaled by 1.4 and held between 2 points and the full height: 0.8 * 1.4 is 1.12 and
  // stops at 64, while silence still shows a 2 point bar.
  EXPECT_DOUBLE_EQ(barHeight(0.8f, 64), 64);
  EXPECT_DOUBLE_EQ(barHeight(0.0f, 64), 2);
  // The product is formed in float and widened afterwards. Written with double constants, the
  // expected value would differ by far more than EXPECT_DOUBLE_EQ tolerates.
  EXPECT_DOUBLE_EQ(barHeight(0.5f, 64), 64 * static_cast<double>(0.5f * 1.4f));

  const std::vector<float> peaks(600, 0.5f);
  // 600 peaks on a width of 600 give one bar per point, so a bar's index is also its x. Progress
  // 0.25 covers 150 bars, indices 0 to 149, and bar 150 is the first one not yet played.
  const auto bars = playerBars(peaks, 600, 64, 0.25);
  ASSERT_EQ(bars.size(), 600u);
  EXPECT_DOUBLE_EQ(bars[0].width, 1);  // narrower than a point: drawn a point wide
  EXPECT_TRUE(bars[149].highlighted);
  EXPECT_FALSE(bars[150].highlighted);
  // Bars grow from the middle of the 64 point strip both ways, so the top edge is 32 minus half
  // the height.
  EXPECT_DOUBLE_EQ(bars[0].y, 32 - bars[0].height / 2);

  // Placeholder bars repeat every 10 points, which makes 60 of them on 600. The first starts at
  // 1.5 and the second at 11.5; with a height of 4 the top is 32 - 2 = 30.
  const auto placeholder = placeholderBars(600, 64);
  ASSERT_EQ(placeholder.size(), 60u);
  EXPECT_DOUBLE_EQ(placeholder[1].x, 1.5 + 10);
  EXPECT_DOUBLE_EQ(placeholder[0].height, 4);
  EXPECT_DOUBLE_EQ(placeholder[0].y, 30);

  // Highlighting marks the part that is kept. Bar 199 covers 199 to 200 and still counts with the
  // end at 199.5; bars 99 and 200 fall just outside.
  const auto trimmed = trimBars(peaks, 600, 64, 100, 199.5);
  EXPECT_FALSE(trimmed[99].highlighted);
  EXPECT_TRUE(trimmed[100].highlighted);
  EXPECT_TRUE(trimmed[199].highlighted);
  EXPECT_FALSE(trimmed[200].highlighted);
}

TEST(DetailTrim, HandleChoiceAndDragLimits) {
  // 100 s on 1000 points makes 10 points a second, which is the scale for all positions below.
  const double d = 100, w = 1000;
  const TrimRange range{20, 60};  // handles at 200 and 600
  EXPECT_TRUE(dragMovesStart(400, range, d, w)) << "a tie picks the start";
  // At 400 both handles are 200 away; a single point further right makes the end handle the nearer
  // one. Positions outside the range go to the handle on their side.
  EXPECT_FALSE(dragMovesStart(401, range, d, w));
  EXPECT_TRUE(dragMovesStart(50, range, d, w));
  EXPECT_FALSE(dragMovesStart(900, range, d, w));

  // The position becomes a time, 400 / 10 = 40 s, and replaces the start alone.
  EXPECT_EQ(draggedRange(range, true, 400, d, w), (TrimRange{40, 60}));
  // 900 would be 90 s, past the end at 60. The dragged handle stops 0.5 s short of the other one
  // and doesn't push it along.
  EXPECT_EQ(draggedRange(range, true, 900, d, w), (TrimRange{59.5, 60})) << "stops at end - gap";
  EXPECT_EQ(draggedRange(range, false, 100, d, w), (TrimRange{20, 20.5})) << "stops at start + gap";
  // Positions beyond either edge are clamped to the recording: -50 gives 0 and 1200, which would
  // be 120 s, gives 100.
  EXPECT_EQ(draggedRange(range, true, -50, d, w), (TrimRange{0, 60}));
  EXPECT_EQ(draggedRange(range, false, 1200, d, w), (TrimRange{20, 100}));
  EXPECT_EQ(draggedRange(range, true, 300, 0, w), range) << "no duration: drags change nothing";
  EXPECT_EQ(draggedRange(range, true, 300, d, 0), range) << "no width: drags change nothing";
  // Without a duration no time can be turned into a position, so the handles rest at the two
  // edges.
  EXPECT_EQ(trimHandleXs(range, 0, w), (std::pair<double, double>{0, w}));
}

// With 0.3 s in all, the gap of 0.5 s can't be kept: an end of 0.3 minus the gap would put the
// start at -0.2. The bounds of the recording win over the gap, and such a range is refused at
// confirmation instead.
TEST(DetailTrim, ARecordingShorterThanTheGapKeepsItsRangeInsideAndCannotBeConfirmed) {
  const double d = 0.3, w = 300;
  const TrimRange whole{0, d};
  const TrimRange start = draggedRange(whole, true, 0, d, w);
  EXPECT_GE(start.start, 0);
  EXPECT_LE(start.end, d);
  const TrimRange end = draggedRange(whole, false, w, d, w);
  EXPECT_GE(end.start, 0);
  EXPECT_LE(end.end, d);
  EXPECT_FALSE(trimConfirmEnabled(whole, d));
  EXPECT_FALSE(trimConfirmEnabled(start, d));
  // This range is half a second long, so a check of its length alone would accept it. It is
  // refused for reaching outside the recording.
  EXPECT_FALSE(trimRequestAllowed({-0.2, 0.3}, d));
}

// Exactly 0.5 s is enough, and the whole recording may be confirmed too. A recording of length 0
// offers nothing to confirm.
TEST(DetailTrim, ConfirmNeedsHalfASecond) {
  EXPECT_FALSE(trimConfirmEnabled({10.0, 10.4}, 90));
  EXPECT_TRUE(trimConfirmEnabled({10.0, 10.5}, 90));
  EXPECT_TRUE(trimConfirmEnabled({0, 90}, 90));
  EXPECT_FALSE(trimConfirmEnabled({0, 0}, 0));
}

TEST(DetailSpeakers, AnalysisSummaryCountsClustersAndUnsureRows) {
  Transcript transcript;
  transcript.labelSource = "diarization";
  transcript.segments = {segment(0, TranscriptChannel::speaker, "a", "話者1"),
                         segment(2, TranscriptChannel::speaker, "b", "話者2"),
                         segment(4, TranscriptChannel::speaker, "c", "話者1"),
                         segment(6, TranscriptChannel::mic, "d")};
  // The keys are indices into transcript.segments. The microphone segment at index 3 has no tier
  // and isn't counted.
  std::map<std::size_t, Tier> tiers{{0, Tier::high}, {1, Tier::low}, {2, Tier::uncertain}};
  // The number of people is the count passed in, 3, although the transcript names only two
  // speakers. Both low and uncertain rows need checking, which gives 2; when there are none, that
  // part of the text is left out.
  EXPECT_EQ(speakerAnalysisSummary(transcript, 3, tiers), "話者を解析しました（3人）・要確認 2 件");
  EXPECT_EQ(speakerAnalysisSummary(transcript, 3, {{0, Tier::high}}), "話者を解析しました（3人）");
  // No cluster count means no summary, and the same holds below for labels that came from
  // captions, whatever the tiers say.
  EXPECT_FALSE(speakerAnalysisSummary(transcript, std::nullopt, tiers));
  transcript.labelSource = "captions";
  EXPECT_FALSE(speakerAnalysisSummary(transcript, 3, tiers));
}

TEST(DetailSpeakers, LabelStatusLadder) {
  struct Case {
    const char* name;
    LabelStatusInputs in;
    std::optional<std::string> message;
  };
  auto inputs = [](bool labels, bool labelling, std::optional<std::string> outcome, bool code = false,
                   bool source = false, bool ready = false, bool obtainable = true) {
    // The values are matched by position and five of the seven are bools, so two of them swapped
    // would still compile; keep this order in step with the struct.
    return LabelStatusInputs{labels, labelling, std::move(outcome), code, source, ready, obtainable};
  };
  auto noop = [&](bool code, bool source, bool ready) { return inputs(false, false, "noop", code, source, ready); };
  // The order of the checks matters. Existing labels or a running pass silence even a failed
  // outcome, and an outcome the rule doesn't know gives no message. For "noop" without a meeting
  // code the message is always about too few speakers. With a code it blames the missing captions,
  // unless both the track and the model were there, because then the audio was analysed as well.
  const Case cases[] = {
      {"labels present", inputs(true, false, "failed"), std::nullopt},
      {"labelling", inputs(false, true, "failed"), std::nullopt},
      {"no outcome", inputs(false, false, std::nullopt), std::nullopt},
      {"failed", inputs(false, false, "failed"), "話者ラベルの更新に失敗しました"},
      {"skipped", inputs(false, false, "skipped"), "設定で話者分離モデルをダウンロードすると話者ラベルを付けられます"},
      {"skipped, nothing to download from", inputs(false, false, "skipped", false, false, false, false),
       "話者分離には pyannote の話者分離モデルが必要です（入手方法は設定の「話者分離」にあります）"},
      {"other", inputs(false, false, "done"), std::nullopt},
      {"noop, no code", noop(false, true, false), "話者を2人以上検出できませんでした"},
      {"noop, code, no model", noop(true, true, false), "話者を特定できませんでした（この録音の Meet 字幕が見つかりません）"},
      {"noop, code, no track", noop(true, false, true), "話者を特定できませんでした（この録音の Meet 字幕が見つかりません）"},
      {"noop, code, ready", noop(true, true, true), "話者を2人以上検出できませんでした"},
  };
  for (const Case& c : cases) EXPECT_EQ(speakerLabelStatusMessage(c.in), c.message) << c.name;
}

TEST(DetailSpeakers, NamesRefsAndNotices) {
  // Trimming covers line breaks and the full-width space U+3000, so a name made of nothing else is
  // not committed.
  EXPECT_EQ(committedSpeakerName("  佐藤 \n"), "佐藤");
  EXPECT_FALSE(committedSpeakerName(" \n\u3000"));
  // A and C carry the same name. The map can hold one ref for it and keeps C, the later of the two
  // in the list.
  const auto refs = speakerRefsByName({{"A", "佐藤", 3}, {"B", "鈴木", 2}, {"C", "佐藤", 1}});
  EXPECT_EQ(refs.at("佐藤"), "C");
  // All orphaned names go into a single sentence, joined by the Japanese comma; an empty list
  // gives no notice rather than an empty one.
  EXPECT_EQ(orphanedNamesNotice({"田中", "山田"}), "前回の編集の一部（田中、山田）は今回の解析結果と対応付けできませんでした");
  EXPECT_FALSE(orphanedNamesNotice({}));
  EXPECT_EQ(rosterTitle(2), "話者ロスター（2人）");
  EXPECT_EQ(speakerMergeMessage(SpeakerMergeRequest{"A", "B", "鈴木"}),
            "「鈴木」に統合します。統合した話者は元に戻せません。発言はすべて残る側の話者に付け替えられます。");
}

TEST(DetailTranscript, CurrentRowScan) {
  // The cases read rows[3], so they rely on these four segments staying four separate rows.
  const auto rows = TranscriptDisplayRow::rows({segment(10, TranscriptChannel::mic, "a"),
                                               segment(20, TranscriptChannel::mic, "b"),
                                               segment(20, TranscriptChannel::mic, "c"),
                                               segment(30, TranscriptChannel::mic, "d")});
  // The last argument shifts the rows by 2 s, so the row that starts at 10 becomes current at 12
  // and not yet at 11.9. At 18 it is still current although its segment is long over: ends aren't
  // looked at. Of the two rows starting at 20 the later one wins. Infinity and NaN select nothing,
  // while any large finite time selects the last row.
  const std::pair<double, std::optional<std::string>> cases[] = {
      {11.9, std::nullopt},       {12, rows[0].id},       {18, rows[0].id},  {22, rows[2].id},
      {31.9, rows[2].id},         {32, rows[3].id},       {1e9, rows[3].id}, {INFINITY, std::nullopt},
      {NAN, std::nullopt},
  };
  for (const auto& [t, id] : cases) EXPECT_EQ(currentTranscriptRowID(rows, t, 2), id) << t;
  EXPECT_FALSE(currentTranscriptRowID({}, 5, 0));
}

TEST(DetailTranscript, SpeakerChipsByChannel) {
  struct Case {
    const char* name;
    TranscriptChannel channel;
    std::optional<std::string> who;
    std::optional<Tier> tier;
    std::optional<DiarizationAudioSource> labelled;
    // True when the transcript's labels come from speaker separation; the captions row sets it to
    // false.
    bool diarization;
    SpeakerChip::Kind kind;
    std::string text;
    SpeakerChip::Color color;
    bool menu;
    std::optional<std::string> help;
  };
  using K = SpeakerChip::Kind;
  using C = SpeakerChip::Color;
  // A single known name: 田中 is left out on purpose, to show a name that can't be corrected because
  // no ref belongs to it.
  const std::map<std::string, std::string> refs{{"佐藤", "S1"}};
  // A menu needs both a known ref and labels from diarization. Without a name the channel decides:
  // the microphone shows plain text for the user, the speaker track a chip for the other side, a
  // mixed track nothing. The microphone loses its text once that track itself was labelled,
  // because an unnamed row may then be anyone. A blank name counts as none. Low confidence changes
  // the help, and is explained even where no menu is offered.
  const Case cases[] = {
      {"mic, no name", TranscriptChannel::mic, std::nullopt, {}, {}, false, K::selfText, "自分", C::blue, false, {}},
      {"mic, blank, mic labelled", TranscriptChannel::mic, " ", {}, DiarizationAudioSource::mic, true, K::none, "",
       C::blue, false, {}},
      {"mic, named", TranscriptChannel::mic, "佐藤", {}, {}, true, K::chip, "佐藤", C::blue, true, "クリックして話者を修正"},
      {"speaker, no name", TranscriptChannel::speaker, std::nullopt, {}, {}, true, K::chip, "相手", C::teal, false, {}},
      {"speaker, low", TranscriptChannel::speaker, "佐藤", Tier::low, {}, true, K::chip, "佐藤", C::teal, true,
       "この部分の話者は不確かです（クリックして修正できます）"},
      {"captions", TranscriptChannel::speaker, "佐藤", Tier::low, {}, false, K::chip, "佐藤", C::teal, false,
       "この部分の話者は不確かです（話者分離の信頼度が低い区間）"},
      {"speaker, unknown name", TranscriptChannel::speaker, "田中", {}, {}, true, K::chip, "田中", C::teal, false, {}},
      {"mixed, no name", TranscriptChannel::mixed, std::nullopt, {}, {}, true, K::none, "", C::blue, false, {}},
      {"mixed, named", TranscriptChannel::mixed, "佐藤", Tier::high, {}, true, K::chip, "佐藤", C::blue, true,
       "クリックして話者を修正"},
  };
  for (const Case& c : cases) {
    TranscriptDisplayRow row;
    row.channel = c.channel;
    row.who = c.who;
    const SpeakerChip chip = speakerChip(row, c.tier, c.labelled, c.diarization, refs);
    EXPECT_EQ(chip.kind, c.kind) << c.name;
    EXPECT_EQ(chip.text, c.text) << c.name;
    // Colour only matters where a chip is drawn; the colours in the other table rows are fillers
    // and aren't compared.
    if (c.kind == K::chip) {
      EXPECT_EQ(chip.color, c.color) << c.name;
    }
    EXPECT_EQ(chip.menuRef.has_value(), c.menu) << c.name;
    EXPECT_EQ(chip.help, c.help) << c.name;
  }
}

TEST(DetailTranscript, RowTierIsTheWorstOfItsSegments) {
  TranscriptDisplayRow row;
  row.segmentIndices = {0, 1, 2};
  // Segment 2 has no tier and is skipped, so missing entries neither improve nor worsen the
  // result.
  EXPECT_EQ(rowConfidenceTier(row, {{0, Tier::high}, {1, Tier::low}}), Tier::low);
  // The order from best to worst is high, low, uncertain. The worst tier stands first here, so
  // taking the last one found would fail.
  EXPECT_EQ(rowConfidenceTier(row, {{0, Tier::uncertain}, {2, Tier::low}}), Tier::uncertain);
  EXPECT_EQ(rowConfidenceTier(row, {{1, Tier::high}}), Tier::high);
  // The map has an entry, but for a segment that isn't part of this row.
  EXPECT_FALSE(rowConfidenceTier(row, {{5, Tier::low}}));
}

TEST(DetailSummary, StatePrecedence) {
  using S = SummaryState;
  // summarizing, summary, transcribing, segments, signed out, failed
  EXPECT_EQ(summaryState(true, true, true, true, true, true), S::progress);
  // Each line switches off the condition that won the line before and leaves lower ones on, so it
  // shows which comes next. An existing summary is shown even when the user is signed out or a
  // later attempt failed.
  EXPECT_EQ(summaryState(false, true, true, false, true, true), S::body);
  EXPECT_EQ(summaryState(false, false, true, true, true, true), S::unavailableTranscribing);
  // A missing transcript is reported before the sign-in prompt, since signing in alone would not
  // make a summary possible.
  EXPECT_EQ(summaryState(false, false, false, false, true, true), S::unavailableNoTranscript);
  EXPECT_EQ(summaryState(false, false, false, true, true, true), S::signIn);
  EXPECT_EQ(summaryState(false, false, false, true, false, true), S::failure);
  EXPECT_EQ(summaryState(false, false, false, true, false, false), S::ready);
}

TEST(DetailSummary, EffectiveStyleAndBadge) {
  // The first argument wins when present. Otherwise the string is matched with its exact case, so
  // "Minutes" isn't recognised and falls back to the general style.
  EXPECT_EQ(effectiveStyle(SummaryStyle::minutes, "success"), SummaryStyle::minutes);
  EXPECT_EQ(effectiveStyle(std::nullopt, "success"), SummaryStyle::success);
  EXPECT_EQ(effectiveStyle(std::nullopt, "Minutes"), SummaryStyle::general);
  EXPECT_EQ(styleBadge(std::string("followup")), "顧客連絡用");
  // Unlike the style itself, the badge has no fallback: an unrecognised string shows none.
  EXPECT_FALSE(styleBadge(std::string("MINUTES")));
  EXPECT_FALSE(styleBadge(std::nullopt));
}

TEST(DetailNotes, CounterAndTheSummaryCut) {
  const QLocale ja(QLocale::Japanese, QLocale::Japan);
  // The thousands separators come from the locale that is passed in, not from the system's.
  EXPECT_EQ(notesCounter("", ja), (NotesCounter{"0 / 4,000", false}));
  EXPECT_EQ(notesCounter(std::string(1234, 'a'), ja).text, "1,234 / 4,000");
  // Exactly 4000 is still within the limit.
  EXPECT_FALSE(notesCounter(std::string(4000, 'a'), ja).overLimit);
  EXPECT_TRUE(notesCounter(std::string(4001, 'a'), ja).overLimit);
  // Length is counted in UTF-16 units. The emoji is one character and four bytes in UTF-8, but two
  // units.
  EXPECT_EQ(notesCounter("😀", ja).text, "2 / 4,000");

  // The 4000th unit falls inside the emoji: cut before it.
  const std::string notes = std::string(3999, 'a') + "😀";
  EXPECT_EQ(meetingNotesForSummary(notes), std::string(3999, 'a'));
  // Blank lines are trimmed before the cut. In the other order the two leading breaks would use up
  // two of the 4000 units and two letters would be lost.
  EXPECT_EQ(meetingNotesForSummary("\n\n" + std::string(4000, 'b') + "\n"), std::string(4000, 'b'));
  EXPECT_FALSE(meetingNotesForSummary(" \n "));
}

TEST(DetailNotes, SummaryInputsChanged) {
  SummaryMeetingInfo info{platform::Date::fromUnixSeconds(100), std::string("定例"), std::vector<std::string>{"佐藤"}};
  SummaryInputs base;
  base.glossaryTerms = {"Ostrel"};
  base.contextTerms = {"佐藤商事", "ABC"};
  // The saved list is the glossary and the recording's own terms together, here in a different
  // order; the comparison has to treat both sides as sets.
  base.savedContextTerms = std::vector<std::string>{"ABC", "Ostrel", "佐藤商事"};
  base.meetingNotes = "  決定事項\n";
  base.savedMeetingNotes = std::string("決定事項");
  base.currentMeetingInfo = info;
  base.savedMeetingInfo = info;
  // The cases build on this: if the untouched inputs already counted as changed, the rows that
  // expect true would prove nothing.
  EXPECT_FALSE(summaryInputsChanged(base));

  struct Case {
    const char* name;
    void (*change)(SummaryInputs&);
    bool changed;
  };
  // Terms are trimmed and duplicates dropped, so " Ostrel " adds nothing to the glossary's entry.
  // The start time is not compared, while the title is. The two kinds of missing saved data
  // differ: without saved terms the inputs count as changed, without saved meeting information
  // that part is skipped.
  const Case cases[] = {
      {"a new term", [](SummaryInputs& in) { in.contextTerms.push_back("新語"); }, true},
      {"reordered", [](SummaryInputs& in) { std::swap(in.contextTerms[0], in.contextTerms[1]); }, false},
      {"a glossary term again", [](SummaryInputs& in) { in.contextTerms.push_back(" Ostrel "); }, false},
      {"notes edited", [](SummaryInputs& in) { in.meetingNotes = "決定"; }, true},
      {"notes cleared", [](SummaryInputs& in) { in.meetingNotes = ""; }, true},
      {"only the start time", [](SummaryInputs& in) { in.currentMeetingInfo->startedAt = platform::Date::fromUnixSeconds(900); }, false},
      {"another title", [](SummaryInputs& in) { in.currentMeetingInfo->title = "週次"; }, true},
      {"no saved information", [](SummaryInputs& in) {
         // The title is changed too, so the row shows that the comparison is skipped and not
         // merely equal.
         in.savedMeetingInfo.reset();
         in.currentMeetingInfo->title = "週次";
       }, false},
      {"no saved terms", [](SummaryInputs& in) { in.savedContextTerms.reset(); }, true},
  };
  for (const Case& c : cases) {
    SummaryInputs in = base;
    c.change(in);
    EXPECT_EQ(summaryInputsChanged(in), c.changed) << c.name;
  }
  // Removes every exact match, both "a" here, keeps the order of the rest and respects case, so
  // "A" stays.
  EXPECT_EQ(withoutTerm({"a", "b", "a", "A"}, "a"), (std::vector<std::string>{"b", "A"}));
}

}  // namespace
}  // namespace ostrel
