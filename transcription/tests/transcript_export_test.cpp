/*
 * Checks how transcript segments turn into display rows and into exported text. Hand-built
 * segments go through the row builder, the character counts, the plain text and Markdown writers,
 * and the live text made during a recording, which adds speaker names from captions and unfinished
 * tails. Expected documents are compared whole where layout matters and by fragment elsewhere. The
 * tests share a start time, a time zone and small builders, and those builders return fresh
 * values, so a test can change its copy freely.
 */
#include <gtest/gtest.h>

#include "transcription/transcript_display_row.h"
#include "transcription/transcript_export.h"

namespace ostrel {
namespace {

using TranscriptExport::VolatileTail;

// 2026-03-05 09:07:30 in Tokyo.
const platform::Date kStart = platform::Date::fromUnixSeconds(1772669250);
// Nine hours ahead of UTC, so the same start prints as 09:07 here and as 00:07 in the test that
// passes "UTC".
constexpr const char* kTokyo = "Asia/Tokyo";

// Builds a speaker-channel segment whose text is "p" and its whole start second, so a joined row's
// text shows which pieces went in and in what order: starts 0 and 1 give "p0p1".
TranscriptSegment piece(std::string id, double start, double end, std::optional<std::string> who,
                        std::optional<double> confidence, SegmentOrigin origin = {0, 10, std::nullopt}) {
  TranscriptSegment segment{start, end, TranscriptChannel::speaker, "p" + std::to_string(int(start)), who, confidence,
                            std::move(id)};
  // The origin is the span an edit refers to, kept apart from the piece's own start and end; the
  // rows test passes 3.5 to 5.5 for a piece at 4 to 5.
  segment.origin = origin;
  return segment;
}

// Three rules decide the rows here: pieces join while both id and speaker stay the same, a change
// of speaker inside one id starts a new row, and segments without an id stay separate.
TEST(TranscriptDisplayRows, PiecesOfOneSpeakerJoinAndRowsGetStableIDs) {
  std::vector<TranscriptSegment> segments = {piece("U", 0, 1, "A", std::nullopt), piece("U", 1, 2, "A", std::nullopt),
                                             piece("U", 2, 3, "B", std::nullopt),
                                             piece("V", 4, 5, std::nullopt, std::nullopt, {3.5, 5.5, std::nullopt})};
  // These four touch end to end on the same channel and still give four rows, since they have no
  // id to join on. With the two U rows and the V row that makes seven.
  for (int i = 0; i < 4; ++i) segments.push_back({double(6 + i), double(7 + i), TranscriptChannel::mic, "m"});
  const auto rows = TranscriptDisplayRow::rows(segments);
  ASSERT_EQ(rows.size(), 7u);
  // The number after # counts rows within one id, so it goes from U#0 to U#1 and starts again at
  // V#0.
  EXPECT_EQ(rows[0].id, "U#0");
  EXPECT_EQ(rows[0].segmentIndices, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(rows[0].text, "p0p1");
  EXPECT_EQ(rows[0].endSeconds, 2);
  // Two of the three pieces: the edit covers the row only.
  EXPECT_EQ(rows[0].editStartSeconds, 0);
  EXPECT_EQ(rows[0].editEndSeconds, 2);
  EXPECT_EQ(rows[1].id, "U#1");
  EXPECT_EQ(rows[1].who, "B");
  EXPECT_EQ(rows[2].id, "V#0");
  // A row that holds all of its id's pieces takes the origin's span, here wider than the piece
  // itself.
  EXPECT_EQ(rows[2].editStartSeconds, 3.5);
  EXPECT_EQ(rows[2].editEndSeconds, 5.5);
  // Without an id the row is named by segment index, not row index: two U pieces share row 0, so
  // row 3 is segment 4.
  EXPECT_EQ(rows[3].id, "idx:4");
  EXPECT_EQ(rows[6].id, "idx:7");
  // With no origin either, the edit starts at the segment's own start, 6 + 3.
  EXPECT_EQ(rows[6].editStartSeconds, 9);
}

TEST(TranscriptDisplayRows, RowConfidenceIsDurationWeighted) {
  struct Case {
    std::vector<std::pair<double, std::optional<double>>> pieces;  // (duration, confidence)
    std::optional<double> expected;
  };
  // The first case is (2 × 0.9 + 1 × 0.3) / 3 = 0.7. In the second, the zero-length piece still
  // weighs as much as the one-second piece, giving (0.9 + 0.3) / 2 = 0.6. A piece without
  // confidence adds neither value nor weight, so the third stays 0.9, and a row with none at all
  // has no confidence.
  const std::vector<Case> cases = {
      {{{2, 0.9}, {1, 0.3}}, 0.7},
      {{{0, 0.9}, {1, 0.3}}, 0.6},
      {{{2, 0.9}, {1, std::nullopt}}, 0.9},
      {{{2, std::nullopt}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<TranscriptSegment> segments;
    // Pieces are laid end to end under one id and speaker, so they must collapse into the single
    // row asserted below.
    double at = 0;
    for (auto [duration, confidence] : c.pieces) {
      segments.push_back(piece("W", at, at + duration, "A", confidence));
      at += duration;
    }
    const auto rows = TranscriptDisplayRow::rows(segments);
    ASSERT_EQ(rows.size(), 1u);
    if (c.expected) {
      ASSERT_TRUE(rows[0].confidence);
      EXPECT_NEAR(*rows[0].confidence, *c.expected, 1e-12);
    } else {
      EXPECT_FALSE(rows[0].confidence);
    }
  }
}

TEST(TranscriptCharacterCounts, MicrophoneOnlyUpToFivePercentOfSpeakerCharacters) {
  auto split = [](std::size_t speaker, std::size_t other) {
    return std::vector<TranscriptSegment>{{0, 1, TranscriptChannel::speaker, std::string(speaker, 'x')},
                                          {1, 2, TranscriptChannel::mixed, std::string(other, 'y')}};
  };
  // The share is taken of all characters: 5 of 100 still passes, although 5 is more than five
  // percent of the other 95. An empty transcript does not count as microphone-only.
  EXPECT_TRUE(transcriptIsEffectivelyMicOnly(split(5, 95)));
  EXPECT_FALSE(transcriptIsEffectivelyMicOnly(split(6, 94)));
  EXPECT_FALSE(transcriptIsEffectivelyMicOnly({}));
  auto labelled = split(0, 10);
  // One named speaker is enough to turn the answer to false, even with no speaker-channel
  // characters.
  labelled[1].who = "A";
  EXPECT_FALSE(transcriptIsEffectivelyMicOnly(labelled));
  // UTF-16 code units: "あ" counts 1, an emoji outside the BMP 2.
  const std::vector<TranscriptSegment> units = {{0, 1, TranscriptChannel::mic, "あ😀"},
                                                {0, 1, TranscriptChannel::speaker, "ab"}};
  // The microphone count comes first: 1 + 2 = 3, then 2 for "ab".
  EXPECT_EQ(transcriptCharacterCountsByChannel(units), (std::pair<std::size_t, std::size_t>{3, 2}));
}

Transcript sample() {
  Transcript transcript;
  transcript.locale = "ja-JP";
  // The segments cover the clean-up rules: text and names are trimmed, a blank name falls back to
  // the channel's label, a blank text drops the whole line, and a mixed segment without a name
  // gets no label.
  transcript.segments = {{1.5, 2, TranscriptChannel::mic, " おはようございます \n", std::nullopt, 0.9},
                         {3725.9, 3727, TranscriptChannel::speaker, "遅れてすみません", "  \n", 0.3},
                         {3728, 3729, TranscriptChannel::speaker, "   "},
                         {3730, 3731, TranscriptChannel::mixed, "全体", std::nullopt},
                         {3732, 3733, TranscriptChannel::speaker, "了解です", " 佐藤 "}};
  return transcript;
}

TEST(TranscriptExports, PlainTextDocument) {
  EXPECT_EQ(TranscriptExport::plainTextDocument(sample(), "定例", kStart, kTokyo, 3800, 0),
            "定例 文字起こし\n"
            "2026/03/05 09:07 ・ 長さ 1:03:20\n"
            "\n"
            "[0:01] 自分: おはようございます\n"
            "[1:02:05] 相手: 遅れてすみません\n"
            "[1:02:10] 全体\n"
            "[1:02:12] 佐藤: 了解です");
  // The last argument shifts the line times by seconds: 3725.9 - 10 prints as 1:01:55, while 1.5 -
  // 10 is held at 0:00. The length, 59.99, is cut to 0:59 rather than rounded up.
  const std::string shifted = TranscriptExport::plainTextDocument(sample(), "t", kStart, "UTC", 59.99, -10);
  EXPECT_TRUE(shifted.starts_with("t 文字起こし\n2026/03/05 00:07 ・ 長さ 0:59\n\n[0:00] 自分:")) << shifted;
  EXPECT_NE(shifted.find("[1:01:55] 相手: 遅れてすみません"), std::string::npos);
}

TEST(TranscriptExports, MarkdownDocumentHeaderConfidenceAndPartialLines) {
  Transcript transcript = sample();
  transcript.partial = true;
  transcript.labelSource = "diarization";
  // The low-confidence count is 1 of 2 because 0.3 is under 0.5 and 0.9 is not. Unknown is 2, not
  // 3, since the blank segment is left out of the counts as well as the lines.
  EXPECT_EQ(TranscriptExport::markdownDocument(transcript, "定例", kStart, kTokyo, std::nullopt, {}, 3800, 0),
            "# 定例 文字起こし\n"
            "- 日時: 2026-03-05 09:07 / 長さ: 1:03:20 / 言語: ja-JP\n"
            "- 話者ラベル: オンデバイス推定（話者N・誤りあり得る）\n"
            "- 信頼度: 低信頼セグメント 1 / 2 件（分母は信頼度が付いたセグメント数）。信頼度不明 2 件。"
            "時刻の直後の ⚠ は音声認識の信頼度が低い発言（0.5未満）。固有名詞・数値・専門用語の聞き間違いの可能性があるため、"
            "断定の根拠にせず、必要なら確認事項として扱うこと。\n"
            "- 一部が欠落している可能性がある（録音途中からの文字起こし開始・処理中の取りこぼし。欠落箇所は冒頭・途中・末尾のいずれもあり得る）\n"
            "\n"
            "[0:01] 自分: おはようございます\n"
            "[1:02:05] ⚠ 相手: 遅れてすみません\n"
            "[1:02:10] 全体\n"
            "[1:02:12] 佐藤: 了解です");

  Transcript plain;
  plain.locale = "en-US";
  plain.segments = {{0, 1, TranscriptChannel::mic, "hello"}};
  const std::string noConfidence =
      TranscriptExport::markdownDocument(plain, "x", kStart, "UTC", std::nullopt, {}, 1, 0);
  // With no confidence on any segment, the whole header line about it is left out rather than
  // printed with zeros.
  EXPECT_EQ(noConfidence.find("信頼度"), std::string::npos);
  EXPECT_NE(noConfidence.find("- 話者ラベル: なし（マイクのみの録音のため話者を区別していない）"), std::string::npos);
  EXPECT_NE(noConfidence.find("\n\n[0:00] hello"), std::string::npos);
}

TEST(TranscriptExports, SpeakerLabelNotes) {
  Transcript transcript;
  EXPECT_EQ(TranscriptExport::speakerLabelNote(transcript, false),
            "自分/相手（マイク/システム音声の区別のみ・「相手」は複数人の可能性あり）");
  transcript.labelSource = "captions";
  EXPECT_EQ(TranscriptExport::speakerLabelNote(transcript, false), "Meet字幕（実名）");
  // The microphone-only flag wins over the label source.
  EXPECT_EQ(TranscriptExport::speakerLabelNote(transcript, true), "なし（マイクのみの録音のため話者を区別していない）");
}

// The committed segment alone would print without a label. A pending speaker tail brings in a
// second party, so the older microphone line gains its label too.
TEST(TranscriptExports, ASnapshotShowsVolatileTailsAndASpeakerTailTurnsLabelsOn) {
  Transcript micOnly;
  micOnly.locale = "ja-JP";
  micOnly.segments = {{0, 1, TranscriptChannel::mic, "独り言"}};
  const std::vector<VolatileTail> tails = {{TranscriptChannel::mic, " まだ "}, {TranscriptChannel::speaker, "相手の声"}};
  const std::string text = TranscriptExport::markdownDocument(micOnly, "会議", kStart, kTokyo, 65.5, tails, 65.5, 0);
  EXPECT_EQ(text,
            "# 会議 文字起こし\n"
            "- 日時: 2026-03-05 09:07 / 長さ: 1:05 / 言語: ja-JP\n"
            "- 話者ラベル: 自分/相手（マイク/システム音声の区別のみ・「相手」は複数人の可能性あり）\n"
            "- 録音中のスナップショット（1:05 時点）。直近の発言は未確定の可能性あり\n"
            "\n"
            "[0:00] 自分: 独り言\n"
            "[1:05] 自分（未確定・直近）: まだ\n"
            "[1:05] 相手（未確定・直近）: 相手の声");
  // With a microphone tail alone labels stay off, and the tail keeps just its unconfirmed mark.
  const std::string quiet = TranscriptExport::markdownDocument(micOnly, "会議", kStart, kTokyo, 65.5,
                                                               {{TranscriptChannel::mic, "まだ"}}, 65.5, 0);
  EXPECT_NE(quiet.find("\n[0:00] 独り言\n[1:05] （未確定・直近）: まだ"), std::string::npos);
}

TEST(TranscriptExports, TimeLabels) {
  EXPECT_EQ(TranscriptExport::bracketedTimeLabel(3725.9), "[1:02:05]");
  EXPECT_EQ(TranscriptExport::bracketedTimeLabel(59.99), "[0:59]");
  EXPECT_EQ(TranscriptExport::bracketedTimeLabel(-3), "[0:00]");
  // Rounding would turn this into an hour label, so fractions are cut.
  EXPECT_EQ(TranscriptExport::bracketedTimeLabel(3599.5), "[59:59]");
}

class LiveTextTest : public ::testing::Test {
 protected:
  // A caption at `at` seconds into the recording, as the extension stamps it.
  CaptionLine caption(std::string speaker, double at, double length) const {
    // Caption times are Unix milliseconds and lie 1.2 s after `at`: a caption at 1 lasting 2 s is
    // stamped 2.2 to 4.2 s into the recording, which still overlaps the segment from 1 to 3.
    const double startMs = (kStart.unixSeconds() + at + 1.2) * 1000;
    return {1, std::move(speaker), startMs, startMs + length * 1000, std::string("t")};
  }
  std::vector<TranscriptSegment> committed = {{1, 3, TranscriptChannel::speaker, "最初の話"},
                                              {3, 4, TranscriptChannel::mic, "自分の話"},
                                              {10, 12, TranscriptChannel::speaker, "次の話"}};
};

TEST_F(LiveTextTest, CaptionsNamingTwoPeopleLabelTheSystemAudio) {
  auto text = TranscriptExport::liveText(committed, {caption("佐藤", 1, 2), caption(" 鈴木 ", 10, 2)}, {}, "ja-JP",
                                         "会議", kStart, 20, std::nullopt, kTokyo);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("- 話者ラベル: Meet字幕（実名）"), std::string::npos);
  // Names go to the speaker channel; the microphone segment keeps its own label although the first
  // caption's stamped span covers it as well.
  EXPECT_NE(text->find("[0:01] 佐藤: 最初の話\n[0:03] 自分: 自分の話\n[0:10] 鈴木: 次の話"), std::string::npos);

  // Since the Meet code changed at 5 s, only later segments and captions count.
  auto later = TranscriptExport::liveText(committed, {caption("佐藤", 1, 2), caption("鈴木", 10, 2),
                                                      caption("田中", 11, 1)},
                                          {}, "ja-JP", "会議", kStart, 20, 5.0, kTokyo);
  ASSERT_TRUE(later);
  // The first caption falls before the change, so this segment returns to the generic label. The
  // two later captions still make two names, which keeps labelling on for the segment at 10.
  EXPECT_NE(later->find("[0:01] 相手: 最初の話"), std::string::npos);
  EXPECT_NE(later->find("[0:10] 鈴木: 次の話"), std::string::npos);
}

TEST_F(LiveTextTest, TheLocalUserAndASingleNameNeverLabel) {
  // The local user's own name is matched despite letter case and a trailing space. Leaving it out
  // leaves one name, too few to label anyone.
  for (const std::string you : {"You", "YOU", "you ", "あなた"}) {
    auto text = TranscriptExport::liveText(committed, {caption(you, 1, 2), caption("鈴木", 10, 2)}, {}, "ja-JP", "会議",
                                           kStart, 20, std::nullopt, kTokyo);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("鈴木"), std::string::npos) << you;
    EXPECT_NE(text->find("[0:01] 相手: 最初の話"), std::string::npos) << you;
  }
}

TEST_F(LiveTextTest, NothingWhenEveryTextIsBlank) {
  const std::vector<TranscriptSegment> blank = {{0, 1, TranscriptChannel::mic, "  "}};
  const std::map<TranscriptChannel, std::string> blankTails = {{TranscriptChannel::mic, " \n"},
                                                               {TranscriptChannel::speaker, ""}};
  EXPECT_FALSE(TranscriptExport::liveText(blank, {}, blankTails, "ja-JP", "会議", kStart, 3, std::nullopt, kTokyo));
  // One tail with text is enough for a document even with no committed segments; it is stamped
  // with the elapsed time, 3 s.
  auto tailOnly = TranscriptExport::liveText({}, {}, {{TranscriptChannel::speaker, "はい"}}, "en-US", "会議", kStart, 3,
                                             std::nullopt, kTokyo);
  ASSERT_TRUE(tailOnly);
  EXPECT_NE(tailOnly->find("/ 言語: en-US\n"), std::string::npos);
  EXPECT_NE(tailOnly->find("[0:03] 相手（未確定・直近）: はい"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
