/*
 * Turns what the detail screen has read into ready-made texts, flags and bar geometry through free
 * functions that keep no state between calls. For the menu, one set of inputs runs through the
 * separate disabling rules, and moreMenu gathers their answers. A trim drag first picks a handle,
 * then maps the pointer to a new range, and the range is checked before a trim may be asked for.
 * For the transcript, the confidence of a row and the map from names to speaker refs are worked
 * out first and handed to speakerChip. Summary inputs are normalized before they are compared with
 * the saved ones.
 */
#include "ui/detail/detail_rules.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "library/model/recording_meta.h"
#include "people/glossary_store.h"
#include "platform/text/utf16.h"
#include "platform/text/utf16_fitting.h"
#include "platform/text/whitespace.h"
#include "ui/shared/confirmation_text.h"

namespace ostrel::DetailRules {

namespace {

// An absent status equals none of the three states, so a recording without an index row is not
// blocked here.
bool isBlocked(const std::optional<RecordingStatus>& status) {
  return status == RecordingStatus::recording || status == RecordingStatus::finalizing ||
         status == RecordingStatus::needsRepair;
}

// A missing name and one made of whitespace count alike, so callers may dereference the text once
// this returned false.
bool isBlank(const std::optional<std::string>& text) {
  return !text || platform::text::trimWhitespace(*text).empty();
}

}  // namespace

// ---- Header and status rows.

std::string lengthText(double duration) {
  // NaN and infinity become 0 before the conversion. 59.5 rounds to 60 and reads "1:00", since
  // rounding comes before the split into minutes and seconds.
  const double rounded = std::isfinite(duration) ? std::round(duration) : 0;
  // The upper bound lies just under the largest long long, as converting a double beyond it is
  // undefined. Negative and huge lengths read "0:00".
  const long long total = rounded > 0 && rounded < 9.2e18 ? static_cast<long long>(rounded) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

bool showsStatusBadge(RecordingStatus status) {
  return status == RecordingStatus::transcribed || status == RecordingStatus::summarized;
}

std::optional<std::string> farEndNotRecordedNotice(const std::optional<std::string>& speakerCaptureStart) {
  if (!speakerCaptureStart) return std::nullopt;
  const std::string& start = *speakerCaptureStart;
  const std::string lead = "相手の声は録音されていません: ";
  if (start == "notAttempted") {
    return lead + "録音が終わるまでブラウザが Meet の音声を流さなかったため、システム音声の録音を始めませんでした。";
  }
  if (start == "disabled") return lead + "画面収録が未許可だったため、システム音声を録音しませんでした。";
  if (start == "startFailed" || start == "formatMismatchAtStart") return lead + "システム音声を取得できませんでした。";
  // A value not listed above yields no notice rather than a guessed reason.
  return std::nullopt;
}

std::optional<DrivePublishState> driveState(bool signedIn, const std::optional<RecordingMeta>& meta) {
  if (!signedIn || !meta) return std::nullopt;
  return meta->drivePublish;
}

bool isOpenableDocumentURL(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

// The address is copied into the group only after isOpenableDocumentURL accepted it; otherwise the
// badge still shows, without a link. A retry is offered whenever the state holds a failure.
std::optional<DriveGroup> driveGroup(const std::optional<DrivePublishState>& state, platform::Date now) {
  auto badge = RecordingPresentation::driveBadgeFor(state, now);
  if (!badge || !state) return std::nullopt;
  DriveGroup group{*badge, std::nullopt, state->lastFailure.has_value()};
  if (state->documentURL && isOpenableDocumentURL(*state->documentURL)) group.documentURL = state->documentURL;
  return group;
}

// ---- The more menu.

bool trimEntryDisabled(const MenuInputs& in) {
  // Trimming is the strictest of the audio actions: it also waits for transcribing and
  // summarizing, which exportDisabled lets run alongside. A recording with no playback length has
  // nothing to cut.
  return in.transcribing || in.summarizing || in.trimming || in.exporting || isBlocked(in.status) ||
         in.playbackDuration <= 0 || in.audioDeleted;
}

bool exportDisabled(const MenuInputs& in) {
  // Export and trimming exclude each other, as each flag disables both entries.
  return in.exporting || in.trimming || isBlocked(in.status) || in.playbackDuration <= 0 || in.audioDeleted;
}

bool retranscribeDisabled(const MenuInputs& in) {
  // Playback length and a running export play no part here, unlike in the two rules above.
  return in.transcribing || in.trimming || isBlocked(in.status) || in.audioDeleted;
}

// The Meet code stands in for both the diarization source and the model. With a transcript and a
// code but no model, the entry stays enabled; without the code, the same inputs disable it.
bool redoSpeakerLabelsDisabled(const MenuInputs& in) {
  if (in.diarizing || in.transcribing || in.trimming) return true;
  if (!in.hasTranscriptSegments) return true;
  // With a Meet code the labels can come from the meeting's captions.
  if (!in.hasMeetCode && (!in.hasDiarizationSource || !in.modelReady)) return true;
  if (in.status && isBlocked(in.status)) return true;
  return in.audioDeleted;
}

namespace {

// What the speaker labels need, as the settings' card says it: a download there, or first the
// makers' models, behind their conditions.
std::string modelPromise(bool obtainable, const char* then) {
  // The second argument finishes this sentence with what the caller's action gains. The other
  // sentence is complete by itself and ignores it.
  if (obtainable) return std::string("設定で話者分離モデルをダウンロードすると") + then;
  return std::string("話者分離には pyannote の話者分離モデルが必要です（入手方法は設定の「話者分離」にあります）");
}

}  // namespace

// Explains just the missing model. When something else disables the entry, such as a transcription
// in progress or a missing transcript, there is no note from here.
std::optional<std::string> relabelUnavailableNote(const MenuInputs& in) {
  if (in.hasTranscriptSegments && !in.diarizing && !in.hasMeetCode && !in.modelReady)
    return modelPromise(in.modelObtainable, "実行できます");
  return std::nullopt;
}

MoreMenu moreMenu(const MenuInputs& in) {
  MoreMenu menu;
  // A draft with a recorded failure is left out of the menu; driveGroup sets its retry flag for
  // that case.
  menu.showsPublish = in.drive && in.drive->state == "draft" && !in.drive->lastFailure;
  menu.publishTitle = in.isPublishingNow ? "共有中…" : "今すぐ共有";
  menu.publishEnabled = !in.isPublishingNow;
  // Being in trim mode already closes the entry, but it is kept out of trimEntryDisabled, which
  // covers the recording's own state and running work.
  menu.trimEnabled = !(in.inTrimMode || trimEntryDisabled(in));
  menu.exportTitle = in.exporting ? "書き出し中…" : "書き出す";
  menu.exportEnabled = !exportDisabled(in);
  // Without a speaker track, the mic is the one choice left, as a mix would have nothing to add to
  // it.
  menu.exportTracks = in.playbackHasSpeaker
                          ? std::vector<AudioExporter::Track>{AudioExporter::Track::mic, AudioExporter::Track::speaker,
                                                              AudioExporter::Track::mixed}
                          : std::vector<AudioExporter::Track>{AudioExporter::Track::mic};
  menu.retranscribeEnabled = !retranscribeDisabled(in);
  menu.relabelTitle = in.diarizing ? "話者ラベルを更新中…" : "話者ラベルを更新…";
  menu.relabelEnabled = !redoSpeakerLabelsDisabled(in);
  menu.relabelNote = relabelUnavailableNote(in);
  return menu;
}

const char* exportTrackLabel(AudioExporter::Track track) {
  switch (track) {
    case AudioExporter::Track::mic: return "マイクのみ";
    case AudioExporter::Track::speaker: return "システム音声のみ";
    case AudioExporter::Track::mixed: return "混合";
  }
  // Reached just for a value outside the enumerators; the empty text keeps the return defined.
  return "";
}

std::string exportFileName(const std::string& title, platform::Date createdAt, const std::string& zone,
                           AudioExporter::Track track) {
  // The fallback below depends on the sanitized title, so a title that sanitizing leaves empty
  // also gets the creation time as its name.
  std::string base = AudioExporter::sanitizedFileName(title, 120);
  if (base.empty()) {
    // Rounding down keeps times before 1970 in the right millisecond: -0.0005 s is -0.5 ms and
    // becomes -1, where a plain cast would give 0.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(createdAt.unixSeconds() * 1000)),
                                                           QTimeZone(QByteArray::fromStdString(zone)));
    base = local.toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
  }
  const char* word = track == AudioExporter::Track::mic       ? "マイク"
                     : track == AudioExporter::Track::speaker ? "システム音声"
                                                              : "混合";
  return base + "-" + word + ".m4a";
}

// ---- Waveform, mute bands and trimming.

double progress(double currentTime, double duration) { return duration > 0 ? currentTime / duration : 0; }

std::vector<MuteTimelineBand> muteBands(const std::vector<MuteSpan>& spans, const MixedTimeline& timeline,
                                        double duration) {
  std::vector<MuteTimelineBand> bands;
  // Written as a negated comparison so that a NaN duration is refused as well; the divisions below
  // need a positive one.
  if (!(duration > 0)) return bands;
  for (const MuteSpan& span : spans) {
    // Spans are timed on their own track, and each track begins at its own delay on the mixed
    // timeline. A mic span from 2 to 5 s with a delay of 1 s and a duration of 10 s gives 3 to 6
    // s, or the fractions 0.3 to 0.6.
    const double delay = span.channel == MuteSpan::Channel::speaker ? timeline.speakerDelay : timeline.micDelay;
    const double start = std::max(span.start + delay, 0.0);
    // A span without an end is still open and runs to the end of playback, with no delay added.
    const double end = std::min(span.end ? *span.end + delay : duration, duration);
    // Drops spans that the cuts left empty or reversed, for example one lying wholly past the end,
    // and those with a NaN bound.
    if (!(start < end)) continue;
    bands.push_back({span.channel, span.kind, start / duration, end / duration, start, end});
  }
  return bands;
}

double barHeight(float peak, double height) {
  // Peaks are enlarged by 1.4 so that quiet speech is visible, and capped at the full height. At
  // height 40, a peak of 0.5 gives 28, while 0.8 would exceed the cap and gives 40.
  const float scaled = std::min(peak * 1.4f, 1.0f);
  return std::max(height * static_cast<double>(scaled), 2.0);
}

namespace {

// Shared layout of the player's and the trim bar's waveforms; they differ just in the test passed
// in, which receives a bar's left edge.
template <typename Highlight>
std::vector<WaveBar> bars(const std::vector<float>& peaks, double width, double height, Highlight highlighted) {
  std::vector<WaveBar> out;
  if (peaks.empty() || !(width > 0)) return out;
  const double step = width / static_cast<double>(peaks.size());
  // A bar takes 70% of its slot but at least 1 point. 600 peaks on a width of 1200 give slots of
  // 2, bars of 1.4 and an inset of 0.3. On a width of 300 the slot is 0.5, so bars overlap and the
  // inset is -0.25.
  const double barWidth = std::max(step * 0.7, 1.0);
  const double inset = (step - barWidth) / 2;
  out.reserve(peaks.size());
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const double h = barHeight(peaks[i], height);
    const double x = inset + step * static_cast<double>(i);
    out.push_back({x, height / 2 - h / 2, barWidth, h, highlighted(x)});
  }
  return out;
}

}  // namespace

std::vector<WaveBar> playerBars(const std::vector<float>& peaks, double width, double height, double progress) {
  // The value from progress() is not clamped, so a position past the end is held to the full width
  // here.
  const double playedX = progress <= 0 ? 0 : progress > 1 ? width : width * progress;
  return bars(peaks, width, height, [playedX](double x) { return x < playedX; });
}

std::vector<WaveBar> trimBars(const std::vector<float>& peaks, double width, double height, double startX,
                              double endX) {
  return bars(peaks, width, height, [startX, endX](double x) { return startX <= x && x <= endX; });
}

std::vector<WaveBar> placeholderBars(double width, double height) {
  std::vector<WaveBar> out;
  if (!(width > 0)) return out;
  const double slot = width / 60;
  // Same proportions as the real bars, at a fixed height of 4 centred on the middle line.
  const double barWidth = std::max(slot * 0.7, 1.0);
  for (int i = 0; i < 60; ++i) out.push_back({(slot - barWidth) / 2 + slot * i, height / 2 - 2, barWidth, 4, false});
  return out;
}

namespace {

double clamp01(double v) { return v <= 0 ? 0 : v > 1 ? 1 : v; }

}  // namespace

std::pair<double, double> trimHandleXs(TrimRange range, double duration, double width) {
  // Without a duration no time can be mapped, so the handles rest at both ends of the bar.
  if (!(duration > 0)) return {0, width};
  return {width * clamp01(range.start / duration), width * clamp01(range.end / duration)};
}

// Compares the drag's starting point with both handles. The answer is meant for the movesStart
// argument of draggedRange.
bool dragMovesStart(double startPointerX, TrimRange range, double duration, double width) {
  const auto [startX, endX] = trimHandleXs(range, duration, width);
  return std::fabs(startPointerX - startX) <= std::fabs(startPointerX - endX);
}

TrimRange draggedRange(TrimRange range, bool movesStart, double pointerX, double duration, double width,
                       double minGap) {
  // Both values are divisors or scales below, so without a layout or a length the range is
  // returned untouched.
  if (!(duration > 0) || !(width > 0)) return range;
  const double t = duration * clamp01(pointerX / width);
  if (movesStart) {
    // The moved bound stops short of the fixed one by the gap. With a range of 2 to 6 s, a
    // duration of 10 and a width of 200, a pointer at 190 means 9.5 s, but the start stops at 5.5.
    range.start = std::min(range.end - minGap, std::max(t, 0.0));
  } else {
    range.end = std::max(range.start + minGap, std::min(t, duration));
  }
  // Below the least gap the formulas would push a bound out of the recording.
  range.start = std::clamp(range.start, 0.0, duration);
  // For a recording of 0.3 s with start 0, the gap formula gives an end of 0.5, which this brings
  // back to 0.3. Such a range then fails trimRequestAllowed.
  range.end = std::clamp(range.end, 0.0, duration);
  return range;
}

bool trimRequestAllowed(TrimRange range, double duration) {
  // A NaN bound or duration makes a comparison false, so the request is refused.
  return duration >= kTrimMinGap && range.start >= 0 && range.end <= duration && range.end - range.start >= kTrimMinGap;
}

// Shares the request's rule, so that the button and the request cannot disagree.
bool trimConfirmEnabled(TrimRange range, double duration) { return trimRequestAllowed(range, duration); }

// ---- Speakers.

std::optional<std::string> speakerAnalysisSummary(const std::optional<Transcript>& transcript,
                                                  std::optional<int> clusterCount,
                                                  const std::map<std::size_t, SpeakerLabelConfidence::Tier>& tiers) {
  // An absent label source also differs from "diarization", so the count is shown just for labels
  // that came from diarization.
  if (!transcript || transcript->labelSource != std::string("diarization") || !clusterCount) return std::nullopt;
  int unsure = 0;
  for (const TranscriptDisplayRow& row : TranscriptDisplayRow::rows(transcript->segments)) {
    const auto tier = rowConfidenceTier(row, tiers);
    // Counts display rows, not segments. A row for which no tier is known is not reported as
    // unsure.
    if (tier && *tier != SpeakerLabelConfidence::Tier::high) ++unsure;
  }
  std::string text = "話者を解析しました（" + std::to_string(*clusterCount) + "人）";
  if (unsure > 0) text += "・要確認 " + std::to_string(unsure) + " 件";
  return text;
}

std::optional<std::string> speakerLabelStatusMessage(const LabelStatusInputs& in) {
  // The outcome of an earlier run is hidden once the transcript has a label source or while a new
  // run is going on.
  if (in.hasTranscriptLabelSource || in.diarizing || !in.diarizationOutcome) return std::nullopt;
  const std::string& outcome = *in.diarizationOutcome;
  if (outcome == "failed") return std::string("話者ラベルの更新に失敗しました");
  if (outcome == "skipped") return modelPromise(in.modelObtainable, "話者ラベルを付けられます");
  if (outcome != "noop") return std::nullopt;
  // With a Meet code but no source or no model, diarization could not have run, so the captions
  // were the remaining way to name speakers and the message speaks of them.
  if (in.hasMeetCode && (!in.hasDiarizationSource || !in.modelReady))
    return std::string("話者を特定できませんでした（この録音の Meet 字幕が見つかりません）");
  return std::string("話者を2人以上検出できませんでした");
}

std::string speakerMergeMessage(const std::optional<SpeakerMergeRequest>& pending) {
  // The general warning comes from the shared confirmation text; the kept speaker's name is put
  // before it when a merge is pending.
  const std::string message = confirmationText(ConfirmationKind::mergeSpeakers, std::nullopt).message;
  if (!pending) return message;
  return "「" + pending->intoWho + "」に統合します。" + message;
}

std::string rosterTitle(std::size_t count) { return "話者ロスター（" + std::to_string(count) + "人）"; }

std::optional<std::string> orphanedNamesNotice(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? "、" : "") + names[i];
  return "前回の編集の一部（" + joined + "）は今回の解析結果と対応付けできませんでした";
}

