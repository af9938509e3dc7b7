/*
 * Prepares the merge of a source recording into a target by writing the joined tracks and
 * transcript under temp names and describing the rest in a journal. stage() measures the
 * microphone tracks, has writeSegments() join the audio, then combines transcripts, event link,
 * notes and mute spans. The target's microphone length is the shift for the source's times, while
 * the speaker tracks have their own offsets. A failed stage() removes what it wrote; after a
 * successful one the caller owns the temp files, and discard() removes them.
 */
#include "library/recording_merger.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/remove.h"
#include "platform/json/json_reading.h"
#include "platform/media/aac_bit_rates.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/format_converter.h"

namespace ostrel {

namespace stdfs = std::filesystem;
using platform::json::Json;
using platform::media::AudioFileReader;
using platform::media::AudioFileWriter;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;
using StageError = RecordingMerger::StageError;
using MergeError = RecordingMerger::MergeError;

namespace {

constexpr std::uint32_t kChunkFrames = platform::media::kFileBlockFrames;

platform::Unexpected<StageError> failWith(MergeError error) { return platform::fail(StageError::of(error)); }
platform::Unexpected<StageError> failWith(const platform::media::MediaError& error) {
  return platform::fail(StageError::other(error.description()));
}

// The largest offered rate not above 64 kbit/s, else the smallest one.
int aacBitRate(std::uint32_t channels, double sampleRate) {
  auto rates = platform::media::AacBitRates::applicable(sampleRate, channels);
  if (rates.empty()) return 64000;
  // Rates are in bits per second. Of 32000, 48000 and 96000 this takes 48000; of 96000 and 128000
  // none fits, so the smallest, 96000, is used. With no offered rate at all, 64000 is passed on.
  int chosen = 0;
  for (int rate : rates) {
    if (rate <= 64000) chosen = std::max(chosen, rate);
  }
  return chosen > 0 ? chosen : *std::min_element(rates.begin(), rates.end());
}

// The tracks are the library's: reached from the base folder, through no link.
platform::Result<std::unique_ptr<AudioFileReader>, StageError> openReader(const stdfs::path& url) {
  auto reader = AudioFileReader::open(url, unboundedRecordingFileAccess());
  if (!reader) return failWith(reader.error());
  return std::move(reader).value();
}

// Adds the whole of one file to an open writer, block by block. A file that already has the
// output's rate and channel count is copied sample for sample; any other goes through a converter.
platform::Result<void, StageError> appendAudioFile(const stdfs::path& url, AudioFileWriter& writer,
                                                   const AudioFormat& outputFormat) {
  auto opened = openReader(url);
  if (!opened) return platform::fail(std::move(opened).error());
  auto& reader = **opened;
  AudioFormat inputFormat = reader.processingFormat();
  // Written as a negation so that a rate that is not a number fails too. The rate is a divisor
  // further down.
  if (!(inputFormat.sampleRate > 0)) return failWith(MergeError::emptyResult);
  auto readBuffer = PcmBuffer::make(inputFormat, kChunkFrames);
  if (!readBuffer) return failWith(MergeError::bufferAllocationFailed);

  if (inputFormat.sampleRate == outputFormat.sampleRate && inputFormat.channelCount == outputFormat.channelCount) {
    while (true) {
      auto read = reader.read(*readBuffer, kChunkFrames);
      if (!read) return failWith(read.error());
      // An empty block after a good read is the end of the file.
      if (readBuffer->frameLength() == 0) return {};
      auto written = writer.write(*readBuffer);
      if (!written) return failWith(written.error());
    }
  }

  // Other channel counts fold to mono by averaging; other rates are resampled.
  if (outputFormat.channelCount != 1 && outputFormat.channelCount != inputFormat.channelCount) {
    return failWith(MergeError::formatConversionFailed);
  }
  auto converter = platform::media::FormatConverter::create(inputFormat, outputFormat);
  if (!converter) return failWith(MergeError::formatConversionFailed);
  // Room for one input block after resampling, with some frames to spare. A block of 4096 frames
  // going from 44100 to 48000 Hz makes about 4458.2 frames, so the buffer gets 4459 + 64 = 4523.
  auto capacity = static_cast<std::uint32_t>(
      std::ceil(outputFormat.sampleRate * kChunkFrames / inputFormat.sampleRate) + 64);
  auto output = PcmBuffer::make(outputFormat, capacity);
  if (!output) return failWith(MergeError::bufferAllocationFailed);
  std::optional<platform::media::MediaError> readError;
  // The converter calls this for input whenever it needs more. It can only be told of data or an
  // end, so a read error is kept aside in readError and given to it as an end.
  auto nextChunk = [&]() -> platform::media::FormatConverter::Input {
    using Status = platform::media::FormatConverter::InputStatus;
    // The position is checked first so that no read is tried at the end of the file.
    if (readError || reader.framePosition() >= reader.length()) return {Status::endOfStream, nullptr};
    auto read = reader.read(*readBuffer, kChunkFrames);
    if (!read) {
      readError = read.error();
      return {Status::endOfStream, nullptr};
    }
    if (readBuffer->frameLength() == 0) return {Status::endOfStream, nullptr};
    return {Status::haveData, &*readBuffer};
  };
  while (true) {
    output->setFrameLength(0);
    auto status = (*converter)->convert(*output, nextChunk);
    // Comes before the status: after a read error the converter sees an ordinary end, and a track
    // cut short would pass for a whole one.
    if (readError) return failWith(*readError);
    if (!status) return failWith(status.error());
    if (output->frameLength() > 0) {
      auto written = writer.write(*output);
      if (!written) return failWith(written.error());
    }
    using Out = platform::media::FormatConverter::OutputStatus;
    if (*status == Out::endOfStream) return {};
    // Data announced but none delivered ends the loop too, which could otherwise go round forever.
    if (*status == Out::haveData && output->frameLength() == 0) return {};
  }
}

platform::Result<void, StageError> writeSilence(AudioFileWriter& writer, const AudioFormat& format, double seconds) {
  if (!(seconds > 0)) return {};
  // Seconds become whole frames: 1.5 seconds at 48000 Hz are 72000. A gap shorter than half a
  // frame rounds to none and writes nothing.
  auto frames = static_cast<std::int64_t>(std::llround(seconds * format.sampleRate));
  if (frames <= 0) return {};
  // The buffer is as long as the gap or one block, whichever is less, so a long gap takes no more
  // memory than a block.
  auto buffer = PcmBuffer::make(format, static_cast<std::uint32_t>(std::min<std::int64_t>(frames, kChunkFrames)));
  if (!buffer) return failWith(MergeError::bufferAllocationFailed);
  for (std::uint32_t c = 0; c < buffer->channelCount(); ++c) {
    // Zeroed once over its full capacity; the loop below only changes how much of it is written.
    std::fill_n(buffer->channel(c), buffer->frameCapacity(), 0.0f);
  }
  for (std::int64_t remaining = frames; remaining > 0;) {
    auto chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, buffer->frameCapacity()));
    buffer->setFrameLength(chunk);
    auto written = writer.write(*buffer);
    if (!written) return failWith(written.error());
    remaining -= chunk;
  }
  return {};
}

// A transcript that is absent and one that cannot be decoded look the same to the caller, which
// then merges none.
std::optional<Transcript> readTranscript(const std::string& id) {
  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(id, recording_files::kTranscript), unboundedRecordingFileAccess());
  if (!bytes) return std::nullopt;
  auto transcript = Transcript::decode(*bytes);
  if (!transcript) return std::nullopt;
  return std::move(transcript).value();
}

std::vector<MuteSpan> shiftedSpans(std::vector<MuteSpan> spans, double shift) {
  for (auto& span : spans) {
    span.start += shift;
    // A span without an end stays without one.
    if (span.end) *span.end += shift;
  }
  return spans;
}

}  // namespace

// The text shown for the error travels with its code, while StageError::other carries a text
// alone.
StageError StageError::of(MergeError error) { return {error, std::string(userMessage(error))}; }

std::string_view userMessage(RecordingMerger::MergeError error) {
  switch (error) {
    case MergeError::emptyResult: return "結合対象の音声を読み取れませんでした";
    case MergeError::formatConversionFailed: return "音声フォーマットを揃えられませんでした";
    case MergeError::bufferAllocationFailed: return "音声バッファを確保できませんでした";
  }
  return "結合対象の音声を読み取れませんでした";
}

// The length in seconds of a track, counted in the file's own frames and rate: 1080000 frames at
// 48000 Hz are 22.5. An empty track is an error, not a length of 0.
platform::Result<double, StageError> RecordingMerger::audioDuration(const stdfs::path& url) {
  auto reader = openReader(url);
  if (!reader) return platform::fail(std::move(reader).error());
  double rate = (*reader)->fileFormat().sampleRate;
  if (!(rate > 0)) return failWith(MergeError::emptyResult);
  double seconds = static_cast<double>((*reader)->length()) / rate;
  if (!(seconds > 0)) return failWith(MergeError::emptyResult);
  return seconds;
}

std::optional<RecordingMerger::TrackRateAndChannels> RecordingMerger::mergedFormatSpec(
    const std::vector<TrackRateAndChannels>& specs) {
  if (specs.empty()) return std::nullopt;
  TrackRateAndChannels merged = specs.front();
  for (const auto& spec : specs) {
    // The highest rate wins, so no track loses bandwidth to the join.
    merged.sampleRate = std::max(merged.sampleRate, spec.sampleRate);
    // Once two tracks differ the count is 1 and stays so: 2, 1, 2 gives 1 after the second track,
    // and the third differs from that again. Stereo at 44100 Hz with mono at 48000 Hz becomes mono
    // at 48000 Hz.
    if (spec.channelCount != merged.channelCount) merged.channelCount = 1;
  }
  return merged;
}

// Goes over the segments twice: first to learn the formats, then to write. An unreadable track is
// thus found before the output file is created. A path segment is a track and a number is a
// silence in seconds.
platform::Result<void, StageError> RecordingMerger::writeSegments(const std::vector<MergeSegment>& segments,
                                                                  const stdfs::path& output, const std::string& codec) {
  std::vector<TrackRateAndChannels> specs;
  std::uint64_t layoutMask = 0;
  std::vector<std::uint64_t> masks;
  for (const auto& segment : segments) {
    const auto* url = std::get_if<stdfs::path>(&segment);
    // A silence has no format of its own and takes that of the output, so a list of silences alone
    // is an empty result.
    if (url == nullptr) continue;
    auto reader = openReader(*url);
    if (!reader) return platform::fail(std::move(reader).error());
    auto format = (*reader)->processingFormat();
    specs.push_back({format.sampleRate, format.channelCount});
    masks.push_back((*reader)->fileFormat().channelLayoutMask);
  }
  if (specs.empty()) return failWith(MergeError::emptyResult);
  auto spec = mergedFormatSpec(specs);
  if (!spec || !(spec->sampleRate > 0) || spec->channelCount == 0) return failWith(MergeError::emptyResult);
  // A count above two survives only when every track has it, so the first match gives the layout.
  // For mono and stereo the mask stays 0.
  if (spec->channelCount > 2) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].channelCount == spec->channelCount) {
        layoutMask = masks[i];
        break;
      }
    }
  }
  AudioFormat format = AudioFormat::floatPlanar(spec->sampleRate, spec->channelCount);
  if (!format.isValid()) return failWith(MergeError::bufferAllocationFailed);
  // Any codec name other than "aac" is written as ALAC.
  auto settings = codec == "aac"
                      ? platform::media::AudioFileSettings::aac(spec->sampleRate, spec->channelCount,
                                                                aacBitRate(spec->channelCount, spec->sampleRate))
                      : platform::media::AudioFileSettings::alac(spec->sampleRate, spec->channelCount, 24);
  settings.channelLayoutMask = layoutMask;
  auto writer = AudioFileWriter::create(output, settings);
  if (!writer) return failWith(writer.error());
  for (const auto& segment : segments) {
    auto appended = std::holds_alternative<stdfs::path>(segment)
                        ? appendAudioFile(std::get<stdfs::path>(segment), **writer, format)
                        : writeSilence(**writer, format, std::get<double>(segment));
    // Leaves the partly written output in place; removing it is up to the caller, as stage() does.
    if (!appended) return appended;
  }
  // The output counts as written only when finishing it succeeds too.
  auto finished = (*writer)->finish();
  if (!finished) return failWith(finished.error());
  return {};
}

