#include <gtest/gtest.h>

#include <QObject>

#include <cmath>
#include <limits>

#include "activity/content_sampler.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/ocr/testing/fake_text_recognizer.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/x11/testing/fake_window_system.h"

namespace ostrel {
namespace {

using platform::ocr::FakeTextRecognizer;
using platform::ocr::TextObservation;
using platform::x11::FakeWindowCapture;

TextObservation line(std::string text, double y, double height = 0.05) {
  TextObservation observation;
  observation.box = {0.1, y, 0.5, height};
  if (!text.empty()) observation.candidates = {std::move(text)};
  return observation;
}

TEST(CapturePixelSize, TheLongerSideIsCappedAndBadSizesGiveZero) {
  struct Case {
    double width, height, scale;
    std::pair<int, int> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{3000, 1000, 2, {1920, 640}}, {500, 300, 2, {1000, 600}}, {1000, 3000, 1, {640, 1920}},
                        {0, 300, 2, {0, 0}},          {500, -1, 2, {0, 0}},       {nan, 300, 2, {0, 0}}};
  for (const Case& c : cases) {
    EXPECT_EQ(capturePixelSize(c.width, c.height, c.scale, 1920), c.expected) << c.width << "x" << c.height;
  }
}

TEST(ContentLines, LinesRunTopToBottomAndUnreadableOnesAreSkipped) {
  // Origin at the lower left: a larger centre is higher up; equal centres keep their order.
  auto lines = SystemContentProvider::orderedLines(
      {line("bottom", 0.1), line("top", 0.9), line("", 0.5), line("middle a", 0.5), line("middle b", 0.48, 0.09)});
  EXPECT_EQ(lines, (std::vector<std::string>{"top", "middle a", "middle b", "bottom"}));
}

class ContentSamplerTest : public ::testing::Test {
 public:
  ContentSamplerTest() {
    platform::testing::pumpPostedEvents(clock);
    capture->onScreen = {{7, 3000, 1000, 2}};
    capture->everywhere = capture->onScreen;
    recognizer->observations = {line("ＰＬＡＮ 2025", 0.8), line("see https://example.com/docs", 0.4)};
  }
  ~ContentSamplerTest() override {
    capture->release();
    platform::testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
  }

  template <typename T>
  std::shared_ptr<std::optional<T>> start(std::function<QCoro::Task<T>()> make) {
    auto out = std::make_shared<std::optional<T>>();
    platform::spawn(&context, [out, make](platform::CancellationToken) -> QCoro::Task<void> {
      auto running = make();
      out->emplace(co_await running);
    });
    return out;
  }
  ContentCaptureOutcome captureNow(std::uint32_t windowID = 7) {
    auto result = start<ContentCaptureOutcome>([this, windowID] { return sampler.capture(windowID); });
    EXPECT_TRUE(platform::testing::waitUntil([&] { return result->has_value(); }));
    return result->value_or(ContentCaptureOutcome{});
  }

  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  QObject context;
  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  std::shared_ptr<FakeWindowCapture> capture = std::make_shared<FakeWindowCapture>();
  std::shared_ptr<FakeTextRecognizer> recognizer = std::make_shared<FakeTextRecognizer>();
  ContentSampler sampler{std::make_shared<SystemContentProvider>(capture, recognizer, clock, &defaults)};
};

TEST_F(ContentSamplerTest, AWindowIsShotAtItsCappedSizeAndItsLinesJoined) {
  ContentCaptureOutcome outcome = captureNow();
  ASSERT_TRUE(outcome.capture);
  EXPECT_EQ(outcome.capture->text, "ＰＬＡＮ 2025\nsee https://example.com/docs");
  EXPECT_FALSE(outcome.reason);
  EXPECT_TRUE(outcome.captureDurationMs);
  EXPECT_EQ(capture->requestedSizes, (std::vector<std::pair<int, int>>{{1920, 640}}));
  EXPECT_EQ(recognizer->lastLanguages, (std::vector<std::string>{"ja-JP", "en-US"}));
  EXPECT_TRUE(sink->contains("activity capture durationMs=0.000000 reason=ok"));
}

TEST_F(ContentSamplerTest, AWindowFoundOnlyAmongAllWindowsIsCapturedAfterTheFallback) {
  capture->onScreen = {};
  ContentCaptureOutcome outcome = captureNow();
  EXPECT_TRUE(outcome.capture);
  EXPECT_EQ(capture->listingsMade(), (std::vector<bool>{true, false}));
  std::vector<std::string> lines = sink->messages();
  auto at = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) - lines.begin();
  };
  auto first = at("activity capture enumeration durationMs=0.000000 onScreen=true count=0");
  auto fallback = at("activity capture reason=windowIDNotFoundOnScreen fallback=offscreenEnumeration");
  auto second = at("activity capture enumeration durationMs=0.000000 onScreen=false count=1");
  EXPECT_LT(first, fallback);
  EXPECT_LT(fallback, second);
  EXPECT_LT(second, static_cast<long>(lines.size()));

  capture->everywhere = {};
  outcome = captureNow();
  EXPECT_EQ(outcome.reason, ContentFailureReason::windowNotFound);
  EXPECT_TRUE(sink->contains("activity capture reason=windowIDNotFoundAfterFallback"));
}

TEST_F(ContentSamplerTest, EachFailureGivesItsReason) {
  struct Case {
    const char* name;
    std::function<void(ContentSamplerTest&)> arrange;
    ContentFailureReason reason;
    const char* logLine;
  };
  const Case cases[] = {
      {"listing fails", [](ContentSamplerTest& t) { t.capture->listingError = "no server"; },
       ContentFailureReason::enumerationError, "activity capture reason=enumerationThrow onScreen=true error=no server"},
      {"window vanished before the shot", [](ContentSamplerTest& t) { t.capture->imageError = "the window is gone"; },
       ContentFailureReason::captureError, "activity capture reason=captureThrow error=the window is gone"},
      {"recognition fails", [](ContentSamplerTest& t) { t.recognizer->error = "no model"; },
       ContentFailureReason::ocrError, "activity capture reason=ocrThrow error=no model"},
      {"no line", [](ContentSamplerTest& t) { t.recognizer->observations = {line("", 0.5)}; },
       ContentFailureReason::ocrEmpty, "activity capture reason=ocrZeroLines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture->listingError.reset();
    capture->imageError.reset();
    recognizer->error.reset();
    recognizer->observations = {line("text", 0.5)};
    sink->clear();
    c.arrange(*this);
    ContentCaptureOutcome outcome = captureNow();
    EXPECT_FALSE(outcome.capture);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_TRUE(outcome.captureDurationMs);
    EXPECT_TRUE(sink->contains(c.logLine));
  }
}

TEST_F(ContentSamplerTest, TimeOutsApplyTheirSettingOrTheDefaultAndDropALateResult) {
  struct Case {
    const char* name;
    double setting;
    bool blockListing;
    double expectedSeconds;
    ContentFailureReason reason;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"listing, unset", 0, true, 30, ContentFailureReason::enumerationTimeout},
      {"listing, negative", -4, true, 30, ContentFailureReason::enumerationTimeout},
      {"listing, not a number", nan, true, 30, ContentFailureReason::enumerationTimeout},
      {"listing, 5 s", 5, true, 5, ContentFailureReason::enumerationTimeout},
      {"shot, unset", 0, false, 20, ContentFailureReason::captureTimeout},
      {"shot, not a number", nan, false, 20, ContentFailureReason::captureTimeout},
      {"shot, 2.5 s", 2.5, false, 2.5, ContentFailureReason::captureTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults.setDouble(c.blockListing ? kEnumerationTimeoutKey : kCaptureTimeoutKey, c.setting);
    capture->blockListing = c.blockListing;
    capture->blockImage = !c.blockListing;
    auto result = start<ContentCaptureOutcome>([this] { return sampler.capture(7); });
    platform::testing::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    clock.advanceSeconds(c.expectedSeconds - 0.01);
    platform::testing::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_FALSE(result->has_value());
    clock.advanceSeconds(0.01);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->reason, c.reason);
    EXPECT_NEAR(*(*result)->captureDurationMs, c.expectedSeconds * 1000, 0.01);
    // The late answer changes nothing.
    capture->release();
    platform::testing::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ((*result)->reason, c.reason);
    EXPECT_EQ(recognizer->calls, 0);
    defaults.removeObject(kEnumerationTimeoutKey);
    defaults.removeObject(kCaptureTimeoutKey);
  }
}

TEST_F(ContentSamplerTest, EnrichFillsTheContentFromTheCaptureAndHashesTheCutText) {
  std::string longLine(650, 'z');
  recognizer->observations = {line("first line", 0.9), line(longLine, 0.5), line("~/Projects/plan.txt", 0.1)};
  ActivitySample sample;
  sample.title = "Notes";
  sample.windowID = 7;
  sample.reason = ContentFailureReason::unknown;
  auto result = start<ActivitySample>([this, sample] { return sampler.enrich(sample); });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return result->has_value(); }));
  const ActivitySample& enriched = **result;
  EXPECT_EQ(enriched.content, "first line");
  EXPECT_EQ(enriched.hash, contentHash("first line"));
  EXPECT_EQ(enriched.source, ContentSource::ocr);
  EXPECT_EQ(enriched.rawCharCount, 10 + 1 + 650 + 1 + 19);
  EXPECT_FALSE(enriched.reason);
  ASSERT_TRUE(enriched.signals);
  EXPECT_EQ(enriched.signals->folders, std::vector<std::string>{"Projects"});  // from the full text
  EXPECT_TRUE(enriched.captureDurationMs);

  recognizer->observations = {};
  sample.title = "  ";
  result = start<ActivitySample>([this, sample] { return sampler.enrich(sample); });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return result->has_value(); }));
  EXPECT_EQ((*result)->reason, ContentFailureReason::ocrEmptyUntitled);
  EXPECT_FALSE((*result)->content);
  EXPECT_EQ((*result)->source, ContentSource::none);
}

TEST_F(ContentSamplerTest, ASampleWithoutAWindowIsNotCaptured) {
  ActivitySample sample;
  sample.title = "https://example.com/a";
  auto result = start<ActivitySample>([this, sample] { return sampler.enrich(sample); });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return result->has_value(); }));
  EXPECT_EQ((*result)->reason, ContentFailureReason::unknown);
  EXPECT_FALSE((*result)->captureDurationMs);
  ASSERT_TRUE((*result)->signals);
  EXPECT_EQ((*result)->signals->urlDomains, std::vector<std::string>{"example.com"});
  EXPECT_TRUE(capture->listingsMade().empty());

  sample.reason = ContentFailureReason::noPermission;
  result = start<ActivitySample>([this, sample] { return sampler.enrich(sample); });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return result->has_value(); }));
  EXPECT_EQ((*result)->reason, ContentFailureReason::noPermission);
}

}  // namespace
}  // namespace ostrel