std::map<std::string, std::string> speakerRefsByName(const std::vector<SpeakerSpans::RosterEntry>& roster) {
  std::map<std::string, std::string> refs;
  // speakerChip searches this map by a row's name, so rows whose name two roster entries share
  // open the menu of the later one.
  for (const auto& entry : roster) refs[entry.who] = entry.ref;
  return refs;
}

std::optional<std::string> committedSpeakerName(const std::string& typed) {
  std::string trimmed = platform::text::trimWhitespace(typed);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// ---- Transcript.

std::optional<std::string> currentTranscriptRowID(const std::vector<TranscriptDisplayRow>& rows, double t, double d) {
  // Relies on rows in ascending start order. With starts 0 and 5 and an offset d of 1, t = 5.9
  // gives the first row, 6 the second and 0.5 none. Of rows with equal starts the last is found,
  // as the others span no time.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double start = d + rows[i].startSeconds;
    if (i + 1 < rows.size()) {
      if (start <= t && t < d + rows[i + 1].startSeconds) return rows[i].id;
    } else if (t >= start && std::isfinite(t)) {
      // The finite check matters for the last row, which has no upper bound: infinity would
      // otherwise count as lying in it.
      return rows[i].id;
    }
  }
  return std::nullopt;
}

std::optional<SpeakerLabelConfidence::Tier> rowConfidenceTier(
    const TranscriptDisplayRow& row, const std::map<std::size_t, SpeakerLabelConfidence::Tier>& tiers) {
  std::optional<SpeakerLabelConfidence::Tier> worst;
  for (std::size_t index : row.segmentIndices) {
    auto found = tiers.find(index);
    // Segments without a tier do not affect the result; if none has one, the row has no tier,
    // which is distinct from a high one.
    if (found == tiers.end()) continue;
    // The enumeration runs from the surest to the least sure.
    if (!worst || static_cast<int>(found->second) > static_cast<int>(*worst)) worst = found->second;
  }
  return worst;
}

