#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/log/log_sinks.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/testing/qt/await_task.h"
#include "transcription/live/file_transcriber.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/tests/scripted_speech_test.h"

namespace ostrel {
namespace {

namespace media = platform::media;
namespace speech = platform::speech;
using Error = FileTranscriber::FileTranscriptionError;
using platform::testing::awaitTask;

// A WAV file of 16-bit mono samples, written by hand so that it may hold no frames at all.
void writeWav(const std::filesystem::path& path, int rate, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = std::uint32_t(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(std::uint32_t(rate));
  u32(std::uint32_t(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
}

struct Burst {
  double from;
  double to;
};

// 48 kHz stereo: a tone in each burst, silence around them.
media::testing::Channels burstsAt48k(double seconds, const std::vector<Burst>& bursts) {
  const auto frames = std::int64_t(seconds * 48000);
  media::testing::Channels channels(2, std::vector<float>(std::size_t(frames), 0.0f));
  for (const auto& burst : bursts) {
    for (auto i = std::int64_t(burst.from * 48000); i < std::int64_t(burst.to * 48000) && i < frames; ++i) {
      const float value = float(0.4 * std::sin(2 * M_PI * 300 * double(i) / 48000));
      channels[0][std::size_t(i)] = value;
      channels[1][std::size_t(i)] = value;
    }
  }
  return channels;
}

class FileTranscriberTest : public testing::ScriptedSpeechTest {
 protected:
  void SetUp() override {
    ScriptedSpeechTest::SetUp();
    folder = root.string() + "-files";
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    ScriptedSpeechTest::TearDown();
  }
  platform::Result<Transcript, Error> transcribe(const std::filesystem::path& file, TranscriptChannel channel,
                                                 const char* locale = "ja-JP",
                                                 FinalizeStallPolicy policy = FinalizeStallPolicy::storedFile()) {
    return drive(FileTranscriber::transcribe(file, provisioner(), channel, locale, policy,
                                             clock));
  }

  std::filesystem::path folder;
};

TEST_F(FileTranscriberTest, AFileAtAnotherRateIsFedOnTheAnalyzersTimeLineFromZero) {
  const auto file = folder / "mic.m4a";
  media::testing::writeFile(file, media::AudioFileSettings::alac(48000, 2), media::testing::sine(48000, 2, 100000));
  platform::Channel<speech::AnalyzerInput> stream;
  const auto format = media::AudioFormat::floatPlanar(16000, 1);
  auto fed = FileTranscriber::feedFile(file, format, stream);
  ASSERT_TRUE(fed.hasValue());
  EXPECT_DOUBLE_EQ(fed->durationSeconds, 100000.0 / 48000);
  stream.finish();
  std::int64_t frames = 0;
  int inputs = 0;
  while (auto input = stream.pop()) {
    ASSERT_EQ(input->buffer.format(), format);
    ASSERT_TRUE(input->bufferStartTime);
    EXPECT_EQ(*input->bufferStartTime, (media::MediaTime{frames, 16000}));
    // At most one read block's worth at the analyzer's rate.
    EXPECT_LE(input->buffer.frameLength(), 16384u / 3 + 1);
    frames += input->buffer.frameLength();
    ++inputs;
  }
  EXPECT_EQ(inputs, fed->inputs);
  EXPECT_NEAR(double(frames), 100000.0 / 3, 2);
}

// A short file is decoded in one piece; its words fall into one segment per burst.
TEST_F(FileTranscriberTest, ThreeBurstsGiveThreeSegmentsInsideThemOnTheChannelPassedIn) {
  const std::vector<Burst> bursts{{0.5, 1.5}, {3.0, 4.0}, {5.5, 6.5}};
  Engine::Runs words;
  for (const auto& burst : bursts) words.push_back({"あ", speech::TimeRange{burst.from + 0.2, 0.2}, 0.8});
  scriptOverEnergyGate({words});
  const auto file = folder / "speaker.m4a";
  media::testing::writeFile(file, media::AudioFileSettings::alac(48000, 2), burstsAt48k(8.0, bursts));

  auto transcript = transcribe(file, TranscriptChannel::speaker);
  ASSERT_TRUE(transcript.hasValue());
  EXPECT_EQ(transcript->version, 4);
  EXPECT_EQ(transcript->locale, "ja-JP");
  EXPECT_FALSE(transcript->partial);
  EXPECT_EQ(transcript->startedAtSeconds, 0);
  EXPECT_FALSE(transcript->labelSource);
  ASSERT_EQ(transcript->segments.size(), bursts.size());
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    const auto& segment = transcript->segments[i];
    EXPECT_EQ(segment.channel, TranscriptChannel::speaker);
    EXPECT_EQ(segment.text, "あ");
    ASSERT_TRUE(segment.words);
    ASSERT_EQ(segment.words->size(), 1u);
    const auto& word = segment.words->front();
    // A small margin for the resampler's delay and the gate's 30 ms frames.
    EXPECT_GE(word.startSeconds, bursts[i].from - 0.05) << i;
    EXPECT_LE(word.endSeconds, bursts[i].to + 0.05) << i;
    EXPECT_GE(segment.startSeconds, bursts[i].from - 0.05) << i;
  }
  EXPECT_TRUE(engine->calls().empty());
  ASSERT_EQ(engine->longCalls().size(), 1u);
  EXPECT_NEAR(double(engine->longCalls()[0].size()), 8.0 * 16000, 16);
}

// A stretch of a stored track, as the finishing asks for what the live path never decoded: only
// its audio is decoded, and its segments keep the track's own times.
TEST_F(FileTranscriberTest, ARangeIsDecodedAloneAndKeepsTheFilesTimes) {
  const std::vector<Burst> bursts{{0.5, 1.5}, {3.0, 4.0}, {5.5, 6.5}};
  scriptOverEnergyGate({});
  engine->setLongDecoder(
      [](const std::vector<float>& audio, const Engine::Progress&, const platform::CancellationToken&) {
        return speech::testing::wordsOnLoudStretches(audio);
      });
  const auto file = folder / "speaker.m4a";
  media::testing::writeFile(file, media::AudioFileSettings::alac(48000, 2), burstsAt48k(8.0, bursts));
  struct Case {
    FileRange range;
    std::vector<double> starts;
    double decodedSeconds;
  };
  const std::vector<Case> cases{
      {{2.5, 5.0}, {3.0}, 2.5},
      {{5.0, std::nullopt}, {5.5}, 3.0},
      {{9.0, std::nullopt}, {}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.startSeconds);
    const std::size_t before = engine->longCalls().size();
    auto transcript = drive(FileTranscriber::transcribe(file, provisioner(),
                                                        TranscriptChannel::speaker, "ja-JP",
                                                        FinalizeStallPolicy::storedFile(), clock, c.range));
    ASSERT_TRUE(transcript.hasValue());
    EXPECT_EQ(transcript->startedAtSeconds, c.range.startSeconds);
    ASSERT_EQ(transcript->segments.size(), c.starts.size());
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_NEAR(transcript->segments[i].startSeconds, c.starts[i], 0.05) << i;
      EXPECT_EQ(transcript->segments[i].channel, TranscriptChannel::speaker);
    }
    const auto calls = engine->longCalls();
    const double decoded = calls.size() > before ? double(calls.back().size()) / 16000 : 0.0;
    EXPECT_NEAR(decoded, c.decodedSeconds, 0.01);
  }
}

TEST_F(FileTranscriberTest, AFileOfNoFramesGivesAnEmptyTranscript) {
  script({{{"x", std::nullopt, std::nullopt}}}, {{0, 4800}});
  const auto file = folder / "empty.wav";
  writeWav(file, 48000, {});
  auto transcript = transcribe(file, TranscriptChannel::mic);
  ASSERT_TRUE(transcript.hasValue());
  EXPECT_EQ(transcript->version, 4);
  EXPECT_TRUE(transcript->segments.empty());
  EXPECT_TRUE(engine->calls().empty());
  EXPECT_TRUE(engine->longCalls().empty());
}

TEST_F(FileTranscriberTest, FilesThatCannotBeReadAndLocalesWithoutAssets) {
  script({{{"x", std::nullopt, std::nullopt}}}, {{0, 4800}});
  std::ofstream(folder / "notes.m4a") << "not audio at all";
  std::vector<std::int16_t> tone(16000, 1000);
  writeWav(folder / "tone.wav", 16000, tone);
  struct Case {
    std::filesystem::path file;
    const char* locale;
    Error error;
  };
  const std::vector<Case> cases{
      {folder / "missing.m4a", "ja-JP", Error::decodeFailed},
      {folder / "notes.m4a", "ja-JP", Error::decodeFailed},
      // English is not installed and cannot be; French is not supported.
      {folder / "tone.wav", "en-US", Error::modelUnavailable},
      {folder / "tone.wav", "fr-FR", Error::modelUnavailable},
  };
  for (const auto& c : cases) {
    auto transcript = transcribe(c.file, TranscriptChannel::mic, c.locale);
    ASSERT_FALSE(transcript.hasValue()) << c.file << " " << c.locale;
    EXPECT_EQ(transcript.error(), c.error) << c.file << " " << c.locale;
  }
  // Nothing was ever decoded.
  EXPECT_TRUE(engine->calls().empty());
  EXPECT_TRUE(engine->longCalls().empty());
}

TEST_F(FileTranscriberTest, AStalledFinalizeIsATimeOut) {
  script({{{"x", std::nullopt, std::nullopt}}}, {{0, 8000}});
  engine->hold();
  std::vector<std::int16_t> tone(32000, 1000);
  writeWav(folder / "tone.wav", 16000, tone);
  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(capture);
  auto transcript = transcribe(folder / "tone.wav", TranscriptChannel::mic, "ja-JP",
                               FinalizeStallPolicy{std::chrono::seconds(2), std::chrono::seconds(600), 0});
  engine->release();
  ASSERT_FALSE(transcript.hasValue());
  EXPECT_EQ(transcript.error(), Error::finalizeTimedOut);
  const auto messages = capture->messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("[import] finalize stalled") != std::string::npos;
  }));
}