Transcript RecordingMerger::mergeTranscripts(const Transcript& target, const Transcript& source, double offset) {
  std::vector<TranscriptSegment> segments = target.segments;
  segments.reserve(target.segments.size() + source.segments.size());
  // The source's times start at its own zero and move by the offset: with 60, a segment at 3
  // seconds lands at 63.
  for (const TranscriptSegment& segment : source.segments) segments.push_back(segment.shifted(offset));
  Transcript merged;
  merged.version = target.version;
  merged.locale = target.locale;
  // The stable sort keeps the target's segment first where two start at the same time, since the
  // target's were put in first.
  merged.segments = TranscriptSegment::stableSortedByStart(std::move(segments));
  // One unfinished half makes the whole partial.
  merged.partial = target.partial || source.partial;
  merged.startedAtSeconds = target.startedAtSeconds;
  return merged;
}

std::optional<std::string> RecordingMerger::joinedNotes(const std::optional<std::string>& first,
                                                        const std::optional<std::string>& second) {
  // An empty note counts as none, so no blank lines are added around a single text.
  bool hasFirst = first && !first->empty();
  bool hasSecond = second && !second->empty();
  if (hasFirst && hasSecond) return *first + "\n\n" + *second;
  if (hasFirst) return first;
  if (hasSecond) return second;
  return std::nullopt;
}

std::string RecordingMerger::mergedAudioCodec(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second) {
  // One AAC track is enough for AAC. A record that names no codec counts as not AAC, so two of
  // those give "alac".
  return first == "aac" || second == "aac" ? "aac" : "alac";
}

RecordingMerger::MergedEventLinkage RecordingMerger::mergedEventLinkage(const std::optional<RecordingMeta>& target,
                                                                        const std::optional<RecordingMeta>& source) {
  // The source is the fallback. Before it come, in this order, a target link chosen by the user, a
  // meeting code in the target, a meeting code in the source and a linked event in the target.
  const std::optional<RecordingMeta>* chosen = &source;
  if (target && target->eventLinkSource == "user") chosen = &target;
  else if (target && target->meetMeetingCode) chosen = &target;
  else if (source && source->meetMeetingCode) chosen = &source;
  else if (target && target->linkedEvent) chosen = &target;
  if (!*chosen) return {};
  const auto& meta = **chosen;
  // All four values come from the one chosen record, so a meeting code is not paired with the
  // attendees of another event.
  return {meta.meetMeetingCode, meta.attendeeNames, meta.linkedEvent, meta.eventLinkSource};
}

// Puts the source's mute spans on the time of the joined tracks. Microphone spans move by the
// target's microphone length; speaker spans are counted in the speaker file, which has its own
// length and a gap before the source's part.
std::vector<MuteSpan> RecordingMerger::mergedMuteSpans(const std::optional<std::vector<MuteSpan>>& target,
                                                       const std::optional<std::vector<MuteSpan>>& source,
                                                       double micLength, std::optional<double> targetSpeakerLength,
                                                       bool sourceHasSpeaker, double gap) {
  std::vector<MuteSpan> merged;
  bool targetHasSpeaker = targetSpeakerLength.has_value();
  // The target's track lengths are passed along because an open span would otherwise run on into
  // the source's audio.
  for (const auto& span : closeOpenMuteSpans(target.value_or(std::vector<MuteSpan>{}), micLength, targetSpeakerLength)) {
    // Speaker spans without a speaker track would mute nothing and are left out, as they are for
    // the source below.
    if (span.channel == MuteSpan::Channel::mic || targetHasSpeaker) merged.push_back(span);
  }
  std::vector<MuteSpan> moved;
  for (const auto& span : source.value_or(std::vector<MuteSpan>{})) {
    if (span.channel == MuteSpan::Channel::mic) {
      moved.push_back(shiftedSpans({span}, micLength).front());
    } else if (sourceHasSpeaker) {
      // With a target speaker track of 58 seconds and a gap of 1.5, a source span at 3 moves to
      // 62.5. Without a target track the source's file is copied as it is, so its spans stay put.
      moved.push_back(shiftedSpans({span}, targetHasSpeaker ? gap + *targetSpeakerLength : 0).front());
    }
  }
  merged.insert(merged.end(), moved.begin(), moved.end());
  return merged;
}

