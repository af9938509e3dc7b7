#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QObject>
#include <QPainter>

#include <cstring>

#include "activity/activity_sampler.h"
#include "activity/content_sampler.h"
#include "platform/log/log_sinks.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/qt/task_handle.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/x11/testing/test_windows.h"

namespace ostrel {
namespace {

using platform::x11::Rect;
using platform::x11::testing::TestWindows;
using platform::x11::testing::TestWindowSpec;

constexpr std::int32_t kPid = 4242;

TestWindowSpec spec(Rect bounds, std::optional<std::string> name) {
  TestWindowSpec s;
  s.bounds = bounds;
  s.pid = kPid;
  s.wmClass = "Editor";
  s.name = std::move(name);
  return s;
}

// Lines of text drawn black on white, as a window would show them.
platform::PixelImage renderLines(const std::vector<QString>& lines, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Noto Sans CJK JP"));
  font.setPixelSize(40);
  painter.setFont(font);
  painter.setPen(Qt::black);
  int y = 80;
  for (const QString& line : lines) {
    painter.drawText(40, y, line);
    y += 90;
  }
  painter.end();
  platform::PixelImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    std::memcpy(&out.rgb[static_cast<std::size_t>(row) * width * 3], image.constScanLine(row),
                static_cast<std::size_t>(width) * 3);
  }
  return out;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(windows.ok()) << "the test X server is not reachable";
    system = platform::x11::openWindowSystem();
    ASSERT_TRUE(system);
  }
  std::optional<ActivitySnapshot> snapshot() {
    windows.sync();
    SystemFrontmostProvider provider(system, access);
    return provider.snapshot();
  }

  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  TestWindows windows;
  std::shared_ptr<platform::x11::WindowSystem> system;
  std::shared_ptr<platform::permissions::FakeScreenCaptureAccess> access =
      std::make_shared<platform::permissions::FakeScreenCaptureAccess>();
};

TEST_F(DisplayTest, TheFrontmostWindowSkipsTransparentTinyAndOverlayWindows) {
  auto document = windows.create(spec({0, 0, 1200, 800}, "Quarterly plan — 計画"));
  auto overlay = windows.create(spec({100, 100, 400, 300}, std::nullopt));
  auto narrow = windows.create(spec({50, 50, 99, 400}, "narrow"));
  TestWindowSpec clearSpec = spec({0, 0, 600, 600}, "clear");
  clearSpec.opacity = 0;
  auto clear = windows.create(clearSpec);
  TestWindowSpec dockSpec = spec({0, 0, 1280, 30}, "panel");
  dockSpec.type = "DOCK";
  auto dock = windows.create(dockSpec);
  windows.setStacking({dock, clear, narrow, overlay, document});
  windows.setActive(document);

  auto taken = snapshot();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->app, "Editor");
  EXPECT_EQ(taken->bundleID, "Editor");
  EXPECT_EQ(taken->windowID, document);
  EXPECT_EQ(taken->title, "Quarterly plan — 計画");
  EXPECT_FALSE(taken->nameKeyMissing);
  EXPECT_TRUE(sink->contains("activity pickFrontWindow skipped reason=alphaZero windowID=" + std::to_string(clear)));
  EXPECT_TRUE(sink->contains("activity pickFrontWindow skipped reason=tooSmall size=99.000000x400.000000 windowID=" +
                             std::to_string(narrow)));
  EXPECT_TRUE(sink->contains("activity pickFrontWindow skipped reason=untitledOverlay windowID=" +
                             std::to_string(overlay) + " behindWindowID=" + std::to_string(document)));
}

TEST_F(DisplayTest, AWindowWithoutANameAndANameOfBrokenUtf8AreReportedSafely) {
  auto unnamed = windows.create(spec({0, 0, 800, 600}, std::nullopt));
  windows.setStacking({unnamed});
  windows.setActive(unnamed);
  auto taken = snapshot();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->windowID, unnamed);
  EXPECT_FALSE(taken->title);
  // The server tells us it has no name: nothing is withheld, so screen recording is not
  // taken for ineffective.
  EXPECT_FALSE(taken->nameKeyMissing);
  EXPECT_FALSE(sink->contains("activity frontWindow nameKeyMissing=true"));

  auto broken = windows.create(spec({0, 0, 800, 600}, std::string("Plan \xC3\x28 v2")));
  windows.setStacking({broken, unnamed});
  taken = snapshot();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->windowID, broken);
  EXPECT_EQ(taken->title, "Plan \xEF\xBF\xBD( v2");
}

