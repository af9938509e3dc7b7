/*
 * Copies a live transcript through the real system clipboard under X11 and has a separate process
 * report what it finds there. The helper prints target names, a separator line and then the text,
 * which the test compares with the recorder's transcript and with a closed list of plain-text
 * targets. The process's own MIME data is checked last, because it shows formats before X11 adds
 * its target names.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>

#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/live/live_copy_button.h"
#include "ui/testing/fake_live_recorder.h"

namespace ostrel {
namespace {

// What another X client finds on the clipboard: its targets and its UTF-8 text.
std::pair<QStringList, QString> probeClipboard() {
  QProcess probe;
  probe.start(QStringLiteral(OSTREL_CLIPBOARD_PROBE), {});
  // Our own process owns the selection and must answer while the probe asks.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return probe.state() == QProcess::NotRunning; }));
  EXPECT_EQ(probe.exitCode(), 0);
  const QString out = QString::fromUtf8(probe.readAllStandardOutput());
  // The separator has three characters, hence split + 3: in "TEXT\n--\nhi" it stands at 5 and the
  // text starts at 8.
  const auto split = out.indexOf(QStringLiteral("--\n"));
  return {out.left(split).split('\n', Qt::SkipEmptyParts), out.mid(split + 3)};
}

TEST(LiveCopyOnX11, TheButtonPutsExactlyOnePlainTextItemOnTheClipboard) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(image);
  // Proves that the probe can see an image target, so its absence after the copy means something.
  ASSERT_TRUE(probeClipboard().first.contains("image/png"));

  platform::ManualClock clock;
  platform::testing::pumpPostedEvents(clock);
  testing::FakeLiveRecorder recorder;
  recorder.phase_ = RecorderPhase::recording;
  recorder.transcriptText_ = "# 録音中\n\n- 00:05 自分: こんにちは\n";
  recorder.live().commit({5, 6, TranscriptChannel::mic, "こんにちは", std::nullopt, std::nullopt});
  LiveAICopyButton button(recorder, LiveAICopyButton::systemClipboard(), clock);
  ASSERT_TRUE(button.enabled());
  button.copy();

  auto [targets, text] = probeClipboard();
  EXPECT_EQ(text, QString::fromStdString(*recorder.transcriptText_));
  for (const QString& target : targets) {
    // These targets belong to the selection protocol itself and carry no clipboard content, so
    // they are allowed beside the text ones.
    static const QStringList meta = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};
    static const QStringList textual = {"UTF8_STRING", "TEXT", "STRING", "COMPOUND_TEXT"};
    EXPECT_TRUE(meta.contains(target) || textual.contains(target) || target.startsWith("text/plain"))
        << target.toStdString();
  }
  EXPECT_FALSE(targets.contains("image/png"));
  const QMimeData* own = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->formats(), QStringList{"text/plain"});
}

}  // namespace
}  // namespace ostrel
