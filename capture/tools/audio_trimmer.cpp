/*
 * Cuts a recording's tracks to a kept range, writing the pieces to temporary files beside the
 * originals. stageTrim measures the stored tracks, lets planTrim turn the common-timeline range
 * into a range for each track, and has copyRange re-encode those ranges. It then measures the new
 * files and derives the duration, offset and mute spans from the plan and the measurements.
 * planTrim and newDuration are pure arithmetic on seconds and share leadsFor, which fixes what the
 * sign of an offset means. The caller ends by committing the staged result or passing it to
 * discardStaged.
 */
#include "capture/tools/audio_trimmer.h"

#include <algorithm>
#include <cmath>

#include "capture/audio_frame_source.h"
#include "capture/tools/audio_transcoder.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/fs/remove.h"
#include "platform/media/audio_file_writer.h"

namespace ostrel {

namespace {

namespace stdfs = std::filesystem;
using platform::fail;
using platform::Result;
using platform::media::AudioFileSettings;
using platform::media::AudioFileWriter;
using platform::media::PcmBuffer;

constexpr std::uint32_t kAudioTrimmerBlockFrames = platform::media::kFileBlockFrames;

// Seconds from the start of the common timeline to the start of each track. As leadsFor fills it,
// at most one of the two is above zero.
struct Leads {
  double mic = 0;
  double speaker = 0;
};

// A positive offset means the speaker track starts later, a negative one that the microphone does:
// 3 gives leads of 0 and 3, -2 gives leads of 2 and 0. With no offset both start together.
Leads leadsFor(std::optional<double> offset) {
  if (!offset) return {};
  return Leads{*offset <= 0 ? -*offset : 0, *offset >= 0 ? *offset : 0};
}

}  // namespace

// The bit rate comes from AudioTranscoder::aacBitRate, so a trimmed AAC track follows the same
// ceiling as a transcoded one. Unlike a transcode, the channel count is the caller's and isn't
// reduced to one.
AudioFileSettings AudioTrimmer::outputSettings(std::string_view codec, std::uint32_t channels, double sampleRate) {
  if (codec == "aac") {
    return AudioFileSettings::aac(sampleRate, channels, AudioTranscoder::aacBitRate(channels, sampleRate));
  }
  return AudioFileSettings::alac(sampleRate, channels, 24);
}

Result<AudioTrimmer::TrimPlan, TrimError> AudioTrimmer::planTrim(double start, double end, double speakerOffset,
                                                                 double micDuration,
                                                                 std::optional<double> speakerDuration) {
  const double lo = std::max(std::min(start, end), 0.0);
  const double upper = std::max(start, end);
  // Without a speaker track the offset is ignored; a leftover negative value would otherwise shift
  // the microphone.
  const Leads leads = leadsFor(speakerDuration ? std::optional<double>(speakerOffset) : std::nullopt);
  const double speakerLength = speakerDuration.value_or(0.0);
  // The timeline ends where the later track ends, so a requested end past that point is pulled
  // back to it.
  const double total = std::max(leads.mic + micDuration, leads.speaker + speakerLength);
  const double hi = std::min(upper, total);

  TrimPlan plan;
  const double micStart = std::max(lo - leads.mic, 0.0);
  // The end is held at or above the start, so a range that misses the microphone track gets length
  // zero rather than a negative one and is refused at the end of the function.
  plan.micRange = TimeRange{micStart, std::max(std::min(hi - leads.mic, micDuration), micStart)};
  if (speakerDuration) {
    const TimeRange range{std::max(lo - leads.speaker, 0.0), std::min(hi - leads.speaker, speakerLength)};
    // A range that misses the speaker track has a negative length here and fails this test too.
    // The plan then keeps its defaults: no speaker range, no offset, speaker dropped.
    if (range.length() >= kMinimumKeptSeconds) {
      plan.speakerRange = range;
      plan.dropSpeaker = false;
      // Each term is what remains of a track's lead after the cut. With offset 3, a microphone of
      // 30 s, a speaker track of 25 s and a kept range of 1 to 20, the microphone keeps 1 to 20,
      // the speaker 0 to 17, and the new offset is 2. Starting at 10 instead, both leads are used
      // up and the offset is 0.
      plan.newOffset = std::max(leads.speaker - lo, 0.0) - std::max(leads.mic - lo, 0.0);
    }
  }
  // The microphone track is required: too little of it fails the whole trim, even when enough of
  // the speaker track is kept.
  if (plan.micRange.length() < kMinimumKeptSeconds) return fail(TrimError::emptyResult);
  return plan;
}

double AudioTrimmer::newDuration(double micDuration, std::optional<double> speakerDuration,
                                 std::optional<double> offset) {
  const Leads leads = leadsFor(speakerDuration ? offset : std::nullopt);
  const double speakerTerm = speakerDuration ? *speakerDuration + leads.speaker : 0.0;
  // The recording lasts until its later track ends: 19 s of microphone and 17 s of speaker with
  // offset 2 both end at 19.
  return std::max(micDuration + leads.mic, speakerTerm);
}

Result<AudioTrimmer::StagedTrim, AudioToolError> AudioTrimmer::stageTrim(const std::string& recordingID,
                                                                         bool includeSpeaker, double start, double end,
                                                                         double speakerOffset) {
  const stdfs::path folder = recordingFolderURL(recordingID);
  const stdfs::path mic = folder / recording_files::kMic;
  const stdfs::path speaker = folder / recording_files::kSpeaker;
  const stdfs::path micTemp = folder / recording_files::kMicTrimTemp;
  const stdfs::path speakerTemp = folder / recording_files::kSpeakerTrimTemp;

  auto micDuration = measuredDuration(mic);
  if (!micDuration) return fail(micDuration.error());
  std::optional<double> speakerDuration;
  if (includeSpeaker) {
    auto measured = measuredDuration(speaker);
    if (!measured) return fail(measured.error());
    speakerDuration = measured.value();
  }
  // The plan is made before a temporary file is touched, so a range that is too short fails
  // without writing.
  auto plan = planTrim(start, end, speakerOffset, micDuration.value(), speakerDuration);
  if (!plan) return fail(plan.error());

  const std::optional<RecordingMeta> meta = readRecordingMeta(recordingID);
  // The pieces stay in the recording's codec. Metadata that can't be read, or that names no codec,
  // leads to lossless output.
  const std::string codec = meta && meta->audioCodec == std::optional<std::string>("aac") ? "aac" : "alac";

  platform::fs::removeQuietly(micTemp);
  auto micCopied = copyRange(mic, micTemp, codec, plan->micRange.start, plan->micRange.end);
  if (!micCopied) return fail(micCopied.error());
  // The length is taken from the written file, not from the plan, because rounding to frames and
  // encoding can change it slightly.
  auto newMicDuration = measuredDuration(micTemp);
  if (!newMicDuration) return fail(newMicDuration.error());

  StagedTrim staged;
  staged.newMicDuration = newMicDuration.value();
  staged.micTempURL = micTemp;
  staged.dropSpeaker = plan->dropSpeaker;
  staged.newOffset = plan->newOffset;
  if (plan->speakerRange) {
    platform::fs::removeQuietly(speakerTemp);
    auto copied = copyRange(speaker, speakerTemp, codec, plan->speakerRange->start, plan->speakerRange->end);
    // Copy and measurement share one failure branch, which removes both temporary files since no
    // StagedTrim reaches the caller.
    auto measured = copied ? measuredDuration(speakerTemp) : Result<double, AudioToolError>(fail(copied.error()));
    if (!measured) {
      platform::fs::removeQuietly(speakerTemp);
      platform::fs::removeQuietly(micTemp);
      return fail(measured.error());
    }
    staged.newSpeakerDuration = measured.value();
    staged.speakerTempURL = speakerTemp;
  }

  const std::vector<MuteSpan> spans = meta && meta->muteSpans ? *meta->muteSpans : std::vector<MuteSpan>{};
  std::optional<TrackWindow> speakerWindow;
  // The window stays empty when the speaker track is dropped, so the spans are clipped with no
  // speaker range.
  if (plan->speakerRange) speakerWindow = TrackWindow{plan->speakerRange->start, plan->speakerRange->end};
  std::vector<MuteSpan> clipped =
      clipMuteSpans(spans, TrackWindow{plan->micRange.start, plan->micRange.end}, speakerWindow);
  // An empty list is left unset, so the journal doesn't tell "no spans before" from "none left
  // after the cut".
  if (!clipped.empty()) staged.newMuteSpans = std::move(clipped);
  staged.newDuration = newDuration(staged.newMicDuration, staged.newSpeakerDuration, staged.newOffset);
  return staged;
}

void AudioTrimmer::discardStaged(const StagedTrim& staged) {
  platform::fs::removeQuietly(staged.micTempURL);
  if (staged.speakerTempURL) platform::fs::removeQuietly(*staged.speakerTempURL);
}

Result<void, AudioToolError> AudioTrimmer::copyRange(const stdfs::path& from, const stdfs::path& to,
                                                     std::string_view codec, double start, double end) {
  // A recording's tracks and what is staged beside them are reached as the library reaches
  // them, through no link.
  auto opened = AudioFileSource::open(from, unboundedRecordingFileAccess());
  if (!opened) return fail(opened.error());
  AudioFileSource& source = *opened.value();
  const auto format = source.processingFormat();
  if (!(format.sampleRate > 0)) return fail(TrimError::emptyResult);
  AudioFileSettings settings = outputSettings(codec, format.channelCount, format.sampleRate);
  // Mono and stereo go without a layout mask; with more channels the source's mask is passed on to
  // say which channel is which.
  if (format.channelCount > 2) settings.channelLayoutMask = source.fileFormat().channelLayoutMask;

  // Seconds become the nearest frame: 1.5 s at 44100 is frame 66150. Rounding can put the end past
  // the last frame, hence the limit by the source's length.
  const std::int64_t startFrame = std::llround(start * format.sampleRate);
  const std::int64_t endFrame = std::llround(end * format.sampleRate);
  const std::int64_t limit = std::min(source.length(), endFrame);
  // Checked before the writer is created, so an empty range makes no file.
  if (startFrame < 0 || startFrame >= limit) return fail(TrimError::emptyResult);

  auto writer = AudioFileWriter::create(to, settings);
  if (!writer) return fail(writer.error());
  auto buffer = PcmBuffer::make(format, kAudioTrimmerBlockFrames);
  if (!buffer) return fail(TrimError::bufferAllocationFailed);
  auto positioned = source.setFramePosition(startFrame);
  if (!positioned) return fail(positioned.error());
  while (source.framePosition() < limit) {
    const auto frames = std::uint32_t(std::min<std::int64_t>(limit - source.framePosition(), kAudioTrimmerBlockFrames));
    auto read = source.read(*buffer, frames);
    if (!read) return fail(read.error());
    // An empty read doesn't move the position, and without this exit the loop would not end.
    if (buffer->frameLength() == 0) break;
    auto written = (*writer)->write(*buffer);
    if (!written) return fail(written.error());
  }
  auto finished = (*writer)->finish();
  if (!finished) return fail(finished.error());
  return {};
}

Result<double, AudioToolError> AudioTrimmer::measuredDuration(const stdfs::path& file) {
  auto reader = platform::media::AudioFileReader::open(file, unboundedRecordingFileAccess());
  if (!reader) return fail(reader.error());
  const double rate = (*reader)->fileFormat().sampleRate;
  // The negated tests here and below also refuse NaN.
  if (!(rate > 0)) return fail(TrimError::emptyResult);
  const double duration = double((*reader)->length()) / rate;
  if (!(duration > 0)) return fail(TrimError::emptyResult);
  return duration;
}

}  // namespace ostrel
