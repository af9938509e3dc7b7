#pragma once

#include <filesystem>
#include <string>

#include "capture/audio_frame_source.h"
#include "capture/audio_tool_error.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/date.h"
#include "platform/core/result.h"

namespace ostrel {

struct ImportedRecording {
  std::string id;
  std::string title;
  platform::Date createdAt;
  double duration = 0;
};

// Turns an audio or movie file into a recording's microphone track: Apple Lossless with a
// 24-bit depth, at the source's own rate and channels.
class AudioFileImporter {
 public:
  // Makes a new recording folder holding the import's journal, written before the conversion,
  // and mic.m4a; the caller removes the journal once the recording's record is written. On
  // failure the folder is removed; once `token` is cancelled (`cancelled`, as at the program's
  // end) only the journal stays, for the next launch. Blocking: callers run it off the main thread.
  static platform::Result<ImportedRecording, AudioToolError> importFile(const std::filesystem::path& source,
                                                                        const platform::Clock& clock,
                                                                        const platform::CancellationToken& token = {});
  // Converts again the import whose journal folder `id` holds without a record: a quit, a kill
  // or a crash cut its conversion. Fails as importFile does; a source no longer there
  // (`sourceGone`), or a journal that does not read, removes the folder.
  static platform::Result<ImportedRecording, AudioToolError> resumeImport(const std::string& id,
                                                                          const platform::CancellationToken& token = {});
  static bool isMovieFile(const std::filesystem::path& path);
  // The first audio track of a movie into `destination`.
  static platform::Result<void, AudioToolError> extractAudioTrack(const std::filesystem::path& movie,
                                                                  const std::filesystem::path& destination,
                                                                  const platform::CancellationToken& token = {});
  static platform::Result<void, AudioToolError> transcodeAudioFile(AudioFileSource& source,
                                                                   const platform::media::AudioFormat& format,
                                                                   const std::filesystem::path& destination,
                                                                   const platform::CancellationToken& token = {});
  // Seconds of a written file; `emptyOutput` when it holds no audio.
  static platform::Result<double, AudioToolError> probeDuration(const std::filesystem::path& file);
  // Opens the source for the audio path; an empty file counts as holding no audio.
  static platform::Result<std::unique_ptr<AudioFileSource>, AudioToolError> openAudioSource(
      const std::filesystem::path& path);

 private:
  // The conversion of `source` into folder `id`'s microphone track, the folder left as the
  // importFile's contract says.
  static platform::Result<ImportedRecording, AudioToolError> convertInto(const std::string& id,
                                                                         const std::filesystem::path& source,
                                                                         platform::Date startedAt,
                                                                         const platform::CancellationToken& token);
};

}  // namespace ostrel
