#include "transcription/live/file_transcriber.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "capture/audio_copy_box.h"
#include "platform/concurrency/completion.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/format_converter.h"
#include "platform/qt/awaitables.h"
#include "platform/speech/speech_analyzer.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {

namespace media = platform::media;
namespace speech = platform::speech;
using Error = FileTranscriber::FileTranscriptionError;

namespace {

constexpr const char* kLabel = "import";
constexpr platform::Nanos kFeedWatchInterval = std::chrono::milliseconds(100);

std::string bcp47(std::string locale) {
  std::replace(locale.begin(), locale.end(), '_', '-');
  return locale;
}

}  // namespace

std::vector<TranscriptSegment> FileTranscriber::settingChannel(TranscriptChannel channel,
                                                               std::vector<TranscriptSegment> segments) {
  for (auto& segment : segments) segment.channel = channel;
  return segments;
}

platform::Result<FileTranscriber::Fed, Error> FileTranscriber::feedFile(
    const std::filesystem::path& fileURL, const media::AudioFormat& format,
    platform::Channel<speech::AnalyzerInput>& stream, std::string* failure, FileRange range) {
  auto failed = [failure](std::string why) {
    if (failure) *failure = std::move(why);
    return platform::fail(Error::decodeFailed);
  };
  auto opened = media::AudioFileReader::open(fileURL);
  if (!opened) return failed(opened.error().description());
  auto& reader = **opened;
  const auto fileFormat = reader.processingFormat();
  auto made = media::FormatConverter::create(fileFormat, format);
  if (!made) return failed(made.error().description());
  auto& converter = **made;

  auto input = media::PcmBuffer::make(fileFormat, kReadBlockFrames);
  if (!input) return failed("no input buffer");
  const auto capacity = convertedFrameCapacity(kReadBlockFrames, fileFormat.sampleRate, format.sampleRate);
  if (capacity == 0) return failed("no output capacity");
  const auto timescale = std::int32_t(std::lround(format.sampleRate));

  const auto frameAt = [](double seconds, double rate) { return std::int64_t(std::llround(std::max(seconds, 0.0) * rate)); };
  const std::int64_t first = std::min(frameAt(range.startSeconds, fileFormat.sampleRate), reader.length());
  const std::int64_t length =
      range.endSeconds ? std::clamp(frameAt(*range.endSeconds, fileFormat.sampleRate), first, reader.length())
                       : reader.length();
  if (first > 0) {
    if (auto positioned = reader.setFramePosition(first); !positioned) return failed(positioned.error().description());
  }
  // The converted blocks carry the file's own times.
  std::int64_t framesSoFar = first > 0 ? frameAt(double(first) / fileFormat.sampleRate, format.sampleRate) : 0;
  int inputs = 0;
  bool ended = false;
  std::optional<std::string> readError;
  while (true) {
    auto output = media::PcmBuffer::make(format, capacity);
    if (!output) return failed("no output buffer");
    auto converted = converter.convert(*output, [&]() -> media::FormatConverter::Input {
      using Status = media::FormatConverter::InputStatus;
      if (ended) return {Status::endOfStream, nullptr};
      const std::int64_t remaining = length - reader.framePosition();
      if (remaining > 0) {
        auto read = reader.read(*input, std::uint32_t(std::min<std::int64_t>(remaining, kReadBlockFrames)));
        if (!read) {
          readError = read.error().description();
          ended = true;
          return {Status::endOfStream, nullptr};
        }
        if (input->frameLength() > 0) return {Status::haveData, &*input};
      }
      ended = true;
      return {Status::endOfStream, nullptr};
    });
    if (!converted) return failed(converted.error().description());
    if (output->frameLength() > 0) {
      const auto frames = output->frameLength();
      if (!stream.awaitRoom(kBlocksAhead) ||
          !stream.push(speech::AnalyzerInput{std::move(*output), media::MediaTime{framesSoFar, timescale}})) {
        return failed("the analyzer stopped taking input");
      }
      framesSoFar += frames;
      ++inputs;
    }
    if (*converted == media::FormatConverter::OutputStatus::endOfStream) {
      if (readError) return failed(*readError);
      return Fed{inputs, fileFormat.sampleRate > 0 ? double(length - first) / fileFormat.sampleRate : 0.0};
    }
  }
}

namespace {

// Stands for the stored Japanese set's engine in an import's pass, which asks the model the
// file's language: the first piece that holds speech is asked it first, on the window its decode
// takes first (whose encoding the engine keeps for that decode). A file in English is decoded by
// the English set's engine where that engine cuts a file as this one does (the analyzer's pieces
// and utterances are then an English pass's own); otherwise the pass ends, to be run again in
// English.
class LanguageAskingEngine final : public speech::RecognitionEngine {
 public:
  using EnglishEngine = std::function<std::shared_ptr<speech::RecognitionEngine>()>;

