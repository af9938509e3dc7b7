/*
 * Exports a recording's microphone track, speaker track or a mono mix of both to a 24-bit ALAC
 * file, and derives file names from titles. An export opens the sources, makes sure the
 * destination does not touch the recordings, renders into a temporary file beside it, measures
 * that file and renames it into place. Single tracks keep their rate and channels; the mix
 * converts both tracks to the higher rate and places them by the speaker offset. Read errors
 * partway through a single track shorten the result and mark it truncated, while write errors
 * abort it.
 */
#include "capture/tools/audio_exporter.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "capture/mono_source_reader.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/crypto/random.h"
#include "platform/fs/remove.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"
#include "platform/text/graphemes.h"

namespace ostrel {

namespace {

namespace stdfs = std::filesystem;
using platform::fail;
using platform::Result;
using platform::media::AudioFileSettings;
using platform::media::AudioFileWriter;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

constexpr std::uint32_t kBlockFrames = platform::media::kFileBlockFrames;
constexpr double kMinRate = 8000;
constexpr double kMaxRate = 384000;
constexpr double kMaxTotalSeconds = 86400;
// The highest value a signed 24-bit sample can hold, 8388607 / 8388608; 1.0 itself lies just
// outside that range.
constexpr float kMaxBelowOne = 0.99999988f;  // 1 - 2^-23

// Both limits are inclusive; NaN and infinities are refused.
bool rateInRange(double rate) { return std::isfinite(rate) && rate >= kMinRate && rate <= kMaxRate; }

// Placed in the destination's own folder because rename works only within one file system. The
// random part keeps parallel exports apart, and the leading dot hides the file while it is being
// written.
stdfs::path temporaryExportPath(const stdfs::path& destination) {
  return destination.parent_path() / (".ostrel-export-" + platform::crypto::randomUUIDString() + ".m4a");
}

// weakly_canonical resolves links in the part of the path that exists and normalises the rest, so
// a destination not created yet can still be compared. If that fails, the path is only normalised
// as text, with links left unresolved.
stdfs::path resolved(const stdfs::path& path) {
  std::error_code error;
  stdfs::path result = stdfs::weakly_canonical(stdfs::absolute(path), error);
  return error ? stdfs::absolute(path).lexically_normal() : result;
}

// stat follows links, so the device and inode pair names the file finally reached, and hard links
// to one file give equal pairs. Empty when the path cannot be examined, for instance because
// nothing is there.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const stdfs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::make_pair(info.st_dev, info.st_ino);
}

// The install step: rename(2) replaces an existing file in one step or moves the new one in.
Result<void, AudioToolError> install(const stdfs::path& temporary, const stdfs::path& destination) {
  if (std::rename(temporary.c_str(), destination.c_str()) != 0) {
    // errno is read right after the failed rename, before another call can change it.
    return fail(platform::fs::FsError::fromErrno(errno, "cannot move the exported file into place", destination.string()));
  }
  return {};
}

// Renders into a temporary file next to the destination, measures it and installs it; the
// temporary file never outlives a failure.
template <typename Render>
Result<AudioExporter::ExportResult, AudioToolError> renderAndInstall(const stdfs::path& destination, Render render) {
  const stdfs::path temporary = temporaryExportPath(destination);
  auto rendered = render(temporary);
  if (!rendered) {
    platform::fs::removeQuietly(temporary);
    return fail(rendered.error());
  }
  // Measured before the install, so a file that cannot be opened or has no frames never replaces
  // what is already at the destination.
  auto duration = AudioExporter::measuredDuration(temporary);
  if (!duration) {
    platform::fs::removeQuietly(temporary);
    return fail(duration.error());
  }
  auto installed = install(temporary, destination);
  if (!installed) {
    platform::fs::removeQuietly(temporary);
    return fail(installed.error());
  }
  // The renderer reports the temporary path and a duration of 0; both are replaced here with the
  // final path and the measured length.
  AudioExporter::ExportResult result = rendered.value();
  result.url = destination;
  result.duration = duration.value();
  return result;
}

// A recording's tracks are reached as the library reaches them: from its base folder (the one
// holding the recordings folder), through no link at any step.
platform::fs::FileAccess trackAccess(const stdfs::path& recordingsFolder) {
  return {.followLinks = false, .within = recordingsFolder.parent_path()};
}

using OpenedTrack = Result<std::unique_ptr<AudioFileSource>, platform::media::MediaError>;

OpenedTrack openTrack(const stdfs::path& track, const stdfs::path& recordingsFolder) {
  return AudioFileSource::open(track, trackAccess(recordingsFolder));
}

Result<AudioExporter::ExportResult, AudioToolError> exportSingleTrack(OpenedTrack opened, const stdfs::path& source,
                                                                      const stdfs::path& destination,
                                                                      const stdfs::path& recordingsFolder) {
  // Whatever kept the track from opening, the caller sees sourceUnreadable.
  if (!opened) return fail(ExportError::sourceUnreadable);
  // Comes before the rendering, which already creates a file in the destination's folder.
  auto checked = AudioExporter::ensureDestinationIsNotSource(destination, {source}, recordingsFolder);
  if (!checked) return fail(checked.error());
  // The reference stays valid because opened lives until this function returns and the lambda runs
  // inside renderAndInstall.
  AudioFileSource& file = *opened.value();
  return renderAndInstall(destination, [&](const stdfs::path& temporary) {
    return AudioExporter::renderSingleTrack(file, temporary);
  });
}

bool isWhitespace(UChar32 c) {
  const auto type = u_charType(c);
  return u_isUWhiteSpace(c) || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR;
}

// Also covers invisible format characters such as the zero-width space U+200B, which would
// otherwise make two names look the same.
bool isControl(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Letters, combining marks and numbers of any script, not just ASCII.
bool isAlphanumeric(UChar32 c) {
  const auto mask = U_MASK(u_charType(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isSymbolOrPunctuation(UChar32 c) {
  const auto mask = U_MASK(u_charType(c));
  return (mask & (U_GC_S_MASK | U_GC_P_MASK)) != 0;
}

// Works on bytes, which is fine for UTF-8: the bytes of a multi-byte character never equal '.' or
// ' '. " ..a.b. " becomes "a.b"; text made only of dots and spaces becomes empty.
std::string trimDotsAndSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(". ");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(". ");
  return text.substr(first, last - first + 1);
}

}  // namespace

const char* AudioExporter::rawValue(Track track) {
  switch (track) {
    case Track::mic: return "mic";
    case Track::speaker: return "speaker";
    case Track::mixed: return "mixed";
  }
  return "";
}

// Matches exactly, so "mic" is found but "Mic" is not. Going through rawValue keeps the two
// directions in step.
std::optional<AudioExporter::Track> AudioExporter::trackFromRawValue(std::string_view raw) {
  for (Track track : allTracks) {
    if (raw == rawValue(track)) return track;
  }
  return std::nullopt;
}

Result<AudioExporter::ExportResult, AudioToolError> AudioExporter::exportTrack(const std::string& recordingID,
                                                                               Track track,
                                                                               const stdfs::path& destination) {
  double offset = 0;
  if (track == Track::mixed) {
    // Only the mix needs the offset. Without metadata, or without an offset in it, the tracks are
    // taken to start together.
    const auto meta = readRecordingMeta(recordingID);
    if (meta) offset = meta->speakerOffsetSeconds.value_or(0.0);
  }
  return exportTrack(recordingsDirectory(), recordingID, track, destination, offset);
}

Result<AudioExporter::ExportResult, AudioToolError> AudioExporter::exportTrack(const stdfs::path& recordingsFolder,
                                                                               const std::string& recordingID,
                                                                               Track track,
                                                                               const stdfs::path& destination,
                                                                               double speakerOffset) {
  const stdfs::path folder = recordingsFolder / recordingID;
  const stdfs::path mic = folder / "mic.m4a";
  const stdfs::path speaker = folder / "speaker.m4a";
  // Returns before the speaker track is opened, so a microphone export works for recordings
  // without one.
  if (track == Track::mic) return exportSingleTrack(openTrack(mic, recordingsFolder), mic, destination, recordingsFolder);
  // Only a track that is not there is missing; one that is a link cannot be read.
  auto speakerSource = openTrack(speaker, recordingsFolder);
  // Applies to the speaker export and the mix alike. Other open errors continue and end as
  // sourceUnreadable in either branch.
  if (!speakerSource && speakerSource.error().code == ENOENT) return fail(ExportError::speakerUnavailable);
  if (track == Track::speaker) return exportSingleTrack(std::move(speakerSource), speaker, destination, recordingsFolder);

  auto micSource = openTrack(mic, recordingsFolder);
  if (!micSource || !speakerSource) return fail(ExportError::sourceUnreadable);
  auto checked = ensureDestinationIsNotSource(destination, {mic, speaker}, recordingsFolder);
  if (!checked) return fail(checked.error());
  return renderAndInstall(destination, [&](const stdfs::path& temporary) {
    // Moves both sources out of the captured results, so this lambda can run only once;
    // renderAndInstall calls it a single time.
    return renderMixed(std::move(micSource.value()), std::move(speakerSource.value()), speakerOffset, temporary);
  });
}

// Refuses a destination in three ways: its resolved path equals a source, it is the same file as a
// source, or its folder lies in or below the recordings folder. The last also covers files that
// are not sources of this export. All three report destinationIsSource.
Result<void, AudioToolError> AudioExporter::ensureDestinationIsNotSource(const stdfs::path& destination,
                                                                         const std::vector<stdfs::path>& sources,
                                                                         const stdfs::path& recordingsFolder) {
  const stdfs::path target = resolved(destination);
  for (const stdfs::path& source : sources) {
    if (resolved(source) == target) return fail(ExportError::destinationIsSource);
  }
  // Catches a hard link to a source, which has a different path but the same inode. It applies
  // only if the destination already exists.
  if (const auto destinationIdentity = fileIdentity(destination)) {
    for (const stdfs::path& source : sources) {
      const auto sourceIdentity = fileIdentity(source);
      if (sourceIdentity && *sourceIdentity == *destinationIdentity) return fail(ExportError::destinationIsSource);
    }
  }
  // The folder of the resolved destination, so a link pointing into the recordings is refused too.
  const stdfs::path folder = target.parent_path();
  const stdfs::path recordings = resolved(recordingsFolder);
  // Compared component by component, so "/a/recordings2" is not mistaken for a folder inside
  // "/a/recordings", as a comparison of text prefixes would do.
  const std::vector<stdfs::path> folderParts(folder.begin(), folder.end());
  const std::vector<stdfs::path> recordingParts(recordings.begin(), recordings.end());
  // The size test must come first: std::equal reads as many parts from folderParts as
  // recordingParts has.
  if (folderParts.size() >= recordingParts.size() &&
      std::equal(recordingParts.begin(), recordingParts.end(), folderParts.begin())) {
    return fail(ExportError::destinationIsSource);
  }
  return {};
}

// Taking the higher rate means that neither track is sampled down: 44100 and 48000 give 48000.
Result<double, ExportError> AudioExporter::mixOutputRate(double micRate, double speakerRate) {
  if (!rateInRange(micRate) || !rateInRange(speakerRate)) return fail(ExportError::unsupportedFormat);
  return std::max(micRate, speakerRate);
}

// Places both tracks so that the earlier one starts at 0. A positive offset delays the speaker, a
// negative one the microphone. With offset -1.5, a 10 s microphone and a 12 s speaker track, the
// microphone starts at 1.5, the speaker at 0, and the total is max(11.5, 12) = 12.
Result<AudioExporter::MixTimeline, ExportError> AudioExporter::mixTimeline(double speakerOffset, double micDuration,
                                                                           double speakerDuration, double sampleRate) {
  if (!std::isfinite(speakerOffset) || !std::isfinite(micDuration) || !std::isfinite(speakerDuration) ||
      micDuration <= 0 || speakerDuration <= 0 || !rateInRange(sampleRate)) {
    return fail(ExportError::invalidTimeline);
  }
  MixTimeline timeline;
  timeline.micStart = speakerOffset <= 0 ? -speakerOffset : 0;
  timeline.speakerStart = speakerOffset >= 0 ? speakerOffset : 0;
  timeline.total = std::max(timeline.micStart + micDuration, timeline.speakerStart + speakerDuration);
  // Checked again because the sum of two finite values can still overflow to infinity.
  if (!std::isfinite(timeline.total) || timeline.total > kMaxTotalSeconds) return fail(ExportError::invalidTimeline);
  constexpr double kMaxFrames = 9223372036854775808.0;  // 2^63
  for (double frames : {sampleRate * timeline.micStart, sampleRate * timeline.speakerStart, sampleRate * timeline.total}) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(frames >= 0) || frames > kMaxFrames) return fail(ExportError::invalidTimeline);
  }
  return timeline;
}

AudioFileSettings AudioExporter::alacSettings(const AudioFormat& format) {
  return AudioFileSettings::alac(format.sampleRate, format.channelCount, 24);
}

// Counts what was really written, using the file's own rate: 96000 frames at 48000 Hz are 2
// seconds. A file without frames is reported as emptyResult.
Result<double, AudioToolError> AudioExporter::measuredDuration(const stdfs::path& file) {
  auto reader = platform::media::AudioFileReader::open(file);
  if (!reader) return fail(ExportError::sourceUnreadable);
  const double rate = (*reader)->fileFormat().sampleRate;
  const std::int64_t length = (*reader)->length();
  if (!rateInRange(rate) || length <= 0) return fail(ExportError::emptyResult);
  return double(length) / rate;
}

// Copies the track block by block at its own rate and channel count. If the very first block
// cannot be read there is nothing worth keeping and the export fails; a read error after that
// keeps what was written and sets truncated.
Result<AudioExporter::ExportResult, AudioToolError> AudioExporter::renderSingleTrack(AudioFileSource& source,
                                                                                     const stdfs::path& output) {
  auto format = checkedSourceFormat(source.processingFormat(), source.length());
  if (!format) return fail(format.error());
  AudioFileSettings settings = alacSettings(format.value());
  // Beyond stereo the channel count alone does not tell which speaker each channel belongs to, so
  // the source's layout is carried over.
  if (format->channelCount > 2) settings.channelLayoutMask = source.fileFormat().channelLayoutMask;
  auto writer = AudioFileWriter::create(output, settings);
  if (!writer) return fail(writer.error());
  auto buffer = PcmBuffer::make(format.value(), kBlockFrames);
  if (!buffer) return fail(ExportError::bufferAllocationFailed);

  const auto nextBlock = [&] {
    // Asks for no more than what is left, so the last block may be short. The callers check that
    // frames remain, which keeps the value positive.
    return std::uint32_t(std::min<std::int64_t>(source.length() - source.framePosition(), kBlockFrames));
  };
  if (source.framePosition() >= source.length()) return fail(ExportError::emptyResult);
  auto first = source.read(*buffer, nextBlock());
  if (!first || buffer->frameLength() == 0) return fail(ExportError::emptyResult);
  auto written = (*writer)->write(*buffer);
  if (!written) return fail(written.error());

  bool truncated = false;
  while (source.framePosition() < source.length()) {
    auto read = source.read(*buffer, nextBlock());
    if (!read) {
      truncated = true;
      break;
    }
    // A read that succeeds without giving frames need not move the position, and the loop might
    // then never end.
    if (buffer->frameLength() == 0) break;
    written = (*writer)->write(*buffer);
    if (!written) return fail(written.error());
  }
  // Closes the encoder's output, which must happen before measuredDuration opens the file.
  auto finished = (*writer)->finish();
  if (!finished) return fail(finished.error());
  return ExportResult{output, 0, format->sampleRate, format->channelCount, truncated};
}

// Mixes both tracks to mono at the common rate. Each pass fills one block of output from the two
// readers, adds them at half gain, and writes as far as the audio reaches. The loop ends when
// neither track has samples now or a start still to come.
Result<AudioExporter::ExportResult, AudioToolError> AudioExporter::renderMixed(std::unique_ptr<AudioFileSource> mic,
                                                                               std::unique_ptr<AudioFileSource> speaker,
                                                                               double speakerOffset,
                                                                               const stdfs::path& output) {
  auto micFormat = checkedSourceFormat(mic->processingFormat(), mic->length());
  if (!micFormat) return fail(micFormat.error());
  auto speakerFormat = checkedSourceFormat(speaker->processingFormat(), speaker->length());
  if (!speakerFormat) return fail(speakerFormat.error());
  auto rate = mixOutputRate(micFormat->sampleRate, speakerFormat->sampleRate);
  if (!rate) return fail(rate.error());
  // Both durations must be worked out here, because the sources are moved into the readers below.
  const double micDuration = double(mic->length()) / micFormat->sampleRate;
  const double speakerDuration = double(speaker->length()) / speakerFormat->sampleRate;
  auto timeline = mixTimeline(speakerOffset, micDuration, speakerDuration, rate.value());
  if (!timeline) return fail(timeline.error());
  // Start positions in frames of the output: 0.25 s at 48000 Hz is frame 12000. The readers
  // deliver at the same rate, so frame counts can be compared directly.
  const std::int64_t micStart = std::llround(timeline->micStart * rate.value());
  const std::int64_t speakerStart = std::llround(timeline->speakerStart * rate.value());

  const AudioFormat outputFormat = AudioFormat::floatPlanar(rate.value(), 1);
  auto mix = PcmBuffer::make(outputFormat, kBlockFrames);
  std::vector<float> scratch(kBlockFrames);
  if (!mix) return fail(ExportError::bufferAllocationFailed);

  auto micReader = MonoSourceReader::make(std::move(mic), rate.value());
  if (!micReader) return fail(micReader.error());
  auto speakerReader = MonoSourceReader::make(std::move(speaker), rate.value());
  if (!speakerReader) return fail(speakerReader.error());

  AudioFileSettings settings = alacSettings(outputFormat);
  settings.channelCount = 1;
  auto writer = AudioFileWriter::create(output, settings);
  if (!writer) return fail(writer.error());

  // One track in the mix: its reader and the output frame at which it begins. The reader is only
  // borrowed and belongs to the results above.
  struct Lane {
    MonoSourceReader& reader;
    std::int64_t start;
  };
  const std::array<Lane, 2> lanes{Lane{*micReader.value(), micStart}, Lane{*speakerReader.value(), speakerStart}};
  // The output frame that samples[0] stands for in the current pass.
  std::int64_t blockStart = 0;
  bool wroteAny = false;
  while (true) {
    float* samples = mix->channel(0);
    // The block is reused and the lanes add to it, so leftovers from the previous pass would be
    // heard if it were not cleared.
    std::fill_n(samples, kBlockFrames, 0.0f);
    std::int64_t extent = 0;
    bool laterStart = false;
    for (const Lane& lane : lanes) {
      // A finished reader may still hold its last converted samples.
      if (lane.reader.isFinished() && lane.reader.available() == 0) continue;
      // This lane begins beyond the current block. It is left untouched, but noted, so that a
      // silent stretch is not taken for the end of the mix.
      if (lane.start >= blockStart + kBlockFrames) {
        laterStart = true;
        continue;
      }
      // A lane that starts inside this block is shifted into it: start 1000 in the first block
      // gives offset 1000 and leaves kBlockFrames - 1000 frames to fill. Once it is running, the
      // offset is 0.
      const std::int64_t offset = std::max<std::int64_t>(lane.start - blockStart, 0);
      const std::size_t need = std::size_t(kBlockFrames - offset);
      auto filled = lane.reader.fill(need);
      if (!filled) return fail(filled.error());
      const std::size_t n = lane.reader.take(scratch.data(), need);
      if (n < 1) continue;
      float* into = samples + offset;
      // Half gain lets two tracks at full scale add up to 1.0 at most. A track playing alone is
      // halved too, so its loudness does not jump when the other one joins or ends.
      for (std::size_t i = 0; i < n; ++i) into[i] += 0.5f * scratch[i];
      extent = std::max<std::int64_t>(extent, offset + std::int64_t(n));
    }
    if (extent > 0) {
      // Keeps the sum within what 24 bits can hold: 0.5 + 0.5 = 1.0 is lowered to kMaxBelowOne,
      // and decoded samples beyond full scale are cut off.
      for (std::int64_t i = 0; i < extent; ++i) samples[i] = std::clamp(samples[i], -1.0f, kMaxBelowOne);
      mix->setFrameLength(std::uint32_t(extent));
      // Advances by what was written, not by a full block, so the next pass continues directly
      // after the last sample.
      blockStart += extent;
    } else if (laterStart) {
      // A gap before a track that has yet to start. The buffer is already zero, so a whole block
      // of silence goes out.
      mix->setFrameLength(kBlockFrames);
      blockStart += kBlockFrames;
    } else {
      break;
    }
    auto written = (*writer)->write(*mix);
    if (!written) return fail(written.error());
    wroteAny = true;
  }
  if (!wroteAny) return fail(ExportError::emptyResult);
  auto finished = (*writer)->finish();
  if (!finished) return fail(finished.error());
  // Asked only after the loop, when both readers have been used to the end; one shortened track is
  // enough to mark the result.
  const bool truncated = micReader.value()->didTruncate() || speakerReader.value()->didTruncate();
  return ExportResult{output, 0, rate.value(), 1, truncated};
}

// Turns a UTF-8 title into a file name of at most maxLength bytes, or an empty string if nothing
// usable remains. Slashes and colons become hyphens, runs of whitespace become one space, control
// characters go, and dots and spaces are trimmed from both ends. " a/b:  c. " gives "a-b- c".
std::string AudioExporter::sanitizedFileName(std::string_view title, int maxLength) {
  if (maxLength <= 0) return "";
  std::string replaced(title);
  std::replace(replaced.begin(), replaced.end(), '/', '-');
  std::replace(replaced.begin(), replaced.end(), ':', '-');

  std::string collapsed;
  bool sawWhitespace = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(replaced.data());
  const auto length = std::int32_t(replaced.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t begin = at;
    UChar32 c = 0;
    // Moves at past the character and sets c negative for malformed UTF-8, which is then skipped.
    // begin keeps the old position so that the original bytes can be copied.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) continue;
    // Must come before the control test: tab and newline are control characters too and would
    // otherwise vanish, joining the words around them.
    if (isWhitespace(c)) {
      if (!collapsed.empty() && !sawWhitespace) collapsed += ' ';
      sawWhitespace = true;
    } else if (isControl(c)) {
      // sawWhitespace is left as it is, so a control character between two spaces does not produce
      // a double space.
      continue;
    } else {
      collapsed.append(replaced, std::size_t(begin), std::size_t(at - begin));
      sawWhitespace = false;
    }
  }

  const std::string trimmed = trimDotsAndSpaces(collapsed);
  bool usable = false;
  const auto* trimmedBytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto trimmedLength = std::int32_t(trimmed.size());
  for (std::int32_t at = 0; at < trimmedLength && !usable;) {
    UChar32 c = 0;
    U8_NEXT(trimmedBytes, at, trimmedLength, c);
    // One letter, mark or digit is enough, as is a character that is neither symbol, punctuation
    // nor whitespace. "---" or a title of emoji alone, which count as symbols, is rejected.
    usable = isAlphanumeric(c) || !(isSymbolOrPunctuation(c) || isWhitespace(c));
  }
  if (!usable) return "";

  std::string limited;
  for (std::string_view character : platform::text::Graphemes::split(trimmed)) {
    // The limit counts bytes but the cut falls between whole graphemes. With a limit of 10 and
    // characters of 3 bytes each, three are kept, making 9 bytes. The first one that does not fit
    // ends the name, even if a shorter one follows.
    if (limited.size() + character.size() > std::size_t(maxLength)) break;
    limited += character;
  }
  // The cut can expose a new space or dot at the end: "ab cd" limited to 3 bytes is "ab " and
  // becomes "ab".
  return trimDotsAndSpaces(limited);
}

}  // namespace ostrel
