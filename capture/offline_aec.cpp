/*
 * Runs a stored microphone track and a stored system-audio track through an echo canceller and
 * writes the cleaned mono result to a new file. process wraps a single runPass: it empties the
 * output path first, removes the file again on failure and logs the result on success. runPass
 * checks that the tracks overlap, reopens both as mono readers at one rate, then loops in chunks:
 * microphone samples go in, system audio follows on demand, cleaned samples go to the writer.
 * Errors travel back as a Failure whose kind tells which of its other fields counts.
 */
#include "capture/offline_aec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "capture/aec/aec3_processor.h"
#include "capture/aligned_echo_canceller.h"
#include "capture/mono_source_reader.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel::OfflineAEC {

using platform::fail;
using platform::Result;
using platform::media::AudioFileReader;
using platform::media::AudioFileSettings;
using platform::media::AudioFileWriter;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

namespace {

// Cancellation is checked once per chunk, so this also sets how fast a pass reacts: with blocks of
// 480 frames at 48 kHz a chunk is 48,000 frames, one second.
constexpr std::int64_t kBlocksPerChunk = 100;

// The three helpers fill only the field that belongs to their kind. In a reader or writer failure
// aecError still holds the enum's first value, so read it only when kind is aec.
Failure aecFailure(OfflineAECError error) { return {Failure::Kind::aec, error, std::nullopt, std::nullopt}; }
Failure readerFailure(AudioToolError error) { return {Failure::Kind::reader, {}, std::move(error), std::nullopt}; }
Failure writerFailure(platform::media::MediaError error) {
  return {Failure::Kind::writer, {}, std::nullopt, std::move(error)};
}

// Length in seconds, for example 480,000 frames at 48,000 Hz give 10. A rate of 0 gives 0, which
// overlaps then rejects.
double durationOf(const AudioFileReader& reader) {
  const double rate = reader.processingFormat().sampleRate;
  return rate > 0 ? double(reader.length()) / rate : 0;
}

// Reads up to `count` samples; fewer only at the end of the track.
Result<std::size_t, Failure> readInto(MonoSourceReader& reader, float* destination, std::size_t count) {
  if (auto filled = reader.fill(count); !filled) return fail(readerFailure(filled.error()));
  return reader.take(destination, count);
}

// One full pass. On failure it may leave a partly written output file behind; process deletes it
// after the writer, a local here, has been destroyed.
Result<Outcome, Failure> runPass(const std::filesystem::path& micURL, const std::filesystem::path& speakerURL,
                                 const std::filesystem::path& outputURL, double offset,
                                 const platform::CancellationToken& token) {
  auto micFile = AudioFileReader::open(micURL);
  if (!micFile) return fail(aecFailure(OfflineAECError::micUnreadable));
  auto speakerFile = AudioFileReader::open(speakerURL);
  const double micDuration = durationOf(**micFile);
  // A system-audio file that cannot be opened counts as 0 seconds long, so the overlap check below
  // ends the pass with offsetOutOfRange.
  const double speakerDuration = speakerFile ? durationOf(**speakerFile) : 0;

  if (!overlaps(offset, micDuration, speakerDuration)) return fail(aecFailure(OfflineAECError::offsetOutOfRange));

  const std::int32_t rate = processingRate((*micFile)->processingFormat().sampleRate);
  auto processor = makeProcessor(rate);
  if (!processor) return fail(aecFailure(OfflineAECError::processorUnavailable));
  // These readers served only to learn the rate and the lengths; the files are opened again below
  // as mono readers at the processing rate.
  micFile.value().reset();
  if (speakerFile) speakerFile.value().reset();

  auto mic = MonoSourceReader::open(micURL, rate);
  if (!mic) return fail(readerFailure(mic.error()));
  auto speaker = MonoSourceReader::open(speakerURL, rate);
  if (!speaker) return fail(readerFailure(speaker.error()));

  const auto alignment = AlignedEchoCanceller::align(offset, rate);
  if (!alignment) return fail(aecFailure(OfflineAECError::offsetOutOfRange));
  AlignedEchoCanceller canceller(std::move(processor), rate, *alignment);
  // A whole number of blocks, so a full microphone chunk leaves no partial block of its own.
  const std::size_t chunkCapacity = canceller.blockFrames() * kBlocksPerChunk;
  auto output = PcmBuffer::make(AudioFormat::floatPlanar(rate, 1), std::uint32_t(chunkCapacity));
  if (!output) return fail(aecFailure(OfflineAECError::bufferAllocationFailed));
  std::vector<float> read(chunkCapacity);
  std::vector<float> cleaned;
  cleaned.reserve(chunkCapacity + canceller.blockFrames());

  // The copy is read once, by the microphone's pass right after: encoding it with prediction and
  // decoding it again took about 3 s of a core for 10 minutes, beside the decodes, for the same
  // samples.
  auto writer = AudioFileWriter::create(outputURL, AudioFileSettings::quickestAlac(rate, 1, 24));
  if (!writer) return fail(writerFailure(writer.error()));

  std::int64_t total = 0;
  while (!canceller.isFinished()) {
    if (token.isCancelled()) return fail(Failure{Failure::Kind::cancelled, {}, std::nullopt, std::nullopt});
    auto got = readInto(**mic, read.data(), chunkCapacity);
    if (!got) return fail(got.error());
    canceller.addMicrophone({read.data(), *got});
    // A short read is the only sign of the track's end. If the length is an exact multiple of the
    // chunk, the end shows one round later, when the read yields 0 samples.
    if (*got < chunkCapacity) canceller.endMicrophone();
    canceller.process(cleaned);
    // The system audio is read as far as the microphone's blocks need it, a chunk at a time.
    while (const std::size_t wanted = canceller.speakerWanted()) {
      // Reads at least a full chunk even when less is wanted: a need of 480 samples still fetches
      // 48,000 at 48 kHz. A need above the chunk size grows the shared read buffer, while
      // microphone reads stay at chunkCapacity.
      const std::size_t want = std::max(wanted, chunkCapacity);
      if (read.size() < want) read.resize(want);
      auto far = readInto(**speaker, read.data(), want);
      if (!far) return fail(far.error());
      canceller.addSpeaker({read.data(), *far});
      // Without this the canceller could go on asking for samples that the track no longer has,
      // and the inner loop would not end.
      if (*far < want) canceller.endSpeaker();
      canceller.process(cleaned);
    }
    if (!cleaned.empty()) {
      // output holds at most chunkCapacity frames, so a larger result is split: 48,480 cleaned
      // samples become writes of 48,000 and 480.
      for (std::size_t at = 0; at < cleaned.size(); at += chunkCapacity) {
        const std::size_t n = std::min(chunkCapacity, cleaned.size() - at);
        std::copy_n(cleaned.data() + at, n, output->channel(0));
        output->setFrameLength(std::uint32_t(n));
        if (auto written = (*writer)->write(*output); !written) return fail(writerFailure(written.error()));
      }
      total += std::int64_t(cleaned.size());
      cleaned.clear();
    }
  }
  // A truncated microphone track looks like a normal end inside the loop, so it is checked
  // afterwards, and before finish, so that a shortened copy is not reported as a success.
  if ((*mic)->didTruncate()) return fail(aecFailure(OfflineAECError::micTruncated));
  if (auto finished = (*writer)->finish(); !finished) return fail(writerFailure(finished.error()));
  return Outcome{rate, total};
}

}  // namespace