  LanguageAskingEngine(std::shared_ptr<speech::RecognitionEngine> japanese, EnglishEngine english)
      : japanese_(std::move(japanese)), english_(std::move(english)), chosen_(japanese_) {}

  platform::Result<Runs, speech::EngineError> decode(std::span<const float> utterance, int threads,
                                                     const platform::CancellationToken& token) override {
    return chosen()->decode(utterance, threads, token);
  }
  platform::Result<Runs, speech::EngineError> decodeVolatile(std::span<const float> utterance, int threads,
                                                             const platform::CancellationToken& token) override {
    return chosen()->decodeVolatile(utterance, threads, token);
  }
  platform::Result<Finals, speech::EngineError> decodeLong(std::vector<float> audio, const speech::PieceSpeech& speech,
                                                           const Progress& progress,
                                                           const platform::CancellationToken& token) override {
    if (!asked_ && !speech.utterances.empty()) {
      asked_ = true;
      ask(audio, speech, token);
    }
    if (inEnglish()) return platform::fail(speech::EngineError{"The file is in English."});
    return chosen()->decodeLong(std::move(audio), speech, progress, token);
  }
  bool volatileDecodesAreFinal() const override { return japanese_->volatileDecodesAreFinal(); }
  std::int64_t maxUtteranceSamples() const override { return japanese_->maxUtteranceSamples(); }
  std::int64_t filePieceSamples() const override { return japanese_->filePieceSamples(); }
  std::int64_t minimumPauseSamples() const override { return japanese_->minimumPauseSamples(); }

  // The language the pass decodes in; English with no engine to decode it (inEnglish) ends it.
  std::string locale() const {
    std::lock_guard lock(mutex_);
    return locale_;
  }
  bool inEnglish() const {
    std::lock_guard lock(mutex_);
    return inEnglish_;
  }

 private:
  std::shared_ptr<speech::RecognitionEngine> chosen() const {
    std::lock_guard lock(mutex_);
    return chosen_;
  }

  void ask(const std::vector<float>& audio, const speech::PieceSpeech& speech, const platform::CancellationToken& token) {
    auto identified = japanese_->identifyPieceLanguage(audio, speech, token);
    if (!identified) {
      if (!token.isCancelled()) {
        platform::log::Logger("FileTranscriber")
            .notice(std::string("[") + kLabel + "] the language could not be identified: " + identified.error().description);
      }
      return;
    }
    if (identified->empty() || LanguageDetector{}.identify(*identified) != "en-US") return;
    // Decoded by another engine: what this one kept for the piece goes.
    japanese_->forgetPieceLanguage();
    auto english = english_ ? english_() : nullptr;
    const bool cutsAlike = english && english->maxUtteranceSamples() == maxUtteranceSamples() &&
                           english->filePieceSamples() == filePieceSamples() &&
                           english->minimumPauseSamples() == minimumPauseSamples();
    std::lock_guard lock(mutex_);
    if (cutsAlike) {
      chosen_ = std::move(english);
      locale_ = "en-US";
    } else {
      inEnglish_ = true;
    }
  }

  const std::shared_ptr<speech::RecognitionEngine> japanese_;
  const EnglishEngine english_;
  // The analyzer's worker alone asks.
  bool asked_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<speech::RecognitionEngine> chosen_;
  std::string locale_ = "ja-JP";
  bool inEnglish_ = false;
};

}  // namespace

void FileTranscriber::loadVoiceActivityModel(const std::shared_ptr<ModelProvisioner>& provisioner,
                                             const platform::CancellationToken& token) {
  if (!provisioner || token.isCancelled()) return;
  const auto& make = provisioner->engines().endpointer;
  if (!make) return;
  try {
    (void)make();
  } catch (const std::exception&) {
    // The pass's own endpointer finds the same failure and takes the energy gate.
    return;
  }
  platform::log::Logger("FileTranscriber").debug(std::string("[") + kLabel + "] the endpointer is ready");
}

