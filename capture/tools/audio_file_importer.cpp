/*
 * Brings an outside audio or movie file into a recording folder as its microphone track. A new
 * import makes the folder and its journal first, a resumed one reads the journal back, and both
 * then run the same conversion. That conversion takes a movie or a plain audio route, measures the
 * file it has written and cleans up after a failure. No state is kept in memory between calls: the
 * folder and its journal on disk are what link an interrupted import to its resumption.
 */
#include "capture/tools/audio_file_importer.h"

#include <optional>

#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "library/model/storage_locations.h"
#include "platform/fs/file_info.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/media_probe.h"
#include "platform/text/utf8.h"

namespace ostrel {

namespace {

namespace stdfs = std::filesystem;
using platform::fail;
using platform::Result;
using platform::media::AudioFileSettings;
using platform::media::AudioFileWriter;
using platform::media::MediaError;
using platform::media::PcmBuffer;

// Both the buffer's capacity and the most frames asked for in one read. The token is checked once
// per block, so this also bounds how much audio is converted after a cancel.
constexpr std::uint32_t kAudioFileImporterBlockFrames = platform::media::kFileBlockFrames;

// The title a file's name gives, as the desktop shows such a name: a byte that starts no UTF-8
// character reads as U+FFFD, and a line break or another control character as a space.
std::string titleOfName(const std::string& name) {
  std::u32string scalars = platform::text::Utf8::decode(name);
  // Works on whole characters, not bytes, and replaces one for one: "Take", a line feed and "2"
  // become "Take 2".
  for (char32_t& scalar : scalars) {
    if (scalar < 0x20 || scalar == 0x7f) scalar = U' ';
  }
  return platform::text::Utf8::encode(scalars);
}

// A size that can't be read counts as not empty, so openFailure then goes by the error from
// opening.
bool isEmptyFile(const stdfs::path& path) {
  std::error_code error;
  const auto size = stdfs::file_size(path, error);
  return !error && size == 0;
}

// What an unopenable source means to the user: no audio in an empty file or a movie
// without sound, otherwise the file layer's own error.
AudioToolError openFailure(const stdfs::path& path, const MediaError& error) {
  // The size is tested first, so an empty file gives the same answer whatever error opening it
  // produced.
  if (isEmptyFile(path)) return ImportError::emptyOutput;
  if (error.kind == MediaError::Kind::noAudioStream) return ImportError::noAudioTrack;
  return error;
}

}  // namespace

Result<ImportedRecording, AudioToolError> AudioFileImporter::importFile(const stdfs::path& source,
                                                                        const platform::Clock& clock,
                                                                        const platform::CancellationToken& token) {
  // One clock reading serves both the id and the journal, so the two can't disagree about when the
  // import began.
  const platform::Date now = clock.date();
  const std::string id = makeRecordingID(now);
  auto folder = createRecordingFolder(id);
  if (!folder) return fail(folder.error());
  // Before any audio: a folder whose conversion never ended says where it came from.
  if (auto journaled = writeImportJournal({source.string(), now}, id); !journaled) {
    // Without a journal resumeImport could not find the source, so the folder is not kept.
    std::error_code ignored;
    stdfs::remove_all(folder.value(), ignored);
    if (journaled.error().fsError) return fail(*journaled.error().fsError);
    return fail(ImportError::readerSetupFailed);
  }
  return convertInto(id, source, now, token);
}

Result<ImportedRecording, AudioToolError> AudioFileImporter::resumeImport(const std::string& id,
                                                                          const platform::CancellationToken& token) {
  const auto removeFolder = [&id] {
    std::error_code ignored;
    stdfs::remove_all(recordingFolderURL(id), ignored);
  };
  // The journal is the only record of the source path here, so without it there is nothing to
  // convert again.
  const std::optional<ImportJournal> journal = readImportJournal(id);
  if (!journal) {
    removeFolder();
    return fail(ImportError::readerSetupFailed);
  }
  const auto info = platform::fs::FileInfo::of(journal->source);
  // Tested before converting, so a vanished source is reported as such and not as a failure to
  // open. A directory now at that path counts as gone too.
  if (!info || !info->isRegularFile) {
    removeFolder();
    return fail(ImportError::sourceGone);
  }
  // Passes the first attempt's start time, not the present one, so the fallback creation date is
  // the same as it would have been without the interruption.
  return convertInto(id, journal->source, journal->startedAt, token);
}

Result<ImportedRecording, AudioToolError> AudioFileImporter::convertInto(const std::string& id,
                                                                         const stdfs::path& source,
                                                                         platform::Date startedAt,
                                                                         const platform::CancellationToken& token) {
  const stdfs::path destination = recordingFileURL(id, recording_files::kMic);
  // The steps run inside a lambda so that every early return reaches the one cleanup below, after
  // the reader and writer local to them have been destroyed.
  const auto imported = [&]() -> Result<ImportedRecording, AudioToolError> {
    if (isMovieFile(source)) {
      auto extracted = extractAudioTrack(source, destination, token);
      if (!extracted) return fail(extracted.error());
    } else {
      auto opened = openAudioSource(source);
      if (!opened) return fail(opened.error());
      const auto format = opened.value()->processingFormat();
      auto transcoded = transcodeAudioFile(*opened.value(), format, destination, token);
      if (!transcoded) return fail(transcoded.error());
    }
    // Measured on the written file, not the source, so an output without audio fails here even if
    // the conversion reported success.
    auto duration = probeDuration(destination);
    if (!duration) return fail(duration.error());
    ImportedRecording recording;
    recording.id = id;
    // Only the last extension is dropped: "talk.final.mp3" gives "talk.final".
    recording.title = titleOfName(source.stem().string());
    recording.createdAt = startedAt;
    // The source's own creation date wins; the import's start time stands in when the file system
    // gives none.
    if (auto info = platform::fs::FileInfo::of(source); info && info->creationDate) recording.createdAt = *info->creationDate;
    recording.duration = duration.value();
    return recording;
  }();
  if (!imported) {
    std::error_code ignored;
    // A cancelled import loses only its partial track, since resumeImport needs the journal in the
    // folder. Errors while removing are ignored, so the caller still gets the original failure.
    if (imported.error().is(ImportError::cancelled)) {
      stdfs::remove(destination, ignored);
    } else {
      stdfs::remove_all(recordingFolderURL(id), ignored);
    }
  }
  return imported;
}

bool AudioFileImporter::isMovieFile(const stdfs::path& path) { return platform::media::MediaProbe::isMovieFile(path); }

Result<std::unique_ptr<AudioFileSource>, AudioToolError> AudioFileImporter::openAudioSource(const stdfs::path& path) {
  auto source = AudioFileSource::open(path);
  if (!source) return fail(openFailure(path, source.error()));
  return std::move(source.value());
}

Result<void, AudioToolError> AudioFileImporter::extractAudioTrack(const stdfs::path& movie,
                                                                  const stdfs::path& destination,
                                                                  const platform::CancellationToken& token) {
  auto opened = AudioFileSource::open(movie);
  if (!opened) return fail(openFailure(movie, opened.error()));
  AudioFileSource& source = *opened.value();
  const auto format = source.processingFormat();
  // Beyond two channels the speaker layout must be known: six channels with a zero mask are
  // refused, while stereo with a zero mask passes.
  if (!format.isFloatPlanar() || (format.channelCount > 2 && source.fileFormat().channelLayoutMask == 0)) {
    return fail(ImportError::unsupportedFormat);
  }
  auto buffer = PcmBuffer::make(format, kAudioFileImporterBlockFrames);
  if (!buffer) return fail(ImportError::bufferAllocationFailed);

  // Created only once a block with frames has arrived, so a track that yields nothing creates no
  // file and ends as `emptyOutput` after the loop.
  std::unique_ptr<AudioFileWriter> writer;
  while (true) {
    if (token.isCancelled()) return fail(ImportError::cancelled);
    auto read = source.read(*buffer, kAudioFileImporterBlockFrames);
    if (!read) return fail(read.error());
    if (buffer->frameLength() == 0) break;
    if (!writer) {
      AudioFileSettings settings = AudioFileSettings::alac(format.sampleRate, format.channelCount, 24);
      settings.channelLayoutMask = source.fileFormat().channelLayoutMask;
      auto created = AudioFileWriter::create(destination, settings);
      if (!created) return fail(created.error());
      writer = std::move(created.value());
    }
    auto written = writer->write(*buffer);
    if (!written) return fail(written.error());
  }
  if (!writer) return fail(ImportError::emptyOutput);
  auto finished = writer->finish();
  if (!finished) return fail(finished.error());
  return {};
}

Result<void, AudioToolError> AudioFileImporter::transcodeAudioFile(AudioFileSource& source,
                                                                   const platform::media::AudioFormat& format,
                                                                   const stdfs::path& destination,
                                                                   const platform::CancellationToken& token) {
  auto writer = AudioFileWriter::create(destination, AudioFileSettings::alac(format.sampleRate, format.channelCount, 24));
  if (!writer) return fail(writer.error());
  auto buffer = PcmBuffer::make(format, kAudioFileImporterBlockFrames);
  if (!buffer) return fail(ImportError::bufferAllocationFailed);
  // A source of no frames skips the loop, and this function doesn't report it; convertInto relies
  // on probeDuration for that.
  while (source.framePosition() < source.length()) {
    if (token.isCancelled()) return fail(ImportError::cancelled);
    // The minimum is taken in 64 bits before narrowing, so a long remainder can't wrap. A source
    // ten frames longer than two blocks is read as two full blocks and then ten frames.
    const auto frames = std::uint32_t(std::min<std::int64_t>(source.length() - source.framePosition(), kAudioFileImporterBlockFrames));
    auto read = source.read(*buffer, frames);
    if (!read) return fail(read.error());
    // Stops when the source delivers less than its stated length; if the position no longer moved,
    // the loop would never end.
    if (buffer->frameLength() == 0) break;
    auto written = (*writer)->write(*buffer);
    if (!written) return fail(written.error());
  }
  auto finished = (*writer)->finish();
  if (!finished) return fail(finished.error());
  return {};
}

Result<double, AudioToolError> AudioFileImporter::probeDuration(const stdfs::path& file) {
  auto reader = platform::media::AudioFileReader::open(file);
  if (!reader) return fail(reader.error());
  const double rate = (*reader)->fileFormat().sampleRate;
  if (rate <= 0) return fail(ImportError::emptyOutput);
  const double duration = double((*reader)->length()) / rate;
  // Written as a negation so that NaN fails as well. 96000 frames at 48000 Hz give 2.0 seconds;
  // zero frames give 0 and `emptyOutput`.
  if (!(duration > 0)) return fail(ImportError::emptyOutput);
  return duration;
}

}  // namespace ostrel
