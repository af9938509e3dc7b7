/*
 * Times transcript encoding and decoding, echo removal, speaker labelling, the signal observer and
 * file hashing on generated data. Each benchmark prepares its input before its `for (auto _ :
 * state)` loop, because the library times that loop alone; DoNotOptimize keeps the compiler from
 * dropping a result nobody reads. The labelling benchmarks run their steps as a chain, each step
 * taking the output of the one before.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

#include "library/model/transcript.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/file_descriptor.h"
#include "platform/json/json_writer.h"
#include "platform/media/pcm_buffer.h"
#include "transcription/echo_duplicate_removal.h"
#include "transcription/speaker_labels.h"
#include "transcription/speaker_signal_observer.h"
#include "transcription/speaker_spans.h"

namespace ostrel {
namespace {

// Three hours: 4,000 segments of ten words, alternating tracks, with echoes and labels.
Transcript threeHours() {
  // The fixed seed gives the same words on each call, so benchmarks that start from this
  // transcript work on equal input and their times can be compared.
  std::mt19937 random(1);
  const char* words[] = {"今日", "は", "予算", "の", "話", "を", "します", "では", "次", "です", "確認"};
  Transcript transcript;
  transcript.locale = "ja-JP";
  for (int i = 0; i < 4000; ++i) {
    TranscriptSegment segment;
    // 4,000 starts 2.7 s apart make 10,800 s. A segment lasts 2.5 s, which leaves a 0.2 s gap, and
    // its tenth word ends at 2.4845 s, still inside it.
    segment.startSeconds = i * 2.7;
    segment.channel = i % 2 == 0 ? TranscriptChannel::mic : TranscriptChannel::speaker;
    segment.id = "ID-" + std::to_string(i);
    segment.confidence = 0.8;
    segment.words.emplace();
    for (int w = 0; w < 10; ++w) {
      const double start = segment.startSeconds + w * 0.25;
      const char* text = words[random() % std::size(words)];
      segment.words->push_back({start + 0.00123, start + 0.2345, text, 0.91234});
      segment.text += text;
    }
    segment.endSeconds = segment.startSeconds + 2.5;
    transcript.segments.push_back(std::move(segment));
  }
  return transcript;
}

void BM_EncodeTranscript(benchmark::State& state) {
  const Transcript transcript = threeHours();
  for (auto _ : state) benchmark::DoNotOptimize(transcript.encodedCompact().value());
}
BENCHMARK(BM_EncodeTranscript)->Unit(benchmark::kMillisecond);

// Encodes the same transcript as BM_EncodeTranscript, but builds the JSON value inside the loop,
// so the cost of the tree counts.
void BM_EncodeTranscriptThroughTheTree(benchmark::State& state) {
  const Transcript transcript = threeHours();
  const platform::json::JsonWriter writer(platform::json::JsonWriter::compact());
  for (auto _ : state) benchmark::DoNotOptimize(writer.write(transcript.toJson()).value());
}
BENCHMARK(BM_EncodeTranscriptThroughTheTree)->Unit(benchmark::kMillisecond);

void BM_DecodeTranscript(benchmark::State& state) {
  const std::string bytes =
      platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(threeHours().toJson()).value();
  state.counters["bytes"] = double(bytes.size());
  for (auto _ : state) benchmark::DoNotOptimize(Transcript::decode(bytes).value());
}
BENCHMARK(BM_DecodeTranscript)->Unit(benchmark::kMillisecond);

void BM_RemoveEchoDuplicates(benchmark::State& state) {
  std::vector<TranscriptSegment> segments = threeHours().segments;
  // Every fourth microphone segment repeats the system audio under it.
  // Every microphone segment overlaps the system audio after it; every fourth repeats it.
  for (std::size_t i = 0; i + 1 < segments.size(); i += 2) {
    // For i = 0 the microphone segment moves to 2.7–5.2 s, exactly over segment 1, and takes its
    // text. For i = 2 it moves to 6.9–9.4 s, 1.3 s over segment 3, which starts at 8.1 s, and
    // keeps its own text.
    segments[i].startSeconds = segments[i + 1].startSeconds - (i % 8 == 0 ? 0 : 1.2);
    segments[i].endSeconds = segments[i].startSeconds + 2.5;
    if (i % 8 == 0) segments[i].text = segments[i + 1].text;
  }
  segments = TranscriptSegment::stableSortedByStart(std::move(segments));
  for (auto _ : state) benchmark::DoNotOptimize(removeEchoDuplicateSegments(segments));
}
BENCHMARK(BM_RemoveEchoDuplicates)->Unit(benchmark::kMillisecond);

void BM_ApplyLabels(benchmark::State& state) {
  const std::vector<TranscriptSegment> segments = threeHours().segments;
  std::vector<LabelledSpan> spans;
  // A span starts with each pair of segments and lasts 5.0 s of the pair's 5.4 s, so the speaker
  // segment, 2.7 to 5.2 s into the pair, runs 0.2 s past its end. The labels cycle through three
  // numbers.
  for (int i = 0; i < 2000; ++i) spans.push_back({"話者" + std::to_string(1 + i % 3), i * 5.4, i * 5.4 + 5.0});
  const TranscriptChannelSet channels = {TranscriptChannel::speaker};
  for (auto _ : state) {
    // The input is const and the chain starts from it again on each pass, so no pass works on
    // segments already split.
    auto joined = coalesceSplitSegments(segments);
    auto divided = splitSegmentsAtSpeakerChanges(joined, spans, channels);
    auto sorted = TranscriptSegment::stableSortedByStart(std::move(divided));
    benchmark::DoNotOptimize(labelSegments(sorted, spans, channels, false));
  }
}
BENCHMARK(BM_ApplyLabels)->Unit(benchmark::kMillisecond);

// One second of 48 kHz stereo in the pipeline's 4,096-frame buffers.
void BM_SpeakerSignalObserverSecond(benchmark::State& state) {
  const auto format = platform::media::AudioFormat::floatPlanar(48000, 2);
  auto buffer = platform::media::PcmBuffer::make(format, 4096).value();
  buffer.setFrameLength(4096);
  std::mt19937 random(3);
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t i = 0; i < 4096; ++i) buffer.channel(c)[i] = i % 7 == 0 ? 0.0f : float(random() % 100) / 1000;
  }
  SpeakerSignalObserver observer(format);
  // The position and the observer live outside the loop, so the observer sees one unbroken stream
  // over all iterations.
  std::int64_t position = 0;
  for (auto _ : state) {
    // Whole buffers only: twelve rounds pass 49,152 frames, slightly more than one second.
    for (std::int64_t frames = 0; frames < 48000; frames += 4096) {
      observer.consume(buffer, position);
      position += 4096;
    }
  }
}
BENCHMARK(BM_SpeakerSignalObserverSecond)->Unit(benchmark::kMicrosecond);

// A 2,000-span run of three speakers with a rename and a merge, resolved and applied to
// the three-hour transcript (the file work of the application aside).
void BM_LabelFromARun(benchmark::State& state) {
  const std::vector<TranscriptSegment> segments = threeHours().segments;
  SpeakersArtifact run;
  for (int i = 0; i < 2000; ++i) run.spans.push_back({std::to_string(i % 3), i * 5.4, i * 5.4 + 5.0, 0.9, 0.9});
  // The ids \"0\" to \"2\" match those the spans cycle through, so each span has its cluster.
  for (int c = 0; c < 3; ++c) run.clusters.push_back({std::to_string(c), 3600, std::vector<float>(256, 0.1f), 0.9});
  SpeakerEditsArtifact edits = SpeakerEditsArtifact::fresh(run);
  edits.identities[edits.identityIndex("0", run)].displayName = "佐藤";
  edits.merge(run, "2", "1");
  const TranscriptChannelSet channels = {TranscriptChannel::speaker};
  for (auto _ : state) {
    // Resolving the edits is timed here, unlike in BM_ApplyLabels, whose spans come ready-made.
    auto spans = SpeakerSpans::resolvedSpans(run, edits);
    auto joined = coalesceSplitSegments(segments);
    auto divided = splitSegmentsAtSpeakerChanges(joined, spans, channels);
    auto sorted = TranscriptSegment::stableSortedByStart(std::move(divided));
    benchmark::DoNotOptimize(labelSegments(sorted, spans, channels, true));
  }
}
BENCHMARK(BM_LabelFromARun)->Unit(benchmark::kMillisecond);

// SHA-256 of a 500 MB model file in 1 MiB reads.
void BM_VerifyModelFile(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / "ostrel-bench-model.bin";
  {
    // The inner block closes the stream, which flushes its last bytes before the file is opened
    // for reading.
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\x5a');
    for (int i = 0; i < 500; ++i) out.write(block.data(), std::streamsize(block.size()));
  }
  const platform::fs::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  for (auto _ : state) benchmark::DoNotOptimize(platform::crypto::sha256OfFile(fd.get()).value());
  // The cast comes first so that the product is 64-bit: five iterations would already be
  // 2,621,440,000 bytes, too many for a 32-bit int.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 500 * (1 << 20));
  std::filesystem::remove(file);
}
// A fixed count spares the library its trial runs, which would write the 500 MiB file again.
BENCHMARK(BM_VerifyModelFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel
