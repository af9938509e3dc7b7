#include "transcription/live/file_transcriber.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "capture/audio_copy_box.h"
#include "platform/concurrency/completion.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/format_converter.h"
#include "platform/qt/awaitables.h"
#include "transcription/live/speech_analyzer_session.h"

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

// Speech kept while the set that says how much the question takes still loads (30 s, a Whisper
// window): beyond it the search waits for the set, so that it stays bounded whatever the file holds.
constexpr std::size_t kSpeechBeforeTheWindowIsKnown = 480000;

// The file's speech, end to end, up to `window` samples: the audio between each start and end the
// endpointer finds, read no further than it needs. The window comes once the set has loaded.
std::vector<float> speechOf(const std::filesystem::path& fileURL, speech::Endpointer& endpointer,
                            const std::shared_future<std::size_t>& window, const platform::CancellationToken& token) {
  const auto limit = [&window](std::size_t found) {
    const bool known = window.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return known || found >= kSpeechBeforeTheWindowIsKnown ? window.get() : std::numeric_limits<std::size_t>::max();
  };
  platform::Channel<speech::AnalyzerInput> stream;
  std::thread reader([&] {
    (void)FileTranscriber::feedFile(fileURL, media::AudioFormat::floatPlanar(speech::kEngineSampleRate, 1), stream);
    stream.finish();
  });
  std::vector<float> speech;
  std::vector<speech::Endpointer::Boundary> boundaries;
  std::int64_t position = 0;
  bool inSpeech = false;
  while (speech.size() < limit(speech.size()) && !token.isCancelled()) {
    auto input = stream.pop(token);
    if (!input) break;
    const auto samples = std::span<const float>(input->buffer.channel(0), input->buffer.frameLength());
    boundaries.clear();
    endpointer.process(samples, position, boundaries);
    std::size_t from = 0;
    for (const auto& boundary : boundaries) {
      const auto at = std::size_t(std::clamp<std::int64_t>(boundary.position - position, 0, std::int64_t(samples.size())));
      if (inSpeech && at > from) {
        speech.insert(speech.end(), samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(at));
      }
      inSpeech = boundary.kind == speech::Endpointer::Boundary::Kind::speechStart;
      from = at;
    }
    if (inSpeech) speech.insert(speech.end(), samples.begin() + std::ptrdiff_t(from), samples.end());
    position += std::int64_t(samples.size());
  }
  // Whatever the reader still has to push is dropped.
  stream.finish();
  reader.join();
  if (speech.size() > window.get()) speech.resize(window.get());
  return speech;
}

}  // namespace

QCoro::Task<platform::Result<FileTranscriber::Languages, Error>> FileTranscriber::identifyLanguage(
    std::filesystem::path fileURL, std::shared_ptr<ModelProvisioner> provisioner, platform::CancellationToken token) {
  constexpr const char* kJapanese = "ja-JP";
  if (!provisioner) co_return platform::fail(Error::modelUnavailable);
  auto provisioning = provisioner->ensureAssets(kJapanese, true);
  const auto resolved = co_await std::move(provisioning);
  if (token.isCancelled()) co_return platform::fail(Error::cancelled);
  if (!resolved) co_return platform::fail(Error::modelUnavailable);
  struct Heard {
    std::shared_ptr<speech::RecognitionEngine> engine;
    std::vector<float> speech;
  };
  // Loading the engine is heavy, and so is reading the file and finding its speech: the set loads
  // on a thread of its own meanwhile, since neither needs the other before the question. A set
  // that does not identify languages ends the search.
  const auto job = speech::recognitionJob(*resolved, true);
  auto hearing = platform::runOn(platform::ThreadPool::background(), [provisioner, fileURL, token, job] {
    Heard heard;
    const auto& engines = provisioner->engines();
    std::promise<std::size_t> window;
    std::exception_ptr loadFailure;
    // Joined however the search ends.
    std::jthread loading([&] {
      try {
        heard.engine = engines.engine ? engines.engine(job) : nullptr;
      } catch (...) {
        loadFailure = std::current_exception();
      }
      const bool asks = heard.engine && heard.engine->identifiesLanguage();
      window.set_value(asks ? std::size_t(std::max<std::int64_t>(heard.engine->maxUtteranceSamples(), 0)) : 0);
    });
    auto endpointer = engines.endpointer ? engines.endpointer() : nullptr;
    if (!endpointer) endpointer = std::make_unique<speech::EnergyGateEndpointer>();
    heard.speech = speechOf(fileURL, *endpointer, window.get_future().share(), token);
    loading.join();
    if (loadFailure) std::rethrow_exception(loadFailure);
    return heard;
  });
  Heard heard = co_await std::move(hearing);
  if (token.isCancelled()) co_return platform::fail(Error::cancelled);
  // A set that does not load is unusable now: the run ends as its pass would have.
  if (!heard.engine) co_return platform::fail(Error::modelUnavailable);
  if (heard.speech.empty()) co_return Languages{};
  platform::log::Logger("FileTranscriber")
      .debug(std::string("[") + kLabel + "] identifying the language of " + std::to_string(heard.speech.size()) +
             " samples");
  auto identifying = identifySpokenLanguage(std::move(heard.engine), provisioner->engines().scheduler,
                                            speech::DecodeScheduler::nextTrack(),
                                            speech::DecodeScheduler::nextUtterance(), std::move(heard.speech), kLabel,
                                            nullptr, token);
  Languages languages = co_await std::move(identifying);
  if (token.isCancelled()) co_return platform::fail(Error::cancelled);
  co_return languages;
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