// Finds the latest finished recording made strictly before the subject, in whatever order the rows
// come. Rows still being worked on or failed do not qualify, which includes those with an unknown
// status text. Of two with the same date the first in the list is kept.
std::shared_ptr<Recording> RecordingMerger::previousRecording(const Recording& subject,
                                                              const std::vector<std::shared_ptr<Recording>>& rows) {
  std::shared_ptr<Recording> best;
  for (const auto& row : rows) {
    if (!row || row->id() == subject.id() || !(row->createdAt() < subject.createdAt())) continue;
    auto status = row->status();
    if (status != RecordingStatus::recorded && status != RecordingStatus::transcribed &&
        status != RecordingStatus::summarized) {
      continue;
    }
    if (!best || row->createdAt() > best->createdAt()) best = row;
  }
  return best;
}

// For a staged merge that will not be carried out. The speaker and transcript files are optional
// because stage() writes them only in some cases.
void RecordingMerger::discard(const StagedMerge& staged) {
  platform::fs::removeQuietly(staged.micTempURL);
  if (staged.speakerTempURL) platform::fs::removeQuietly(*staged.speakerTempURL);
  if (staged.transcriptTempURL) platform::fs::removeQuietly(*staged.transcriptTempURL);
}

platform::Result<RecordingMerger::StagedMerge, StageError> RecordingMerger::stage(const std::string& targetID,
                                                                                   const std::string& sourceID) {
  std::vector<stdfs::path> written;
  // Paths enter `written` before their file is made, so a file left half written is removed as
  // well.
  auto failAfterCleanup = [&](StageError error) -> platform::Result<StagedMerge, StageError> {
    for (const auto& path : written) platform::fs::removeQuietly(path);
    return platform::fail(std::move(error));
  };

  auto targetMic = recordingFileURL(targetID, recording_files::kMic);
  auto sourceMic = recordingFileURL(sourceID, recording_files::kMic);
  auto micLength = audioDuration(targetMic);
  if (!micLength) return platform::fail(std::move(micLength).error());
  const double p = *micLength;
  // The source's length is not used, only checked: a missing or empty source microphone track
  // stops the merge before anything is written.
  if (auto sourceLength = audioDuration(sourceMic); !sourceLength) return platform::fail(std::move(sourceLength).error());

  auto targetMeta = readRecordingMeta(targetID);
  auto sourceMeta = readRecordingMeta(sourceID);
  double targetOffset = targetMeta ? targetMeta->speakerOffsetSeconds.value_or(0) : 0;
  double sourceOffset = sourceMeta ? sourceMeta->speakerOffsetSeconds.value_or(0) : 0;
  auto codec = mergedAudioCodec(targetMeta ? targetMeta->audioCodec : std::nullopt,
                                sourceMeta ? sourceMeta->audioCodec : std::nullopt);

  StagedMerge staged;
  staged.micTempURL = recordingFileURL(targetID, recording_files::kMicMergeTemp);
  // Clears a leftover of an earlier attempt.
  platform::fs::removeQuietly(staged.micTempURL);
  written.push_back(staged.micTempURL);
  if (auto mic = writeSegments({targetMic, sourceMic}, staged.micTempURL, codec); !mic) {
    return failAfterCleanup(std::move(mic).error());
  }
  // Measured from the finished file, so the journal holds the length really written rather than
  // the sum of the two parts.
  auto newMicLength = audioDuration(staged.micTempURL);
  if (!newMicLength) return failAfterCleanup(std::move(newMicLength).error());

  auto targetSpeaker = recordingFileURL(targetID, recording_files::kSpeaker);
  auto sourceSpeaker = recordingFileURL(sourceID, recording_files::kSpeaker);
  std::error_code error;
  bool targetHasSpeaker = stdfs::exists(targetSpeaker, error);
  bool sourceHasSpeaker = stdfs::exists(sourceSpeaker, error);
  std::optional<double> d;
  // An existing track whose length cannot be read counts as 0 seconds; `d` still has a value,
  // which is what tells mergedMuteSpans that the target has a speaker track.
  if (targetHasSpeaker) d = audioDuration(targetSpeaker).valueOr(0.0);
  double gap = 0;
  auto& journal = staged.journal;
  auto speakerTemp = recordingFileURL(targetID, recording_files::kSpeakerMergeTemp);
  if (targetHasSpeaker && sourceHasSpeaker) {
    // The silence that puts the source's speaker track where its microphone part begins. With p =
    // 60, offsets of 1 (target) and 0.5 (source) and d = 58, it is 1.5: the source starts at 59.5
    // in the file and, with the target's offset, at 60.5, which is p plus its own offset. A
    // negative result means that the target's track runs past that point, and the source then
    // follows directly.
    double g = p + sourceOffset - targetOffset - *d;
    gap = g >= 0 ? g : 0;
    platform::fs::removeQuietly(speakerTemp);
    written.push_back(speakerTemp);
    if (auto speaker = writeSegments({targetSpeaker, gap, sourceSpeaker}, speakerTemp, codec); !speaker) {
      return failAfterCleanup(std::move(speaker).error());
    }
    auto length = audioDuration(speakerTemp);
    if (!length) return failAfterCleanup(std::move(length).error());
    staged.speakerTempURL = speakerTemp;
    journal.newSpeakerOffset = targetOffset;
    journal.newSpeakerDuration = *length;
  } else if (targetHasSpeaker) {
    // The target's speaker track stays as it is, so there is no temp file and no new duration.
    journal.newSpeakerOffset = targetOffset;
  } else if (sourceHasSpeaker) {
    platform::fs::removeQuietly(speakerTemp);
    written.push_back(speakerTemp);
    // A lone source track is copied without encoding it again. The offset alone moves it: with p =
    // 60 and a source offset of 0.5 it starts at 60.5.
    stdfs::copy_file(sourceSpeaker, speakerTemp, stdfs::copy_options::overwrite_existing, error);
    if (error) return failAfterCleanup(StageError::other(error.message()));
    auto length = audioDuration(speakerTemp);
    if (!length) return failAfterCleanup(std::move(length).error());
    staged.speakerTempURL = speakerTemp;
    journal.newSpeakerOffset = p + sourceOffset;
    journal.newSpeakerDuration = *length;
  } else {
    // Neither recording has a speaker track.
    journal.dropSpeaker = true;
  }

  auto targetTranscript = readTranscript(targetID);
  auto sourceTranscript = readTranscript(sourceID);
  // Both transcripts are needed. With only one of them nothing is staged, and the journal's
  // transcript fields keep their defaults.
  if (targetTranscript && sourceTranscript) {
    // The shift is the target's microphone length, the point where the source's audio begins in
    // the joined track.
    Transcript merged = mergeTranscripts(*targetTranscript, *sourceTranscript, p);
    auto transcriptTemp = recordingFileURL(targetID, recording_files::kTranscriptMergeTemp);
    written.push_back(transcriptTemp);
    auto encoded = merged.encodedCompact();
    if (!encoded) return failAfterCleanup(StageError::other(encoded.error().message));
    if (auto saved = platform::fs::AtomicFile::write(transcriptTemp, *encoded, unboundedRecordingFileAccess()); !saved) {
      return failAfterCleanup(StageError::other(saved.error().description()));
    }
    staged.transcriptTempURL = transcriptTemp;
    journal.mergedTranscript = true;
    journal.mergedTranscriptPartial = merged.partial;
  }

  auto linkage = mergedEventLinkage(targetMeta, sourceMeta);
  // `p`, `d` and `gap` are the values the audio was joined with, so the spans fall on the same
  // sounds.
  auto spans = mergedMuteSpans(targetMeta ? targetMeta->muteSpans : std::nullopt,
                               sourceMeta ? sourceMeta->muteSpans : std::nullopt, p, d, sourceHasSpeaker, gap);
  journal.sourceID = sourceID;
  journal.newMicDuration = *newMicLength;
  journal.newMeetMeetingCode = linkage.meetMeetingCode;
  journal.newAttendeeNames = linkage.attendeeNames;
  journal.newMeetingNotes = joinedNotes(targetMeta ? targetMeta->meetingNotes : std::nullopt,
                                        sourceMeta ? sourceMeta->meetingNotes : std::nullopt);
  // Only AAC is noted; for ALAC the field keeps its default.
  if (codec == "aac") journal.newAudioCodec = "aac";
  journal.newLinkedEvent = linkage.event;
  journal.newEventLinkSource = linkage.source;
  if (!spans.empty()) journal.newMuteSpans = std::move(spans);
  // From here the temp files belong to the caller, as `written` is used only on failure.
  return staged;
}

}  // namespace ostrel