// 16 kHz mono: a tone of one second at the start of every five.
std::vector<std::int16_t> burstEveryFiveSeconds(int seconds) {
  std::vector<std::int16_t> samples(std::size_t(seconds) * 16000, 0);
  for (int at = 1; at + 1 <= seconds; at += 5) {
    for (int i = at * 16000; i < (at + 1) * 16000; ++i) {
      samples[std::size_t(i)] = std::int16_t(12000 * std::sin(2 * M_PI * 300 * i / 16000.0));
    }
  }
  return samples;
}

// The reader runs at most a bounded queue ahead of the analyzer, and a queue that ends before the
// file does fails the feed.
TEST_F(FileTranscriberTest, TheReaderKeepsABoundedQueueAheadOfTheAnalyzer) {
  constexpr std::size_t kBlocks = FileTranscriber::kBlocksAhead + 8;
  writeWav(folder / "long.wav", 16000, std::vector<std::int16_t>(kBlocks * FileTranscriber::kReadBlockFrames, 1000));
  const auto format = media::AudioFormat::floatPlanar(16000, 1);
  for (const bool endEarly : {false, true}) {
    platform::Channel<speech::AnalyzerInput> stream;
    std::optional<platform::Result<FileTranscriber::Fed, Error>> fed;
    std::thread reader([&] {
      fed = FileTranscriber::feedFile(folder / "long.wav", format, stream);
      stream.finish();
    });
    for (int i = 0; i < 1000 && stream.size() < FileTranscriber::kBlocksAhead; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stream.size(), FileTranscriber::kBlocksAhead) << endEarly;
    std::size_t taken = 0;
    if (endEarly) stream.finish();
    while (stream.pop()) ++taken;
    reader.join();
    ASSERT_TRUE(fed) << endEarly;
    if (endEarly) {
      ASSERT_FALSE(fed->hasValue());
      EXPECT_EQ(fed->error(), Error::decodeFailed);
    } else {
      ASSERT_TRUE(fed->hasValue());
      EXPECT_EQ(taken, std::size_t(fed->value().inputs));
      EXPECT_GE(taken, kBlocks);
    }
  }
}

