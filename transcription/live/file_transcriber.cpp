#include "transcription/live/file_transcriber.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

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

// The question's piece holds this many of the model's windows at most: the file's pass lays out
// its first window alike in a piece this long wherever the speech is as dense as a meeting's, so
// that the question need not wait for the pass's whole first piece to be read.
constexpr std::int64_t kQuestionPieceWindows = 2;

// Stands for the stored set's engine in the question's analyzer, which cuts the file's speech
// into utterances and its first piece as the file's pass does: that piece is asked its language
// (on the window the pass decodes first, whose encoding the engine may keep for the pass) rather
// than decoded, and its answer ends the analyzer, which needs nothing more of the file.
class FirstPieceQuestion final : public speech::RecognitionEngine {
 public:
  FirstPieceQuestion(std::shared_ptr<speech::RecognitionEngine> engine, platform::CancellationToken token)
      : engine_(std::move(engine)), token_(std::move(token)) {}

  platform::Result<Runs, speech::EngineError> decode(std::span<const float>, int, const platform::CancellationToken&) override {
    return platform::fail(speech::EngineError{"The language question decodes no utterance."});
  }
  platform::Result<Finals, speech::EngineError> decodeLong(std::vector<float> audio, const speech::PieceSpeech& speech,
                                                           const Progress&, const platform::CancellationToken&) override {
    if (!token_.isCancelled()) {
      auto identified = engine_->identifyPieceLanguage(audio, speech, token_);
      if (identified) {
        if (!identified->empty()) languages = std::move(*identified);
      } else if (!token_.isCancelled()) {
        platform::log::Logger("FileTranscriber")
            .notice(std::string("[") + kLabel + "] the language could not be identified: " + identified.error().description);
      }
    }
    return platform::fail(speech::EngineError{"asked"});
  }
  std::int64_t maxUtteranceSamples() const override { return engine_->maxUtteranceSamples(); }
  std::int64_t filePieceSamples() const override {
    return std::min(engine_->filePieceSamples(), kQuestionPieceWindows * engine_->maxUtteranceSamples());
  }
  std::int64_t minimumPauseSamples() const override { return engine_->minimumPauseSamples(); }
  // The file's pass decodes English on the English set's engine, never taking what this one kept.
  void forgetUnlessJapanese() {
    if (languages && LanguageDetector{}.identify(*languages) == "en-US") engine_->forgetPieceLanguage();
  }

  // What the first piece was found to say; none before it is asked, or when it holds no speech.
  FileTranscriber::Languages languages;

 private:
  std::shared_ptr<speech::RecognitionEngine> engine_;
  platform::CancellationToken token_;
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
    // The question's own endpointer finds the same failure and takes the energy gate.
    return;
  }
  platform::log::Logger("FileTranscriber").debug(std::string("[") + kLabel + "] the endpointer is ready");
}

