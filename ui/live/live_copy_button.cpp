#include "ui/live/live_copy_button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

namespace {

bool isBlank(const std::string& text) {
  for (unsigned char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

}  // namespace

LiveAICopyButton::LiveAICopyButton(LiveRecorder& recorder, ClipboardWriter writer, platform::Clock& clock,
                                   QObject* parent)
    : QObject(parent), recorder_(recorder), writer_(std::move(writer)), clock_(clock) {
  connect(&recorder_, &LiveRecorder::changed, this, &LiveAICopyButton::changed);
  connect(&recorder_.live(), &LiveTranscript::committedSegmentsChanged, this, &LiveAICopyButton::changed);
  connect(&recorder_.live(), &LiveTranscript::volatileByChannelChanged, this, &LiveAICopyButton::changed);
}

LiveAICopyButton::ClipboardWriter LiveAICopyButton::systemClipboard() {
  return [](const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* item = new QMimeData;
    item->setText(QString::fromStdString(text));
    // The clipboard takes the item over.
    clipboard->setMimeData(item);
  };
}

bool LiveAICopyButton::hasContent(const std::vector<LiveTranscriptEntry>& committed,
                                  const std::map<TranscriptChannel, std::string>& volatileByChannel) {
  if (!committed.empty()) return true;
  for (const auto& [channel, text] : volatileByChannel)
    if (!isBlank(text)) return true;
  return false;
}

bool LiveAICopyButton::enabled() const {
  const LiveTranscript& live = recorder_.live();
  return recorder_.phase() == RecorderPhase::recording &&
         hasContent(live.committedSegments(), live.volatileByChannel());
}

QString LiveAICopyButton::title() const { return copied_ ? QStringLiteral("コピーしました") : QStringLiteral("AI 用コピー"); }
QString LiveAICopyButton::systemImage() const { return copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"); }
QString LiveAICopyButton::help() const {
  return QStringLiteral("ここまでの文字起こしを時刻・話者つきの Markdown でコピー（LLM に貼る用・録音は止まりません）");
}

void LiveAICopyButton::setCopied(bool value) {
  if (value == copied_) return;
  copied_ = value;
  Q_EMIT changed();
}

void LiveAICopyButton::copy() {
  std::optional<std::string> text = recorder_.liveTranscriptText();
  if (!text) return;
  if (writer_) writer_(*text);
  setCopied(true);
  // Each copy has its own reset; earlier ones are not cancelled.
  QPointer<LiveAICopyButton> self(this);
  platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto waiting = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(kFeedbackSeconds), token);
    co_await waiting;
    if (self) self->setCopied(false);
  });
}

}  // namespace ostrel