// Ten minutes that decode at 0.4 s per second of audio, reporting each window as they go: the
// file is decoded while it is fed, so neither the finalize's cap nor the stall watch ends it,
// and every burst keeps its place on the time line.
TEST_F(FileTranscriberTest, ALongFileThatDecodesSlowlyButSteadilyIsTranscribed) {
  constexpr int kSeconds = 600;
  scriptOverEnergyGate({});
  engine->setLongDecoder([this](const std::vector<float>& audio, const Engine::Progress& progress,
                                 const platform::CancellationToken&) {
    constexpr std::size_t kWindow = 206400;
    for (std::size_t at = 0; at < audio.size(); at += kWindow) {
      const double seconds = 0.4 * double(kWindow) / 16000;
      clock.advance(std::chrono::milliseconds(std::int64_t(1000 * seconds)));
      progress({0, 0, 1, seconds, double(at + kWindow) / double(audio.size()), std::nullopt});
    }
    return speech::testing::wordsOnLoudStretches(audio);
  });
  writeWav(folder / "long.wav", 16000, burstEveryFiveSeconds(kSeconds));

  auto transcript = transcribe(folder / "long.wav", TranscriptChannel::mic);
  ASSERT_TRUE(transcript.hasValue()) << int(transcript.error());
  ASSERT_EQ(transcript->segments.size(), std::size_t(kSeconds / 5));
  for (std::size_t i = 0; i < transcript->segments.size(); ++i) {
    EXPECT_NEAR(transcript->segments[i].startSeconds, 1.0 + 5.0 * double(i), 0.02) << i;
  }
  EXPECT_GT(engine->longCalls().size(), 1u);
}

