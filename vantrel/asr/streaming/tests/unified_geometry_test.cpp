/*
 * Pins the sample and frame arithmetic of the unified recogniser and of the mel features built on
 * it. The geometry tests compare configuration, batch layout and windower results with worked
 * numbers, and the mel tests run synthetic noise through the extractor. The windower is stateful:
 * a nextWindow call that returns a window also moves the consumed position, so the order of calls
 * matters. The last test joins both halves, cutting the windower's windows out of a stream and
 * passing them on with their start sample. One encoder frame is 1280 samples, or 8 mel steps of
 * 160.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vantrel/asr/streaming/unified_config.h"
#include "vantrel/asr/streaming/unified_mel_extractor.h"
#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {
namespace {

using Window = UnifiedStreamingWindow;

// A window is 70 left frames plus chunk plus right context: 70 + 2 + 2 = 74 frames give 74 * 1280
// = 94720 samples and 94720 / 160 + 1 = 593 mel frames. Latency counts only chunk and right
// context at 80 ms a frame, so 2 + 2 gives 320 ms.
TEST(UnifiedGeometry, ConfigurationsLayoutAndPrecision) {
  struct Row {
    std::int64_t chunk, right, windowSamples, latency, melFrames;
    const char* tag;
  };
  for (const auto& row : std::vector<Row>{{2, 2, 94720, 320, 593, "70_2_2"},
                                          {7, 1, 99840, 640, 625, "70_7_1"},
                                          {7, 7, 107520, 1120, 673, "70_7_7"},
                                          {13, 13, 122880, 2080, 769, "70_13_13"}}) {
    const auto config = UnifiedConfig::streaming(row.chunk, row.right);
    EXPECT_EQ(config.windowSamples(), row.windowSamples) << row.tag;
    EXPECT_EQ(config.latencyMs(), row.latency) << row.tag;
    EXPECT_EQ(config.modelTag(), row.tag);
    EXPECT_EQ(UnifiedMelExtractor::make(config.windowSamples()).totalFrames, row.melFrames) << row.tag;
    EXPECT_EQ(config.chunkSamples(), row.chunk * 1280);
    EXPECT_EQ(config.rightContextSamples(), row.right * 1280);
  }
  EXPECT_EQ(UnifiedMelExtractor::make(240000).totalFrames, 1501);

  EXPECT_EQ(unifiedEncoderPrecision("int8"), UnifiedEncoderPrecision::int8);
  EXPECT_EQ(unifiedEncoderPrecision("fp16"), UnifiedEncoderPrecision::fp16);
  EXPECT_EQ(unifiedEncoderPrecision("FP16"), std::nullopt);
  EXPECT_EQ(unifiedEncoderPrecision(""), std::nullopt);

  const UnifiedBatchLayout layout{UnifiedConfig{}};
  EXPECT_EQ(layout.windowSamples(), 239360);
  EXPECT_EQ(layout.overlapSamples(), 32000);
  using Starts = std::vector<std::int64_t>;
  // Starts lie 239360 - 32000 = 207360 samples apart, and another window is added only when audio
  // runs past the end of the previous one. So 239361 needs a second window, while 207360, exactly
  // one stride, does not.
  for (const auto& [total, starts] : std::vector<std::pair<std::int64_t, Starts>>{
           {239360, {0}}, {239361, {0, 207360}}, {480000, {0, 207360, 414720}}, {207360, {0}}, {0, {}}, {-5, {}}}) {
    EXPECT_EQ(layout.windowStarts(total), starts) << total;
  }
}

TEST(UnifiedGeometry, StreamingWindowsOfThe2080msGeometry) {
  UnifiedStreamingWindower windower{UnifiedConfig::streaming(13, 13)};
  // The first window needs chunk plus right context, 26 * 1280 = 33280 samples; one sample less
  // gives nothing.
  EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
  EXPECT_EQ(windower.nextWindow(33280, false), (Window{0, 33280, 0, 13}));
  // Each later window needs one more chunk: 33280 + 13 * 1280 = 49920. The third field is the
  // start in frames, the fourth the right-context frames held back for a later window.
  EXPECT_EQ(windower.nextWindow(49920, false), (Window{0, 49920, 0, 13}));
  std::optional<Window> window;
  // However much audio is available, the end moves one chunk per call. The start stays at 0 until
  // the end passes the window length: 133120 - 122880 = 10240, frame 8.
  while ((window = windower.nextWindow(1'000'000, false)) && window->endSample < 133120) {
    EXPECT_EQ(window->startSample, 0);
  }
  // The first window of full length, then one chunk further.
  EXPECT_EQ(window, (Window{10240, 133120, 8, 13}));
  EXPECT_EQ(windower.nextWindow(1'000'000, false), (Window{26880, 149760, 21, 13}));
  EXPECT_EQ(windower.nextWindow(149760, false), std::nullopt);

  // The last window ends at the last sample; its start is raised to a whole frame.
  EXPECT_EQ(windower.nextWindow(139880 + 20000, true), (Window{37120, 159880, 29, 0}));
  EXPECT_TRUE(windower.finalFlushEmitted);
  EXPECT_EQ(windower.nextWindow(1'000'000, true), std::nullopt);

  UnifiedStreamingWindower unaligned{UnifiedConfig::streaming(13, 13)};
  unaligned.consumedSamples = 133120;
  EXPECT_EQ(unaligned.nextWindow(139880, true), (Window{17920, 139880, 14, 0}));

  UnifiedStreamingWindower flush{UnifiedConfig::streaming(13, 13)};
  flush.consumedSamples = 33280;
  EXPECT_EQ(flush.nextWindow(40000, true), (Window{0, 40000, 0, 0}));
  EXPECT_TRUE(flush.finalFlushEmitted);
  EXPECT_EQ(flush.nextWindow(40000, true), std::nullopt);

  UnifiedStreamingWindower consumed{UnifiedConfig::streaming(13, 13)};
  consumed.consumedSamples = 33280;
  // No audio is new, yet a flush is still due: the 13 right-context frames of the window ending at
  // 33280 have not been decoded.
  EXPECT_EQ(consumed.nextWindow(33280, true), (Window{0, 33280, 0, 0}));
  UnifiedStreamingWindower empty{UnifiedConfig::streaming(13, 13)};
  EXPECT_EQ(empty.nextWindow(0, true), std::nullopt);
  EXPECT_FALSE(empty.finalFlushEmitted);
}

TEST(UnifiedMel, FramesAreNormalisedPerBinOverTheValidFramesOnly) {
  const auto extractor = UnifiedMelExtractor::make(UnifiedConfig{}.windowSamples());
  std::mt19937 generator(3);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> window(122880, 0.0f);
  for (std::size_t i = 0; i < 64000; ++i) window[i] = normal(generator);

  // A valid frame takes 160 samples, so 0 and 100 both give none. The window holds noise, so the
  // zeros come from the valid count and not from the content.
  for (const std::int64_t valid : {0, 100}) {
    auto features = extractor.extract(window, valid);
    ASSERT_TRUE(features);
    EXPECT_EQ(features->melLength->value(0), 0) << valid;
    for (std::int64_t i = 0; i < features->mel->count(); ++i) ASSERT_EQ(features->mel->value(i), 0.0) << valid;
  }
  // One valid frame: each bin minus its own mean.
  auto one = extractor.extract(window, 160);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->melLength->value(0), 1);
  for (std::int64_t i = 0; i < one->mel->count(); ++i) ASSERT_EQ(one->mel->value(i), 0.0);

  auto full = extractor.extract(window, 122880);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->mel->shape(), (std::vector<std::int64_t>{1, 128, 769}));
  EXPECT_EQ(full->melLength->value(0), 768);

  // 400 valid frames: zero mean and unit deviation per bin over them, zeros after them, laid
  // out bin-major from the frame-major front end.
  auto part = extractor.extract(window, 64000);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->melLength->value(0), 400);
  for (const std::int64_t m : {0, 40, 127}) {
    double sum = 0, squares = 0;
    for (std::int64_t t = 0; t < 400; ++t) sum += part->mel->value({0, m, t});
    for (std::int64_t t = 0; t < 400; ++t) squares += std::pow(part->mel->value({0, m, t}) - sum / 400, 2);
    EXPECT_NEAR(sum / 400, 0.0, 1e-4) << m;
    // The deviation divides by 400 - 1. An extractor dividing by 400 would give about 1.00125
    // here, outside the tolerance.
    EXPECT_NEAR(std::sqrt(squares / 399), 1.0, 1e-3) << m;
    for (std::int64_t t = 400; t < 769; ++t) ASSERT_EQ(part->mel->value({0, m, t}), 0.0);
  }
  auto flat = extractor.mel->computeFlat(window);
  // Normalises in place, still frame-major: bin 7 of frame 123 sits at 123 * 128 + 7, while the
  // extracted array is indexed bin first.
  UnifiedMelExtractor::normalizePerFeature(flat.values, 769, 128, 400);
  EXPECT_FLOAT_EQ(static_cast<float>(part->mel->value({0, 7, 123})), flat.values[123 * 128 + 7]);
}

TEST(UnifiedMel, AStreamsFramesAreComputedOnceAndReusedExactly) {
  // Windows of the 320 ms geometry over two streams of noise with quiet stretches: the
  // extractor that keeps the stream's frames gives exactly what a fresh extraction gives.
  const UnifiedConfig config = UnifiedConfig::streaming(2, 2);
  const auto kept = UnifiedMelExtractor::make(config.windowSamples());
  for (const std::uint32_t seed : {1u, 2u}) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> stream(16000 * 12 + 700);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = (i / 16000) % 3 == 1 ? 0.0f : normal(generator);
    UnifiedStreamingWindower windower{config};
    std::vector<float> window;
    int windows = 0;
    for (const bool isFinal : {false, true}) {
      while (auto next = windower.nextWindow(static_cast<std::int64_t>(stream.size()), isFinal)) {
        const std::int64_t count = next->endSample - next->startSample;
        // Refilled with zeros for each window: the flush starts at 98560 and holds only 94140 of
        // 94720 samples, so its tail would otherwise keep the previous window's audio.
        window.assign(static_cast<std::size_t>(config.windowSamples()), 0.0f);
        std::copy_n(stream.begin() + next->startSample, count, window.begin());
        UnifiedMelExtractor::Features reused;
        ASSERT_TRUE(kept.extractInto(window, count, reused, next->startSample));
        auto fresh = UnifiedMelExtractor::make(config.windowSamples()).extract(window, count);
        ASSERT_TRUE(fresh);
        ASSERT_EQ(reused.melLength->value(0), fresh->melLength->value(0));
        const auto* a = static_cast<const float*>(reused.mel->dataPointer());
        const auto* b = static_cast<const float*>(fresh->mel->dataPointer());
        ASSERT_TRUE(std::equal(a, a + reused.mel->count(), b)) << "window ending at " << next->endSample;
        ++windows;
      }
    }
    // Regular windows end at 5120, 7680 and so on up to 192000, which makes 74; the flush ending
    // at 192700 is the 75th.
    EXPECT_GT(windows, 70);
    kept.resetStream();  // the next stream's sample 0 is new audio
  }
}

}  // namespace
}  // namespace vantrel