QCoro::Task<platform::Result<Transcript, Error>> FileTranscriber::transcribe(
    std::filesystem::path fileURL, std::shared_ptr<ModelProvisioner> provisioner, TranscriptChannel channel,
    std::string locale, FinalizeStallPolicy policy, platform::Clock& clock, FileRange range,
    platform::CancellationToken token, bool identifiesLanguage) {
  platform::log::Logger log("FileTranscriber");
  // Nothing is shown while a file is transcribed.
  auto session = std::make_unique<SpeechAnalyzerSession>(
      locale, [](const TranscribingUpdate&) {}, provisioner, kLabel, clock, SpeechAnalyzerSession::Audio::recording);
  // Made by the analyzer's start, read once it has ended.
  auto asking = std::make_shared<std::shared_ptr<LanguageAskingEngine>>();
  if (identifiesLanguage && provisioner) {
    session->setEngineWrap([asking, provisioner](std::shared_ptr<speech::RecognitionEngine> engine)
                               -> std::shared_ptr<speech::RecognitionEngine> {
      // A set whose model tells no language decodes the file in the language asked for.
      if (!engine->identifiesLanguage()) return engine;
      *asking = std::make_shared<LanguageAskingEngine>(std::move(engine), [provisioner] {
        const auto& engines = provisioner->engines();
        return engines.engine ? engines.engine(speech::SpeechJob::english) : nullptr;
      });
      return *asking;
    });
  }
  const auto spokenInEnglish = [asking] { return *asking && (*asking)->inEnglish(); };
  auto cleanUp = [&session]() { return session->cancel(); };

  auto starting = session->start();
  auto started = co_await std::move(starting);
  if (!started || token.isCancelled()) {
    auto cancelling = cleanUp();
    co_await std::move(cancelling);
    // A start that failed because the run was given up on (its install cut short) is no
    // missing model.
    co_return platform::fail(token.isCancelled() ? Error::cancelled : Error::modelUnavailable);
  }
  const media::AudioFormat format = *started;

  // The analyzer decodes the file while it is fed, so feeding takes as long as decoding; it
  // is watched for progress as finalizing is, without a cap on its length.
  auto stream = session->inputStream();
  struct Feeding {
    platform::Completion done;
    std::optional<platform::Result<Fed, Error>> fed;
    std::string failure;
  };
  auto feeding = std::make_shared<Feeding>();
  platform::ThreadPool::background().post([fileURL, format, stream, feeding, range] {
    feeding->fed = feedFile(fileURL, format, *stream, &feeding->failure, range);
    feeding->done.complete();
  });
  while (!feeding->done.isComplete()) {
    auto pausing = platform::sleep(clock, platform::ClockKind::continuous, kFeedWatchInterval, token);
    co_await pausing;
    if (token.isCancelled()) {
      // Ending the analyzer's input ends the feed.
      auto cancelling = cleanUp();
      co_await std::move(cancelling);
      platform::CompletionAwaiter fed(feeding->done);
      co_await fed;
      co_return platform::fail(Error::cancelled);
    }
    if (feeding->done.isComplete()) break;
    const auto& progress = session->progress();
    if (progress.sinceProgress() < progress.bounded(policy).stallThreshold) continue;
    // The analyzer took nothing and decoded nothing for too long; ending its input ends the feed.
    auto cancelling = cleanUp();
    co_await std::move(cancelling);
    platform::CompletionAwaiter fed(feeding->done);
    co_await fed;
    log.error(std::string("[") + kLabel + "] feeding stalled; forced cancel");
    co_return platform::fail(Error::finalizeTimedOut);
  }
  auto& fed = *feeding->fed;
  if (!fed && spokenInEnglish()) {
    auto cancelling = cleanUp();
    co_await std::move(cancelling);
    co_return platform::fail(Error::spokenInEnglish);
  }
  if (!fed) {
    log.error(std::string("[") + kLabel + "] file could not be decoded: " + feeding->failure);
    auto cancelling = cleanUp();
    co_await std::move(cancelling);
    co_return platform::fail(Error::decodeFailed);
  }

  auto finishing = session->finalizeFile(policy, fed->inputs, fed->durationSeconds, token);
  auto finished = co_await std::move(finishing);
  if (token.isCancelled()) co_return platform::fail(Error::cancelled);
  // However the analyzer ended its results, the pass stopped at the piece it asked.
  if (spokenInEnglish()) co_return platform::fail(Error::spokenInEnglish);
  if (!finished) {
    co_return platform::fail(finished.error().kind == TranscriptionSessionError::Kind::finalizeTimedOut
                                 ? Error::finalizeTimedOut
                                 : Error::decodeFailed);
  }
  Transcript transcript;
  transcript.version = Transcript::kCurrentVersion;
  transcript.locale = *asking ? (*asking)->locale() : bcp47(locale);
  // The session gives them in order of their start.
  transcript.segments = settingChannel(channel, std::move(*finished));
  transcript.partial = false;
  transcript.startedAtSeconds = std::max(range.startSeconds, 0.0);
  transcript.labelSource = std::nullopt;
  co_return transcript;
}

}  // namespace ostrel