// Each piece's windows take 40 s on the injected clock, after waiting 30 s for their threads,
// where the engine's timing says a window takes 20 s: slow but advancing, the file is
// transcribed. A decoder that stops inside a window, while the file is still read or at its
// finalize, is failed with the stall error once that window has run four times the slowest
// window's cost, not 15 s after it began.
TEST_F(FileTranscriberTest, ASlowDecodeCompletesAndADecoderThatStopsFailsWithTheStallError) {
  constexpr double kWindowSeconds = 40;
  constexpr double kExpected = 20;
  struct Case {
    const char* name;
    // The piece (from 1) whose second window never ends; 0 for none.
    int stopsInPiece;
  };
  for (const Case c : {Case{"advancing", 0}, Case{"stops while the file is read", 1}, Case{"stops at the finalize", 2}}) {
    SCOPED_TRACE(c.name);
    scriptOverEnergyGate({});
    int piece = 0;
    std::optional<platform::Nanos> stoppedAt;
    engine->setLongDecoder([&](const std::vector<float>& audio, const Engine::Progress& progress,
                               const platform::CancellationToken& token) -> Engine::Runs {
      ++piece;
      for (int window = 1; window <= 2; ++window) {
        progress({1, 0, 0, std::nullopt, 0, std::nullopt});
        if (!clock.sleepFor(platform::ClockKind::continuous, platform::seconds(30), token)) return {};
        progress({0, 1, 1, std::nullopt, 0, kExpected});
        if (piece == c.stopsInPiece && window == 2) {
          stoppedAt = clock.now(platform::ClockKind::continuous);
          (void)clock.sleepFor(platform::ClockKind::continuous, std::chrono::hours(24), token);
          return {};
        }
        if (!clock.sleepFor(platform::ClockKind::continuous, platform::seconds(kWindowSeconds), token)) return {};
        progress({0, 0, 1, kWindowSeconds, window / 2.0, kExpected});
      }
      return speech::testing::wordsOnLoudStretches(audio);
    });
    writeWav(folder / "slow.wav", 16000, burstEveryFiveSeconds(150));

    auto transcript = drive(FileTranscriber::transcribe(folder / "slow.wav", provisioner(),
                                                        TranscriptChannel::mic, "ja-JP", FinalizeStallPolicy::storedFile(),
                                                        clock),
                            500, platform::seconds(2));
    if (c.stopsInPiece == 0) {
      ASSERT_TRUE(transcript.hasValue()) << int(transcript.error());
      EXPECT_EQ(transcript->segments.size(), 30u);
      EXPECT_EQ(piece, 2);
      continue;
    }
    ASSERT_FALSE(transcript.hasValue());
    EXPECT_EQ(transcript.error(), Error::finalizeTimedOut);
    ASSERT_TRUE(stoppedAt);
    const auto waited = clock.now(platform::ClockKind::continuous) - *stoppedAt;
    EXPECT_GE(waited, platform::seconds(4 * kWindowSeconds));
    EXPECT_LT(waited, platform::seconds(4 * kWindowSeconds + 5));
  }
}