std::int32_t processingRate(double micFileRate) {
  return (micFileRate == 48000 || micFileRate == 16000 || micFileRate == 32000) ? std::int32_t(micFileRate) : 48000;
}

bool overlaps(double speakerOffsetSeconds, double micSeconds, double speakerSeconds) {
  // Written as !(x > 0) so that a NaN length is rejected along with zero and negative ones.
  if (!std::isfinite(speakerOffsetSeconds) || !(micSeconds > 0) || !(speakerSeconds > 0)) return false;
  // The later track must start before the earlier one ends. With a 60 s microphone track an offset
  // of 59 passes and 60 does not; with a 5 s system-audio track -4 passes and -5 does not.
  return speakerOffsetSeconds >= 0 ? speakerOffsetSeconds < micSeconds : -speakerOffsetSeconds < speakerSeconds;
}

std::unique_ptr<AEC3Processing> makeProcessor(std::int32_t rate) { return AEC3Processor::create(rate, 1); }

const char* name(OfflineAECError error) {
  switch (error) {
    case OfflineAECError::micUnreadable: return "micUnreadable";
    case OfflineAECError::processorUnavailable: return "processorUnavailable";
    case OfflineAECError::micTruncated: return "micTruncated";
    case OfflineAECError::offsetOutOfRange: return "offsetOutOfRange";
    case OfflineAECError::bufferAllocationFailed: return "bufferAllocationFailed";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new enumerator is not handled.
  return "micUnreadable";
}

std::string Failure::description() const {
  switch (kind) {
    case Kind::aec: return std::string("OfflineAECError.") + name(aecError);
    case Kind::reader: return readerError ? readerError->localizedDescription() : "reader error";
    case Kind::writer: return writerError ? writerError->description() : "writer error";
    case Kind::cancelled: return "cancelled";
  }
  return "";
}

Result<Outcome, Failure> process(const std::filesystem::path& micURL, const std::filesystem::path& speakerURL,
                                 const std::filesystem::path& outputURL, double speakerOffsetSeconds,
                                 const platform::CancellationToken& token, platform::Clock& clock) {
  const auto started = clock.now(platform::ClockKind::uptime);
  std::error_code ignored;
  // Removed before the inputs are read, so an old result cannot be mistaken for this pass's after
  // a failure. outputURL must therefore differ from both input paths. The error code is ignored,
  // as a missing file is the normal case.
  std::filesystem::remove(outputURL, ignored);

  auto outcome = runPass(micURL, speakerURL, outputURL, speakerOffsetSeconds, token);
  if (!outcome) {
    std::filesystem::remove(outputURL, ignored);
    return outcome;
  }
  const double elapsed = platform::toSeconds(clock.now(platform::ClockKind::uptime) - started);
  char line[160];
  std::snprintf(line, sizeof line, "offline AEC done: rate=%d frames=%lld elapsed=%.3f seconds", outcome->rate,
                static_cast<long long>(outcome->frames), elapsed);
  platform::log::Logger("OfflineAEC").notice(line);
  return outcome;
}

}  // namespace ostrel::OfflineAEC
