/*
 * Renders a transcript as plain text or Markdown, one line per display row with its time, speaker
 * and text. Both documents first decide whether the recording is effectively microphone-only,
 * because that flag removes the speaker names from the lines. The live path collects the volatile
 * tails, tries to name speaker segments by matching caption times, and hands a temporary
 * transcript to the Markdown renderer.
 */
#include "transcription/transcript_export.h"

#include <algorithm>

#include "library/model/time_texts.h"
#include "platform/text/case_mapping.h"
#include "platform/text/whitespace.h"
#include "transcription/speaker_labels.h"
#include "transcription/transcript_display_row.h"

namespace ostrel::TranscriptExport {

namespace {

using platform::text::trimWhitespace;

// Exclusive limit: a confidence of exactly 0.5 is not marked. The legend text repeats this number,
// so the two must change together.
constexpr double kLowConfidence = 0.5;
constexpr const char* kLowConfidenceMark = " ⚠";
constexpr const char* kConfidenceLegend =
    "時刻の直後の ⚠ は音声認識の信頼度が低い発言（0.5未満）。固有名詞・数値・専門用語の聞き間違いの可能性があるため、"
    "断定の根拠にせず、必要なら確認事項として扱うこと。";
constexpr const char* kPartialLine =
    "- 一部が欠落している可能性がある（録音途中からの文字起こし開始・処理中の取りこぼし。欠落箇所は冒頭・途中・末尾のいずれもあり得る）";
// Caption times trail the audio; each caption is widened so that short turns still meet
// their segment.
constexpr double kCaptionLagSeconds = 1.2;
constexpr double kCaptionPaddingSeconds = 0.75;

std::optional<std::string> defaultSpeakerName(TranscriptChannel channel) {
  switch (channel) {
    case TranscriptChannel::mic: return "自分";
    case TranscriptChannel::speaker: return "相手";
    case TranscriptChannel::mixed: return std::nullopt;
  }
  return std::nullopt;
}

// Returns either nothing or a leading space, the name and a colon, so the caller can append it
// straight after the time. A blank who falls back to the channel's name; a mixed row without a
// name gets no label at all. The microphone-only case loses no real name, since that test fails as
// soon as one segment has a who.
std::string speakerName(const TranscriptDisplayRow& row, bool micOnly) {
  if (micOnly) return "";
  std::optional<std::string> name;
  if (row.who) {
    std::string trimmed = trimWhitespace(*row.who);
    if (!trimmed.empty()) name = std::move(trimmed);
  }
  if (!name) name = defaultSpeakerName(row.channel);
  if (!name) return "";
  return " " + *name + ":";
}

std::string volatileLabel(TranscriptChannel channel, bool micOnly) {
  if (micOnly) return " （未確定・直近）:";
  switch (channel) {
    case TranscriptChannel::mic: return " 自分（未確定・直近）:";
    case TranscriptChannel::speaker: return " 相手（未確定・直近）:";
    case TranscriptChannel::mixed: return " （未確定・直近）:";
  }
  return " （未確定・直近）:";
}

// Puts line breaks only between lines, so a document does not end with one.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string bracketedTimeLabel(double seconds) { return "[" + formatElapsedDuration(seconds) + "]"; }

std::string plainTextDocument(const Transcript& transcript, std::string_view title, platform::Date startDate,
                              std::string_view timeZone, double durationSeconds, double offsetSeconds) {
  const bool micOnly = transcriptIsEffectivelyMicOnly(transcript.segments);
  std::vector<std::string> lines;
  lines.push_back(std::string(title) + " 文字起こし");
  lines.push_back(formatDateMinute(startDate, timeZone, '/') + " ・ 長さ " + formatElapsedDuration(durationSeconds));
  lines.emplace_back();
  for (const TranscriptDisplayRow& row : TranscriptDisplayRow::rows(transcript.segments)) {
    const std::string text = trimWhitespace(row.text);
    // A row of nothing but whitespace would otherwise print as a bare time and speaker.
    if (text.empty()) continue;
    lines.push_back(bracketedTimeLabel(offsetSeconds + row.startSeconds) + speakerName(row, micOnly) + " " + text);
  }
  return joinLines(lines);
}

// The microphone-only answer comes first because it must agree with the rows, which then carry no
// names whatever the label source says. A source that matches neither known value gets the
// channel-based wording.
std::string speakerLabelNote(const Transcript& transcript, bool micOnly) {
  if (micOnly) return "なし（マイクのみの録音のため話者を区別していない）";
  if (transcript.labelSource == "captions") return "Meet字幕（実名）";
  if (transcript.labelSource == "diarization") return "オンデバイス推定（話者N・誤りあり得る）";
  return "自分/相手（マイク/システム音声の区別のみ・「相手」は複数人の可能性あり）";
}

std::string markdownDocument(const Transcript& transcript, std::string_view title, platform::Date startDate,
                             std::string_view timeZone, std::optional<double> snapshotSeconds,
                             const std::vector<VolatileTail>& tails, double durationSeconds, double offsetSeconds) {
  // The test sees only committed segments. In a snapshot, the other side's first words may still
  // be in a volatile tail, so a non-blank speaker tail turns the flag off and both sides get their
  // names.
  bool micOnly = transcriptIsEffectivelyMicOnly(transcript.segments);
  if (snapshotSeconds) {
    for (const VolatileTail& tail : tails) {
      if (tail.channel == TranscriptChannel::speaker && !trimWhitespace(tail.text).empty()) micOnly = false;
    }
  }
  std::vector<std::string> header;
  header.push_back("# " + std::string(title) + " 文字起こし");
  header.push_back("- 日時: " + formatDateMinute(startDate, timeZone, '-') + " / 長さ: " +
                   formatElapsedDuration(durationSeconds) + " / 言語: " + transcript.locale);
  header.push_back("- 話者ラベル: " + speakerLabelNote(transcript, micOnly));
  if (snapshotSeconds) {
    header.push_back("- 録音中のスナップショット（" + formatElapsedDuration(*snapshotSeconds) + " 時点）。" +
                     "直近の発言は未確定の可能性あり");
  }

  // The body is built before the header is complete, because the confidence line in the header
  // needs the counts taken here.
  std::vector<std::string> body;
  std::size_t printed = 0;
  std::size_t withConfidence = 0;
  std::size_t lowConfidence = 0;
  for (const TranscriptDisplayRow& row : TranscriptDisplayRow::rows(transcript.segments)) {
    const std::string text = trimWhitespace(row.text);
    if (text.empty()) continue;
    ++printed;
    // A row without a confidence is neither marked nor counted as low; it only shows up in the
    // unknown count below.
    const bool low = row.confidence && *row.confidence < kLowConfidence;
    if (row.confidence) ++withConfidence;
    if (low) ++lowConfidence;
    body.push_back(bracketedTimeLabel(offsetSeconds + row.startSeconds) + (low ? kLowConfidenceMark : "") +
                   speakerName(row, micOnly) + " " + text);
  }
  // With 10 printed rows, 8 of them with a confidence and 2 of those low, the line reads 2 / 8 and
  // adds 2 unknown. Without any confidence the line and its legend are left out, as no mark can
  // appear.
  if (withConfidence > 0) {
    std::string line = "- 信頼度: 低信頼セグメント " + std::to_string(lowConfidence) + " / " +
                       std::to_string(withConfidence) + " 件" + "（分母は信頼度が付いたセグメント数）。";
    if (printed > withConfidence) line += "信頼度不明 " + std::to_string(printed - withConfidence) + " 件。";
    line += kConfidenceLegend;
    header.push_back(std::move(line));
  }
  if (transcript.partial) header.push_back(kPartialLine);
  // Tails have no time of their own, so they follow all rows and carry the snapshot time. Without
  // a snapshot they are ignored.
  if (snapshotSeconds) {
    for (const VolatileTail& tail : tails) {
      const std::string text = trimWhitespace(tail.text);
      if (text.empty()) continue;
      body.push_back(bracketedTimeLabel(offsetSeconds + *snapshotSeconds) + volatileLabel(tail.channel, micOnly) + " " +
                     text);
    }
  }
  std::vector<std::string> lines = std::move(header);
  lines.emplace_back();
  lines.insert(lines.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  return joinLines(lines);
}

std::optional<std::string> liveText(const std::vector<TranscriptSegment>& committedSegments,
                                    const std::vector<CaptionLine>& captionLines,
                                    const std::map<TranscriptChannel, std::string>& volatileByChannel,
                                    std::string_view detectedLocale, std::string_view title, platform::Date startDate,
                                    double elapsedSeconds, std::optional<double> meetCodeSinceSeconds,
                                    std::string_view timeZone) {
  std::vector<VolatileTail> tails;
  for (TranscriptChannel channel : {TranscriptChannel::mic, TranscriptChannel::speaker, TranscriptChannel::mixed}) {
    auto found = volatileByChannel.find(channel);
    // Blank tails are dropped here so that the emptiness check below sees only tails that would
    // print.
    if (found != volatileByChannel.end() && !trimWhitespace(found->second).empty()) {
      tails.push_back({channel, found->second});
    }
  }
  const bool anyText = std::any_of(committedSegments.begin(), committedSegments.end(),
                                   [](const TranscriptSegment& s) { return !trimWhitespace(s.text).empty(); });
  if (!anyText && tails.empty()) return std::nullopt;

  Transcript transcript;
  transcript.locale = std::string(detectedLocale);
  // Starts from a full copy, so segments that get no caption label still appear in the document.
  transcript.segments = committedSegments;
  if (!captionLines.empty()) {
    const double startUnix = startDate.unixSeconds();
    std::vector<LabelledSpan> spans;
    for (const CaptionLine& line : captionLines) {
      std::string speaker = trimWhitespace(line.speaker);
      if (speaker.empty()) continue;
      const std::string lowered = platform::text::CaseMapping::lowercased(speaker);
      // The extension names the local user this way; those lines are the microphone's.
      if (lowered == "あなた" || lowered == "you") continue;
      // Caption times are Unix milliseconds and become seconds from the start of the recording.
      // With a start at 1000 s, a caption from 1010000 to 1012000 ms covers 10 to 12 s; minus the
      // lag of 1.2 and widened by 0.75 on each side, it becomes 8.05 to 11.55.
      const double start = line.startMs / 1000 - startUnix - kCaptionLagSeconds - kCaptionPaddingSeconds;
      const double end = line.endMs / 1000 - startUnix - kCaptionLagSeconds + kCaptionPaddingSeconds;
      // Drops captions that ended before the recording began. One that straddles the start is
      // kept, with a negative start time.
      if (!(start < end && end >= 0)) continue;
      // Captions that end at or before this moment are left out, and the loop below likewise
      // leaves out segments that start before it, so neither side can match across it.
      if (meetCodeSinceSeconds && !(end > *meetCodeSinceSeconds)) continue;
      spans.push_back({std::move(speaker), start, end});
    }
    // Remembers each candidate's place in the full list. The write-back below pairs labelled[k]
    // with candidates[k], so it depends on labelSegments returning one segment per candidate in
    // the same order.
    std::vector<std::size_t> candidates;
    std::vector<TranscriptSegment> candidateSegments;
    for (std::size_t i = 0; i < committedSegments.size(); ++i) {
      if (!meetCodeSinceSeconds || committedSegments[i].startSeconds >= *meetCodeSinceSeconds) {
        candidates.push_back(i);
        candidateSegments.push_back(committedSegments[i]);
      }
    }
    auto labelled = labelSegments(candidateSegments, spans, {TranscriptChannel::speaker}, false);
    // Without a single name the committed segments and the label source stay as they were, so the
    // header does not claim captions as its source.
    if (std::any_of(labelled.begin(), labelled.end(), [](const TranscriptSegment& s) { return s.who.has_value(); })) {
      for (std::size_t k = 0; k < candidates.size(); ++k) transcript.segments[candidates[k]] = std::move(labelled[k]);
      transcript.labelSource = "captions";
    }
  }
  // The elapsed time serves as both the snapshot time and the length, and the offset is 0 because
  // segment times already count from the start.
  return markdownDocument(transcript, title, startDate, timeZone, elapsedSeconds, tails, elapsedSeconds, 0);
}

}  // namespace ostrel::TranscriptExport