// A decode that fails while the file is still being read fails the run at once with
// decodeFailed, rather than once the stall watch gives up on a reader waiting for the analyzer.
TEST_F(FileTranscriberTest, ADecodeThatFailsWhileTheFileIsReadFailsTheRunAtOnce) {
  scriptOverEnergyGate({});
  engine->failWith(speech::EngineError{"model exploded"});
  writeWav(folder / "long.wav", 16000, burstEveryFiveSeconds(300));
  const auto policy = FinalizeStallPolicy::storedFile();
  const auto startedAt = clock.now(platform::ClockKind::continuous);

  auto transcript = transcribe(folder / "long.wav", TranscriptChannel::mic, "ja-JP", policy);
  ASSERT_FALSE(transcript.hasValue());
  EXPECT_EQ(transcript.error(), Error::decodeFailed);
  EXPECT_LT(clock.now(platform::ClockKind::continuous) - startedAt, policy.stallThreshold);
  // Nothing after the piece that failed.
  EXPECT_EQ(engine->longCalls().size(), 1u);
}

// The last piece is decoded once the whole file has been read: its decode failing fails the run
// too, rather than leaving a transcript short of that piece.
TEST_F(FileTranscriberTest, ADecodeThatFailsOnceTheFileIsReadFailsTheRun) {
  scriptOverEnergyGate({});
  engine->failWith(speech::EngineError{"model exploded"});
  writeWav(folder / "short.wav", 16000, burstEveryFiveSeconds(20));

  auto transcript = transcribe(folder / "short.wav", TranscriptChannel::mic);
  ASSERT_FALSE(transcript.hasValue());
  EXPECT_EQ(transcript.error(), Error::decodeFailed);
  EXPECT_EQ(engine->longCalls().size(), 1u);
}

// A run given up on stops its analyzer where it is: the run ends as cancelled as soon as the
// piece under way has seen its token, and nothing of the file is decoded after it.
TEST_F(FileTranscriberTest, ACancelledRunStopsItsDecodeAndEndsAsCancelled) {
  scriptOverEnergyGate({});
  platform::CancellationSource giving;
  std::atomic<int> pieces{0};
  std::atomic<bool> decoding{false};
  engine->setLongDecoder([&](const std::vector<float>& audio, const Engine::Progress& progress,
                             const platform::CancellationToken& token) -> Engine::Runs {
    decoding = true;
    progress({0, 1, 1, std::nullopt, 0, std::nullopt});
    // The run is given up on while its first piece is decoded.
    if (++pieces == 1) giving.cancel();
    const bool slept = clock.sleepFor(platform::ClockKind::continuous, platform::seconds(20), token);
    decoding = false;
    return slept ? speech::testing::wordsOnLoudStretches(audio) : Engine::Runs{};
  });
  writeWav(folder / "long.wav", 16000, burstEveryFiveSeconds(600));

  auto transcript = drive(FileTranscriber::transcribe(folder / "long.wav", provisioner(),
                                                      TranscriptChannel::mic, "ja-JP", FinalizeStallPolicy::storedFile(),
                                                      clock, {}, giving.token()),
                          200, platform::seconds(1));
  ASSERT_FALSE(transcript.hasValue());
  EXPECT_EQ(transcript.error(), Error::cancelled);
  EXPECT_FALSE(decoding);
  EXPECT_EQ(pieces, 1);
}