QCoro::Task<platform::Result<FileTranscriber::Languages, Error>> FileTranscriber::identifyLanguage(
    std::filesystem::path fileURL, std::shared_ptr<ModelProvisioner> provisioner, platform::CancellationToken token) {
  constexpr const char* kJapanese = "ja-JP";
  if (!provisioner) co_return platform::fail(Error::modelUnavailable);
  auto provisioning = provisioner->ensureAssets(kJapanese, true);
  const auto resolved = co_await std::move(provisioning);
  if (token.isCancelled()) co_return platform::fail(Error::cancelled);
  if (!resolved) co_return platform::fail(Error::modelUnavailable);
  struct Heard {
    bool loaded = false;
    Languages languages;
  };
  // Loading the engine is heavy, and so is reading the file: the file is read and converted on a
  // thread of its own meanwhile, into the queue the question's analyzer then takes it from.
  const auto job = speech::recognitionJob(*resolved, true);
  const std::string locale = *resolved;
  auto hearing = platform::runOn(platform::ThreadPool::background(), [provisioner, fileURL, token, job, locale] {
    Heard heard;
    const auto& engines = provisioner->engines();
    auto stream = std::make_shared<platform::Channel<speech::AnalyzerInput>>();
    // A cancelled run ends the reading, and the analyzer with it.
    const auto ending = token.onCancel([stream] { stream->finish(); });
    // Joined however the question ends.
    std::jthread reader([stream, fileURL] {
      (void)FileTranscriber::feedFile(fileURL, media::AudioFormat::floatPlanar(speech::kEngineSampleRate, 1), *stream);
      stream->finish();
    });
    // The endpointer too (the first voice-activity model loads its runtime) is made meanwhile;
    // the analyzer takes the energy gate without one, as it does for the pass.
    std::unique_ptr<speech::Endpointer> endpointer;
    std::jthread making([&endpointer, make = engines.endpointer] {
      try {
        endpointer = make ? make() : nullptr;
      } catch (const std::exception&) {
        endpointer.reset();
      }
    });
    std::shared_ptr<speech::RecognitionEngine> engine;
    try {
      engine = engines.engine ? engines.engine(job) : nullptr;
    } catch (...) {
      stream->finish();
      throw;
    }
    making.join();
    heard.loaded = engine != nullptr;
    // A set that does not identify languages ends the question.
    if (!engine || !engine->identifiesLanguage() || token.isCancelled()) {
      stream->finish();
      return heard;
    }
    auto question = std::make_shared<FirstPieceQuestion>(std::move(engine), token);
    auto made = std::make_shared<std::unique_ptr<speech::Endpointer>>(std::move(endpointer));
    speech::EngineProvider asking{[question](speech::SpeechJob) { return question; },
                                  [made]() { return std::move(*made); }, engines.scheduler};
    speech::SpeechAnalyzer analyzer({makeTranscriber(locale)}, std::move(asking), speech::SpeechAnalyzer::Mode::wholeFile);
    if (!analyzer.start(stream)) {
      stream->finish();
      heard.loaded = false;
      return heard;
    }
    analyzer.finalizeAndFinishThroughEndOfInput();
    // Whatever the reader still has to push is dropped.
    stream->finish();
    question->forgetUnlessJapanese();
    heard.languages = std::move(question->languages);
    return heard;
  });
  Heard heard = co_await std::move(hearing);
  if (token.isCancelled()) co_return platform::fail(Error::cancelled);
  // A set that does not load is unusable now: the run ends as its pass would have.
  if (!heard.loaded) co_return platform::fail(Error::modelUnavailable);
  co_return heard.languages;
}

QCoro::Task<platform::Result<Transcript, Error>> FileTranscriber::transcribe(
    std::filesystem::path fileURL, std::shared_ptr<ModelProvisioner> provisioner, TranscriptChannel channel,
    std::string locale, FinalizeStallPolicy policy, platform::Clock& clock, FileRange range,
    platform::CancellationToken token) {
  platform::log::Logger log("FileTranscriber");
  // Nothing is shown while a file is transcribed.
  auto session = std::make_unique<SpeechAnalyzerSession>(
      locale, [](const TranscribingUpdate&) {}, std::move(provisioner), kLabel, clock,
      SpeechAnalyzerSession::Audio::recording);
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
  if (!fed) {
    log.error(std::string("[") + kLabel + "] file could not be decoded: " + feeding->failure);
    auto cancelling = cleanUp();
    co_await std::move(cancelling);
    co_return platform::fail(Error::decodeFailed);
  }

  auto finishing = session->finalizeFile(policy, fed->inputs, fed->durationSeconds, token);
  auto finished = co_await std::move(finishing);
  if (token.isCancelled()) co_return platform::fail(Error::cancelled);
  if (!finished) {
    co_return platform::fail(finished.error().kind == TranscriptionSessionError::Kind::finalizeTimedOut
                                 ? Error::finalizeTimedOut
                                 : Error::decodeFailed);
  }
  Transcript transcript;
  transcript.version = Transcript::kCurrentVersion;
  transcript.locale = bcp47(locale);
  // The session gives them in order of their start.
  transcript.segments = settingChannel(channel, std::move(*finished));
  transcript.partial = false;
  transcript.startedAtSeconds = std::max(range.startSeconds, 0.0);
  transcript.labelSource = std::nullopt;
  co_return transcript;
}

}  // namespace ostrel
