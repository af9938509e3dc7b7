#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/transcript.h"
#include "library/model/transcript_segment.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/channel.h"
#include "platform/core/result.h"
#include "platform/media/audio_format.h"
#include "platform/speech/transcriber_result.h"
#include "transcription/finalize_stall_policy.h"

namespace ostrel {

class ModelProvisioner;

// A stretch of an audio file in seconds from its first frame; without an end, to the file's end.
struct FileRange {
  double startSeconds = 0;
  std::optional<double> endSeconds;
};

// Turns one stored audio file into a transcript with its own analyzer session, which it
// releases before it returns. Holds nothing between calls.
class FileTranscriber {
 public:
  // `cancelled`: the caller's token ended the run; nothing of it is a result. `spokenInEnglish`:
  // asked its language, the file is in English, which this run had no engine to decode alike (the
  // English set not loaded, or one that cuts a file otherwise): it is to be transcribed in English.
  enum class FileTranscriptionError { modelUnavailable, decodeFailed, finalizeTimedOut, cancelled, spokenInEnglish };

  static constexpr std::uint32_t kReadBlockFrames = 16384;
  // The reader keeps at most this many converted blocks waiting ahead of the analyzer, which
  // decodes the file while it is fed, so that memory stays bounded however long the file.
  static constexpr std::size_t kBlocksAhead = 32;

  // Main thread; the file is read and converted on a background thread. The segments carry
  // `channel` and come in order of their start; of a range, they keep the file's own times and
  // the transcript starts at the range's start. A cancelled `token` stops the analyzer where it
  // is and ends the run with its threads. With `identifiesLanguage` (an import, in "ja-JP"), the
  // file's language is the one the stored Japanese set's model identifies in the first piece that
  // holds speech, asked of the window the pass decodes first (its encoding kept for that decode),
  // among the app's languages, Japanese where it tells none: a file in English is decoded by the
  // English set's engine, or ends the run with spokenInEnglish; the transcript's locale is the
  // language decoded.
  static QCoro::Task<platform::Result<Transcript, FileTranscriptionError>> transcribe(
      std::filesystem::path fileURL, std::shared_ptr<ModelProvisioner> provisioner, TranscriptChannel channel,
      std::string locale, FinalizeStallPolicy policy, platform::Clock& clock, FileRange range = {},
      platform::CancellationToken token = {}, bool identifiesLanguage = false);

  // Loads the voice-activity model (and the runtime beneath it, over a second at its first load)
  // that an import's pass finds the file's speech with, so that it is loaded by the time the
  // pass asks for it: an import starts it while its file is converted. The model stays loaded
  // (one per folder). The stored set is not loaded here: a set that fails to load is reported
  // unusable, and the pass's install, which comes after, would then replace it within the
  // import rather than at the next job. Installs nothing. Blocks; any thread.
  static void loadVoiceActivityModel(const std::shared_ptr<ModelProvisioner>& provisioner,
                                     const platform::CancellationToken& token = {});

  static std::vector<TranscriptSegment> settingChannel(TranscriptChannel channel,
                                                       std::vector<TranscriptSegment> segments);

  struct Fed {
    int inputs = 0;
    // The length of what was read over the file's own rate.
    double durationSeconds = 0;
  };
  // Reads the file (or its range) block by block, converts it to `format` and pushes each
  // converted block, stamped with its place on the file's time line at the output rate, into
  // `stream`, waiting while kBlocksAhead blocks are still queued. Blocks; any failure to open,
  // seek, convert or read is decodeFailed, whatever was pushed before it, and so is a stream
  // that ends before the file does. A range past the file's end reads nothing.
  static platform::Result<Fed, FileTranscriptionError> feedFile(
      const std::filesystem::path& fileURL, const platform::media::AudioFormat& format,
      platform::Channel<platform::speech::AnalyzerInput>& stream, std::string* failure = nullptr, FileRange range = {});
};

}  // namespace ostrel