// An engine that identifies languages and keeps what it was asked on and what it decoded.
class AudioKeepingIdentifier final : public speech::testing::ScriptedWindowEngine {
 public:
  struct Piece {
    std::vector<float> audio;
    std::vector<std::pair<double, double>> utterances;
  };
  platform::Result<Runs, speech::EngineError> decode(std::span<const float>, int,
                                                     const platform::CancellationToken&) override {
    return Runs{};
  }
  platform::Result<Finals, speech::EngineError> decodeLong(std::vector<float> audio, const speech::PieceSpeech& speech,
                                                           const Progress&, const platform::CancellationToken&) override {
    std::lock_guard lock(mutex);
    decoded.push_back({std::move(audio), speech.utterances});
    return Finals{};
  }
  bool identifiesLanguage() const override { return true; }
  platform::Result<std::map<std::string, double>, speech::EngineError> identifyPieceLanguage(
      std::span<const float> piece, const speech::PieceSpeech& speech, const platform::CancellationToken&) override {
    std::lock_guard lock(mutex);
    asked.push_back({{piece.begin(), piece.end()}, speech.utterances});
    if (speech.utterances.empty()) return std::map<std::string, double>{};
    return answer;
  }
  void forgetPieceLanguage() override {
    std::lock_guard lock(mutex);
    ++forgotten;
  }
  std::int64_t minimumPauseSamples() const override { return pause; }

  std::map<std::string, double> answer{{"en", 1.0}};
  std::int64_t pause = 16000;
  int forgotten = 0;
  std::mutex mutex;
  std::vector<Piece> asked;
  std::vector<Piece> decoded;
};