SpeakerChip speakerChip(const TranscriptDisplayRow& row, std::optional<SpeakerLabelConfidence::Tier> tier,
                        std::optional<DiarizationAudioSource> labeledAudioSource, bool hasDiarizationLabels,
                        const std::map<std::string, std::string>& refsByName) {
  SpeakerChip chip;
  // An unknown tier is not treated as low confidence.
  chip.lowConfidence = tier && *tier != SpeakerLabelConfidence::Tier::high;
  switch (row.channel) {
    case TranscriptChannel::mic:
      if (isBlank(row.who)) {
        // When the labels were made from the mic track, that track may hold several people, so an
        // unnamed row is left without a chip instead of being called the user.
        if (labeledAudioSource == DiarizationAudioSource::mic) return SpeakerChip{};
        chip.kind = SpeakerChip::Kind::selfText;
        chip.text = "自分";
        // This text follows from the channel and not from the diarization, so the tier says
        // nothing about it. Returning here also leaves it without a menu or help.
        chip.lowConfidence = false;
        return chip;
      }
      chip.kind = SpeakerChip::Kind::chip;
      chip.text = *row.who;
      chip.color = SpeakerChip::Color::blue;
      break;
    case TranscriptChannel::speaker:
      chip.kind = SpeakerChip::Kind::chip;
      chip.text = row.who ? *row.who : "相手";
      chip.color = SpeakerChip::Color::teal;
      break;
    case TranscriptChannel::mixed:
      // A mixed track does not tell which side spoke, so there is no fallback name for a blank
      // one.
      if (isBlank(row.who)) return SpeakerChip{};
      chip.kind = SpeakerChip::Kind::chip;
      chip.text = *row.who;
      chip.color = SpeakerChip::Color::blue;
      break;
  }
  // The menu needs a ref from the roster; a name not found there, or labels that did not come from
  // diarization, leave a chip that cannot be clicked.
  if (row.who && hasDiarizationLabels) {
    if (auto found = refsByName.find(*row.who); found != refsByName.end()) chip.menuRef = found->second;
  }
  // Must follow the lookup above, because the help promises a click just when there is a menu to
  // open.
  if (chip.menuRef) {
    chip.help = chip.lowConfidence ? "この部分の話者は不確かです（クリックして修正できます）" : "クリックして話者を修正";
  } else if (chip.lowConfidence) {
    chip.help = std::string("この部分の話者は不確かです（話者分離の信頼度が低い区間）");
  }
  return chip;
}