class CaptureTest : public DisplayTest {
 protected:
  ContentCaptureOutcome capture(std::uint32_t window) {
    windows.sync();
    ContentSampler sampler(std::make_shared<SystemContentProvider>(platform::x11::openWindowCapture(),
                                                                   platform::ocr::TextRecognizer::tesseract(), clock,
                                                                   nullptr));
    auto out = std::make_shared<std::optional<ContentCaptureOutcome>>();
    platform::spawn(&context, [out, sampler, window](platform::CancellationToken) -> QCoro::Task<void> {
      auto running = sampler.capture(window);
      out->emplace(co_await running);
    });
    EXPECT_TRUE(platform::testing::waitUntil([&] { return out->has_value(); }, std::chrono::seconds(60)));
    return out->value_or(ContentCaptureOutcome{});
  }
  QObject context;
  platform::QtClock clock;
};

TEST_F(CaptureTest, AWindowOfJapaneseAndEnglishTextIsRecognisedTopToBottom) {
  if (!platform::ocr::TextRecognizer::hasLanguageData({"ja-JP", "en-US"})) {
    GTEST_SKIP() << "the Japanese and English recognition data are not installed";
  }
  auto window = windows.create(spec({0, 0, 900, 300}, "議事録"));
  windows.paint(window, renderLines({QStringLiteral("会議の議事録を作成します"),
                                     QStringLiteral("Quarterly planning review")},
                                    900, 300));
  windows.setStacking({window});

  ActivitySample sample;
  sample.title = "議事録";
  sample.windowID = window;
  ContentSampler sampler(std::make_shared<SystemContentProvider>(platform::x11::openWindowCapture(),
                                                                 platform::ocr::TextRecognizer::tesseract(), clock,
                                                                 nullptr));
  auto out = std::make_shared<std::optional<ActivitySample>>();
  platform::spawn(&context, [out, sampler, sample](platform::CancellationToken) -> QCoro::Task<void> {
    auto running = sampler.enrich(sample);
    out->emplace(co_await running);
  });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return out->has_value(); }, std::chrono::seconds(60)));
  const ActivitySample& enriched = **out;
  ASSERT_TRUE(enriched.content) << (enriched.reason ? rawValue(*enriched.reason) : "no reason");
  const std::string& text = *enriched.content;
  auto japanese = text.find("議事録");
  auto english = text.find("planning");
  EXPECT_NE(japanese, std::string::npos) << text;
  EXPECT_NE(english, std::string::npos) << text;
  EXPECT_LT(japanese, english) << text;
  EXPECT_EQ(enriched.source, ContentSource::ocr);
  EXPECT_EQ(enriched.hash, contentHash(text));
  EXPECT_FALSE(enriched.reason);
  EXPECT_TRUE(enriched.captureDurationMs);
}

TEST_F(CaptureTest, AWindowThatIsGoneOrUnmappedGivesItsReason) {
  auto gone = windows.create(spec({0, 0, 400, 300}, "gone"));
  windows.destroy(gone);
  EXPECT_EQ(capture(gone).reason, ContentFailureReason::windowNotFound);

  TestWindowSpec hiddenSpec = spec({0, 0, 400, 300}, "hidden");
  hiddenSpec.map = false;
  auto hidden = windows.create(hiddenSpec);
  windows.setStacking({hidden});
  ContentCaptureOutcome outcome = capture(hidden);
  EXPECT_EQ(outcome.reason, ContentFailureReason::captureError);
  EXPECT_TRUE(sink->contains("activity capture reason=windowIDNotFoundOnScreen fallback=offscreenEnumeration"));
}

}  // namespace
}  // namespace ostrel