// An import's pass asks the language of the first piece that holds speech, cut into its
// utterances as the pass cuts it, before it decodes it, so that the window the pass decodes first
// is the one asked; a file without speech is read in Japanese. An English file is decoded by the
// English set's engine where that engine cuts a file alike (the engine asked lets go of what it
// kept for the piece), and otherwise ends the pass for the English one.
TEST_F(FileTranscriberTest, AnImportsPassIsReadInTheLanguageItsFirstPieceOfSpeechIsIdentifiedIn) {
  using Heard = std::map<std::string, double>;
  const Heard english{{"en", 0.9}, {"ja", 0.02}, {"de", 0.05}};
  enum class English { alike, none, cutsOtherwise };
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> cuts;
    Heard heard;
    English englishEngine;
    std::optional<std::string> locale;  // none: the run ends for the English pass
  };
  const Case cases[] = {
      {"English", {{16000, 48000}, {80000, 120000}}, english, English::alike, "en-US"},
      {"English over several windows", {{16000, 48000}, {80000, 400000}, {560000, 700000}, {900000, 1000000}},
       english, English::alike, "en-US"},
      {"English, no English set", {{16000, 48000}, {80000, 120000}}, english, English::none, std::nullopt},
      {"English, a set that cuts otherwise", {{16000, 48000}, {80000, 120000}}, english, English::cutsOtherwise,
       std::nullopt},
      {"Japanese", {{16000, 48000}, {80000, 120000}}, Heard{{"ja", 0.95}}, English::alike, "ja-JP"},
      {"no language clearly", {{16000, 48000}, {80000, 120000}}, Heard{{"en", 0.45}, {"ja", 0.4}}, English::alike,
       "ja-JP"},
      {"no speech", {}, english, English::alike, "ja-JP"},
  };
  const auto file = folder / "imported.wav";
  std::vector<std::int16_t> samples(1200000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::int16_t(int(i % 20011) - 10000);
  writeWav(file, 16000, samples);
  for (const auto& c : cases) {
    auto japanese = std::make_shared<AudioKeepingIdentifier>();
    japanese->answer = c.heard;
    auto inEnglish = std::make_shared<AudioKeepingIdentifier>();
    if (c.englishEngine == English::cutsOtherwise) inEnglish->pause = 8000;
    engines = {[&](speech::SpeechJob job) -> std::shared_ptr<speech::RecognitionEngine> {
                 if (job != speech::SpeechJob::english) return japanese;
                 return c.englishEngine == English::none ? nullptr : inEnglish;
               },
               [&] { return std::make_unique<speech::testing::ScriptedEndpointer>(c.cuts); }, scheduler};

    const auto transcript = drive(FileTranscriber::transcribe(file, provisioner(), TranscriptChannel::mixed, "ja-JP",
                                                              FinalizeStallPolicy::storedFile(), clock, {}, {}, true));
    const bool speaks = !c.cuts.empty();
    if (c.locale) {
      ASSERT_TRUE(transcript.hasValue()) << c.what;
      EXPECT_EQ(transcript->locale, *c.locale) << c.what;
    } else {
      ASSERT_FALSE(transcript.hasValue()) << c.what;
      EXPECT_EQ(transcript.error(), Error::spokenInEnglish) << c.what;
    }

    const bool readInEnglish = c.locale == "en-US";
    std::lock_guard lock(japanese->mutex);
    std::lock_guard englishLock(inEnglish->mutex);
    ASSERT_EQ(japanese->asked.size(), speaks ? 1u : 0u) << c.what;
    EXPECT_TRUE(inEnglish->asked.empty()) << c.what;
    const auto& reader = readInEnglish ? *inEnglish : *japanese;
    EXPECT_EQ((readInEnglish ? *japanese : *inEnglish).decoded.empty(), true) << c.what;
    if (!c.locale) {
      EXPECT_TRUE(japanese->decoded.empty()) << c.what;
    } else {
      ASSERT_FALSE(reader.decoded.empty()) << c.what;
    }
    EXPECT_EQ(japanese->forgotten, speaks && c.heard == english ? 1 : 0) << c.what;
    if (!speaks || !c.locale) continue;
    const auto& asked = japanese->asked.front();
    const auto& decoded = reader.decoded.front();
    EXPECT_EQ(asked.audio, decoded.audio) << c.what;
    EXPECT_EQ(asked.utterances, decoded.utterances) << c.what;
    EXPECT_FALSE(asked.utterances.empty()) << c.what;
  }
}

// An import's early load makes an endpointer (the voice-activity model loads with the first)
// and asks for no engine: a stored set that failed to load then would be reported unusable
// before the pass's install, which would replace it within the import.
TEST_F(FileTranscriberTest, TheEarlyLoadMakesAnEndpointerAndLoadsNoSet) {
  int enginesAsked = 0, endpointersMade = 0;
  engines = {[&](speech::SpeechJob) -> std::shared_ptr<speech::RecognitionEngine> {
               ++enginesAsked;
               return nullptr;
             },
             [&]() -> std::unique_ptr<speech::Endpointer> {
               ++endpointersMade;
               return nullptr;
             },
             scheduler};
  FileTranscriber::loadVoiceActivityModel(provisioner());
  EXPECT_EQ(endpointersMade, 1);
  EXPECT_EQ(enginesAsked, 0);

  // A run given up on loads nothing.
  platform::CancellationSource cancel;
  cancel.cancel();
  FileTranscriber::loadVoiceActivityModel(provisioner(), cancel.token());
  EXPECT_EQ(endpointersMade, 1);
}

TEST(FileTranscriberChannels, EverySegmentTakesTheChannelAndKeepsTheRest) {
  TranscriptSegment a;
  a.startSeconds = 2;
  a.text = "a";
  a.channel = TranscriptChannel::mic;
  TranscriptSegment b = a;
  b.text = "b";
  b.channel = TranscriptChannel::speaker;
  auto set = FileTranscriber::settingChannel(TranscriptChannel::mixed, {a, b});
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].text, "a");
  EXPECT_EQ(set[1].text, "b");
  a.channel = b.channel = TranscriptChannel::mixed;
  EXPECT_EQ(set[0], a);
  EXPECT_EQ(set[1], b);
}

}  // namespace
}  // namespace ostrel