// ---- Summary.

SummaryState summaryState(bool summarizing, bool hasSummary, bool transcribing, bool hasTranscriptSegments,
                          bool signedOut, bool failed) {
  // The order is the rule. A finished summary stays visible during a new transcription or after
  // signing out, and signing in is asked for before an earlier failure is shown.
  if (summarizing) return SummaryState::progress;
  if (hasSummary) return SummaryState::body;
  if (transcribing) return SummaryState::unavailableTranscribing;
  if (!hasTranscriptSegments) return SummaryState::unavailableNoTranscript;
  if (signedOut) return SummaryState::signIn;
  if (failed) return SummaryState::failure;
  return SummaryState::ready;
}

SummaryStyle effectiveStyle(std::optional<SummaryStyle> recordingStyle, const std::string& defaultStyleRaw) {
  if (recordingStyle) return *recordingStyle;
  // A stored default that matches no known style falls back to the general one.
  return summaryStyleFromRaw(defaultStyleRaw).value_or(SummaryStyle::general);
}

const char* styleLabel(SummaryStyle style) {
  switch (style) {
    case SummaryStyle::general: return "汎用";
    case SummaryStyle::minutes: return "定例議事録";
    case SummaryStyle::success: return "サクセスシート";
    case SummaryStyle::followup: return "顧客連絡用";
  }
  return "";
}

