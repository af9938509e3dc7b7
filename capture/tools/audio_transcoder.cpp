/*
 * Re-encodes a recording's stored tracks as mono AAC in temporary files beside them, which the
 * caller can later commit or drop. stageTranscode checks the disk space, runs transcodeFile on the
 * microphone track and, on request, on the speaker track, and measures each new file with
 * measuredDuration, so the journal carries the length of what was really written. transcodeFile
 * pulls blocks from a MonoSourceReader and hands them to an AudioFileWriter until the source runs
 * out. A staged result that won't be committed goes to discardStaged.
 */
#include "capture/tools/audio_transcoder.h"

#include <algorithm>

#include "capture/disk_space_policy.h"
#include "capture/mono_source_reader.h"
#include "library/model/storage_locations.h"
#include "library/model/storage_usage.h"
#include "platform/fs/file_info.h"
#include "platform/fs/remove.h"
#include "platform/media/aac_bit_rates.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"

namespace ostrel {

namespace {

namespace stdfs = std::filesystem;
using platform::fail;
using platform::Result;
using platform::media::AudioFileSettings;
using platform::media::AudioFileWriter;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// Serves both as the limit when a rate is chosen and as the answer when the table offers none, so
// a change here moves both.
constexpr int kBitRateCeiling = 64000;
constexpr std::uint32_t kAudioTranscoderBlockFrames = platform::media::kFileBlockFrames;

}  // namespace

int AudioTranscoder::aacBitRate(std::uint32_t channels, double sampleRate) {
  const std::vector<int> rates = platform::media::AacBitRates::applicable(sampleRate, channels);
  if (rates.empty()) return kBitRateCeiling;
  // Zero stands for "nothing under the ceiling found yet". With 32000, 48000 and 72000 offered it
  // ends at 48000; with only 80000 and 96000 it stays 0 and the smallest, 80000, is returned.
  int best = 0;
  for (int rate : rates) {
    if (rate <= kBitRateCeiling) best = std::max(best, rate);
  }
  if (best > 0) return best;
  return *std::min_element(rates.begin(), rates.end());
}

// Returns a function rather than a number, so the space is read when stageTranscode asks for it
// and a caller can pass in another reading.
AudioTranscoder::FreeSpace AudioTranscoder::volumeFreeSpace() {
  // The same reading as the disk-space monitor's and the recorder's.
  return [](const stdfs::path& path) { return DiskSpacePolicy::availableBytes(path); };
}

Result<AudioTranscoder::StagedTranscode, AudioToolError> AudioTranscoder::stageTranscode(const std::string& recordingID,
                                                                                       bool includeSpeaker,
                                                                                       const FreeSpace& freeSpace) {
  const stdfs::path folder = recordingFolderURL(recordingID);
  const stdfs::path mic = folder / recording_files::kMic;
  const stdfs::path speaker = folder / recording_files::kSpeaker;
  const stdfs::path micTemp = folder / recording_files::kMicTranscodeTemp;
  const stdfs::path speakerTemp = folder / recording_files::kSpeakerTranscodeTemp;

  // The new files lie beside the originals for a while, so this asks for room as large as the
  // present audio plus the reserve: 50000000 bytes of audio need 259715200 free. Exactly that much
  // is enough, and a volume whose free space can't be told isn't refused.
  const std::int64_t required = StorageUsage::audioBytes(recordingID) + kDiskReserveBytes;
  if (const auto available = freeSpace(recordingsDirectory()); available && *available < required) {
    return fail(TranscodeError::insufficientDiskSpace(required, *available));
  }

  platform::fs::removeQuietly(micTemp);
  // A recording's tracks and what is staged beside them are reached as the library reaches
  // them, through no link.
  auto micDone = transcodeFile(mic, micTemp, unboundedRecordingFileAccess());
  if (!micDone) {
    platform::fs::removeQuietly(micTemp);
    return fail(micDone.error());
  }
  auto micDuration = measuredDuration(micTemp);
  if (!micDuration) return fail(micDuration.error());

  StagedTranscode staged;
  staged.journal.newMicDuration = micDuration.value();
  staged.journal.audioCodec = "aac";
  staged.micTempURL = micTemp;
  if (!includeSpeaker) return staged;

  platform::fs::removeQuietly(speakerTemp);
  auto speakerDone = transcodeFile(speaker, speakerTemp, unboundedRecordingFileAccess());
  // A failed transcode is carried on as a failed measurement, so one branch cleans up after both.
  // The finished microphone file goes too, because the caller gets no StagedTranscode through
  // which to discard it.
  auto speakerDuration = speakerDone ? measuredDuration(speakerTemp) : Result<double, AudioToolError>(fail(speakerDone.error()));
  if (!speakerDuration) {
    platform::fs::removeQuietly(speakerTemp);
    platform::fs::removeQuietly(micTemp);
    return fail(speakerDuration.error());
  }
  staged.journal.newSpeakerDuration = speakerDuration.value();
  staged.speakerTempURL = speakerTemp;
  return staged;
}

void AudioTranscoder::discardStaged(const StagedTranscode& staged) {
  platform::fs::removeQuietly(staged.micTempURL);
  if (staged.speakerTempURL) platform::fs::removeQuietly(*staged.speakerTempURL);
}

Result<void, AudioToolError> AudioTranscoder::transcodeFile(const stdfs::path& from, const stdfs::path& to,
                                                            const platform::fs::FileAccess& access) {
  auto source = AudioFileSource::open(from, access);
  if (!source) return fail(TranscodeError{TranscodeError::Code::sourceUnreadable});
  const double rate = source.value()->fileFormat().sampleRate;
  // The negated test refuses a NaN rate as well as zero and negative ones.
  if (!(rate > 0)) return fail(TranscodeError{TranscodeError::Code::emptyResult});
  // Comes after the source has opened with a usable rate, so a failure before this point leaves a
  // file at `to` untouched.
  platform::fs::removeQuietly(to);
  auto reader = MonoSourceReader::make(std::move(source.value()), rate);
  if (!reader) return fail(reader.error());
  auto block = PcmBuffer::make(AudioFormat::floatPlanar(rate, 1), kAudioTranscoderBlockFrames);
  if (!block) return fail(TranscodeError{TranscodeError::Code::bufferAllocationFailed});
  auto writer = AudioFileWriter::create(to, AudioFileSettings::aac(rate, 1, aacBitRate(1, rate)));
  if (!writer) return fail(writer.error());

  MonoSourceReader& mono = *reader.value();
  bool wroteBlock = false;
  while (true) {
    auto filled = mono.fill(kAudioTranscoderBlockFrames);
    if (!filled) return fail(filled.error());
    // Both conditions are needed: the source may be finished while the reader still holds frames
    // that have to be written.
    if (mono.available() == 0 && mono.isFinished()) {
      if (!wroteBlock) {
        // The writer is released before the file it was writing is deleted.
        writer.value().reset();
        platform::fs::removeQuietly(to);
        return fail(TranscodeError{TranscodeError::Code::emptyResult});
      }
      if (mono.didTruncate()) {
        // A shorter track must never replace the stored one.
        writer.value().reset();
        platform::fs::removeQuietly(to);
        return fail(TranscodeError{TranscodeError::Code::sourceUnreadable});
      }
      break;
    }
    const std::size_t n = mono.take(block->channel(0), kAudioTranscoderBlockFrames);
    // The last block can be shorter than the buffer; without its own length, old samples behind it
    // would be written too.
    block->setFrameLength(std::uint32_t(n));
    auto written = (*writer)->write(*block);
    if (!written) return fail(written.error());
    wroteBlock = true;
  }
  // Success is reported only once the writer has finished, since this step can fail as well.
  auto finished = (*writer)->finish();
  if (!finished) return fail(finished.error());
  return {};
}

Result<double, AudioToolError> AudioTranscoder::measuredDuration(const stdfs::path& file) {
  auto reader = platform::media::AudioFileReader::open(file, unboundedRecordingFileAccess());
  if (!reader) return fail(reader.error());
  const double rate = (*reader)->fileFormat().sampleRate;
  if (!(rate > 0)) return fail(TranscodeError{TranscodeError::Code::emptyResult});
  const double duration = double((*reader)->length()) / rate;
  if (!(duration > 0)) return fail(TranscodeError{TranscodeError::Code::emptyResult});
  return duration;
}

}  // namespace ostrel