std::optional<std::string> styleBadge(const std::optional<std::string>& summaryStyleRaw) {
  if (!summaryStyleRaw) return std::nullopt;
  auto style = summaryStyleFromRaw(*summaryStyleRaw);
  // Unlike effectiveStyle, an unknown value gives no badge, so a summary is not labelled with a
  // style it may not have.
  if (!style) return std::nullopt;
  return std::string(styleLabel(*style));
}

// ---- Meeting notes and terms.

std::optional<std::string> meetingNotesForSummary(const std::string& notes) {
  const std::string trimmed = platform::text::trimWhitespace(notes);
  if (trimmed.empty()) return std::nullopt;
  // Trimming comes first, so that surrounding whitespace does not use up the limit.
  return platform::text::prefixFittingUTF16(kMeetingNotesLimit, trimmed);
}

NotesCounter notesCounter(const std::string& notes, const QLocale& locale) {
  // Counts the notes as typed, surrounding whitespace included, in UTF-16 units like the limit in
  // meetingNotesForSummary.
  const auto count = static_cast<qlonglong>(platform::text::Utf16::length(notes));
  QLocale grouped = locale;
  // Clears the option that leaves out group separators, so that the thousands are grouped even if
  // the given locale has it set. The caller's locale is untouched, as this is a copy.
  grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
  return {(grouped.toString(count) + QStringLiteral(" / ") + grouped.toString(qlonglong{kMeetingNotesLimit})).toStdString(),
          count > kMeetingNotesLimit};
}

bool meetingInfoChanged(const std::optional<SummaryMeetingInfo>& saved, const std::optional<SummaryMeetingInfo>& current) {
  // If either side is missing there is nothing to compare, and that counts as unchanged.
  return saved && current && !sameTitleAndAttendees(*saved, *current);
}

bool summaryInputsChanged(const SummaryInputs& in) {
  const std::vector<std::string> terms = GlossaryStore::dedupedTerms(in.glossaryTerms, in.contextTerms);
  // Absent saved terms count as an empty list, so a summary made without terms is not reported as
  // changed. The comparison includes the order of the terms.
  if (terms != in.savedContextTerms.value_or(std::vector<std::string>{})) return true;
  // The current notes are trimmed and cut before the comparison, so adding blank space around
  // them, or text past the limit, does not count as a change.
  if (meetingNotesForSummary(in.meetingNotes) != in.savedMeetingNotes) return true;
  return meetingInfoChanged(in.savedMeetingInfo, in.currentMeetingInfo);
}

std::vector<std::string> withoutTerm(const std::vector<std::string>& terms, const std::string& term) {
  std::vector<std::string> kept;
  for (const std::string& entry : terms)
    if (entry != term) kept.push_back(entry);
  return kept;
}

}  // namespace ostrel::DetailRules
